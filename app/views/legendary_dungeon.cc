/*
 * Turns the game state, the settings and a character's key into the answer for the dungeon page:
 * legendary_dungeon_view fills a LegendaryDungeonView step by step, and serialize_to_value writes
 * it as JSON. The order of the steps matters, since later ones read what earlier ones set, such as
 * the flee mark, the revive flags and the floor estimate; next_action comes last because it words
 * its sentence from the filled view. The learned statistics are shared by the process, so they are
 * copied once under their lock, and the floor estimate and the bands are both worked out from that
 * copy.
 */
#include "app/views/legendary_dungeon.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/doors.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/services/event_windows.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/refusals.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/legendary_dungeon.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_lib::views::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace ld = bot::legendary_dungeon;
using Kind = gs::LegendaryDungeonStatus::Kind;
using Encounter = gs::RoomEncounter::Kind;

// The two limits percent_of saturates at when a product does not fit.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// These words are part of the answer the page receives. Unknown leaves the switch and shares the
// last return with a value outside the enum.
std::string_view status_text(Kind k) {
  switch (k) {
    case Kind::Unavailable:
      return "unavailable";
    case Kind::NotEntered:
      return "not_entered";
    case Kind::Ended:
      return "ended";
    case Kind::DoorSelect:
      return "door_select";
    case Kind::PickGem:
      return "pick_gem";
    case Kind::Healing:
      return "healing";
    case Kind::Room:
      return "room";
    case Kind::TakeItem:
      return "take_item";
    case Kind::Unknown:
      break;
  }
  return "unknown";
}

// The statuses whose run the page shows; in the others it works as if there were none.
const gs::LegendaryDungeon* shown_run(const gs::LegendaryDungeonStatus& s) {
  // The pointer is borrowed from the status and may be null, so callers test it before use. Ended
  // gives null as well, which leaves the life, floor and statistics fields of a finished run at
  // their defaults.
  switch (s.kind) {
    case Kind::DoorSelect:
    case Kind::PickGem:
    case Kind::Healing:
    case Kind::Room:
    case Kind::TakeItem:
      return s.dungeon;
    default:
      return nullptr;
  }
}

// a × b / 100 with the product saturating at the signed 64-bit limits.
std::int64_t percent_of(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  // An overflowing product has two non-zero factors, so comparing their signs is enough to pick
  // the limit. The division comes after the saturation: the largest value at 40 percent gives the
  // largest value / 100, not 40 percent of it. Ordinary values truncate towards zero, so 999 at 25
  // is 24975 / 100 = 249.
  if (__builtin_mul_overflow(a, b, &product)) product = (a < 0) != (b < 0) ? kI64Min : kI64Max;
  return product / 100;
}

// An unknown encounter has no name and becomes null in the answer. A monster carries its id in the
// text, as in "Monster(412)"; the other kinds take the name the game state's JSON uses.
std::optional<std::string> encounter_name(const gs::RoomEncounter& e) {
  if (e.kind == Encounter::Unknown) return std::nullopt;
  if (e.kind == Encounter::Monster) return fmt::format("Monster({})", e.monster_id);
  return std::string(korva_sf_core::gamestate_json::encounter_kind_name(e));
}

// The default of 0 also covers a blocked door, so a count of 0 does not mean the door can be
// opened. The door step tests for Blocked separately for that reason.
std::uint32_t keys_needed(gs::DoorType t) {
  switch (t) {
    case gs::DoorType::LockedDoor:
    case gs::DoorType::EpicDoor:
      return 1;
    case gs::DoorType::DoubleLockedDoor:
      return 2;
    default:
      return 0;
  }
}

// Filled by position, so the order must follow the members of LdEffectRow. The last three are
// plain counts of one type, and swapping two of them would still compile.
LdEffectRow effect_row(const gs::DungeonEffect& e) {
  return LdEffectRow{enum_name(e.typ), gs::number(e.typ), e.remaining_uses, e.max_uses, e.strength};
}

// The code an answer shows for a gem, door or trap kind: the game's own 255 for a kind the game state does
// not know (held there as -1).
template <class E>
std::int32_t code_of(E kind) {
  return kind == E::Unknown ? 255 : gs::number(kind);
}

LdGemRow gem_row(const gs::GemOfFate& g) {
  LdGemRow r;
  r.typ = enum_name(g.typ);
  r.typ_id = code_of(g.typ);
  // A side the gem lacks stays empty and is written as null, while its power is copied either way.
  if (g.advantage) r.advantage = enum_name(*g.advantage);
  r.advantage_pwr = g.advantage_pwr;
  if (g.disadvantage) r.disadvantage = enum_name(*g.disadvantage);
  r.disadvantage_pwr = g.disadvantage_pwr;
  return r;
}

// Returns a copy made while the mutex is held, so the arithmetic that follows runs without the
// lock and sees one consistent set of figures even if a run records new ones meanwhile.
ld::Gelernt learned_copy() {
  auto& learned = ld::learned_stats();
  std::lock_guard lock(learned.mu);
  return ld::learned_locked(learned);
}

// Maps the estimate's members by position onto the German names the page reads: fight_damage
// becomes kampf, fight_worst kampf_oben, escape_fail flucht_fehl, escape_expected flucht and
// to_boss weg_bis_boss. Eight neighbours are doubles, so a changed order would compile and show
// wrong figures.
LdCalculatorHere here_of(const ld::LdEstimate& e) {
  return LdCalculatorHere{e.floor,       e.fight_damage,  e.fight_worst,     e.boss_damage, e.boss_worst,
                          e.escape_fail, e.escape_damage, e.escape_expected, e.to_boss,     e.floors_to_boss};
}

// Also by position: the two costs come before key_bonus, then the two death figures, then
// hp_share, which becomes lp. The costs and lp are in percent, so 500 of 1000 life gives an lp of
// 50.
LdCalculatorDecision decision_of(const ld::FightOrFlee& f) {
  return LdCalculatorDecision{f.fight,       f.fight_cost, f.flee_cost, f.key_bonus,
                              f.fight_death, f.flee_death, f.hp_share};
}

std::vector<LdBandRow> band_rows(const ld::Gelernt& g) {
  std::vector<LdBandRow> rows;
  // Band k covers floors 25k + 1 to 25(k + 1), so the four are 1 to 25, 26 to 50, 51 to 75 and 76
  // to 100. The same k indexes the sample counts, which tell the page how much evidence stands
  // behind a rate.
  for (std::uint32_t k = 0; k < 4; ++k) {
    // The band's boss floor: the rates of band k with no floors left to the boss.
    const bot::LdRates r = bot::legendary_dungeon_rates(g, 25 * (k + 1));
    LdBandRow b;
    b.from = 25 * k + 1;
    b.to = 25 * (k + 1);
    b.fight = r.V;
    b.fights_seen = g.kampf_n[k];
    b.boss = r.B;
    b.bosses_seen = g.boss_n[k];
    b.flee_fails = r.p;
    b.flees_seen = g.flucht_versuche[k];
    b.flee_damage = r.W;
    // The expected loss of one attempt to flee: damage on failure times the share that fails. With
    // no samples the first band gives 13.0 × 0.4 = 5.2 percent of the maximum life.
    b.flee_cost = r.W * r.p;
    rows.push_back(b);
  }
  return rows;
}

// The life percentage the run is re-entered at, from the setting or else from the floor numbers.
std::uint8_t reentry_at(const config::BotConfig& settings, const LdCalculatorHere& h) {
  // Any setting other than 0 wins and is capped, so 150 acts as 100. A setting of 0 asks for the
  // figure worked out below.
  if (settings.legendary_dungeon_reentry_percent != 0)
    return std::min<std::uint8_t>(settings.legendary_dungeon_reentry_percent, 100);
  // The boss's worst loss, plus the cheaper of fleeing and fighting on half the floors still to
  // go, plus 5 in reserve. With 19.6, 15 floors, 5.2 and 13.5 that is 19.6 + 7.5 × 5.2 + 5 = 63.6,
  // which rounds up to 64. Dividing by 2.0 keeps the half floor that integer division would drop.
  double x = h.boss_oben + h.etagen_bis_boss / 2.0 * std::min(h.flucht, h.kampf) + 5;
  // The range of 1 to 100 must hold before the cast below, since converting a double that does not
  // fit the integer type is undefined. The negated comparison is what catches a value that is not
  // a number.
  x = !(x < 100) ? 100 : x < 1 ? 1 : x;  // not a number waits for a full heal
  return static_cast<std::uint8_t>(std::ceil(x));
}

// Now plus the healing still to come, as an instant; written with the zone's offset at that instant, so
// no local reading is turned back into an instant across a gap or a repeated hour.
std::string reentry_when(std::uint8_t at, std::uint8_t figure, const korva_sf_core::clock::Clock& clock) {
  korva_sf_core::clock::UtcTime when = clock.utc();
  // One percent heals in 864 seconds, a hundredth of a day. From 40 to 64 that is 24 × 864 = 20736
  // seconds, or 5:45:36. When the figure has already reached the target the instant stays at now;
  // subtracting there would give a time in the past.
  if (at > figure) when += std::chrono::seconds(std::int64_t{at - figure} * 864);
  const korva_sf_core::clock::LocalTime local = clock.to_local(when);
  const auto offset =
      std::chrono::duration_cast<std::chrono::seconds>(local.time_since_epoch() - when.time_since_epoch());
  return korva_sf_core::gamestate_json::time_stamp_text(local, offset, /*zero_as_z=*/false);
}

// Picks the wording for a room in next_action; the flee decision does not use it, as that goes by
// the encounter.
bool fights_here(const gs::LegendaryDungeonStatus& s) {
  return s.typ == gs::RoomType::BossRoom || s.typ == gs::RoomType::FinalBossRoom ||
         s.typ == gs::RoomType::Encounter;
}

// The tests run from the widest obstacle to the narrowest, and the first that holds gives the
// sentence. A closed event is therefore named even when automation is off as well. It reads the
// doors, the revive and flee flags, the room and the settings from the view, so those must be
// filled before the call.
std::string next_action(const LegendaryDungeonView& v, const gs::LegendaryDungeonStatus& s) {
  if (!v.live) return "The event is not running.";
  if (!v.theme)
    return "This version has no name for the theme of this event, and entering needs one. The dungeon is left alone; everything else carries on as normal.";
  if (!v.automating) return "Automation for the legendary dungeon is switched off.";
  if (v.busy)
    return fmt::format(
        "The character is still on a {} and cannot act in the dungeon until that is finished. Nothing is lost; the run starts on the pass after it.",
        *v.busy);
  switch (s.kind) {
    case Kind::Unavailable:
      return "Nothing to do.";
    case Kind::NotEntered:
      return "Starting a run.";
    case Kind::Ended:
      return "The event is over for this character.";
    case Kind::DoorSelect: {
      // At most one row carries would_take, because the door step marks a single index. With none
      // marked the sentence says the bot waits.
      for (const LdDoorRow& d : v.doors)
        if (d.would_take)
          return fmt::format("Taking the {} on the {}.", d.typ, d.position == 0 ? "left" : "right");
      return "No door here can be paid for, so it waits.";
    }
    case Kind::PickGem:
      return "Picking a gem of fate.";
    case Kind::Healing:
      if (v.would_revive)
        return fmt::format("Reviving for {} mushrooms. {} spent on revives this run.", v.heal_cost,
                           v.revive_spent);
      if (!v.use_mushrooms) return "Waiting to heal. Reviving with mushrooms is switched off.";
      // A budget of 0 means no cap and has to be left out here, since any amount spent is at or
      // above 0 and would read as an allowance used up.
      if (v.revive_budget > 0 && v.revive_spent >= v.revive_budget)
        return fmt::format("Waiting to heal. This run has used its {} mushroom allowance.", v.revive_budget);
      return "Waiting to heal. A revive would go under the mushroom reserve.";
    case Kind::Room:
      // Fleeing is asked first because a room with a fight can satisfy both tests, and the low
      // life decides what happens next.
      if (v.would_flee)
        return fmt::format("Running from what is in the room: {} of {} health is at or under the {}% mark.",
                           v.hp, v.max_hp, v.escape_hp_percent);
      if (fights_here(s)) return "Fighting what is in the room.";
      return fmt::format("Working through the {}.", v.room.value_or(enum_name(s.typ)));
    case Kind::TakeItem:
      return "Taking the item it was given.";
    case Kind::Unknown:
      break;
  }
  return "The response did not read as a state this version knows. It tries twice and then leaves the dungeon alone for the cycle rather than filling the server with commands.";
}

}  // namespace

std::optional<std::size_t> taken_door(std::optional<std::int32_t> left, std::optional<std::int32_t> right) {
  // A missing or negative left score becomes -1, so a right score needs to be at least 0 to win. A
  // right score of 0 beats a missing left one, 30 against 30 keeps the left door, and -5 against
  // -5 takes neither.
  const std::int32_t left_score = left && *left >= 0 ? *left : -1;
  if (right && *right > left_score) return 1;
  if (left && *left >= 0) return 0;
  return std::nullopt;
}

tl::expected<LegendaryDungeonView, std::string> legendary_dungeon_view(
    const gs::GameState& state, const config::BotConfig& settings, std::string_view character_key,
    const korva_sf_core::clock::Clock& clock) {
  const gs::LegendaryDungeonEvent& event = state.legendary_dungeon;
  LegendaryDungeonView v;
  v.live = bot::legendary_dungeon_open(state, clock);

  // 1. Status.
  const gs::LegendaryDungeonStatus status = event.status(clock.local());
  v.status = std::string(status_text(status.kind));
  const gs::LegendaryDungeon* run = shown_run(status);
  // True when there is a healing percentage to show. It implies a run, which the re-entry step
  // relies on when it reads the floor numbers without another test.
  const bool healing_figure = status.kind == Kind::Healing && status.started && run;

  // 2. Theme.
  if (event.theme && *event.theme != gs::LegendaryDungeonTheme::Unknown) {
    // An event without a theme and one with an unrecognised theme both leave the name empty, and
    // next_action then reports that the run cannot be entered.
    v.theme = std::string(ld::theme_name(event.theme));
    v.theme_id = gs::number(*event.theme);
  }

  // 3. Life values.
  v.escape_hp_percent = std::min<std::uint8_t>(settings.legendary_dungeon_escape_hp_percent, 100);
  if (run) {
    v.max_hp = run->max_hp;
    // A negative maximum counts as 0 here, so the healing branch does not show negative life.
    const std::int64_t max_hp = std::max<std::int64_t>(run->max_hp, 0);
    if (healing_figure) {
      v.hp = percent_of(max_hp, std::min<std::uint8_t>(status.current_health_percent, 100));
      // The percentage is passed on as it came, while the life above is worked out from it capped
      // at 100: 40 percent of 1000 shows 400.
      v.healing_percent = status.current_health_percent;
    } else {
      v.hp = std::max<std::int64_t>(run->current_hp, 0);
    }
    // Worked out from the run's own maximum rather than the clamped copy: 1000 at 30 percent puts
    // the mark at 300. The flee step compares the current life with this value.
    v.flee_below_hp = percent_of(run->max_hp, v.escape_hp_percent);
    v.heal_cost = run->heal_quarter_cost;
    v.floor = run->current_floor;
    v.max_floor = run->max_floor;
    v.keys = run->keys;
  }

  // 4. Revive.
  v.revive_spent = ld::revive_mushrooms_used(character_key);
  v.revive_budget = settings.legendary_dungeon_revive_mushroom_budget;
  v.use_mushrooms = settings.use_mushrooms_legendary;
  // The mushroom gate is asked last because it may log a refusal. With no cost or with the setting
  // off there is no purchase to judge, and short-circuiting keeps the log free of one. Without a
  // run the cost is still 0.
  if (v.heal_cost > 0 && v.use_mushrooms &&
      bot::mushroom_budget::may_spend(state, settings, character_key, v.heal_cost, clock)) {
    // The sum stops at the type's maximum. Unsigned addition would wrap: the largest value plus 30
    // becomes 29 and would fit under almost any budget.
    const std::uint32_t spent = v.revive_spent > std::numeric_limits<std::uint32_t>::max() - v.heal_cost
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : v.revive_spent + v.heal_cost;
    // The price of the next revive counts towards the budget. With 24 spent, a cost of 12 and a
    // budget of 50 the total is 36, so the revive is allowed.
    v.would_revive = v.revive_budget == 0 || spent <= v.revive_budget;
  }

  // 5. Flee.
  if (status.kind == Kind::Room && run) {
    const Encounter e = status.encounter.kind;
    // Three kinds of encounter can be fled from; for the others the flag stays false however low
    // the life is. The mark itself counts as low: with a mark of 300, 300 flees and 301 stays.
    v.would_flee = (e == Encounter::MageSkeleton || e == Encounter::MimicChest || e == Encounter::Monster) &&
                   run->current_hp <= v.flee_below_hp;
  }

  // 6. Busy.
  const std::string_view server_url = character_key.substr(0, character_key.find('|'));
  // The key's part before '|' is the server URL. In a key without '|' the search finds nothing and
  // the whole key is used.
  v.busy = bot::blocking_tavern_action(server_url, state, clock);

  // 7. Gems, blessings and curses.
  if (run) {
    for (const gs::GemOfFate& g : run->active_gems)
      v.gems.push_back(gem_row(g));
    // Empty slots are left out, so an effect's place in the list is not its slot number. The same
    // goes for the curses below.
    for (const auto& slot : run->blessings)
      if (slot) v.blessings.push_back(effect_row(*slot));
    for (const auto& slot : run->curses)
      if (slot) v.curses.push_back(effect_row(*slot));
  }
  if (status.kind == Kind::Room) {
    v.room = enum_name(status.typ);
    v.encounter = encounter_name(status.encounter);
    if (status.encounter.kind == Encounter::Monster) v.monster_id = status.encounter.monster_id;
  }

  // 8. Calculator factors.
  LdCalculator& c = v.calculator;
  c.on = settings.legendary_dungeon_climb && settings.legendary_dungeon_rechner;
  if (run) {
    // Without a run the three factors keep their default of 1.0, which leaves a loss unchanged.
    const ld::EffectFactors f = ld::effect_factors(*run);
    c.fight_factor = f.monster_damage;
    c.flee_damage_factor = f.escape_damage;
    c.flee_chance_factor = f.escape_chance;
  }

  // 9. Learned statistics, read once per process: not the built-in figures while the file cannot be read.
  if (auto unread = ld::learned_cannot_read_now()) return tl::unexpected(std::move(*unread));
  const ld::Gelernt learned = learned_copy();

  // 10. Floor numbers.
  std::optional<ld::LdEstimate> estimate;
  // The estimate and c.here are set together, exactly when there is a run. The two steps below
  // dereference them on the strength of that.
  if (run) {
    estimate = ld::calculate_with(learned, *run, settings);
    estimate->hp = run->current_hp;  // the page judges by the life the game state holds now
    c.here = here_of(*estimate);
  }

  // 11. Decision and reason: a fresh one in a monster's room, else the one the module kept.
  if (status.kind == Kind::Room && status.encounter.kind == Encounter::Monster &&
      status.typ != gs::RoomType::BossRoom && status.typ != gs::RoomType::FinalBossRoom && run &&
      run->max_hp >= 1) {
    // Boss rooms do not get here and fall to the kept estimate below, as does a run whose maximum
    // life is under 1.
    const ld::FightOrFlee verdict = ld::fight_or_flee(*estimate);
    c.decision = decision_of(verdict);
    c.reason = ld::format_estimate(verdict, *estimate);
  } else if (auto kept = ld::kept_estimate(character_key)) {
    // The kept estimate brings its own floor and life. Its reason can name floor 7 while the floor
    // numbers above describe floor 40, where the run stands now.
    c.decision = decision_of(kept->verdict);
    c.reason = ld::format_estimate(kept->verdict, kept->estimate);
  }

  // 12. Re-entry.
  if (healing_figure) {
    const std::uint8_t at = reentry_at(settings, *c.here);
    c.reentry_at = at;
    c.reentry_when = reentry_when(at, status.current_health_percent, clock);
  }

  // 13. Bands.
  c.bands = band_rows(learned);

  // 14. Doors.
  if (status.kind == Kind::DoorSelect && run) {
    // Rows are added in the order of the run's doors and none is skipped, so a row's index equals
    // its position. The marking below depends on this.
    for (std::size_t i = 0; i < run->doors.size(); ++i) {
      const gs::Door& d = run->doors[i];
      LdDoorRow row;
      row.position = i;
      row.typ_id = code_of(d.typ);
      row.typ = enum_name(d.typ);
      if (d.trap) {
        row.trap_id = code_of(*d.trap);
        row.trap = enum_name(*d.trap);
      }
      row.keys_needed = keys_needed(d.typ);
      // A blocked door needs 0 keys and would pass the key comparison with any number held, hence
      // the separate test.
      row.affordable = d.typ != gs::DoorType::Blocked && row.keys_needed <= run->keys;
      v.doors.push_back(std::move(row));
    }
    const bot::LdDoorParams params{
        .keep_keys = settings.legendary_dungeon_keep_keys,
        .trial_risk = std::min<std::uint8_t>(settings.legendary_dungeon_trial_risk, 100),
        .escape_hp_percent = settings.legendary_dungeon_escape_hp_percent,
        .take_sacrificial = settings.legendary_dungeon_take_sacrificial,
        .take_cursed = settings.legendary_dungeon_take_cursed,
        .take_hungry = settings.legendary_dungeon_take_hungry,
        .climb = settings.legendary_dungeon_climb,
        .rechner = settings.legendary_dungeon_rechner,
    };
    // The doors are scored by the module's own routine with the settings gathered above, so the
    // marked door follows the same rules the bot uses.
    const auto [left, right] = bot::legendary_dungeon_door_scores(
        run->doors, run->keys, bot::models::dungeon_run::hp_share(run->current_hp, run->max_hp),
        run->current_floor, params);
    // With no score of 0 or more on either side nothing is marked, and next_action reports
    // waiting.
    if (const auto taken = taken_door(left, right)) v.doors[*taken].would_take = true;
  }

  // 15. Event times.
  v.starts = time_text(event.start, clock);
  v.ends = time_text(event.end, clock);
  v.closes = time_text(event.close, clock);

  // 16. Statistics.
  if (run) {
    // By position again: the first five figures belong to this run and the last five to the
    // totals. Without a run the zeros from the declaration stand.
    v.stats = LdRunStats{run->stats.items_found,       run->stats.epics_found,
                         run->stats.keys_found,        run->stats.silver_found,
                         run->stats.attempts,          run->total_stats.legendaries_found,
                         run->total_stats.epics_found, run->total_stats.enemies_defeated,
                         run->total_stats.gold_found,  run->total_stats.attempts_best_run};
  }

  // Settings the page shows.
  v.automating = settings.auto_legendary_dungeon;
  v.buy_blessings = settings.legendary_dungeon_buy_blessings;
  v.buy_curses = settings.legendary_dungeon_buy_curses;

  // 17. Next action.
  v.next_action = next_action(v, status);
  return v;
}

nlohmann::json LegendaryDungeonView::serialize_to_value(const LegendaryDungeonView& v) {
  // Writes an empty optional as null, so a key is present in the answer whether or not it has a
  // value.
  auto opt = [](const auto& o) -> nlohmann::json {
    if (!o) return nullptr;
    return *o;
  };
  // Starts as an explicit array because a default JSON value is null, and the page would then get
  // null instead of an empty list.
  nlohmann::json gems = nlohmann::json::array();
  for (const LdGemRow& g : v.gems)
    gems.push_back({{"typ", g.typ},
                    {"typ_id", g.typ_id},
                    {"advantage", opt(g.advantage)},
                    {"advantage_pwr", g.advantage_pwr},
                    {"disadvantage", opt(g.disadvantage)},
                    {"disadvantage_pwr", g.disadvantage_pwr}});
  auto effects = [](const std::vector<LdEffectRow>& rows) {
    nlohmann::json list = nlohmann::json::array();
    for (const LdEffectRow& e : rows)
      list.push_back({{"typ", e.typ},
                      {"typ_id", e.typ_id},
                      {"remaining_uses", e.remaining_uses},
                      {"max_uses", e.max_uses},
                      {"strength", e.strength}});
    return list;
  };
  nlohmann::json doors = nlohmann::json::array();
  for (const LdDoorRow& d : v.doors)
    doors.push_back({{"position", d.position},
                     {"typ_id", d.typ_id},
                     {"trap_id", opt(d.trap_id)},
                     {"typ", d.typ},
                     {"trap", opt(d.trap)},
                     {"keys_needed", d.keys_needed},
                     {"affordable", d.affordable},
                     {"would_take", d.would_take}});

  const LdCalculator& c = v.calculator;
  // Stays null without a run, so the page can tell missing floor numbers from losses of zero. The
  // decision below follows the same rule.
  nlohmann::json here = nullptr;
  if (c.here)
    here = {{"etage", c.here->etage},
            {"kampf", c.here->kampf},
            {"kampf_oben", c.here->kampf_oben},
            {"boss", c.here->boss},
            {"boss_oben", c.here->boss_oben},
            {"flucht_fehl", c.here->flucht_fehl},
            {"flucht_schaden", c.here->flucht_schaden},
            {"flucht", c.here->flucht},
            {"weg_bis_boss", c.here->weg_bis_boss},
            {"etagen_bis_boss", c.here->etagen_bis_boss}};
  nlohmann::json decision = nullptr;
  if (c.decision)
    decision = {{"kaempfen", c.decision->kaempfen},
                {"verlust_kampf", c.decision->verlust_kampf},
                {"verlust_flucht", c.decision->verlust_flucht},
                {"schluessel_wert", c.decision->schluessel_wert},
                {"tod_kampf", c.decision->tod_kampf},
                {"tod_flucht", c.decision->tod_flucht},
                {"lp", c.decision->lp}};
  nlohmann::json bands = nlohmann::json::array();
  for (const LdBandRow& b : c.bands)
    bands.push_back({{"from", b.from},
                     {"to", b.to},
                     {"fight", b.fight},
                     {"fights_seen", b.fights_seen},
                     {"boss", b.boss},
                     {"bosses_seen", b.bosses_seen},
                     {"flee_fails", b.flee_fails},
                     {"flees_seen", b.flees_seen},
                     {"flee_damage", b.flee_damage},
                     {"flee_cost", b.flee_cost}});
  // The parts built above are moved in, so here, decision and bands must not be read after this
  // point.
  nlohmann::json calculator = {{"on", c.on},
                               {"here", std::move(here)},
                               {"decision", std::move(decision)},
                               {"reason", opt(c.reason)},
                               {"fight_factor", c.fight_factor},
                               {"flee_damage_factor", c.flee_damage_factor},
                               {"flee_chance_factor", c.flee_chance_factor},
                               {"reentry_at", opt(c.reentry_at)},
                               {"reentry_when", opt(c.reentry_when)},
                               {"bands", std::move(bands)}};
  const LdRunStats& s = v.stats;
  nlohmann::json stats = {{"items_found", s.items_found}, {"epics_found", s.epics_found},
                          {"keys_found", s.keys_found},   {"silver_found", s.silver_found},
                          {"attempts", s.attempts},       {"total_legendaries", s.total_legendaries},
                          {"total_epics", s.total_epics}, {"total_enemies", s.total_enemies},
                          {"total_gold", s.total_gold},   {"best_run_attempts", s.best_run_attempts}};
  return {{"live", v.live},
          {"busy", opt(v.busy)},
          {"status", v.status},
          {"theme", opt(v.theme)},
          {"theme_id", opt(v.theme_id)},
          {"gems", std::move(gems)},
          {"calculator", std::move(calculator)},
          {"starts", opt(v.starts)},
          {"ends", opt(v.ends)},
          {"closes", opt(v.closes)},
          {"floor", v.floor},
          {"max_floor", v.max_floor},
          {"hp", v.hp},
          {"max_hp", v.max_hp},
          {"healing_percent", opt(v.healing_percent)},
          {"keys", v.keys},
          {"blessings", effects(v.blessings)},
          {"curses", effects(v.curses)},
          {"room", opt(v.room)},
          {"encounter", opt(v.encounter)},
          {"monster_id", opt(v.monster_id)},
          {"doors", std::move(doors)},
          {"heal_cost", v.heal_cost},
          {"revive_spent", v.revive_spent},
          {"revive_budget", v.revive_budget},
          {"would_revive", v.would_revive},
          {"automating", v.automating},
          {"use_mushrooms", v.use_mushrooms},
          {"buy_blessings", v.buy_blessings},
          {"buy_curses", v.buy_curses},
          {"escape_hp_percent", v.escape_hp_percent},
          {"flee_below_hp", v.flee_below_hp},
          {"would_flee", v.would_flee},
          {"stats", std::move(stats)},
          {"next_action", v.next_action}};
}

}  // namespace korva_sf_lib::views::legendary_dungeon
