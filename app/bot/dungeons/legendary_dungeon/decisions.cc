/*
 * Chooses the next step in the legendary dungeon from the status the game reports. choose_action
 * branches on the kind of status and hands rooms, doors, healing and item pickups to a helper
 * each; the result is an LdDecision whose action stays empty when there is nothing to do. A chosen
 * LdAction is plain data, and one table turns it into its name, the command and the log line. What
 * has to last between calls, such as the last healing evaluation or a refused early re-entry,
 * lives in a memory per character key. Some branches also update the records of the run while
 * choosing, so a call is not free of side effects.
 */
#include "app/bot/dungeons/legendary_dungeon/decisions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/doors.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/bag.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/legendary_dungeon.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
namespace clk = korva_sf_core::clock;
using Kind = LdAction::Kind;
using Status = gs::LegendaryDungeonStatus::Kind;
using gs::RoomType;
using Encounter = gs::RoomEncounter::Kind;

constexpr korva_sf_core::log::Target kDecisionsLog("korva_sf_lib::bot::legendary_dungeon");
constexpr std::chrono::seconds kThrottle{900};
// Compared inclusively with whole seconds, so this is the last value below 45 minutes: 44 minutes
// 59.9 seconds is cut to 2699 and counts, a full 2700 does not.
constexpr std::int64_t kSoonEnding = 2699;  // seconds: the event ends within 45 minutes
// Compared with "less than", so a share of 80 may still buy life and 81 may not. With the 20 %
// that a purchase is logged as, 80 comes out at exactly 100 and nothing is wasted.
constexpr std::uint8_t kReviveBelow = 81;

// ---- the actions' table: name, command and INFO line ----

struct ActionRow {
  // Used for the check in table_in_order; the lookup itself goes by position.
  Kind kind;
  std::string_view name;
  // Plain function pointers, so the entries must be lambdas without captures. That is also what
  // lets the table be constexpr; all data a row needs has to come from the action.
  cmd::Command (*command)(const LdAction&);
  std::string (*info)(const LdAction&);
};

// Gives the lambdas with a constant text the return type std::string. A bare literal would make
// them return const char*, and such a lambda does not convert to the `info` pointer type.
std::string fixed(std::string_view text) {
  return std::string(text);
}

// The rows stand in the order of LdAction::Kind because row_of uses the kind as an index. A new
// kind needs its row at the same position, or the build stops at the static_assert below. A row
// reads only the fields of the action that belong to its kind, so whoever builds the action has to
// fill those.
constexpr ActionRow kActions[] = {
    {Kind::Enter, "Enter",
     [](const LdAction& a) -> cmd::Command { return cmd::LegendaryDungeonEnter{a.theme}; },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: entering with theme {}", gs::variant_name(a.theme));
     }},
    {Kind::BuyLife, "BuyLife",
     [](const LdAction& a) -> cmd::Command {
       return cmd::LegendaryDungeonBuyLife{a.theme, false, a.mushrooms};
     },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: buying 20 % life for {} mushroom(s)", a.mushrooms);
     }},
    {Kind::TakeItem, "TakeItem",
     [](const LdAction& a) -> cmd::Command {
       return cmd::LegendaryDungeonTakeItem{0, a.to, a.item};
     },
     [](const LdAction&) { return fixed("Legendary dungeon: taking item"); }},
    {Kind::PickGem, "PickGem",
     [](const LdAction& a) -> cmd::Command { return cmd::LegendaryDungeonPickGem{a.gem}; },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: picking gem {}", gs::variant_name(a.gem));
     }},
    {Kind::PickDoor, "PickDoor",
     [](const LdAction& a) -> cmd::Command {
       return cmd::LegendaryDungeonPickDoor{a.pos, a.door};
     },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: picking door {} ({})", a.pos, gs::variant_name(a.door));
     }},
    {Kind::FightMonster, "FightMonster",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonMonsterFight{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: fighting monster"); }},
    {Kind::EscapeMonster, "EscapeMonster",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonMonsterEscape{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: escaping monster"); }},
    {Kind::CollectKey, "CollectKey",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonMonsterCollectKey{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: collecting key from defeated monster"); }},
    {Kind::Interact, "Interact",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonEncounterInteract{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: interacting with encounter"); }},
    {Kind::DeclineOffer, "DeclineOffer",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonEncounterLeave{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: skipping the encounter"); }},
    {Kind::RoomInteract, "RoomInteract",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonRoomInteract{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: using the room"); }},
    {Kind::LeaveRoom, "LeaveRoom",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonRoomLeave{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: leaving room"); }},
    {Kind::BuyBlessing, "BuyBlessing",
     [](const LdAction& a) -> cmd::Command {
       return cmd::LegendaryDungeonBuyBlessing{a.effect, a.keys};
     },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: buying blessing {} for {} keys", gs::variant_name(a.effect),
                          a.keys);
     }},
    {Kind::BuyCurse, "BuyCurse",
     [](const LdAction& a) -> cmd::Command {
       return cmd::LegendaryDungeonBuyCurse{a.effect, a.keys};
     },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: buying curse {} for {} keys", gs::variant_name(a.effect),
                          a.keys);
     }},
    {Kind::PlayRPC, "PlayRPC",
     [](const LdAction& a) -> cmd::Command { return cmd::LegendaryDungeonPlayRPC{a.choice}; },
     [](const LdAction& a) {
       return fmt::format("Legendary dungeon: playing RPC {}", gs::variant_name(a.choice));
     }},
    {Kind::ForcedContinue, "ForcedContinue",
     [](const LdAction&) -> cmd::Command { return cmd::LegendaryDungeonForcedContinue{}; },
     [](const LdAction&) { return fixed("Legendary dungeon: forced continue"); }},
};

const ActionRow& row_of(Kind kind) {
  // There is no range check at run time: `kind` has to be one of the enumerators, for which the
  // static_assert guarantees a row.
  const ActionRow& row = kActions[static_cast<std::size_t>(kind)];
  return row;
}

// Checks that each row sits at the index of its kind, which also rules out duplicates, and that
// the number of rows fits the enumeration. The count is taken from ForcedContinue, so that one has
// to stay the last enumerator.
constexpr bool table_in_order() {
  for (std::size_t i = 0; i < std::size(kActions); ++i)
    if (static_cast<std::size_t>(kActions[i].kind) != i) return false;
  return std::size(kActions) == static_cast<std::size_t>(Kind::ForcedContinue) + 1;
}
static_assert(table_in_order(), "one row per action, in the order of LdAction::Kind");

// ---- the memos ----

// True when the final-statistics text is new for the character (and keeps it).
bool run_over_is_new(std::string_view key, const std::string& text) {
  // Comparing and storing happen inside one access call. An empty memory is unequal to any text,
  // so the first statistics count as new.
  return legendary_dungeon_memory(key).run_over_text.access([&](std::optional<std::string>& last) {
    if (last == text) return false;
    last = text;
    return true;
  });
}

// True when the healing share is to be logged: the first time, then each rise of 10 points.
bool healing_log_due(std::string_view key, std::uint8_t share) {
  return legendary_dungeon_memory(key).healing_logged.access([&](std::optional<std::uint8_t>& last) {
    // The sum is computed as int and limited to 255, so it cannot wrap in 8 bits. The next
    // threshold starts from the share that was logged: after 40 a jump to 67 is logged, and the
    // following line is due at 77. After 95 it would take 105, which a share limited to 100 does
    // not reach.
    if (last && share < std::min(*last + 10, 255)) return false;
    last = share;
    return true;
  });
}

// True (stamping now) when no healing evaluation of the character was due in the last 900 s.
bool healing_evaluation_due(std::string_view key, const clk::Clock& clock) {
  const clk::Instant now = clock.monotonic();
  return legendary_dungeon_memory(key).healing_evaluated.access([&](std::optional<clk::Instant>& last) {
    // A stored time later than `now` counts as due instead of blocking until the clock catches up.
    // The stamp moves only when the answer is true, so frequent calls do not push the next
    // evaluation away; after exactly 900 s it is due again.
    if (last && now >= *last && now - *last < kThrottle) return false;
    last = now;
    return true;
  });
}

// ---- helpers ----

std::uint8_t occupied(const std::array<std::optional<gs::DungeonEffect>, 3>& slots) {
  return static_cast<std::uint8_t>(
      std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); }));
}

bool is_boss_room(RoomType typ) {
  return typ == RoomType::BossRoom || typ == RoomType::FinalBossRoom;
}

template <std::size_t N>
bool one_of(RoomType typ, const RoomType (&set)[N]) {
  return std::find(std::begin(set), std::end(set), typ) != std::end(set);
}

// The fields other than the kind keep their defaults, so callers fill in what the row in kActions
// reads for that kind.
LdAction with_kind(Kind kind) {
  LdAction a;
  a.kind = kind;
  return a;
}

// Splits the local time at midnight and drops the seconds: 14 March, 18:05:59 becomes "14.03.
// 18:05".
std::string day_and_time(clk::LocalTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<minutes> hm{duration_cast<minutes>(t - day)};
  return fmt::format("{:02}.{:02}. {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), hm.hours().count(), hm.minutes().count());
}

// ---- the monster decision ----

enum class Phase : std::uint8_t { Entered, Interacted };

// Decides between fighting and escaping. Apart from boss rooms, every way to a fight requires
// health above the configured escape percentage. On top of that come three modes: without climbing
// the threshold alone decides, with the calculator its estimate does, and otherwise a fixed rule
// weighs spare health and keys. The phase matters in the last two modes, since a monster met on
// entering is judged more strictly on keys or cost than one met after interacting.
LdAction monster_decision(Phase phase, const gs::LegendaryDungeon& run, RoomType room,
                          const config::BotConfig& settings) {
  const LdEstimate e = calculate(run, settings);
  const std::uint8_t escape = std::min<std::uint8_t>(settings.legendary_dungeon_escape_hp_percent, 100);
  // The product of a large maximum and a percentage may not fit in 64 bits, so it is formed in 128
  // bits and clamped before the division. With a maximum of 1000 and 25 per cent the threshold is
  // 250.
  const __int128 product = static_cast<__int128>(run.max_hp) * escape;
  const std::int64_t threshold =
      static_cast<std::int64_t>(std::clamp<__int128>(product, std::numeric_limits<std::int64_t>::min(),
                                                     std::numeric_limits<std::int64_t>::max()) /
                                100);
  // Strictly above: health exactly at the threshold already flees.
  const bool above = e.hp > threshold;
  // Two shares are in use. `P` is the unrounded share for the comparisons with the estimate, and 0
  // when the maximum is not positive, which avoids the division. `p` below is the whole-number
  // share that doors and shops use too.
  const double P = e.max_hp < 1 ? 0.0 : static_cast<double>(e.hp) * 100.0 / static_cast<double>(e.max_hp);
  const std::int64_t p = decision_hp_share(run);
  // 14 points are set aside before health counts as spare, and the result does not drop below 0.
  // With `p` = 84 there are 70 to spare, just what floor_need asks on floor 1.
  const std::int64_t spare = std::max<std::int64_t>(p - 14, 0);
  const std::int64_t need = floor_need(run.current_floor);

  bool fight = false;
  if (!settings.legendary_dungeon_climb) {
    fight = above;
  } else if (settings.legendary_dungeon_rechner) {
    if (phase == Phase::Entered) {
      fight = above && fight_or_flee(e).fight;
    } else {
      // While health covers the way to the boss, it must still do so after the worst fight; once
      // it does not, the fight merely has to leave more than one failed escape costs. With to_boss
      // 80.3, a worst fight of 14.9 and escape damage 13.0, a share of 100 fights (85.1 is left),
      // 90 flees (75.1 is too little) and 70 fights again (55.1 is above 13.0).
      fight =
          above && (P >= e.to_boss ? P - e.fight_worst >= e.to_boss : P - e.fight_worst > e.escape_damage);
    }
  } else {
    // Added in 64 bits and then limited to the 32-bit maximum, so a huge setting means "keep
    // collecting" instead of wrapping to a small number. With a setting of 1, fights on entering
    // go on while the run holds fewer than 4 keys.
    const std::uint64_t keep = std::uint64_t{settings.legendary_dungeon_keep_keys} + 3;
    const std::uint64_t keep_sat = std::min<std::uint64_t>(keep, std::numeric_limits<std::uint32_t>::max());
    fight = above && spare >= need;
    if (phase == Phase::Entered) fight = fight && run.keys < keep_sat;
  }
  // A boss room overrides everything above, including the health threshold.
  if (fight || is_boss_room(room)) return with_kind(Kind::FightMonster);
  return with_kind(Kind::EscapeMonster);
}

// ---- the statuses ----

std::optional<LdAction> room_decision(const gs::LegendaryDungeonStatus& status,
                                      const config::BotConfig& settings, std::uint32_t repeats) {
  // The caller has checked that the dungeon is present; this dereference relies on it.
  const gs::LegendaryDungeon& run = *status.dungeon;
  const RoomType room = status.typ;
  const Encounter enc = status.encounter.kind;
  switch (status.status) {
    case gs::RoomStatus::Entered: {
      static constexpr RoomType kFights[] = {RoomType::Generic, RoomType::BossRoom, RoomType::FinalBossRoom,
                                             RoomType::Encounter};
      static constexpr RoomType kPassOn[] = {RoomType::Empty, RoomType::HoleInTheFloor,
                                             RoomType::TheFloorIsLava, RoomType::FloodedRoom};
      if (one_of(room, kFights)) {
        // These rooms may hold something other than a monster, and then the fight rules do not
        // apply: the encounter is simply used.
        if (enc != Encounter::Monster) return with_kind(Kind::Interact);
        kDecisionsLog.debug("LD: encountered monster {}, HP={}/{}", status.encounter.monster_id,
                            run.current_hp, run.max_hp);
        return monster_decision(Phase::Entered, run, room, settings);
      }
      if (one_of(room, kPassOn)) return with_kind(Kind::ForcedContinue);
      switch (room) {
        case RoomType::KeyMasterShop:
          if (settings.legendary_dungeon_buy_blessings) {
            // The offer is judged with the projected share and the keys in hand, and the number of
            // filled blessing slots goes in as well. Without a suitable offer, or with buying
            // switched off, the shop is left.
            if (auto offer =
                    pick_blessing_offer(run.merchant_offers, decision_hp_share(run), run.keys,
                                        settings.legendary_dungeon_keep_keys, occupied(run.blessings))) {
              LdAction a = with_kind(Kind::BuyBlessing);
              a.effect = offer->typ;
              a.keys = offer->keys;
              return a;
            }
          }
          return with_kind(Kind::LeaveRoom);
        case RoomType::WheelOfFortune:
          return with_kind(Kind::LeaveRoom);
        case RoomType::KeyToFailureShop:
          // Curses are considered only with no keys at all; with even one key the room is left.
          if (settings.legendary_dungeon_buy_curses && run.keys == 0) {
            if (auto offer = pick_curse_offer(run.merchant_offers)) {
              LdAction a = with_kind(Kind::BuyCurse);
              a.effect = offer->typ;
              a.keys = offer->keys;
              return a;
            }
          }
          return with_kind(Kind::LeaveRoom);
        case RoomType::Armory:
          return with_kind(Kind::RoomInteract);
        case RoomType::Unknown:
          // In a room of unknown type a monster is fought without asking monster_decision, so
          // neither the health threshold nor the estimate applies here.
          return with_kind(enc == Encounter::Monster ? Kind::FightMonster : Kind::Interact);
        default:
          // Every room type not named above ends up here, so a newly added type is interacted with
          // until it gets its own case.
          return with_kind(Kind::Interact);
      }
    }
    case gs::RoomStatus::Interacted: {
      // `repeats` separates the first look at a warrior skeleton from later ones. At 0 the code
      // goes on to the room rules, which in a guarded room means collecting the key; if the state
      // comes back, the skeleton is treated as a monster to fight or flee.
      if (enc == Encounter::WarriorSkeleton && repeats != 0)
        return monster_decision(Phase::Interacted, run, room, settings);
      static constexpr RoomType kGuarded[] = {
          RoomType::Generic,     RoomType::BossRoom,   RoomType::FinalBossRoom, RoomType::Encounter,
          RoomType::UndeadFiend, RoomType::Valaraukar, RoomType::BetaRoom,      RoomType::FlyingTube,
          RoomType::MonsterCat1, RoomType::MonsterCat2};
      static constexpr RoomType kKeyRooms[] = {RoomType::PileOfRocks, RoomType::PileOfWood,
                                               RoomType::SoulBath, RoomType::ArcaneSplintersCave};
      if (one_of(room, kGuarded)) {
        // These two encounters go to the fight decision right away, whatever `repeats` says.
        // Anything else in a guarded room has its key collected.
        if (enc == Encounter::MageSkeleton || enc == Encounter::MimicChest)
          return monster_decision(Phase::Interacted, run, room, settings);
        return with_kind(Kind::CollectKey);
      }
      // These rooms have a key to collect whatever the encounter is.
      if (one_of(room, kKeyRooms)) return with_kind(Kind::CollectKey);
      if (room == RoomType::Unknown) return with_kind(Kind::LeaveRoom);
      return with_kind(Kind::ForcedContinue);
    }
    case gs::RoomStatus::Special:
      // All three conditions on the encounter hold only in an Encounter room. The same encounter
      // in another room falls through to the forced continue.
      if (room == RoomType::Encounter && (enc == Encounter::WarriorSkeleton ||
                                          enc == Encounter::MageSkeleton || enc == Encounter::MimicChest))
        return with_kind(Kind::CollectKey);
      if (room == RoomType::RockPaperScissors) {
        LdAction a = with_kind(Kind::PlayRPC);
        // The choice is fixed, so the game is played the same way each time.
        a.choice = gs::RpsChoice::Rock;
        return a;
      }
      return with_kind(Kind::ForcedContinue);
    case gs::RoomStatus::Finished:
      return with_kind(Kind::LeaveRoom);
  }
  // Every case above returns, so this is reached only by a status value outside the enumeration.
  // No action is better than a guessed one.
  return std::nullopt;
}

void final_statistics(const gs::LegendaryDungeonStatus& status, std::string_view key) {
  // The bookkeeping runs each time the ended status is seen, while the log line depends on the
  // text: the same statistics are logged once per character, and changed numbers are logged again.
  forget_run_spend(key);
  models::dungeon_run::close_run(key, false);
  const gs::TotalStats& t = status.total_stats;
  const std::string text =
      fmt::format("{} legendaries, {} epics, {} enemies defeated, {} gold, best run {} attempts",
                  t.legendaries_found, t.epics_found, t.enemies_defeated, t.gold_found, t.attempts_best_run);
  if (run_over_is_new(key, text)) kDecisionsLog.info("LD over for this character: {}", text);
}

// Scores both doors and takes the better one. Besides the action it fills `out` with the row for
// the run's history, and with the trace when that is switched on.
LdAction door_choice(const gs::LegendaryDungeon& run, const config::BotConfig& settings, LdDecision& out) {
  const std::uint32_t share = decision_hp_share(run);
  LdDoorParams params;
  params.keep_keys = settings.legendary_dungeon_keep_keys;
  params.trial_risk = std::min<std::uint8_t>(settings.legendary_dungeon_trial_risk, 100);
  params.escape_hp_percent = settings.legendary_dungeon_escape_hp_percent;
  params.take_sacrificial = settings.legendary_dungeon_take_sacrificial;
  params.take_cursed = settings.legendary_dungeon_take_cursed;
  params.take_hungry = settings.legendary_dungeon_take_hungry;
  params.climb = settings.legendary_dungeon_climb;
  params.rechner = settings.legendary_dungeon_rechner;
  const LdDoorScores scores =
      legendary_dungeon_door_scores(run.doors, run.keys, share, run.current_floor, params);

  // A missing or negative left score becomes -1, so the right door wins only with a score of at
  // least 0 that beats the left one. 5 against 5 stays left, none against 0 goes right, and none
  // against -3 stays left. There is thus a pick even when neither door is acceptable.
  const std::int32_t left = scores.first && *scores.first >= 0 ? *scores.first : -1;
  const std::uint64_t pos = scores.second && *scores.second > left ? 1 : 0;
  const gs::Door& door = run.doors[pos];

  if (settings.legendary_dungeon_trace) {
    // The trace copies names and scores, so it stays valid after the run's state has moved on.
    LdTraceDecision d;
    d.taken = pos;
    d.typ = std::string(gs::variant_name(door.typ));
    d.scores = {scores.first, scores.second};
    d.taste = taste_of(settings);
    out.decision = std::move(d);
    out.doors = snapshot_with_doors(run).doors;
  }

  // Describes the state before the door is opened: keys, health and filled slots are those the
  // choice was based on. The row is only handed out here; record_door_pick stores it.
  models::dungeon_run::Choice row;
  row.offered = {std::string(gs::variant_name(run.doors[0].typ)),
                 std::string(gs::variant_name(run.doors[1].typ))};
  row.taken = pos;
  row.trapped = door.trap.has_value();
  row.floor = run.current_floor;
  row.hp_share = share;
  row.keys = run.keys;
  row.blessings = occupied(run.blessings);
  row.curses = occupied(run.curses);
  row.items_found = run.stats.items_found;
  out.door_row = std::move(row);

  LdAction a = with_kind(Kind::PickDoor);
  a.pos = pos;
  a.door = door.typ;
  return a;
}

std::optional<LdAction> healing(const gs::LegendaryDungeonStatus& status, const gs::GameState& state,
                                const config::BotConfig& settings, std::string_view key,
                                const clk::Clock& clock, LdDecision& out) {
  // Handles a run that is recovering: it either starts a new run once the target share is reached,
  // buys life with mushrooms, or waits. The target is settled first, and a reached target ends the
  // function in every case, so mushrooms are considered only below it.
  const gs::LegendaryDungeon& run = *status.dungeon;
  const gs::LegendaryDungeonEvent& event = state.legendary_dungeon;
  // Bought life is limited to 100 before the addition and the sum is formed in 32 bits, so it
  // cannot wrap. 70 healed and 40 bought make 110, which becomes a share of 100.
  const std::uint32_t sum = std::uint32_t{status.current_health_percent} + std::min(bought_life(key), 100u);
  const auto share = static_cast<std::uint8_t>(std::min(sum, 100u));
  out.healing_share = share;
  if (settings.legendary_dungeon_trace)
    out.healing = healing_of(status.healing_started,
                             status.started ? std::optional<std::uint8_t>(share) : std::nullopt, clock);

  if (status.started && healing_log_due(key, share))
    kDecisionsLog.info(
        "LD: the run is healing, {} per cent recovered. Healing runs at a hundred per cent a day, so the next run starts once it is full. Reviving with mushrooms is off unless you switch it on.",
        share);

  // Asked on every healing pass, not just when the target is reached, and a true answer starts the
  // next 900 s. A target reached inside that time waits for the next due evaluation.
  const bool due = healing_evaluation_due(key, clock);
  out.healing_due = due;

  const clk::LocalTime now = clock.local();
  std::uint8_t target = 0;
  // The first match wins. A refused early re-entry demands full healing even if a lower percentage
  // is configured, and the configured percentage in turn goes before the event's end and the
  // calculated target.
  if (early_reentry_refused(key)) {
    target = 100;
  } else if (settings.legendary_dungeon_reentry_percent != 0) {
    target = std::min<std::uint8_t>(settings.legendary_dungeon_reentry_percent, 100);
  } else if (event.end && *event.end > now &&
             std::chrono::duration_cast<std::chrono::seconds>(*event.end - now).count() >= 1 &&
             std::chrono::duration_cast<std::chrono::seconds>(*event.end - now).count() <= kSoonEnding) {
    // With 1 to 2699 seconds of the event left, waiting would cost the last chance of a run, so
    // almost any healing is enough.
    target = 1;
  } else {
    target = reentry_target(run);
  }

  if (status.started && share >= target) {
    const bool early = share < 100;
    // Returns without falling through to the purchase below: a run that has reached its target
    // must not spend mushrooms merely because the evaluation is not due yet.
    if (!due) return std::nullopt;
    if (early)
      kDecisionsLog.info("LD: {} % geheilt, Ziel {} % erreicht: wieder hinein, ohne auf 100 % zu warten.",
                         share, target);
    // A missing theme is ruled out before the later uses of it, since the Enter action needs its
    // value. The unknown theme gets its own message, and both cases leave the old run's records
    // alone.
    if (!event.theme) {
      kDecisionsLog.info(
          "LD: ausgeheilt, aber das Spiel hat kein Thema fuer dieses Event genannt. Ohne Thema kein neuer Lauf.");
      return std::nullopt;
    }
    if (!known_theme(event.theme)) {
      kDecisionsLog.warn(
          "LD: ausgeheilt, aber das Thema dieses Events kennt dieser Build nicht. Ein geratenes Thema waere ein geratener Lauf.");
      return std::nullopt;
    }
    // The exact end still counts as open; only a later time refuses the entry.
    if (event.end && now > *event.end) {
      kDecisionsLog.info("LD: ausgeheilt, aber das Event nimmt seit {} keine neuen Laeufe mehr an.",
                         day_and_time(*event.end));
      return std::nullopt;
    }
    // The old run is closed and its mushroom spend forgotten here, at the choice, after every
    // reason to stay out has been checked. Moving this up would drop the records of a run that is
    // not being replaced.
    models::dungeon_run::close_run(key, true);
    forget_run_spend(key);
    kDecisionsLog.info(
        "LD: der alte Lauf ist ausgeheilt und kommt nicht zurueck — es wird ein neuer begonnen ({}).",
        theme_name(event.theme));
    LdAction a = with_kind(Kind::Enter);
    a.theme = *event.theme;
    // Tells the caller that the entry was chosen before full healing. If such an entry is turned
    // down, refuse_early_reentry raises the target to 100.
    out.early_reentry = early;
    return a;
  }

  const std::uint32_t cost = run.heal_quarter_cost;
  const std::uint32_t budget = settings.legendary_dungeon_revive_mushroom_budget;
  const std::uint32_t used = revive_mushrooms_used(key);
  // Saturates instead of wrapping: a wrapped sum would look like a small spend and slip under the
  // budget.
  const std::uint32_t after = used > std::numeric_limits<std::uint32_t>::max() - cost
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : used + cost;
  // A cost of 0 rules the purchase out, and so do a healing that has not started and the
  // switched-off setting. A budget of 0 means no cap per run, though may_spend still has its say.
  // With a budget of 10 and 8 used, a cost of 3 gives 11 and is refused, while a cost of 2 is
  // allowed.
  if (cost != 0 && status.started && share < kReviveBelow && settings.use_mushrooms_legendary &&
      mushroom_budget::may_spend(state, settings, key, cost, clock) && (budget == 0 || after <= budget)) {
    kDecisionsLog.info("LD: healing with mushrooms (cost={}, {} of {} used this run)", cost, used,
                       budget == 0 ? std::string("no cap") : std::to_string(budget));
    // The spend and the bought life are recorded by the module once the purchase went through.
    if (!known_theme(event.theme)) return std::nullopt;
    LdAction a = with_kind(Kind::BuyLife);
    a.mushrooms = cost;
    a.theme = *event.theme;
    return a;
  }
  kDecisionsLog.debug("LD: healing, waiting for natural recovery (revive not permitted)");
  return std::nullopt;
}

std::optional<LdAction> take_item(const gs::LegendaryDungeon& run, const gs::GameState& state) {
  // Takes one item per action, the first pending one. With none pending there is no action.
  if (run.pending_items.empty()) return std::nullopt;
  const auto& bag = state.character.inventory;
  const auto empty = std::find_if(bag.begin(), bag.end(), [](const auto& slot) { return !slot.has_value(); });
  LdAction a = with_kind(Kind::TakeItem);
  // The first free bag slot is the target. A full bag sends the item to position 0 of the extended
  // inventory rather than leaving the pickup undone.
  a.to = empty == bag.end() ? cmd::PlayerItemPosition{gs::PlayerItemPlace::ExtendedInventory, 0}
                            : bag_position(static_cast<std::size_t>(empty - bag.begin()));
  // The item is named by its identity for the command, taken from the same front element that was
  // found pending above.
  a.item = run.pending_items.front().command_ident();
  return a;
}

}  // namespace

LdAction plain(LdAction::Kind kind) {
  return with_kind(kind);
}

std::string_view action_name(LdAction::Kind kind) {
  return row_of(kind).name;
}

cmd::Command command_of(const LdAction& action) {
  return row_of(action.kind).command(action);
}

std::string info_line(const LdAction& action) {
  return row_of(action.kind).info(action);
}

// Uses the projected health, not the current one, so poison and healing still to come already
// count. At 1000 of 1000 with two uses of a 10 per cent poison, the share is taken from 800.
// Doors, shops and the fixed fight rule share this number and so judge the same state alike.
std::uint32_t decision_hp_share(const gs::LegendaryDungeon& run) {
  return models::dungeon_run::hp_share(projected_hp(run), run.max_hp);
}

std::uint32_t floor_need(std::uint32_t floor) {
  // The need falls by 2 per floor towards the boss and starts again in the next 25 floors: floor 1
  // needs 70, floor 24 needs 24, boss floor 25 needs 22 and floor 26 needs 70 again. Floor 0
  // counts like a boss floor.
  const std::uint32_t in_band = floor % 25;
  return in_band == 0 ? 22 : 72 - 2 * in_band;
}

LdDecision choose_action(const gs::LegendaryDungeonStatus& status, const gs::GameState& state,
                         const config::BotConfig& settings, std::string_view key, std::uint32_t repeats,
                         std::uint32_t& forced_continues, const clk::Clock& clock) {
  // Starts without an action, and a branch that finds nothing to do leaves it so. Each branch that
  // reads the dungeon checks the pointer first, which the helpers rely on.
  LdDecision out;
  switch (status.kind) {
    case Status::Unavailable:
      forget_run_spend(key);
      break;
    case Status::NotEntered:
      // No run is in progress, so the mushrooms counted for the last one are dropped before a new
      // run can spend any. Without a theme there is no entry.
      forget_run_spend(key);
      if (status.theme) {
        LdAction a = with_kind(Kind::Enter);
        a.theme = *status.theme;
        out.action = a;
      }
      break;
    case Status::Ended:
      final_statistics(status, key);
      break;
    case Status::DoorSelect:
      if (status.dungeon) out.action = door_choice(*status.dungeon, settings, out);
      break;
    case Status::PickGem:
      if (status.dungeon && !status.dungeon->available_gems.empty()) {
        LdAction a = with_kind(Kind::PickGem);
        // Takes the first gem on offer without weighing the others.
        a.gem = status.dungeon->available_gems.front().typ;
        out.action = a;
      }
      break;
    case Status::Healing:
      if (status.dungeon) out.action = healing(status, state, settings, key, clock, out);
      break;
    case Status::Room:
      if (status.dungeon) out.action = room_decision(status, settings, repeats);
      break;
    case Status::TakeItem:
      if (status.dungeon) out.action = take_item(*status.dungeon, state);
      break;
    case Status::Unknown:
      // The counter belongs to the caller and is only raised here, so the caller has to reset it.
      // The first two unreadable states are answered with a forced continue; from the third on
      // there is a warning and no action, which keeps an unreadable state from becoming an endless
      // loop of requests.
      ++forced_continues;
      if (forced_continues <= 2) {
        out.action = with_kind(Kind::ForcedContinue);
      } else {
        kDecisionsLog.warn(
            "LD: state still unparseable after {} forced continues: stopping this cycle instead of spamming the server",
            forced_continues);
      }
      break;
  }
  return out;
}

// Takes the row that door_choice left in `door_row`. The stored rows are loaded first because
// record_pick works on the whole list, which is then handed back for storing.
void record_door_pick(std::string_view key, models::dungeon_run::Choice row) {
  std::vector<models::dungeon_run::Choice> rows = models::dungeon_run::load(key);
  models::dungeon_run::record_pick(rows, std::move(row));
  models::dungeon_run::append(key, rows);
}

void refuse_early_reentry(std::string_view key) {
  // While this flag is set, healing() asks for a share of 100 before it enters again, whatever the
  // settings or the calculator say.
  legendary_dungeon_memory(key).early_reentry_refused.set(true);
}

bool early_reentry_refused(std::string_view key) {
  return legendary_dungeon_memory(key).early_reentry_refused.get();
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
