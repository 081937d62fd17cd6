/*
 * Reads the legendary dungeon's number lists into a run and its event, and works out from them
 * which state the event is in at a given time. update_from_list fills a run's health, effects,
 * stage and room; other readers refill the item, offer and gem lists; read_times sets the theme
 * and the event's times. A number missing from a list ends the read with an error, while an
 * unlisted code becomes Unknown or none so that reading goes on. status() then combines the times,
 * the run and its stage without changing them.
 */
#include "core/gamestate/legendary_dungeon.h"

#include <algorithm>
#include <chrono>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kLegendaryDungeonLog("korva_sf_core::gamestate::legendary_dungeon");

// A legendary-dungeon number: -1 and the listed numbers kept, 0 none silently, others none with a
// debug line.
template <GameEnum E>
std::optional<E> ld_enum(std::int64_t number, std::string_view name) {
  if (auto v = from_number<E>(number)) return v;
  misc::maybe_new(name, number);
  return std::nullopt;
}

std::uint32_t u32_or_zero(std::int64_t v) {
  return v >= 0 && v <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(v) : 0;
}

}  // namespace

Result<Stats> Stats::parse(std::span<const std::int64_t> n) {
  Stats s;
  KORVA_TRY(s.items_found, misc::get_u32_at(n, 0, "ld item found", 0));
  KORVA_TRY(s.epics_found, misc::get_u32_at(n, 1, "ld epic found", 0));
  KORVA_TRY(s.keys_found, misc::get_u32_at(n, 2, "ld keys found", 0));
  KORVA_TRY(s.silver_found, misc::get_u64_at(n, 3, "ld silver found", 0));
  KORVA_TRY(s.attempts, misc::get_u32_at(n, 4, "ld attempts", 0));
  return s;
}

// Not laid out like Stats: epics are at place 3 here and at place 1 there.
Result<TotalStats> TotalStats::parse(std::span<const std::int64_t> n) {
  TotalStats s;
  KORVA_TRY(s.legendaries_found, misc::get_u32_at(n, 0, "ld total legendaries", 0));
  KORVA_TRY(s.attempts_best_run, misc::get_u32_at(n, 1, "ld best attempts", 0));
  KORVA_TRY(s.enemies_defeated, misc::get_u32_at(n, 2, "ld enemies defeated", 0));
  KORVA_TRY(s.epics_found, misc::get_u32_at(n, 3, "ld total epics", 0));
  KORVA_TRY(s.gold_found, misc::get_u64_at(n, 4, "ld total gold", 0));
  return s;
}

// A list without the number is an error; an unlisted theme is a success holding none, on which
// status() later returns its default.
Result<std::optional<LegendaryDungeonTheme>> theme_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, 0, "ld theme"));
  return ld_enum<LegendaryDungeonTheme>(n, "ld theme");
}

Result<LegendaryDungeonStage> stage_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, 15, "dungeon stage"));
  if (auto v = from_number<LegendaryDungeonStage>(n)) return *v;
  misc::note_new("dungeon stage", n);
  return LegendaryDungeonStage::Unknown;
}

// Place 19 holds the room type only outside door selection; at DoorSelect update_from_list reads
// the first door from the same place.
Result<std::optional<RoomType>> room_type_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, 19, "ld room type"));
  return ld_enum<RoomType>(n, "ld room type");
}

Result<std::optional<DoorType>> door_type_from_list_at(std::span<const std::int64_t> numbers,
                                                       std::size_t index) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, index, "ld door typ"));
  return ld_enum<DoorType>(n, "ld door typ");
}

std::optional<TrapType> trap_type_from_number(std::int64_t number) {
  return from_number<TrapType>(number);
}

DungeonEffectType dungeon_effect_type_from_number(std::int64_t number) {
  return from_game_number<DungeonEffectType>(number).value_or(DungeonEffectType::Unknown);
}

// A negative number is a monster whose id is the number without its sign: -1234 gives monster
// 1234. Below -65535 the id no longer fits 16 bits and becomes 0, still a monster.
RoomEncounter RoomEncounter::from_number(std::int64_t number) {
  using K = Kind;
  // Compared before negating: -2^63 has no negation.
  if (number < 0)
    return {K::Monster, number < -65535 ? std::uint16_t{0} : static_cast<std::uint16_t>(-number)};
  switch (number) {
    case 0:
      return {K::BronzeChest, 0};
    case 1:
      return {K::SilverChest, 0};
    case 2:
      return {K::EpicChest, 0};
    case 100:
      return {K::Crate1, 0};
    case 101:
      return {K::Crate2, 0};
    case 102:
      return {K::Crate3, 0};
    case 300:
      return {K::MageSkeleton, 0};
    case 301:
      return {K::WarriorSkeleton, 0};
    case 400:
      return {K::Barrel, 0};
    case 500:
      return {K::MimicChest, 0};
    case 600:
      return {K::SacrificialChest, 0};
    case 601:
      return {K::CurseChest, 0};
    case 602:
      return {K::PrizeChest, 0};
    case 603:
      return {K::SatedChest, 0};
    default:
      kLegendaryDungeonLog.warn("Unknown room encounter: {}", number);
      return {K::Unknown, 0};
  }
}

// Needs 48 numbers, as the effect loop reads up to place 47. A shorter list fails in that loop or
// before it, with the fields read so far already changed; after the loop, the later reads cannot
// run past the end.
Result<void> LegendaryDungeon::update_from_list(std::span<const std::int64_t> n) {
  KORVA_TRY(health_status, misc::get_at(n, 1, "ld unknown"));
  KORVA_TRY(const std::int64_t hp, misc::get_at(n, 2, "ld current hp"));
  current_hp = std::max<std::int64_t>(hp, 0);
  KORVA_TRY(pre_battle_hp, misc::get_at(n, 3, "ld pre hp"));
  KORVA_TRY(max_hp, misc::get_at(n, 4, "ld max hp"));

  // The six effects are spread over the list: uses at these places, types at 5 to 10, maxima at 42
  // to 47. For k = 4 that is 40, 9 and 46, stored in curses[1].
  constexpr std::size_t kUses[] = {11, 12, 13, 14, 40, 41};
  for (std::size_t k = 0; k < 6; ++k) {
    KORVA_TRY(const std::int64_t u, misc::get_at(n, kUses[k], "ld blessing rem"));
    KORVA_TRY(const std::int64_t r, misc::get_at(n, 5 + k, "ld blessing typ"));
    KORVA_TRY(const std::int64_t y, misc::get_at(n, 42 + k, "ld blessing max"));
    std::optional<DungeonEffect>& slot = k < 3 ? blessings[k] : curses[k - 3];
    // Without the reset, an effect that has ended would stay from the previous update.
    if (r <= 0) {
      slot.reset();
      continue;
    }
    DungeonEffect e;
    e.typ = dungeon_effect_type_from_number(r);
    // One number packs both values: 30250 is strength 250 with 3 uses left. A negative number
    // gives 0 for both.
    e.strength = static_cast<std::uint32_t>(std::max<std::int64_t>(u % 10000, 0));
    e.remaining_uses = u32_or_zero(u / 10000);
    e.max_uses = u32_or_zero(y);
    slot = e;
  }

  KORVA_TRY(stage, stage_from_list(n));
  KORVA_TRY(current_floor, misc::get_u32_at(n, 17, "ld floor", 0));
  KORVA_TRY(max_floor, misc::get_u32_at(n, 18, "ld max floor", 0));
  // The stage decides how place 19 is read, so it must be set first. The branch not taken leaves
  // doors or room_type as they were.
  if (stage == LegendaryDungeonStage::DoorSelect) {
    for (std::size_t k = 0; k < 2; ++k) {
      KORVA_TRY(const std::optional<DoorType> typ, door_type_from_list_at(n, 19 + k));
      KORVA_TRY(const std::int64_t trap, misc::get_at(n, 25 + k, "ld door trap"));
      doors[k].typ = typ.value_or(DoorType::Unknown);
      doors[k].trap = trap == 0 ? std::nullopt : trap_type_from_number(trap);
    }
  } else {
    KORVA_TRY(const std::optional<RoomType> room, room_type_from_list(n));
    room_type = room.value_or(RoomType::Unknown);
  }
  KORVA_TRY(const std::int64_t enc, misc::get_at(n, 22, "ld encounter"));
  encounter = RoomEncounter::from_number(enc);
  KORVA_TRY(keys, misc::get_u32_at(n, 39, "ld keys", 0));
  return {};
}

Result<void> LegendaryDungeon::read_pending_items(std::span<const std::int64_t> n) {
  // Cleared before anything can fail, so no old item survives to keep status() at TakeItem.
  pending_items.clear();
  KORVA_TRY(const std::int64_t amount, misc::get_at(n, 0, "pending amount"));
  // The amount only tells whether there are items; how many comes from the list length.
  if (amount < 1) return {};
  KORVA_TRY(const misc::Numbers rest, misc::rest_from(n, 1, "ld items"));
  // Adding to the position instead of subtracting 19 from the unsigned size keeps a short list
  // from wrapping round. A partial block at the end is ignored: 40 numbers give at most two items.
  for (std::size_t at = 0; at + 19 <= rest.size(); at += 19) {
    KORVA_TRY(std::optional<Item> item, Item::parse(rest.subspan(at, 19)));
    if (!item) {
      kLegendaryDungeonLog.warn("Could not parse pending ld item");
      continue;
    }
    pending_items.push_back(std::move(*item));
  }
  return {};
}

// The span must hold at least three numbers, as the places are not checked here;
// read_merchant_offers passes exactly three.
std::optional<MerchantOffer> merchant_offer_from(std::span<const std::int64_t> three) {
  if (three[0] == 0 && three[1] == 0 && three[2] == 0) return std::nullopt;
  MerchantOffer o;
  if (auto t = from_number<DungeonEffectType>(three[0])) {
    o.typ = *t;
  } else {
    misc::maybe_new("ld merchant offer type", three[0]);
    o.typ = DungeonEffectType::Unknown;
  }
  // Packed like the blessings: 20150 gives 2 uses and strength 150.
  const std::uint32_t effect = misc::narrow_or_warn<std::uint32_t>(three[1], "ld merchant effect", 0);
  o.max_uses = effect / 10000;
  o.strength = effect % 10000;
  // A price out of range becomes the largest value, not 0, so the offer does not look free.
  o.keys = misc::narrow_or_warn<std::uint32_t>(three[2], "ld merchant price", 0xFFFFFFFFu);
  return o;
}

namespace {

std::optional<GemOfFateEffect> gem_effect(std::int64_t code, std::string_view name) {
  if (code == 0) return std::nullopt;
  if (auto e = from_number<GemOfFateEffect>(code)) return e;
  misc::note_new(name, code);
  return std::nullopt;
}

std::optional<GemOfFateSideEffect> gem_side_effect(std::int64_t code) {
  if (code == -1) return GemOfFateSideEffect::Unknown;
  // The number of Unknown is kept out of the lookup, so a game code that equals it gives none;
  // only -1 yields Unknown.
  if (code != number(GemOfFateSideEffect::Unknown))
    if (auto e = from_number<GemOfFateSideEffect>(code)) return e;
  misc::maybe_new("ld gof dis effect", code);
  return std::nullopt;
}

}  // namespace

std::optional<GemOfFate> gem_of_fate_from(std::span<const std::int64_t> six) {
  GemOfFate g;
  if (six[0] == 0) {
    // An all-zero block is an empty place. Type 0 with another number set, such as 0, 0, 5, 0, 0,
    // 0, is kept as an Unknown gem with advantage_pwr 5.
    if (std::all_of(six.begin() + 1, six.begin() + 6, [](std::int64_t v) { return v == 0; }))
      return std::nullopt;
    g.typ = GemOfFateType::Unknown;
  } else if (auto t = from_number<GemOfFateType>(six[0])) {
    g.typ = *t;
  } else {
    misc::note_new("ld gof typ", six[0]);
    g.typ = GemOfFateType::Unknown;
  }
  g.advantage = gem_effect(six[1], "ld gof adv");
  g.advantage_pwr = six[2];
  g.disadvantage = gem_effect(six[3], "ld gof dis");
  g.disadvantage_pwr = six[4];
  g.disadvantage_effect = gem_side_effect(six[5]);
  return g;
}

void LegendaryDungeon::read_merchant_offers(std::span<const std::int64_t> numbers) {
  merchant_offers.clear();
  // Empty blocks are skipped, so a position in merchant_offers need not match the block's position
  // in the list.
  for (std::size_t at = 0; at + 3 <= numbers.size(); at += 3)
    if (auto o = merchant_offer_from(numbers.subspan(at, 3))) merchant_offers.push_back(*o);
}

void LegendaryDungeon::read_gems_of_fate(std::span<const std::int64_t> numbers) {
  active_gems.clear();
  available_gems.clear();
  for (std::size_t at = 0; at + 6 <= numbers.size(); at += 6)
    if (auto g = gem_of_fate_from(numbers.subspan(at, 6))) active_gems.push_back(*g);
  for (std::size_t at = 0; at + 6 <= numbers.size(); at += 6)
    if (auto g = gem_of_fate_from(numbers.subspan(at, 6))) available_gems.push_back(*g);
}

std::pair<bool, std::uint8_t> LegendaryDungeon::healing_progress(clock::LocalTime now) const {
  if (!healing_start) return {false, 0};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *healing_start).count();
  const std::int64_t minutes = secs / 60;
  // Whole minutes count, at a rate that reaches 100 after about 1440 of them: 90 minutes are 6.25
  // and come out as 6. A start later than now gives 0.
  double percent = static_cast<double>(minutes) * 0.06944444444444445;
  if (percent < 0) percent = 0;
  const double capped = std::min(100.0, static_cast<double>(static_cast<std::int64_t>(percent)));
  return {true, static_cast<std::uint8_t>(capped)};
}

Result<void> LegendaryDungeonEvent::read_times(std::span<const std::int64_t> n, std::int64_t offset) {
  KORVA_TRY(theme, theme_from_list(n));
  KORVA_TRY(start, misc::get_time_at(n, 1, "ld start", offset));
  KORVA_TRY(end, misc::get_time_at(n, 2, "ld end", offset));
  KORVA_TRY(close, misc::get_time_at(n, 3, "ld closes", offset));
  return {};
}

LegendaryDungeonStatus LegendaryDungeonEvent::status(clock::LocalTime now) const {
  using K = LegendaryDungeonStatus::Kind;
  LegendaryDungeonStatus s;
  if (!start || now < *start) return s;
  // Both ends belong to the event: now equal to the start or to the closing time still counts.
  // Without a close time, the end serves as one.
  const std::optional<clock::LocalTime> closing = close ? close : end;
  if (!closing || now > *closing) return s;
  if (!theme) return s;
  if (!active) {
    // Between end and close a run already begun still gets its status, but a new one cannot be
    // entered and the default status is returned.
    if (end && now < *end) {
      s.kind = K::NotEntered;
      s.theme = theme;
    }
    return s;
  }
  const LegendaryDungeon& run = *active;
  // Points into this event, so the status must not be used after the run is replaced or destroyed.
  s.dungeon = &run;
  // Pending items come before the stage: whatever the stage says, TakeItem is returned until the
  // list is empty.
  if (!run.pending_items.empty()) {
    s.kind = K::TakeItem;
    return s;
  }
  auto room = [&](RoomStatus status) {
    s.kind = K::Room;
    s.status = status;
    s.encounter = run.encounter;
    s.typ = run.room_type;
  };
  switch (run.stage) {
    case LegendaryDungeonStage::NotEntered:
      s.kind = K::NotEntered;
      s.theme = theme;
      break;
    case LegendaryDungeonStage::DoorSelect:
      s.kind = K::DoorSelect;
      break;
    case LegendaryDungeonStage::RoomEntered:
      room(RoomStatus::Entered);
      break;
    case LegendaryDungeonStage::RoomInteracted:
      room(RoomStatus::Interacted);
      break;
    case LegendaryDungeonStage::RoomSpecial:
      // In the boss room this stage means picking a gem, so the room fields of the status are not
      // filled.
      if (run.room_type == RoomType::BossRoom) {
        s.kind = K::PickGem;
      } else {
        room(RoomStatus::Special);
      }
      break;
    case LegendaryDungeonStage::RoomFinished:
      room(RoomStatus::Finished);
      break;
    case LegendaryDungeonStage::Healing: {
      s.kind = K::Healing;
      s.started = run.healing_start.has_value();
      // Without a start time now stands in for it, started is false and the percentage is 0.
      s.healing_started = run.healing_start.value_or(now);
      s.current_health_percent = run.healing_progress(now).second;
      break;
    }
    case LegendaryDungeonStage::Finished:
      s.kind = K::Ended;
      s.total_stats = run.total_stats;
      break;
    default:
      s.kind = K::Unknown;
      break;
  }
  return s;
}

}  // namespace korva_sf_core::gamestate
