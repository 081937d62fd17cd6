#include "app/bot/services/day_counter.h"

#include <chrono>
#include <limits>
#include <mutex>

#include "app/bot/services/gates.h"
#include "app/bot/services/memory.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;
namespace json = korva_sf_core::json;

constexpr std::string_view kFileName = "tageszaehler.json";
constexpr korva_sf_core::log::Target kDayCounterLog("korva_sf_lib::bot::day_counter");

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return a > max - b ? max : a + b;
}

struct Counter {
  std::mutex mu;
  bool loaded = false;
  // A guard: while its file cannot be read, or its last write did not land, every count of the day is
  // full. Kept and not written over; read again before each count and write, and the day's counts of
  // memory are added to its own.
  std::optional<store::StoreFile> file;
  day_counter::Entries entries;
};
Counter& counter() {
  static Counter c;
  return c;
}

void load_locked(Counter& c) {
  if (c.loaded) return;
  c.loaded = true;
  auto file_path = day_counter::path();
  if (!file_path) return;
  c.file.emplace(store::Kind::Guard, std::move(*file_path));
  if (auto found = c.file->look(day_counter::parse); found.value) c.entries = std::move(*found.value);
}

// A file that could not be read is read again; once it reads, its counts of the day join those of memory.
// False while it still cannot be read.
bool ready_locked(Counter& c) {
  return !c.file || c.file->ready(day_counter::parse, [&](auto found) {
    if (!found.value) return;
    for (const auto& [k, day] : *found.value) {
      auto [at, fresh] = c.entries.try_emplace(k, day);
      if (!fresh && at->second.first == day.first)
        at->second.second = saturating_add(at->second.second, day.second);
    }
  });
}

bool read_entry(json::Reader& r, std::pair<std::string, std::uint32_t>& entry) {
  if (!r.begin_array("a tuple of size 2")) return false;
  auto more = r.next_element();
  if (!more || !*more) return false;
  auto date = r.read_string();
  if (!date) return false;
  more = r.next_element();
  if (!more || !*more) return false;
  auto count = r.read_unsigned(json::kU32);
  if (!count) return false;
  if (!r.end_array()) return false;
  entry = {std::move(*date), static_cast<std::uint32_t>(*count)};
  return true;
}

// A character's value for the day it was made on; a value of another day reads as none.
template <class V>
V& today_value(services_memory::Daily<V>& daily, std::chrono::year_month_day today) {
  if (!daily || daily->first != today) daily.emplace(today, V{});
  return daily->second;
}

}  // namespace

namespace day_counter {

std::optional<std::filesystem::path> path() {
  return store::data_path(kFileName);
}

std::optional<Entries> parse(std::string_view text) {
  json::Reader r(text);
  if (!r.begin_object("a map")) return std::nullopt;
  Entries entries;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string name(**key);
    if (!r.colon()) return std::nullopt;
    std::pair<std::string, std::uint32_t> entry;
    if (!read_entry(r, entry)) return std::nullopt;
    entries.insert_or_assign(std::move(name), std::move(entry));
  }
  if (!r.end_object() || !r.finish()) return std::nullopt;
  return entries;
}

std::string encode(const Entries& entries) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, entry] : entries) {
    w.key(key).begin_array().string(entry.first).unsigned_int(entry.second).end_array();
  }
  w.end_object();
  return out;
}

std::uint32_t count_today(std::string_view a, std::string_view b, const clk::Clock& clock) {
  const std::string today = date_text(local_today(clock));
  const std::string key = std::string(a) + '|' + std::string(b);
  auto& c = counter();
  std::lock_guard lock(c.mu);
  load_locked(c);
  // What was counted today is in the file, or not yet on disk: the day counts as full meanwhile.
  if (!ready_locked(c) || (c.file && c.file->refuses())) {
    if (c.file->refusal_untold())
      kDayCounterLog.warn("Day counter: {}; every daily count is taken as full meanwhile",
                          c.file->refusal(c.file->path().string()));
    return std::numeric_limits<std::uint32_t>::max();
  }
  auto it = c.entries.find(key);
  return it != c.entries.end() && it->second.first == today ? it->second.second : 0;
}

std::uint32_t bump(std::string_view a, std::string_view b, std::uint32_t amount, const clk::Clock& clock) {
  const std::string today = date_text(local_today(clock));
  const std::string key = std::string(a) + '|' + std::string(b);
  auto& c = counter();
  std::uint32_t count = 0;
  std::optional<store::Snapshot> file;
  store::StoreFile* target = nullptr;
  {
    std::lock_guard lock(c.mu);
    load_locked(c);
    const bool ready = ready_locked(c);
    auto [it, added] = c.entries.try_emplace(key, today, 0);
    if (it->second.first != today) it->second = {today, 0};
    it->second.second = saturating_add(it->second.second, amount);
    count = it->second.second;
    std::erase_if(c.entries, [&](const auto& e) { return e.second.first != today; });
    // Still not readable: the file is kept as it is; the count goes on in memory.
    if (c.file && ready) {
      target = &*c.file;
      file = store::Snapshot(c.file->path(), encode(c.entries));
    }
  }
  // A write that does not land is the store file's to make again.
  if (file) target->write(*file);
  return count;
}

void reset_for_tests() {
  auto& c = counter();
  std::lock_guard lock(c.mu);
  c.loaded = false;
  c.file.reset();
  c.entries.clear();
}

}  // namespace day_counter

void daily_tally_add(std::string_view key, std::uint32_t amount, const clk::Clock& clock) {
  const auto today = local_today(clock);
  services_of(key).daily_tally.access([&](auto& tally) {
    std::uint32_t& count = today_value(tally, today);
    count = saturating_add(count, amount);
  });
}

std::uint32_t daily_tally_today(std::string_view key, const clk::Clock& clock) {
  const auto today = local_today(clock);
  const auto tally = services_of(key).daily_tally.get();
  return tally && tally->first == today ? tally->second : 0;
}

namespace daily_values {

void add(std::string_view key, std::uint8_t value, const clk::Clock& clock) {
  const auto today = local_today(clock);
  services_of(key).daily_values.access([&](auto& values) { today_value(values, today).insert(value); });
}

std::set<std::uint8_t> get(std::string_view key, const clk::Clock& clock) {
  const auto today = local_today(clock);
  auto values = services_of(key).daily_values.get();
  return values && values->first == today ? std::move(values->second) : std::set<std::uint8_t>{};
}

}  // namespace daily_values

}  // namespace korva_sf_lib::bot
