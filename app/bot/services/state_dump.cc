/*
 * Takes a rate-limited JSON dump of a character's state and writes it to a file. A dump has two
 * halves: take_if_due checks the interval and serialises the state, and write touches the disk, so
 * a caller can release its lock in between. dump_if_due runs both in a row. The time of the last
 * dump lives in the character's services, while the directory from the environment is fixed once
 * per process.
 */
#include "app/bot/services/state_dump.h"

#include <fmt/format.h>

#include <cstdlib>

#include "app/bot/services/memory.h"
#include "app/records/store.h"
#include "core/base/log.h"
#include "core/base/siphash.h"
#include "core/gamestate_json/dump.h"

namespace korva_sf_lib::bot::zustand_dump {
namespace {

namespace clk = korva_sf_core::clock;
constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::zustand_dump");
constexpr auto kEvery = std::chrono::seconds(900);

// True, noting now, when the account had no dump in the last 900 s.
bool due(std::string_view character_key, clk::Instant now) {
  // Check and stamp happen inside one access call. After a dump at 1000 s, a call at 1899 s is
  // refused and one at 1900 s passes. The stamp is set before anything is serialised or written,
  // so a failed dump also uses up the interval.
  return services_of(character_key).last_state_dump.access([&](std::optional<clk::Instant>& last) {
    if (last && now - *last < kEvery) return false;
    last = now;
    return true;
  });
}

}  // namespace

const std::optional<std::filesystem::path>& dump_dir() {
  // Initialised once, so later changes to the environment have no effect.
  static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
    const char* value = std::getenv("KORVA_STATE_DUMP");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
  }();
  return dir;
}

std::string file_name(std::string_view character_key) {
  korva_sf_core::siphash::Hasher13 h(0, 0);
  // The 0xff bytes mark where the prefix and the key end. The same key gives the same name, so a
  // new dump replaces the account's previous one.
  h.write("korva-zustand").write_byte(0xff).write(character_key).write_byte(0xff);
  return fmt::format("{:016x}.json", h.finish());
}

std::optional<store::Snapshot> take_if_due(const std::filesystem::path& dir,
                                           const korva_sf_core::gamestate::GameState& state,
                                           std::string_view character_key, const clk::Clock& clock) {
  // Checked first so that a call within the interval doesn't pay for serialising the state.
  if (!due(character_key, clock.monotonic())) return std::nullopt;
  auto text = korva_sf_core::gamestate_json::state_dump(state, clock);
  if (!text) {
    kLog.debug("Zustand: nicht serialisierbar ({})", text.error().to_string());
    return std::nullopt;
  }
  return store::Snapshot(dir / file_name(character_key), std::move(*text));
}

std::optional<store::Snapshot> take_if_due(const korva_sf_core::gamestate::GameState& state,
                                           std::string_view character_key, const clk::Clock& clock) {
  const auto& dir = dump_dir();
  // Returns before due() is asked, so no time is noted while dumping is off.
  if (!dir) return std::nullopt;
  return take_if_due(*dir, state, character_key, clock);
}

void write(const store::Snapshot& dump) {
  const std::filesystem::path dir = dump.path.parent_path();
  if (!store::ensure_dir(dir)) {
    std::error_code ec;
    // Tried again only to get a reason for the log line; the dump is dropped either way.
    std::filesystem::create_directories(dir, ec);
    kLog.debug("Zustand: Verzeichnis {} nicht anlegbar ({})", dir.string(),
               ec ? ec.message() : std::string("not a directory"));
    return;
  }
  // Written as "<name>.tmp" beside the target, then renamed over it.
  if (!store::write_atomic(dump)) kLog.debug("Zustand: {} nicht geschrieben", dump.path.filename().string());
}

void dump_if_due(const std::filesystem::path& dir, const korva_sf_core::gamestate::GameState& state,
                 std::string_view character_key, const clk::Clock& clock) {
  if (auto dump = take_if_due(dir, state, character_key, clock)) write(*dump);
}

void dump_if_due(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                 const clk::Clock& clock) {
  if (auto dump = take_if_due(state, character_key, clock)) write(*dump);
}

}  // namespace korva_sf_lib::bot::zustand_dump
