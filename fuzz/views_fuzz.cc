// A game state built from any answer text, then every view of the controller's pages built from it and
// written: nothing may crash, and every written text must read back with the JSON reader.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/config/bot_config.h"
#include "app/views/achievements.h"
#include "app/views/dungeons.h"
#include "app/views/fortress.h"
#include "app/views/gear.h"
#include "app/views/guild.h"
#include "app/views/hellevator.h"
#include "app/views/legendary_dungeon.h"
#include "app/views/live_events.h"
#include "app/views/mail.h"
#include "app/views/pets.h"
#include "app/views/scouting.h"
#include "app/views/server_start.h"
#include "app/views/simulation.h"
#include "app/views/tavern.h"
#include "app/views/underworld.h"
#include "app/views/world_boss_shop.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace {

namespace views = korva_sf_lib::views;
namespace clk = korva_sf_core::clock;

// A fixed instant in a zone two hours east of UTC.
class FixedClock final : public clk::Clock {
 public:
  // Time stands still: two readings in one run are equal, so no view can change with how long the
  // fuzzer takes.
  clk::Instant monotonic() const override { return clk::Instant(std::chrono::hours(1000)); }
  // The value is 20240 whole days plus 43200 seconds, so UTC is at noon and the local time below
  // reads 14:00 on the same day.
  clk::UtcTime utc() const override { return clk::UtcTime(std::chrono::seconds(1'748'779'200)); }
  clk::LocalTime to_local(clk::UtcTime t) const override {
    // The offset is the same for every instant, so no daylight-saving change and no time zone of
    // the machine can alter a result.
    return clk::LocalTime(t.time_since_epoch() + std::chrono::hours(2));
  }
};

// Always the same draw, so a failing input replays exactly.
class FixedRandom final : public korva_sf_core::random::RandomSource {
 public:
  // There is no state to advance, so a draw depends neither on earlier draws nor on earlier inputs
  // in the same process.
  std::uint64_t next_u64() override { return 0x9e3779b97f4a7c15ULL; }
};

// Writes the value and parses the text again. Only acceptance is tested, not equality with the
// original, and a refusal traps so that the fuzzer keeps the input.
void check(const nlohmann::json& value) {
  const std::string text = korva_sf_core::json::to_text(value);
  if (!korva_sf_core::json::parse(text)) __builtin_trap();
}

// Takes the state as const, so the views share one unchanged state. Views that come back as
// optional results are checked only when present; a missing one is no failure here.
void all_views(const korva_sf_core::gamestate::GameState& state, const korva_sf_core::clock::Clock& clock) {
  // Built on the first call and then reused read-only by later inputs.
  static const auto settings = korva_sf_lib::config::BotConfig::defaults();
  check(views::UnderworldView::serialize_to_value(views::underworld_view(state, settings, "", clock)));
  check(views::serialize_to_value(views::list_dungeons(state)));
  check(views::PetsView::serialize_to_value(views::pets_view(state, settings, clock)));
  check(views::MailView::serialize_to_value(views::mail_view(state, clock)));
  check(views::TavernView::serialize_to_value(views::tavern_view(state, settings, clock)));
  check(views::fortress::FortressView::serialize_to_value(
      views::fortress::fortress_view(state, settings, clock)));
  check(views::GuildView::serialize_to_value(views::guild_view(state, settings, clock)));
  // These read a store: a file that cannot be read now gives no view, only its reason.
  if (auto view = views::server_start_view(state, settings, "fuzz|hero", clock))
    check(view->serialize_to_value());
  namespace ld = views::legendary_dungeon;
  if (auto view = ld::legendary_dungeon_view(state, settings, "u|c", clock))
    check(ld::LegendaryDungeonView::serialize_to_value(*view));
  if (auto view = views::hellevator_view(state, settings, "fuzz|hero", "fuzz", "hero", clock))
    check(view->serialize_to_value());
  if (auto view = views::world_boss_shop_view(state, settings, "fuzz|hero", clock))
    check(view->serialize_to_value());
  check(korva_sf_lib::bot::world_boss::event_window_for_view(state, "fuzz|hero", clock).serialize_to_value());
  check(views::AchievementsView::serialize_to_value(views::achievements_view(state.achievements, true)));
  check(views::BlacksmithInfo::serialize_to_value(views::blacksmith_info(state)));
  check(views::GearSlotAnalysis::serialize_list_to_value(views::analyze_gear(state)));
  check(views::scouting::ArenaView::serialize_to_value(
      views::scouting::arena_view(state, settings, "fuzz|me", clock)));
  {
    FixedRandom random;
    // One request serves both the single battle and the win ratio. The ratio's result is dropped:
    // that call is there only to show a crash.
    korva_sf_lib::node::SimulateRequest arena{korva_sf_lib::node::SimulateTarget::Arena, true};
    if (auto battle = views::simulate_battle(state, arena, random))
      check(views::SimulatedBattle::serialize_to_value(*battle));
    (void)views::simulate_win_ratio(state, 1, arena);
  }
}

}  // namespace

// Puts one input through two routes: a state created from it as a login, and a default state
// updated with it. The views are built for each state that results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static initializer runs once per process, so logging is switched off before the first parse
  // and not again for each input.
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  using korva_sf_core::Response;
  using korva_sf_core::gamestate::GameState;
  static const FixedClock clock;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto login = Response::parse(text, {});
  // Text that does not split into an answer ends the run. The second parse gets the same
  // arguments, which is why its result is used without a check.
  if (!login) return 0;
  // The move uses up the parsed answer, so the second route has to parse the text again.
  auto created = GameState::create(std::move(*login));
  // A refused login skips only this route; the one below still runs.
  if (created) all_views(*created, clock);

  GameState state;
  auto again = Response::parse(text, {});
  (void)state.update(*again);
  // Runs whether or not the update succeeded, so the views must also cope with a state whose
  // update was refused.
  all_views(state, clock);
  return 0;
}
