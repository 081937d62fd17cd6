/*
 * Does the small jobs the bot loop needs around each cycle and passes most of them on to the
 * services that own them. The work after an update comes in two steps: the first copies what it
 * needs from the game state and notes the level, the second writes from that copy alone. The last
 * level sits in the character's memory and the last advertisement reading in a process-wide table
 * by account label. Each new reading replaces the stored one and is compared with it, so a first
 * reading has nothing to differ from.
 */
#include "app/bot/engine/cycle_hooks.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/dungeons/world_boss/world_boss_gate.h"
#include "app/bot/engine/engine_memory.h"
#include "app/bot/models/remote.h"
#include "app/bot/services/event_log.h"
#include "app/bot/services/habits.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/state_dump.h"
#include "app/platform/logging.h"
#include "app/platform/notifications.h"
#include "app/records/keyed_table.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace clk = korva_sf_core::clock;
namespace gs = korva_sf_core::gamestate;
constexpr korva_sf_core::log::Target kBotLog("korva_sf_lib::bot");

// By account label, as the observation log names the account.
KeyedTable<std::string, AdSeen>& ad_watch() {
  // Built on the first call and kept until the process ends. No entry is removed, so a label gets
  // its baseline once per process.
  static KeyedTable<std::string, AdSeen> w;
  return w;
}

// Stores the value under the key and gives the one it replaced.
template <class V>
std::optional<V> exchange(KeyedTable<std::string, V>& table, std::string_view key, const V& value) {
  // Lookup and replacement share one access to the table, so the value handed back is the one this
  // call replaced.
  return table.access_all([&](auto& entries) -> std::optional<V> {
    auto it = entries.find(key);
    if (it == entries.end()) {
      entries.emplace(std::string(key), value);
      return std::nullopt;
    }
    return std::exchange(it->second, value);
  });
}

void note_level(std::string_view character_key, std::uint16_t level) {
  const std::optional<std::uint16_t> previous =
      module::memory_of(character_key).of<EngineMemory>().last_level.exchange(level);
  // The new level is stored by now, even when it is lower. After 99, 100, 100 only the second
  // reading counts as a rise; after a drop to 90, a 91 would count again.
  if (!previous || level <= *previous) return;
  clear_world_boss_gates(character_key);
  kBotLog.info("Level up detected ({} -> {}): re-checking every level-gated feature now", *previous, level);
}

std::string trust_text(const std::optional<std::int64_t>& t) {
  return t ? std::to_string(*t) : std::string("-");
}

void write_observations(const std::vector<std::string>& observations, std::string_view label,
                        const clk::Clock& clock) {
  auto dir = logging::log_dir();
  // Without a log directory the observations are dropped; the watch has already moved on to the
  // new reading and will not report them later.
  if (!dir || !store::ensure_dir(*dir)) return;
  store::append(*dir / "ad-observation.log", fmt::format("[{}] {}  {}\n", logging::local_stamp(clock.local()),
                                                         label, fmt::join(observations, "  ")));
}

}  // namespace

void refresh_models_when_due(const clk::Clock& clock) {
  models::remote::refresh(clock);
}

void record_habit(habits::Place& place, std::string_view server_url, std::string_view name,
                  std::string_view module, std::uint64_t commands_sent, const clk::Clock& clock) {
  habits::update(place, server_url, name, module, commands_sent, clock);
}

UpdateRecords take_after_update(const gs::GameState& state, std::string_view character_key,
                                std::string_view server_url, const clk::Clock& clock) {
  UpdateRecords r;
  // Sets this record apart from a default-built one, which the writing step ignores.
  r.taken = true;
  r.character_key = character_key;
  r.server_url = server_url;
  r.events = event_log::running_events(state);
  r.mushrooms = state.character.mushrooms;
  note_level(character_key, state.character.level);
  r.dump = zustand_dump::take_if_due(state, character_key, clock);
  return r;
}

void write_after_update(const UpdateRecords& r, const config::BotConfig& settings, const clk::Clock& clock) {
  if (!r.taken) return;
  event_log::record(r.events, r.server_url, clock);
  if (r.dump) zustand_dump::write(*r.dump);
  mushroom_budget::record_cycle(r.character_key, r.mushrooms, settings, clock);
  // The guards whose last write did not land write it again.
  store::write_again_due();
}

void after_update(const gs::GameState& state, std::string_view character_key, std::string_view server_url,
                  const config::BotConfig& settings, const clk::Clock& clock) {
  write_after_update(take_after_update(state, character_key, server_url, clock), settings, clock);
}

AdSeen ad_seen(const gs::GameState& state) {
  return {state.specials.wheel.lucky_coins, state.trust_counter};
}

void advertisement_watch(const AdSeen& now, std::string_view account_label, std::string_view character_key,
                         const clk::Clock& clock) {
  // The stored reading is replaced before anything is compared or written, so a change is reported
  // once.
  const std::optional<AdSeen> before = exchange(ad_watch(), account_label, now);
  std::vector<std::string> observations;
  if (!before) {
    observations.push_back(fmt::format("baseline lucky_coins={} trust_counter={}", now.lucky_coins,
                                       trust_text(now.trust_counter)));
  } else {
    // Widened to signed 64 bits first: from 10 to 7 gives -3, where unsigned 32-bit subtraction
    // would wrap to a huge gain.
    const auto diff = std::int64_t{now.lucky_coins} - std::int64_t{before->lucky_coins};
    if (diff != 0)
      observations.push_back(
          fmt::format("lucky_coins {} -> {} ({:+})", before->lucky_coins, now.lucky_coins, diff));
    if (now.trust_counter != before->trust_counter)
      observations.push_back(fmt::format("trust_counter {} -> {}", trust_text(before->trust_counter),
                                         trust_text(now.trust_counter)));
    // Counts three coins per advertisement: +6 reads as two, +4 as none. It is a guess from the
    // amount alone, hence the wording.
    if (diff >= 1 && diff % 3 == 0)
      observations.push_back(
          fmt::format("<-- looks like {} advertisement{} paid out", diff / 3, diff / 3 == 1 ? "" : "s"));
  }
  if (!observations.empty()) write_observations(observations, account_label, clock);
  // A fall needs a number on both sides. A counter that disappears or comes back is logged above
  // but queues no notice.
  if (before && before->trust_counter && now.trust_counter && *now.trust_counter < *before->trust_counter)
    notifications::push_history(
        std::string(character_key), notifications::NotificationKind::TrustFell, "Trust counter fell",
        fmt::format("{}: the advertisement trust counter went from {} to {}. It does not refill.",
                    account_label, *before->trust_counter, *now.trust_counter));
}

}  // namespace korva_sf_lib::bot::engine
