/*
 * Chooses the next Underworld building to upgrade, estimates how much of each resource is ready to
 * collect, and writes the periodic status lines. Building choice goes through the custom order or
 * a preset list first and falls back to an even spread that prefers low levels. Both routes share
 * the rule that a building must stay below the Heart of Darkness. Levels, prices and stocks are
 * read from the Underworld state passed in. What is remembered between calls, the refusal stamps
 * and the report cooldown, sits in the module memory under the character key.
 */
#include "app/bot/guild/underworld/underworld_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "app/bot/guild/refusal_stamps.h"
#include "app/bot/guild/underworld/underworld_memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/config/bot_config.h"
#include "app/config/enums.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/gamestate/fortress.h"

namespace korva_sf_lib::bot::underworld {
namespace {

namespace core = korva_sf_core;
namespace clk = korva_sf_core::clock;
using B = UnderworldBuildingType;
using R = UnderworldResourceType;
using core::gamestate::Underworld;

constexpr core::log::Target kPlanLog("korva_sf_lib::bot::underworld");

// Normalised names the user may type, by building.
constexpr std::array<std::pair<std::string_view, B>, 10> kTypedNames = {{
    {"heartofdarkness", B::HeartOfDarkness},
    {"gate", B::Gate},
    {"goldpit", B::GoldPit},
    {"soulextractor", B::SoulExtractor},
    {"goblinpit", B::GoblinPit},
    {"torturechamber", B::TortureChamber},
    {"gladiatortrainer", B::GladiatorTrainer},
    {"trollblock", B::TrollBlock},
    {"adventuromatic", B::Adventuromatic},
    {"keeper", B::Keeper},
}};

// The order here settles ties. The stable sort in even_candidates keeps it for equal level and
// silver price, and the report's fallback takes the earliest of the lowest buildings, so
// reordering this list changes which building is picked.
constexpr std::array<B, 10> kBuildings = {
    B::HeartOfDarkness,  B::Gate,       B::GoldPit,        B::SoulExtractor, B::GoblinPit, B::TortureChamber,
    B::GladiatorTrainer, B::TrollBlock, B::Adventuromatic, B::Keeper};

// Each step names a level to reach, not a single upgrade: {Keeper, 3} is picked again and again
// until the Keeper stands at 3. Order matters, since preset_pick takes the first step that is
// unmet and allowed. Heart of Darkness steps come before the steps that need the higher cap.
constexpr PresetStep kHarvomint[] = {
    {B::HeartOfDarkness, 1},
    {B::SoulExtractor, 1},
    {B::HeartOfDarkness, 2},
    {B::SoulExtractor, 2},
    {B::Gate, 2},
    {B::HeartOfDarkness, 3},
    {B::SoulExtractor, 3},
    {B::Gate, 3},
    {B::TortureChamber, 1},
    {B::HeartOfDarkness, 4},
    {B::SoulExtractor, 4},
    {B::Gate, 4},
    {B::GladiatorTrainer, 1},
    {B::HeartOfDarkness, 5},
    {B::SoulExtractor, 5},
    {B::Gate, 5},
    {B::Keeper, 3},
    {B::Adventuromatic, 2},
    {B::TortureChamber, 2},
    {B::GladiatorTrainer, 3},
    {B::TortureChamber, 3},
    {B::HeartOfDarkness, 6},
    {B::SoulExtractor, 6},
    {B::Gate, 6},
    {B::Keeper, 4},
    {B::GladiatorTrainer, 5},
    {B::Adventuromatic, 4},
    {B::TortureChamber, 4},
    {B::GoldPit, 4},
    {B::HeartOfDarkness, 7},
    {B::SoulExtractor, 7},
    {B::Gate, 7},
    {B::GladiatorTrainer, 6},
    {B::Keeper, 5},
    {B::TortureChamber, 5},
    {B::Adventuromatic, 5},
    {B::GoldPit, 5},
    {B::HeartOfDarkness, 8},
    {B::SoulExtractor, 8},
    {B::Gate, 8},
    {B::GladiatorTrainer, 7},
    {B::Keeper, 6},
    {B::TortureChamber, 6},
    {B::Adventuromatic, 6},
    {B::GoldPit, 6},
    {B::HeartOfDarkness, 9},
    {B::SoulExtractor, 9},
    {B::Gate, 9},
    {B::GladiatorTrainer, 8},
    {B::Keeper, 7},
    {B::TortureChamber, 7},
    {B::Adventuromatic, 7},
    {B::GoldPit, 7},
    {B::HeartOfDarkness, 10},
    {B::SoulExtractor, 10},
    {B::Gate, 10},
    {B::GladiatorTrainer, 10},
    {B::Keeper, 8},
    {B::TortureChamber, 8},
    {B::Adventuromatic, 8},
    {B::GoldPit, 8},
    {B::HeartOfDarkness, 11},
    {B::SoulExtractor, 11},
    {B::HeartOfDarkness, 12},
    {B::SoulExtractor, 12},
    {B::HeartOfDarkness, 13},
    {B::SoulExtractor, 13},
    {B::HeartOfDarkness, 14},
    {B::SoulExtractor, 14},
    {B::HeartOfDarkness, 15},
    {B::SoulExtractor, 15},
    {B::GladiatorTrainer, 11},
    {B::Adventuromatic, 15},
    {B::GladiatorTrainer, 15},
    {B::Gate, 15},
    {B::GoldPit, 15},
    {B::TortureChamber, 15},
    {B::Keeper, 15},
    {B::TrollBlock, 15},
    {B::GoblinPit, 15},
    {B::GoldPit, 100},
};
// The exact length is pinned, so a step added or dropped by accident stops the build. Change the
// number together with the list.
static_assert(std::size(kHarvomint) == 81);

// This list stops at Heart of Darkness 9 and Gladiator Trainer 8. Once its steps are met,
// preset_pick finds nothing and pick_building carries on with the even spread.
constexpr PresetStep kQuillbay[] = {
    {B::HeartOfDarkness, 1},
    {B::SoulExtractor, 1},
    {B::GoblinPit, 1},
    {B::HeartOfDarkness, 2},
    {B::Gate, 2},
    {B::SoulExtractor, 2},
    {B::HeartOfDarkness, 3},
    {B::SoulExtractor, 3},
    {B::Gate, 3},
    {B::TortureChamber, 1},
    {B::HeartOfDarkness, 4},
    {B::SoulExtractor, 4},
    {B::Gate, 4},
    {B::GladiatorTrainer, 1},
    {B::HeartOfDarkness, 5},
    {B::SoulExtractor, 5},
    {B::Gate, 5},
    {B::Keeper, 3},
    {B::Adventuromatic, 1},
    {B::TortureChamber, 2},
    {B::Adventuromatic, 2},
    {B::GladiatorTrainer, 3},
    {B::TortureChamber, 3},
    {B::HeartOfDarkness, 6},
    {B::SoulExtractor, 6},
    {B::Gate, 6},
    {B::Keeper, 4},
    {B::GladiatorTrainer, 5},
    {B::Adventuromatic, 4},
    {B::TortureChamber, 4},
    {B::GoldPit, 5},
    {B::HeartOfDarkness, 7},
    {B::SoulExtractor, 7},
    {B::Gate, 7},
    {B::GladiatorTrainer, 6},
    {B::Adventuromatic, 5},
    {B::TortureChamber, 5},
    {B::Keeper, 5},
    {B::HeartOfDarkness, 8},
    {B::SoulExtractor, 8},
    {B::Gate, 8},
    {B::GladiatorTrainer, 7},
    {B::TortureChamber, 6},
    {B::GoldPit, 6},
    {B::Keeper, 6},
    {B::Adventuromatic, 6},
    {B::HeartOfDarkness, 9},
    {B::SoulExtractor, 9},
    {B::Gate, 9},
    {B::GladiatorTrainer, 8},
};
static_assert(std::size(kQuillbay) == 50);

// Hands out a reference into the character's stored memory, so stamping and clearing through it
// change what the next cycle sees.
guild::RefusalStamps& refused_buildings(std::string_view character_key) {
  return module::memory_of(character_key).of<UnderworldMemory>().refused_buildings;
}

// A building missing from the state counts as level 0, the same as one not built yet.
std::uint8_t level_of(const Underworld& u, B b) {
  auto it = u.buildings.find(b);
  return it == u.buildings.end() ? 0 : it->second.level;
}

core::gamestate::UnderworldCost cost_of(const Underworld& u, B b) {
  auto it = u.buildings.find(b);
  return it == u.buildings.end() ? core::gamestate::UnderworldCost{} : it->second.upgrade_cost;
}

bool contains(const std::vector<B>& list, B b) {
  return std::find(list.begin(), list.end(), b) != list.end();
}

// The status report's next building: by the preset or the custom order, else the lowest buildable level.
std::optional<B> next_for_report(const Underworld& u, const config::BotConfig& s) {
  const std::vector<B> excluded = building_indices(s.underworld_exclude);
  // The report skips zero prices, excluded buildings and those already level with the heart. It
  // does not look at refusal stamps or at what can be paid, because it names what is being saved
  // for.
  auto usable = [&](B b) { return !price_is_zero(u, b) && !contains(excluded, b) && below_heart(u, b); };
  std::optional<B> pick;
  switch (s.underworld_building_order) {
    case config::BuildingOrder::Harvomint:
    case config::BuildingOrder::Quillbay:
      pick = preset_pick(u, preset_steps(s.underworld_building_order), s.underworld_exclude);
      break;
    case config::BuildingOrder::Custom:
      for (B b : building_indices(s.underworld_custom_order))
        if (usable(b)) {
          pick = b;
          break;
        }
      break;
    case config::BuildingOrder::Even:
      // The even order leaves the pick empty on purpose, so the lowest-level search below decides.
      break;
  }
  if (pick) return pick;
  // The strict comparison keeps the earlier building on a tie. With the heart at 4, Gold Pit and
  // Soul Extractor at 2 and the others at 3, the Gold Pit is named because it comes first in
  // kBuildings.
  for (B b : kBuildings)
    if (usable(b) && (!pick || level_of(u, b) < level_of(u, *pick))) pick = b;
  return pick;
}

}  // namespace

std::string_view building_name(B building) {
  return core::gamestate::variant_name(building);
}
std::string_view resource_name(R resource) {
  return core::gamestate::variant_name(resource);
}
std::string_view unit_name(UnderworldUnitType unit) {
  return core::gamestate::variant_name(unit);
}

// The text is normalised first and must then equal a table entry in full; a partial name gives
// nullopt.
std::optional<B> parse_building(std::string_view text) {
  const std::string name = normalize_name(text);
  for (const auto& [typed, building] : kTypedNames)
    if (name == typed) return building;
  return std::nullopt;
}

// Names that match no building are dropped without a message. Order and duplicates are kept, which
// the custom order relies on for its priority.
std::vector<B> building_indices(const std::vector<std::string>& names) {
  std::vector<B> out;
  for (const auto& n : names)
    if (auto b = parse_building(n)) out.push_back(*b);
  return out;
}

std::span<const PresetStep> harvomint_steps() {
  return kHarvomint;
}
std::span<const PresetStep> quillbay_steps() {
  return kQuillbay;
}
// Orders without a fixed list give an empty span, for which preset_pick returns nothing.
std::span<const PresetStep> preset_steps(config::BuildingOrder order) {
  switch (order) {
    case config::BuildingOrder::Harvomint:
      return kHarvomint;
    case config::BuildingOrder::Quillbay:
      return kQuillbay;
    default:
      return {};
  }
}
std::string_view order_name(config::BuildingOrder order) {
  return config::variant_names<config::BuildingOrder>()[config::variant_position(order)];
}

// Used by even_candidates when the user leaves unit buildings out. The preset and custom orders do
// not consult it.
bool is_unit_building(B b) {
  return b == B::GoblinPit || b == B::TortureChamber || b == B::GladiatorTrainer || b == B::TrollBlock ||
         b == B::Keeper;
}

// Returns the buildings open to the even order, best choice first, without checking whether they
// can be paid for. That is left to pick_building, which walks the list until one is affordable.
std::vector<B> even_candidates(const Underworld& u, const config::BotConfig& s,
                               const std::function<bool(B)>& refused) {
  const std::vector<B> excluded = building_indices(s.underworld_exclude);
  std::vector<B> out;
  for (B b : kBuildings) {
    if (s.ignore_underworld_unit_buildings && is_unit_building(b)) continue;
    if (refused(b) || contains(excluded, b) || !below_heart(u, b)) continue;
    out.push_back(b);
  }
  // Lower level wins, then the lower silver price; souls play no part. Levels and prices of 2 at
  // 500, 2 at 300 and 1 at 900 are sorted as 1 at 900, 2 at 300, 2 at 500.
  std::stable_sort(out.begin(), out.end(), [&](B a, B b) {
    if (level_of(u, a) != level_of(u, b)) return level_of(u, a) < level_of(u, b);
    return cost_of(u, a).silver < cost_of(u, b).silver;
  });
  return out;
}

// The custom and preset orders return their first eligible building even when it is too expensive,
// with the flag set to false, so the caller can tell saving up from buying. The even order returns
// only something payable now. It also serves as the fallback when the custom list is empty or the
// chosen order yields nothing.
std::optional<BuildingPick> pick_building(const Underworld& u, const config::BotConfig& s,
                                          std::uint64_t spendable, const std::function<bool(B)>& refused) {
  // Both prices must be covered. Silver is compared with the spendable amount given by the caller,
  // which may be less than the character owns.
  auto affordable = [&](B b) {
    return u.souls_current >= cost_of(u, b).souls && spendable >= cost_of(u, b).silver;
  };
  const auto order = s.underworld_building_order;
  if (order == config::BuildingOrder::Custom && !s.underworld_custom_order.empty()) {
    const std::vector<B> excluded = building_indices(s.underworld_exclude);
    for (B b : building_indices(s.underworld_custom_order)) {
      // A building the server refused lately is passed over as in every order, or it went out each cycle.
      if (refused(b) || price_is_zero(u, b) || contains(excluded, b) || !below_heart(u, b)) continue;
      // One the soul store cannot hold is passed over: waiting would never pay for it.
      if (u.souls_limit != 0 && u.souls_limit < cost_of(u, b).souls) continue;
      // The search ends here even if the price is out of reach, so a cheaper entry further down
      // does not jump the queue.
      return BuildingPick{b, BuildingPick::Rule::Custom, affordable(b)};
    }
  } else if (order == config::BuildingOrder::Harvomint || order == config::BuildingOrder::Quillbay) {
    // The refusal check goes in as the filter, so a refused building gives way to the next open
    // step instead of holding up the whole preset.
    if (auto b = preset_pick(u, preset_steps(order), s.underworld_exclude, refused))
      return BuildingPick{*b, BuildingPick::Rule::Preset, affordable(*b)};
  }
  // A building with a higher level can win here when the lower ones cost too much.
  for (B b : even_candidates(u, s, refused))
    if (affordable(b)) return BuildingPick{b, BuildingPick::Rule::Even, true};
  return std::nullopt;
}

// The comparison is strict: with the heart at 5, a Gate at 4 may rise and a Gate at 5 must wait.
// The heart itself is exempt, otherwise nothing could ever start from level 0.
bool below_heart(const Underworld& u, B building) {
  return building == B::HeartOfDarkness || level_of(u, building) < level_of(u, B::HeartOfDarkness);
}

// True as well for a building missing from the state. A price counts as zero only when both silver
// and souls are 0.
bool price_is_zero(const Underworld& u, B building) {
  auto it = u.buildings.find(building);
  if (it == u.buildings.end()) return true;
  return it->second.upgrade_cost.silver == 0 && it->second.upgrade_cost.souls == 0;
}

// Keeps no progress: each call starts at the first step and compares it with the current levels.
// In the Harvomint list, heart 2, Soul Extractor 2 and Gate 0 lead to {Gate, 2}, which is picked
// at level 0 and again at level 1. An empty passed_over is tested before the call, since calling
// an empty std::function throws.
std::optional<B> preset_pick(const Underworld& u, std::span<const PresetStep> steps,
                             const std::vector<std::string>& exclude,
                             const std::function<bool(B)>& passed_over) {
  const std::vector<B> excluded = building_indices(exclude);
  for (const PresetStep& step : steps)
    if (level_of(u, step.building) < step.level && !contains(excluded, step.building) &&
        below_heart(u, step.building) && !(passed_over && passed_over(step.building)))
      return step.building;
  return std::nullopt;
}

void record_upgrade_notice(const std::string& character_key, B building, std::uint32_t level,
                           const clk::Clock& clock) {
  // The text keeps its placeholders and the values travel beside it as pairs, so the names in
  // braces must match the keys.
  record_notice(character_key, "Upgrading {building} to level {level} (Underworld)", "info",
                {{"building", std::string(building_name(building))}, {"level", std::to_string(level)}},
                clock);
}

// The stamp is filed under the building's name. clear_refusal and recently_refused build the same
// key, so all three must keep using building_name.
void stamp_refusal(std::string_view character_key, B building, const clk::Clock& clock) {
  guild::stamp_building(refused_buildings(character_key), building_name(building), clock);
}

void clear_refusal(std::string_view character_key, B building) {
  guild::clear_building(refused_buildings(character_key), building_name(building));
}

bool recently_refused(std::string_view character_key, B building, const clk::Clock& clock) {
  return guild::building_refused_recently(refused_buildings(character_key), building_name(building), clock);
}

// Both fragments must appear, in either order and any letter case: "No more attacks today"
// matches, "no more souls" does not.
bool attacks_exhausted(const core::CoreError& error) {
  const std::string text = core::unicode::lower_unicode(error.whole_text());
  return text.find("no more") != std::string::npos && text.find("today") != std::string::npos;
}

B producing_building(R resource) {
  switch (resource) {
    case R::Souls:
      return B::SoulExtractor;
    case R::Silver:
      return B::GoldPit;
    case R::ThirstForAdventure:
      // Leaves the switch so that thirst reaches the return below, which also covers any value
      // outside the listed cases.
      break;
  }
  return B::Adventuromatic;
}

// Adds the output since the last server update to the last known amount, then caps it. With 500
// known, a rate of 1200 and 90 minutes gone, 1200 * 5400 / 3600 adds 1800 for 2300; a limit of
// 2000 brings that down to 2000.
std::uint64_t estimate(const Underworld& u, R resource, clk::LocalTime now) {
  auto it = u.production.find(resource);
  if (it == u.production.end()) return 0;
  const auto& p = it->second;
  // Without a rate or an update time there is nothing to project, so the server's figure is
  // returned as it stands.
  if (p.per_hour == 0 || !u.last_collectable_update) return p.last_collectable;
  // An update time later than now counts as zero seconds elapsed; a negative span would otherwise
  // shrink the amount.
  const auto since = now - *u.last_collectable_update;
  const std::int64_t elapsed =
      since.count() > 0 ? std::chrono::duration_cast<std::chrono::seconds>(since).count() : 0;
  // For thirst the rate is spread over a day despite the field's name: a rate of 100 adds 50 after
  // twelve hours.
  const double period = resource == R::ThirstForAdventure ? 86400.0 : 3600.0;
  const double added = static_cast<double>(p.per_hour) * static_cast<double>(elapsed) / period;
  // 2^64: anything at or past it does not fit the sum.
  constexpr double kPast = 18446744073709551616.0;
  // The range is tested before the cast, because converting a double too large for the target type
  // is undefined behaviour.
  const std::uint64_t add = added < kPast ? static_cast<std::uint64_t>(added) : UINT64_MAX;
  // Compares against the room left before adding, since an unsigned sum would wrap round to a
  // small number.
  std::uint64_t total = p.last_collectable > UINT64_MAX - add ? UINT64_MAX : p.last_collectable + add;
  // A limit of 0 is taken as no cap, not as an empty store.
  if (p.limit != 0) total = std::min(total, p.limit);
  return total;
}

// Gives the first obstacle found, in the order not built, being upgraded, store full; nullopt
// means none of these applies.
std::optional<std::string_view> blocked_reason(const Underworld& u, R resource) {
  const B producer = producing_building(resource);
  if (level_of(u, producer) == 0) return "the producing building is not built yet";
  // The Gold Pit hands out gold during its own upgrade from level 25 on.
  if (u.upgrade_building == producer && !(resource == R::Silver && level_of(u, B::GoldPit) > 24))
    return "the producing building is being upgraded";
  // Only souls are checked against a store, and a limit of 0 skips the check.
  if (resource == R::Souls && u.souls_limit != 0 && u.souls_current >= u.souls_limit)
    return "the soul store is full";
  return std::nullopt;
}

void status_report(const Underworld& u, const config::BotConfig& s, std::uint64_t spendable,
                   std::uint64_t silver, const std::string& character_key, const clk::Clock& clock,
                   clk::LocalTime now) {
  // This also limits the work below: within the cooldown nothing is computed or logged.
  if (!cooldown_elapsed(module::memory_of(character_key), Cooldown::UwStatus, 5, clock)) return;

  if (u.upgrade_building && u.upgrade_finish) {
    // The cast drops fractions, so less than one second left already counts as finished. For the
    // other branch, 7500 seconds prints as 2h 5m.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*u.upgrade_finish - now).count();
    if (left < 1)
      kPlanLog.info("Underworld: {} has finished upgrading: collecting it on this cycle.",
                    building_name(*u.upgrade_building));
    else
      kPlanLog.info(
          "Underworld: upgrading {}, {}h {}m left. No other building can be started until it finishes, and the resource it produces cannot be collected while it is being built.",
          building_name(*u.upgrade_building), left / 3600, (left / 60) % 60);
  } else {
    kPlanLog.info("Underworld: no upgrade in progress.");
  }

  struct Line {
    R resource;
    std::string_view label;
    bool gathered;
    // Silver amounts are divided by 100 for display as gold, with the rest cut off: 12345 shows as
    // 123. The other two resources are shown unchanged.
    std::uint64_t divisor;
  };
  const Line lines[] = {
      {R::Silver, "Gold (Gold Pit)", s.auto_underworld_gather_silver, 100},
      {R::Souls, "Souls", s.auto_underworld_gather_souls, 1},
      {R::ThirstForAdventure, "Thirst for Adventure", s.auto_underworld_gather_tfa, 1},
  };
  for (const Line& l : lines) {
    const auto& p = u.production.at(l.resource);
    const auto reason = blocked_reason(u, l.resource);
    kPlanLog.info("Underworld: {}: about {} ready (server last said {}, capacity {}){}{}", l.label,
                  estimate(u, l.resource, now) / l.divisor, p.last_collectable / l.divisor,
                  p.limit / l.divisor, l.gathered ? "" : " [collection switched off in settings]",
                  reason ? fmt::format(" [{}]", *reason) : std::string());
  }

  const auto next = next_for_report(u, s);
  if (!next) {
    kPlanLog.info("Underworld: nothing left to upgrade in the configured order.");
    return;
  }
  const auto& cost = u.buildings.at(*next).upgrade_cost;
  // Each shortfall is worked out only after the stock proved smaller than the price, so the
  // unsigned subtraction cannot wrap. A price of 900 souls with 650 in store gives "250 souls
  // (have 650)".
  std::vector<std::string> short_of;
  if (u.souls_current < cost.souls)
    short_of.push_back(fmt::format("{} souls (have {})", cost.souls - u.souls_current, u.souls_current));
  if (spendable < cost.silver)
    short_of.push_back(fmt::format("{} silver (spendable {})", cost.silver - spendable, spendable));
  if (short_of.empty()) {
    kPlanLog.info("Underworld: next up is {}, and it is affordable now.", building_name(*next));
    return;
  }
  // Explains a shortfall that stems from the user's own setting: with 10000 silver and 4000
  // spendable, 6000 is reported as held back. The comparison also keeps the subtraction from
  // wrapping.
  const std::string held_back =
      s.save_money && spendable < silver
          ? fmt::format(" (Save Money is holding back {} of your {} silver)", silver - spendable, silver)
          : std::string();
  kPlanLog.info("Underworld: saving for {}: still needs {}{}.", building_name(*next),
                fmt::join(short_of, ", "), held_back);
}

}  // namespace korva_sf_lib::bot::underworld
