/*
 * Picks one of three offered quests in two steps that the caller chains: candidate_positions
 * filters by thirst and item reward, then choose_quest ranks the positions left. Ranking and
 * location preference both rest on value_of, which turns a quest into one number where larger is
 * better, taking silver and item worth from quest_gold_value. wanted_locations builds the optional
 * set that lets choose_quest give up to 5 % of the best value for a location not visited yet.
 * Nothing is kept between calls.
 */
#include "app/bot/upkeep/tavern/quest_choice.h"

#include <limits>

#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
using config::QuestPriority;

// Testing b against the room left avoids the wrap of a + b: 0xFFFFFFF0 plus 100 leaves room for
// 15, so the result is the maximum.
std::uint32_t add_capped(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return b > max - a ? max : a + b;
}

double value_of(const Quests& quests, std::size_t pos, QuestPriority kind, const GoldContext& context) {
  const gs::Quest& q = quests[pos];
  // Lengths 0 and 1 divide by 1, which also rules out a division by zero.
  const double d = q.base_length < 2 ? 1.0 : static_cast<double>(q.base_length);
  switch (kind) {
    case QuestPriority::Gold:
      return static_cast<double>(quest_gold_value(context, q)) / d;
    case QuestPriority::Time:
      // Negated so that larger is better: 300 s gives -300, above -600.
      return -d;
    case QuestPriority::Xp:
    case QuestPriority::Mushrooms:
    // Smart gets here only when it is itself the smart primary or secondary, since kinds_of
    // replaces it otherwise; it then counts as xp.
    case QuestPriority::Smart:
      break;
  }
  return static_cast<double>(q.base_experience) / d;
}

struct Kinds {
  QuestPriority primary;
  QuestPriority secondary;
};

Kinds kinds_of(const config::BotConfig& settings) {
  if (settings.quest_priority == QuestPriority::Smart)
    return {settings.quest_smart_primary, settings.quest_smart_secondary};
  return {settings.quest_priority, QuestPriority::Time};
}

bool ranks_higher(const Quests& quests, std::size_t a, std::size_t b, const GoldContext& context,
                  const config::BotConfig& settings) {
  return compare_quests(quests, a, b, context, settings) == std::partial_ordering::greater;
}

}  // namespace

std::vector<std::size_t> candidate_positions(const Quests& quests, const config::BotConfig& settings,
                                             std::uint32_t thirst) {
  std::vector<std::size_t> fitting, without_item;
  for (std::size_t i = 0; i < quests.size(); ++i) {
    if (quests[i].base_length > thirst) continue;
    fitting.push_back(i);
    if (!quests[i].item) without_item.push_back(i);
  }
  // Only fitting quests are in without_item, so an item-free quest too long for the thirst cannot
  // empty the choice.
  if (settings.skip_item_quests && !without_item.empty()) return without_item;
  return fitting;
}

std::uint32_t quest_gold_value(const GoldContext& context, const gs::Quest& quest) {
  std::uint32_t value = quest.base_silver;
  if (!quest.item || context.bag_full) return value;
  const gs::Item& item = *quest.item;
  const config::BotConfig& s = context.settings;
  if (s.calc_gold_with_items) value = add_capped(value, item.price);
  if (s.calc_gem_with_items && item.gem_slot && item.gem_slot->filled)
    value = add_capped(value, item.gem_slot->filled->value);
  if (s.quest_fruit_gold_value != 0 && item.typ.kind == gs::ItemType::Kind::PetItem &&
      item.typ.pet_item.kind == gs::PetItemType::Kind::Fruit)
    value = add_capped(value, s.quest_fruit_gold_value);
  return value;
}

std::partial_ordering compare_quests(const Quests& quests, std::size_t a, std::size_t b,
                                     const GoldContext& context, const config::BotConfig& settings) {
  const Kinds k = kinds_of(settings);
  for (QuestPriority kind : {k.primary, k.secondary}) {
    const std::partial_ordering order =
        value_of(quests, a, kind, context) <=> value_of(quests, b, kind, context);
    // Equal values fall through to the next kind: 100 xp in 100 s ties with 50 xp in 50 s, then
    // Time decides with -50 against -100.
    if (order == std::partial_ordering::greater || order == std::partial_ordering::less) return order;
  }
  // The shorter quest ranks higher.
  return quests[b].base_length <=> quests[a].base_length;
}

std::size_t choose_quest(const std::vector<std::size_t>& candidates, const Quests& quests,
                         const GoldContext& context, const config::BotConfig& settings,
                         const std::optional<std::set<std::uint8_t>>& wanted_locations) {
  // 0 is also a real position, so callers must tell an empty list apart themselves.
  if (candidates.empty()) return 0;
  std::size_t best = candidates.front();
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (!ranks_higher(quests, best, candidates[i], context, settings)) best = candidates[i];
  if (!wanted_locations) return best;

  const QuestPriority primary = kinds_of(settings).primary;
  const double v = value_of(quests, best, primary, context);
  // For a negative value the bar would lie above the best itself: 0.95 times -100 is -95.
  if (!(v > 0)) return best;
  std::optional<std::size_t> found;
  for (std::size_t c : candidates) {
    const auto location = static_cast<std::uint8_t>(gs::number(quests[c].location_id));
    if (!(value_of(quests, c, primary, context) >= 0.95 * v) || !wanted_locations->contains(location))
      continue;
    if (!found || !ranks_higher(quests, *found, c, context, settings)) found = c;
  }
  return found.value_or(best);
}

std::optional<std::set<std::uint8_t>> wanted_locations(const gs::GameState& state,
                                                       const config::BotConfig& settings,
                                                       const std::set<std::uint8_t>& visited_today) {
  if (!settings.achievement_engine_enabled || !settings.achievement_globetrotter) return std::nullopt;
  // An empty list counts as not yet achieved, and the test keeps front() off it.
  if (!state.achievements.empty() && state.achievements.front().achieved) return std::nullopt;
  std::set<std::uint8_t> wanted;
  for (std::uint8_t loc = 1; loc <= 21; ++loc)
    if (!visited_today.contains(loc)) wanted.insert(loc);
  return wanted;
}

}  // namespace korva_sf_lib::bot::quest
