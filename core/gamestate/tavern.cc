/*
 * Turns the number lists of the server's answers into tavern state and answers two questions about
 * it: what stage the running expedition is at, and whether the character is free to act. The
 * update methods overwrite fields in place, while the static parse functions build new values.
 * Numbers with no matching enum value become a default or Unknown instead of failing the update; a
 * list that is too short for a required number gives an error. Tavern::is_idle relies on
 * Expedition::stage, which works from the fields the update methods stored and the time passed in.
 * The list of reported targets is shared by all sessions and guarded by a mutex.
 */
#include "core/gamestate/tavern.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kTavernLog("korva_sf_core::gamestate::tavern");
constexpr log::Target kTavernStateLog("korva_sf_core::gamestate");

// An unknown number is reported and replaced by SprawlingJungle, so callers always get a valid
// location.
Location location_from(std::int64_t number, std::string_view name) {
  if (auto l = from_number<Location>(number)) return *l;
  misc::maybe_new(name, number);
  return Location::SprawlingJungle;
}

clock::LocalTime epoch_local() {
  return clock::LocalTime{};
}

// Unknown expedition targets already reported, shared by every session.
std::mutex g_reported_mutex;
// Guarded by g_reported_mutex. A number enters once and stays until reset_reported_targets empties
// the list.
std::vector<std::int64_t> g_reported;

void report_unknown_target(std::int64_t number) {
  {
    // The search and the insertion share one lock, so two sessions meeting the same new number
    // cannot both report it. The lock ends with this block, before the log call.
    std::lock_guard lock(g_reported_mutex);
    if (std::find(g_reported.begin(), g_reported.end(), number) != g_reported.end()) return;
    g_reported.push_back(number);
  }
  kTavernStateLog.info("Expedition target {} is not in ExpeditionThing yet", number);
}

// Zero gives nullopt just like an unknown code, so callers that want to log only real unknowns
// must test for zero themselves.
std::optional<ExpeditionThing> thing_from(std::int64_t code) {
  if (code == 0) return std::nullopt;
  return from_number<ExpeditionThing>(code);
}

// -value; -2^63, whose negation has no signed 64-bit value, warns as an out-of-range number (showing
// 9223372036854775808) and gives `fallback`.
std::int64_t negated_or_warn(std::int64_t value, std::string_view name, std::int64_t fallback) {
  if (value != std::numeric_limits<std::int64_t>::min()) return -value;
  // The subtraction is done unsigned, where it wraps modulo 2^64: 0 minus 2^63 is 2^63, with no
  // signed overflow.
  misc::warn_invalid(name, std::to_string(0 - static_cast<std::uint64_t>(value)));
  return fallback;
}

}  // namespace

namespace tavern {
void reset_reported_targets() {
  std::lock_guard lock(g_reported_mutex);
  g_reported.clear();
}
}  // namespace tavern

// Reads indexes 2 to 6 without a size check, so the caller must pass a full group, as
// update_quests does. The item is not touched here.
void Quest::update(std::span<const std::int64_t> g) {
  // Monster ids arrive negated, so -139 is stored as 139.
  monster_id = misc::narrow_or_warn<std::uint16_t>(negated_or_warn(g[2], "quest monster id", 0),
                                                   "quest monster id", 0);
  location_id = location_from(g[3], "quest location id");
  base_length = misc::narrow_or_warn<std::uint32_t>(g[4], "quest length", 100000);
  base_experience = misc::narrow_or_warn<std::uint32_t>(g[5], "quest xp", 0);
  base_silver = misc::narrow_or_warn<std::uint32_t>(g[6], "quest silver", 0);
}

Result<void> Tavern::update_quests(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const misc::Numbers rest, misc::rest_from(numbers, 2, "quests"));
  // Only complete groups are read. A list of 20 numbers leaves 18 after the first two, enough for
  // two groups, and the third quest then keeps its old values.
  for (std::size_t i = 0; i < 3 && 7 * (i + 1) <= rest.size(); ++i)
    quests[i].update(rest.subspan(7 * i, 7));
  return {};
}

// The meaning of action_sec depends on the action: hours for the city guard, a quest index for a
// quest. Where an end time is stored but none was given, the epoch is used, which lies in the
// past.
CurrentAction CurrentAction::parse(std::int64_t action_id, std::int64_t action_sec,
                                   std::optional<clock::LocalTime> busy_until) {
  const clock::LocalTime until = busy_until.value_or(epoch_local());
  CurrentAction a;
  switch (action_id) {
    case 0:
      a.kind = Kind::Idle;
      break;
    case 1:
      a.kind = Kind::CityGuard;
      a.hours = misc::narrow_or_warn<std::uint8_t>(action_sec, "city guard time", 10);
      a.busy_until = until;
      break;
    case 2:
      a.kind = Kind::Quest;
      a.quest_idx = misc::narrow_or_warn<std::uint8_t>(action_sec, "quest index", 0);
      a.busy_until = until;
      break;
    // No end time is set here, because a running expedition keeps its own times and is_idle asks
    // its stage instead.
    case 4:
      a.kind = Kind::Expedition;
      break;
    default:
      a.kind = Kind::Unknown;
      a.busy_until = until;
      kTavernLog.error("Unknown action id combination: {}, {}", action_id, action_sec);
      break;
  }
  return a;
}

// Needs eight numbers, since indexes up to 7 are read unchecked; list_from_numbers cuts the groups
// to that size.
AvailableExpedition AvailableExpedition::parse(std::span<const std::int64_t> e) {
  AvailableExpedition x;
  if (auto t = thing_from(e[0])) {
    x.target = *t;
  } else {
    misc::maybe_new("expedition typ", e[0]);
    // Zero also ends up as Unknown but is kept out of the list of reported targets.
    if (e[0] != 0) report_unknown_target(e[0]);
    x.target = ExpeditionThing::Unknown;
  }
  x.location_1 = location_from(e[4], "exp loc 1");
  x.location_2 = location_from(e[5], "exp loc 2");
  x.thirst_for_adventure_sec = misc::narrow_or_warn<std::uint32_t>(e[6], "exp alu", 600);
  switch (e[7]) {
    case 1:
      x.special = ExpeditionSpecial::Egg;
      break;
    case 2:
      x.special = ExpeditionSpecial::DailyTask;
      break;
    default:
      // Only values from 3 up are noted as new; zero and negative numbers mean no special without
      // any message.
      if (e[7] >= 3) misc::note_new("exp special", e[7]);
      x.special.reset();
      break;
  }
  return x;
}

std::vector<AvailableExpedition> AvailableExpedition::list_from_numbers(
    std::span<const std::int64_t> numbers) {
  // An odd size is no failure: 19 numbers give a warning and two offers, and the last three are
  // ignored.
  if (numbers.size() % 8 != 0)
    kTavernLog.warn("Available expeditions have weird size: {} {}", misc::list_text(numbers), numbers.size());
  std::vector<AvailableExpedition> out;
  for (std::size_t at = 0; at + 8 <= numbers.size(); at += 8)
    out.push_back(parse(numbers.subspan(at, 8)));
  return out;
}

Result<std::int64_t> ExpeditionBoss::id_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t id, misc::get_at(numbers, 0, "expedition monster"));
  return negated_or_warn(id, "expedition monster", 0);
}

std::uint8_t ExpeditionBoss::items_from_number(std::int64_t number) {
  return misc::narrow_or_warn<std::uint8_t>(number, "exp monster items", 3);
}

Result<ExpeditionThing> Expedition::target_from_state(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t code, misc::get_at(numbers, 3, "expedition target"));
  if (auto t = thing_from(code)) return *t;
  misc::maybe_new("expedition target", code);
  return ExpeditionThing::Unknown;
}

// The fields are filled one after another, so a read that fails ends the update with the earlier
// fields already changed and the later ones as they were.
Result<void> Expedition::update_state(std::span<const std::int64_t> n, std::int64_t offset) {
  KORVA_TRY(floor_stage, misc::get_at(n, 2, "floor stage"));
  KORVA_TRY(target_thing, target_from_state(n));
  KORVA_TRY(target_current, misc::get_u8_at(n, 7, "exp current", 100));
  KORVA_TRY(target_amount, misc::get_u8_at(n, 8, "exp target", 100));
  KORVA_TRY(current_floor, misc::get_u8_at(n, 0, "clearing", 0));
  KORVA_TRY(heroism, misc::get_i32_at(n, 13, "heroism"));
  KORVA_TRY(busy_since, misc::get_time_at(n, 15, "exp start", offset));
  KORVA_TRY(busy_until, misc::get_time_at(n, 16, "exp busy", offset));
  KORVA_TRY(const misc::Numbers things, misc::rest_from(n, 9, "exp items"));
  // The four item slots are indexes 9 to 12. The limit of 4 matters because the list goes on, with
  // heroism at index 13.
  for (std::size_t i = 0; i < 4 && i < things.size(); ++i) {
    if (auto t = thing_from(things[i])) {
      items[i] = *t;
    } else {
      if (things[i] != 0) kTavernStateLog.debug("Unknown item: {}", things[i]);
      items[i] = ExpeditionThing::Unknown;
    }
  }
  return {};
}

Result<void> Expedition::update_boss(std::span<const std::int64_t> numbers) {
  KORVA_TRY(boss.id, ExpeditionBoss::id_from_list(numbers));
  // A missing second number means no items, while one that does not fit 8 bits falls back to 3.
  boss.items = numbers.size() < 2 ? 0 : ExpeditionBoss::items_from_number(numbers[1]);
  return {};
}

Result<void> Expedition::update_halftime(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t boss_id, misc::get_at(numbers, 0, "halftime for boss id"));
  halftime_for_boss_id = negated_or_warn(boss_id, "halftime for boss id", 0);
  KORVA_TRY(const misc::Numbers choice, misc::rest_from(numbers, 1, "halftime choice"));
  rewards = rewards::choice_rewards(choice);
  return {};
}

// The numbers come in pairs of thing and heroism, so five of them give two encounters and a
// warning. The old list is cleared first, which means an empty answer leaves none.
void Expedition::update_encounters(std::span<const std::int64_t> numbers) {
  if (numbers.size() % 2 != 0) kTavernLog.warn("weird encounters: {}", misc::list_text(numbers));
  encounters.clear();
  for (std::size_t at = 0; at + 2 <= numbers.size(); at += 2) {
    Encounter e;
    if (auto t = thing_from(numbers[at])) {
      e.typ = *t;
    } else {
      kTavernLog.debug("Unknown encounter: {}", numbers[at]);
      e.typ = ExpeditionThing::Unknown;
    }
    e.heroism = misc::narrow_or_warn<std::int32_t>(numbers[at + 1], "e heroism", 0);
    encounters.push_back(e);
  }
}

// Nothing is stored here: the stage is worked out anew from floor_stage, the floor and the given
// time, and only the fields belonging to its kind are filled.
ExpeditionStage Expedition::stage(clock::LocalTime now) const {
  using K = ExpeditionStage::Kind;
  ExpeditionStage s;
  auto to_encounters = [&] {
    s.kind = K::Encounters;
    s.encounters = encounters;
  };
  switch (floor_stage) {
    case 1:
      to_encounters();
      break;
    case 2:
      s.kind = K::Boss;
      s.boss = boss;
      break;
    case 3:
      s.kind = K::Rewards;
      s.rewards = rewards;
      break;
    case 4:
      // The wait is over at the exact moment of busy_until, or at once if none is known. After
      // that floor 10 means finished, while floor 9, for example, leads back to encounters.
      if (busy_until && now < *busy_until) {
        s.kind = K::Waiting;
        s.busy_until = *busy_until;
        s.busy_since = busy_since.value_or(epoch_local());
      } else if (current_floor == 10) {
        s.kind = K::Finished;
      } else {
        to_encounters();
      }
      break;
    default:
      s.kind = K::Unknown;
      break;
  }
  return s;
}

Result<void> Expeditions::update_event(std::span<const std::int64_t> numbers, std::int64_t offset) {
  KORVA_TRY(start, misc::get_time_at(numbers, 0, "expedition start", offset));
  KORVA_TRY(end, misc::get_time_at(numbers, 1, "expedition end", offset));
  return {};
}

// Both ends must be known and are themselves excluded, so at the exact start time the event is
// still closed.
bool Expeditions::is_open(clock::LocalTime now) const {
  return start && end && *start < now && now < *end;
}

Result<DiceType> DiceGame::reward_type_from_list(std::span<const std::uint32_t> numbers) {
  if (numbers.empty()) return fail(CoreError::response_too_short("dice reward", 0, "[]"));
  const std::uint32_t n = numbers[0];
  // Reward kinds are sent counting from 1 while DiceType counts from 0, so 1 becomes 0 and 7
  // becomes 6.
  if (n >= 1 && n <= 7)
    if (auto d = from_number<DiceType>(static_cast<std::int64_t>(n) - 1)) return *d;
  // Widened to signed before subtracting, so that a received 0 is reported as -1 and not as
  // 4294967295.
  return fail(CoreError::parse_failed("dice reward", std::to_string(static_cast<std::int64_t>(n) - 1)));
}

Result<std::uint32_t> DiceGame::reward_amount_from_list(std::span<const std::uint32_t> numbers) {
  if (numbers.size() < 2) {
    std::vector<std::int64_t> wide(numbers.begin(), numbers.end());
    return fail(CoreError::response_too_short("dice reward amount", 1, misc::list_text(wide)));
  }
  return numbers[1];
}

// The time matters only for an expedition. A city guard shift, a quest or an unknown action counts
// as busy even after its busy_until, until a new current_action is stored.
bool Tavern::is_idle(clock::LocalTime now) const {
  switch (current_action.kind) {
    case CurrentAction::Kind::Idle:
      return true;
    case CurrentAction::Kind::Expedition:
      return !expeditions.active || expeditions.active->stage(now).kind == ExpeditionStage::Kind::Finished;
    default:
      return false;
  }
}

}  // namespace korva_sf_core::gamestate
