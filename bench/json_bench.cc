// Reading and writing a large document, against nlohmann::json's parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/ratio.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace {

// About 1.5 MB: records of the kinds the node reads and writes (texts with escapes and non-ASCII,
// integers of both signs and full width, floats, booleans, nulls, nested lists and objects).
std::string large_document() {
  std::string s = "[";
  for (int k = 0; k < 4000; ++k) {
    if (k) s += ',';
    // Counts down from the largest unsigned 64-bit value: k = 1 gives 18446744073709543696. With k
    // below 4000 every id stays above the signed 64-bit range, so a reader has to keep it
    // unsigned.
    s += "{\"id\":" + std::to_string(18446744073709551615ull - static_cast<unsigned>(k) * 7919u);
    s += ",\"name\":\"Hero " + std::to_string(k) + " \\\"the \\u00e9lite\\\" caf\xC3\xA9 \\n\"";
    s += ",\"level\":" + std::to_string(k % 800);
    s += ",\"delta\":-" + std::to_string(k * 31);
    s += ",\"ratio\":" + std::to_string(k) + ".25";
    s += ",\"chance\":" + std::to_string(k % 97) + "e-3";
    s += ",\"active\":" + std::string(k % 3 ? "true" : "false");
    s += ",\"guild\":null";
    s += ",\"tags\":[\"quests\",\"arena\",\"dungeons\",\"pets\"]";
    s += ",\"stats\":{\"str\":" + std::to_string(k * 3) + ",\"dex\":" + std::to_string(k * 5) +
         ",\"int\":" + std::to_string(k * 7) + ",\"con\":" + std::to_string(k * 11) +
         ",\"luck\":" + std::to_string(k * 13) + "}";
    s += ",\"grid\":[[1,2,3],[4,5,6],[7,8,9]]}";
  }
  s += "]";
  return s;
}

// Built on the first call and kept for the process, so both parsers read the same bytes and the
// values below come from them too.
const std::string& document() {
  static const std::string d = large_document();
  return d;
}

const nlohmann::json& in_memory() {
  static const nlohmann::json j = nlohmann::json::parse(document());
  return j;
}

const korva_sf_core::json::BufferedValue& buffered() {
  static const korva_sf_core::json::BufferedValue v = *korva_sf_core::json::parse(document());
  return v;
}

// The parsed value dies at the end of each pass, so the time covers freeing it as well as building
// it; BM_NlohmannParse does the same, which keeps the two comparable.
void BM_JsonRead(benchmark::State& state) {
  for (auto _ : state) {
    auto v = korva_sf_core::json::parse(document());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_JsonRead);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_NlohmannParse);

// The same in-memory value written by our writer and by nlohmann's dump.
void BM_JsonWrite(benchmark::State& state) {
  // Fetched before the loop, since the first call parses the whole document and would otherwise
  // count as writing time.
  const auto& j = in_memory();
  for (auto _ : state) {
    std::string text = korva_sf_core::json::to_text(j);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_JsonWrite);

// Writes the value type our own parser yields, where BM_JsonWrite hands to_text an nlohmann value.
void BM_JsonWriteBuffered(benchmark::State& state) {
  const auto& v = buffered();
  for (auto _ : state) {
    std::string text = korva_sf_core::json::to_text(v);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_JsonWriteBuffered);

void BM_NlohmannDump(benchmark::State& state) {
  const auto& j = in_memory();
  for (auto _ : state) {
    std::string text = j.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NlohmannDump);

}  // namespace

int main(int argc, char** argv) {
  // Each pair is subject, then reference: a ratio below 1 means our code took less time.
  return korva_bench::run_with_ratios(argc, argv,
                                      {{"BM_JsonRead", "BM_NlohmannParse"},
                                       {"BM_JsonWrite", "BM_NlohmannDump"},
                                       {"BM_JsonWriteBuffered", "BM_NlohmannDump"}});
}
