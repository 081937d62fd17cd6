// Any text through the JSON reader: it must never crash; an accepted value must write and read back as
// the same value in both styles, and an error must point inside the text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/errors.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

using namespace korva_sf_core::json;

namespace {

std::size_t lines_of(std::string_view text) {
  std::size_t n = 1;
  for (char c : text)
    n += c == '\n';
  return n;
}

void check_error(const Error& e, std::string_view text) {
  if (!e.has_position() || e.line > lines_of(text) || e.column > text.size()) __builtin_trap();
  (void)e.to_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  Reader skipping(text);
  auto skipped = skipping.skip_value();
  if (v) {
    // Skipping checks the same syntax, without a nesting limit or a number range.
    if (!skipped || !skipping.finish()) __builtin_trap();
    for (Style style : {Style::Compact, Style::Pretty}) {
      auto again = parse(to_text(*v, style));
      if (!again || !(*again == *v)) __builtin_trap();
    }
    nlohmann::json j = to_nlohmann(*v);
    auto sorted = parse(to_text(j));
    if (!sorted) __builtin_trap();
    if (v->is_string()) {
      std::string quoted;
      quote_text_to(quoted, v->as_string());
      (void)describe(unexpected(*v));
    }
  } else {
    check_error(v.error(), text);
    if (!skipped) check_error(skipped.error(), text);
  }
  // The quoting of error texts takes any bytes.
  std::string quoted;
  quote_text_to(quoted, text);
  return 0;
}
