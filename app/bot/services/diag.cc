#include "app/bot/services/diag.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/json/value.h"

namespace korva_sf_lib::bot::diag {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::diag");
constexpr std::uint32_t kSaveEvery = 500;

struct TallyStore {
  std::mutex mu;
  Tally counts;
  // A record: a file that could not be read is kept and not written over; read again before each save, and
  // the counts of this process are added to its own. One that did not read goes aside before the first save.
  std::optional<store::StoreFile> file;
  std::mutex save_mu;
  std::uint32_t since_save = 0;
};
TallyStore& store_() {
  static TallyStore s;
  return s;
}

void load(TallyStore& s) {
  auto path = tally_path();
  if (!path) return;
  s.file.emplace(store::Kind::Record, std::move(*path));
  if (auto found = s.file->look(parse_tally); found.value) s.counts = std::move(*found.value);
}

// Under the store's locks, a save being due: the file to save (`file`) and its snapshot. A file that could
// not be read is not written over: it has no snapshot yet, and is read again first.
std::optional<store::Snapshot> save_locked(TallyStore& s, store::StoreFile*& file) {
  if (!s.file) {
    auto path = tally_path();
    if (!path) return std::nullopt;
    s.file.emplace(store::Kind::Record, std::move(*path));
  }
  file = &*s.file;
  if (!s.file->readable_now()) return std::nullopt;
  return store::Snapshot(s.file->path(), encode_tally(s.counts));
}

// Reads a file that could not be read before once more, without the store's locks; when it reads, its
// counts join those of memory and the file is due.
std::optional<store::Snapshot> read_again(TallyStore& s, store::StoreFile& file) {
  auto found = file.read_again(parse_tally);
  std::lock_guard lock(s.mu);
  std::lock_guard save_lock(s.save_mu);
  if (!file.take_up(found)) return std::nullopt;
  if (found.value)
    for (const auto& [key, n] : *found.value)
      s.counts[key] += n;
  return store::Snapshot(file.path(), encode_tally(s.counts));
}

// After the store's locks: what save_locked left to do. A file that could not be read is read again first
// (unless another save took it up meanwhile, with this one's counts).
void write_due(TallyStore& s, store::StoreFile* file, std::optional<store::Snapshot> due) {
  if (file == nullptr) return;
  if (!due && !file->readable_now()) due = read_again(s, *file);
  if (due) file->write(*due);
}

}  // namespace

void skip(bool diagnostic_logging, std::string_view module, std::string_view reason) {
  if (diagnostic_logging) kLog.info("[SKIP   {}] reason={}", module, reason);
}

void decide(bool diagnostic_logging, std::string_view module, std::string_view text) {
  if (diagnostic_logging) kLog.info("[DECIDE {}] {}", module, text);
}

void spend_intent(std::string_view module, std::uint32_t amount, std::uint32_t balance, std::uint32_t reserve,
                  std::string_view reason) {
  kLog.info("[SPEND mushrooms] module={} amount={} balance={}->? reserve={} reason={} (intent)", module,
            amount, balance, reserve, reason);
}

void spend_blocked(std::uint32_t balance, std::uint32_t reserve) {
  kLog.info("[SPEND mushrooms] module={} amount={} balance={} reserve={} reason={} BLOCKED", "quest", 1,
            balance, reserve, "beer_costs_a_mushroom");
}

void spend_done(std::string_view module, std::uint32_t amount, std::uint32_t before, std::uint32_t after,
                std::uint32_t reserve, std::string_view reason) {
  kLog.info("[SPEND mushrooms] module={} amount={} balance={}->{} reserve={} reason={}", module, amount,
            before, after, reserve, reason);
}

void tally(std::string_view module, std::string_view outcome) {
  TallyStore& s = store_();
  std::optional<store::Snapshot> due;
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(s.mu);
    if (s.counts.empty()) load(s);
    std::string key;
    key.reserve(module.size() + 1 + outcome.size());
    key.append(module).append(".").append(outcome);
    ++s.counts[key];
    std::lock_guard save_lock(s.save_mu);
    if (++s.since_save >= kSaveEvery) {
      s.since_save = 0;
      due = save_locked(s, file);
    }
  }
  write_due(s, file, std::move(due));
}

std::optional<Tally> parse_tally(std::string_view text) {
  auto value = korva_sf_core::json::parse_outside(text);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  Tally out;
  for (const auto& [key, count] : value.items()) {
    if (!count.is_number_unsigned()) return std::nullopt;
    out[key] = count.get<std::uint64_t>();
  }
  return out;
}

std::string encode_tally(const Tally& tally) {
  if (tally.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, count] : tally) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ": ";
    out += std::to_string(count);
  }
  out += "\n}";
  return out;
}

std::optional<std::filesystem::path> tally_path() {
  auto dir = store::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "decision-tally.json";
}

Tally tally_counts() {
  TallyStore& s = store_();
  std::lock_guard lock(s.mu);
  return s.counts;
}

void reset_tally_for_tests() {
  TallyStore& s = store_();
  std::lock_guard lock(s.mu);
  std::lock_guard save_lock(s.save_mu);
  s.counts.clear();
  s.file.reset();
  s.since_save = 0;
}

}  // namespace korva_sf_lib::bot::diag
