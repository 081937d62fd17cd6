/*
 * Claims at most one task chest in a run, and lists the unfinished tasks in the debug log when
 * there was no chest to claim. Points are summed from the finished tasks of a set, the chest
 * choice compares them with what each chest asks, and the claim sends the command and tallies the
 * beer. The daily set goes before the event set, and each set's points count for its own chests
 * alone. All of this happens under the session's exclusive lock, and a claim, successful or not,
 * ends the run.
 */
#include "app/bot/upkeep/rewards/tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/bot/module/context.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/upkeep/tavern/tavern.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::tasks {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using Kind = gs::TaskType::Kind;

constexpr core::log::Target kLog("korva_sf_lib::bot::tasks");

// One row of the lookup table. The name is used for the listing text and does not start or select
// a module.
struct HandledBy {
  Kind kind;
  std::string_view module;
};

// Which module works towards each task kind; a kind not listed has no automatable action.
constexpr HandledBy kHandledBy[] = {
    {Kind::BuyHourGlasses, "quest/tavern"},
    {Kind::ConsumeThirstForAdventure, "quest/tavern"},
    {Kind::DrinkBeer, "quest/tavern"},
    {Kind::GainSilver, "quest/tavern"},
    {Kind::GainXP, "quest/tavern"},
    {Kind::GainXpFromQuests, "quest/tavern"},
    {Kind::SkipQuest, "quest/tavern"},
    {Kind::BlacksmithDismantle, "blacksmith"},
    {Kind::GainArcaneFromDismantle, "blacksmith"},
    {Kind::GainMetalFromDismantle, "blacksmith"},
    {Kind::ConsumeThirstFromUnderworld, "underworld"},
    {Kind::FillMushroomsInAdventuromatic, "underworld"},
    {Kind::GainXpFromAdventuromatic, "underworld"},
    {Kind::LureHeroesIntoUnderworld, "underworld"},
    {Kind::DefeatGambler, "dice game"},
    {Kind::PlayGameOfDice, "dice game"},
    {Kind::SkipGameOfDiceWait, "dice game"},
    {Kind::FeedPets, "pets"},
    {Kind::FightInPetHabitat, "pets"},
    {Kind::FightOtherPets, "pets"},
    {Kind::FeedPetType, "pets"},
    {Kind::FightGuildHydra, "guild"},
    {Kind::FightGuildPortal, "guild"},
    {Kind::GuildReadyFight, "guild"},
    {Kind::JoinOrCreateGuild, "guild"},
    {Kind::UpgradeAnyGuildSkill, "guild"},
    {Kind::FightInDungeons, "dungeon"},
    {Kind::FightMonsterInLegendaryDungeon, "legendary dungeon"},
    {Kind::GainLegendaryFromLegendaryDungeon, "legendary dungeon"},
    {Kind::EnterLegendaryDungeon, "legendary dungeon"},
    {Kind::OpenLegendaryDungeonCrateChests, "legendary dungeon"},
    {Kind::FindGemInFortress, "fortress"},
    {Kind::GainHonorFortress, "fortress"},
    {Kind::CollectWood, "fortress"},
    {Kind::CollectStone, "fortress"},
    {Kind::GainHonorInArena, "arena"},
    {Kind::GainXpFromArenaFights, "arena"},
    {Kind::WinFightsPlayerPet, "arena"},
    {Kind::WinFightsAgainst, "arena"},
    {Kind::WinFightsBackToBack, "arena"},
    {Kind::WinFightsBareHands, "arena"},
    {Kind::WinFightsInArena, "arena"},
    {Kind::WinFightsNoChestplate, "arena"},
    {Kind::WinFightsNoEpicsLegendaries, "arena"},
    {Kind::WinFightsNoGear, "arena"},
    {Kind::SpendGoldOnUpgrades, "skills"},
    {Kind::Upgrade, "skills"},
    {Kind::UpgradeAnyAttribute, "skills"},
    {Kind::UpgradeItemAttributes, "skills"},
    {Kind::SpinWheelOfFortune, "tavern"},
    {Kind::ThrowEpicInToilet, "toilet"},
    {Kind::ThrowItemInToilet, "toilet"},
    {Kind::LeaseMount, "mount"},
    {Kind::FightHellevator, "hellevator"},
    {Kind::BuyHellevatorTreats, "hellevator"},
    {Kind::DefeatHellevatorFloors, "hellevator"},
    {Kind::SpendCardsHellevator, "hellevator"},
};

// Adds without wrapping round. kMax - a cannot underflow, and comparing b with it before the cast
// means a large 64-bit amount is not cut down first. For a = kMax and b = 7 the room left is 0, so
// the result stays kMax.
std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  return b >= kMax - a ? kMax : a + static_cast<std::uint32_t>(b);
}

// Claims one chest; the beer is tallied once the game gave it.
core::Result<void> claim(core::Session& session, const std::string& key, const config::BotConfig& s,
                         const NextChest& chest, bool daily, const core::clock::Clock& clock) {
  // Beer counts when the chest holds some and the setting is on. Otherwise the chest is still
  // claimed, with the plainer log line and no tally.
  const bool tally = chest.beer > 0 && s.use_task_bonus_beer;
  const char* set = daily ? "daily" : "event";
  if (tally)
    kLog.info("Tasks: claiming {} chest {} (+{} bonus beer)", set, chest.index, chest.beer);
  else
    kLog.info("Tasks: claiming {} reward chest {}", set, chest.index);
  // The two sets have separate command types, so each needs its own call; the conditional
  // evaluates just one of them. The index is passed zero-based.
  auto sent = daily ? core::session::send_command(session, cmd::CollectDailyQuestReward{.pos = chest.index})
                    : core::session::send_command(session, cmd::CollectEventTaskReward{.pos = chest.index});
  // Returning here keeps a refused claim out of the tally. The chest can then be tried again in a
  // later run without its beer being counted twice.
  if (!sent) return core::fail(sent.error());
  if (tally) daily_tally_add(key, chest.beer, clock);
  return {};
}

void list_open_tasks(std::span<const Task> tasks) {
  for (const Task& t : tasks) {
    // Finished tasks need no work from any module and are left out, by the same current >= target
    // test that gives them their points.
    if (t.current >= t.target) continue;
    const std::string kind = gs::to_string(t.typ);
    if (auto module = handled_by(t.typ))
      kLog.debug("Tasks: {} is handled by the {} module", kind, *module);
    else
      kLog.debug("Tasks: {} has no automatable action; skipping", kind);
  }
}

}  // namespace

// Walks all three chests instead of stopping at the first one out of reach, so the required points
// need not be in rising order. With chests at 20 (opened), 40 (2 + 1 beer) and 60, 45 points give
// index 1 with 3 beer, and 30 points give none.
std::optional<NextChest> next_chest(const std::array<RewardChest, 3>& chests, std::uint32_t points) {
  for (std::size_t i = 0; i < chests.size(); ++i) {
    const RewardChest& c = chests[i];
    // A chest the game never described (no points asked, nothing inside) is not there to claim.
    const bool described = c.required_points != 0 || !c.rewards.empty();
    if (!described || c.opened || c.required_points > points) continue;
    NextChest next{i, 0};
    // Other reward kinds do not influence the choice; they merely make a chest count as described.
    for (const gs::Reward& r : c.rewards)
      if (r.typ.kind == gs::RewardType::Kind::Beer) next.beer = add_saturating(next.beer, r.amount);
    return next;
  }
  return std::nullopt;
}

// A task past its target counts the same as one that just reached it, and partial progress earns
// nothing: 3/3 for 10, 2/3 for 20 and 9/3 for 5 make 15.
std::uint32_t task_points(std::span<const Task> tasks) {
  std::uint32_t points = 0;
  for (const Task& t : tasks)
    if (t.current >= t.target) points = add_saturating(points, t.point_reward);
  return points;
}

// Compares the kind alone and ignores any payload, so one row covers a pet-feeding task for every
// habitat. The returned view points at a string literal and stays valid.
std::optional<std::string_view> handled_by(const TaskType& kind) {
  for (const HandledBy& h : kHandledBy)
    if (h.kind == kind.kind) return h.module;
  return std::nullopt;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  // Being switched off is a success, decided before the lock is taken and before a state is
  // required.
  if (!s.auto_do_tasks) return {};
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  // A reference into the game state, which an answer may replace. It is not read after a claim,
  // because both claim paths return at once, and the chest passed to claim is a separate copy.
  const gs::Tasks& tasks = session.gamestate->specials.tasks;
  // Worked out once, so claiming and listing agree on whether the event is open.
  const bool event_open = tavern::event_tasks_open(*session.gamestate, clock);

  if (s.open_task_rewards) {
    // A failed daily claim is returned as the run's error; the event chests are not tried in its
    // place.
    if (auto chest = next_chest(tasks.daily.rewards, task_points(tasks.daily.tasks)))
      return claim(session, key, s, *chest, true, clock);
    if (event_open)
      if (auto chest = next_chest(tasks.event.rewards, task_points(tasks.event.tasks)))
        return claim(session, key, s, *chest, false, clock);
  }

  // Reached when no chest was due or chest opening is switched off. It sends nothing to the game.
  list_open_tasks(tasks.daily.tasks);
  if (event_open) list_open_tasks(tasks.event.tasks);
  return {};
}

}  // namespace korva_sf_lib::bot::tasks
