/*
 * Turns lists of plain numbers into dungeon progress and portal state. In a progress list the
 * position names the dungeon and the value gives its state, so update_progress() sends the list
 * through apply(), which writes into the map of the chosen world and collects positions without a
 * dungeon. The maps are not cleared first, so dungeons past the end of a short list keep their
 * progress. The portal compares the day it is sent with the local day of the clock.
 */
#include "core/gamestate/dungeons.h"

#include <chrono>
#include <ctime>
#include <string>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kDungeonsLog("korva_sf_core::gamestate::dungeons");
constexpr log::Target kDungeonProgressLog("korva_sf_core::misc");

// At position 14 the value 100 means finished, in both worlds; elsewhere it is Open with 100.
// Other values go through as a list of one, which gives exactly one entry, so front() is valid.
DungeonProgress progress_at(std::size_t position, std::int64_t v) {
  if (v == 100 && position == 14) return DungeonProgress{DungeonProgress::Kind::Finished, 0};
  const std::int64_t one[] = {v};
  return DungeonProgress::list_from_numbers(one).front();
}

// Returns the highest position that named a dungeon.
template <class E>
std::size_t apply(std::map<E, DungeonProgress>& out, std::span<const std::int64_t> numbers,
                  std::vector<std::size_t>& unknown) {
  std::size_t highest = 0;
  for (std::size_t p = 0; p < numbers.size(); ++p) {
    std::optional<E> d = p < 37 ? from_number<E>(static_cast<std::int64_t>(p)) : std::nullopt;
    if constexpr (std::is_same_v<E, LightDungeon>) {
      // Unknown is a member of the light enumeration; resetting it makes its position a gap
      // instead of a key in the map.
      if (d == LightDungeon::Unknown) d.reset();
    }
    if (!d) {
      unknown.push_back(p);
      continue;
    }
    out[*d] = progress_at(p, numbers[p]);
    highest = p;
  }
  return highest;
}

std::string positions_text(const std::vector<std::size_t>& positions) {
  std::string out = "[";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(positions[i]);
  }
  return out + "]";
}

}  // namespace

std::vector<DungeonProgress> DungeonProgress::list_from_numbers(misc::Numbers numbers) {
  std::vector<DungeonProgress> out;
  out.reserve(numbers.size());
  for (std::int64_t n : numbers) {
    if (n == -1) {
      out.push_back({Kind::Locked, 0});
    } else if (n == 10) {
      // Tested before the range below, which also contains 10.
      out.push_back({Kind::Finished, 0});
    } else if (n >= 0 && n <= 65535) {
      out.push_back({Kind::Open, static_cast<std::uint16_t>(n)});
    } else {
      kDungeonProgressLog.warn("Invalid value for {} in server response: {}", "dungeon progress", n);
      out.push_back({Kind::Open, 0});
    }
  }
  return out;
}

void Dungeons::update_progress(std::span<const std::int64_t> numbers, DungeonWorld world) {
  std::vector<std::size_t> unknown;
  std::size_t highest_known = 0;
  if (world == DungeonWorld::Light) {
    highest_known = apply(light, numbers, unknown);
  } else {
    highest_known = apply(shadow, numbers, unknown);
    // Runs after apply(), since these limits need the count of an Open entry. The limit itself is
    // still open: 20 stays Open, 21 becomes Finished. find() adds no entry for an absent dungeon.
    auto finish_when = [&](ShadowDungeon d, std::uint16_t above) {
      auto it = shadow.find(d);
      if (it != shadow.end() && it->second.kind == DungeonProgress::Kind::Open && it->second.finished > above)
        it->second = {DungeonProgress::Kind::Finished, 0};
    };
    finish_when(ShadowDungeon::ContinuousLoopofIdols, 20);
    finish_when(ShadowDungeon::Twister, 999);
  }
  // Gaps below the last dungeon of the answer are no news; positions past it are.
  std::vector<std::size_t> past;
  for (std::size_t p : unknown)
    if (p > highest_known) past.push_back(p);
  if (!past.empty())
    kDungeonsLog.debug("Der Server schickt {} Verliese, die Nummern {} kennt dieser Build nicht.",
                       numbers.size(), positions_text(past));
}

std::map<CompanionClass, Companion>& Dungeons::companions_or_create() {
  if (!companions) {
    companions.emplace();
    // Indexing inserts a default companion for each class, so callers find all of them.
    for (const EnumVariant& v : variants_of<CompanionClass>())
      (*companions)[static_cast<CompanionClass>(v.number)];
  }
  return *companions;
}

Result<void> Portal::update(std::span<const std::int64_t> n, std::int64_t offset, const clock::Clock& clock) {
  KORVA_TRY(finished, misc::get_u16_at(n, 0, "portal fights", 10000));
  KORVA_TRY(enemy_hp_percentage, misc::get_u8_at(n, 1, "portal hp", 0));
  KORVA_TRY(const std::uint32_t day, misc::get_u32_at(n, 2, "portal day", 0));
  // In whole seconds: an offset from a far-off server time stamp would overflow a nanosecond clock.
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock.local().time_since_epoch()).count() + offset;
  const auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::local_seconds(std::chrono::seconds(now)));
  const std::chrono::year_month_day ymd{days};
  const auto jan1 = std::chrono::local_days{ymd.year() / std::chrono::January / 1};
  // January 1 is day 1, hence the + 1: February 1 gives 31 + 1 = 32. Any other day, earlier or
  // later, allows a fight.
  const auto day_of_year = static_cast<std::uint32_t>((days - jan1).count() + 1);
  can_fight = day != day_of_year;
  return {};
}

}  // namespace korva_sf_core::gamestate
