/*
 * Turns the tavern part of the game state and the bot settings into a TavernView, and that view
 * into JSON. tavern_view first builds a row for each quest and then takes both the pick and the
 * reason from those rows. The two are worked out apart from each other, so a quest can be named
 * while the reason says why it will not start now. Nothing is written back to the state, and
 * serialize_to_value needs the view alone.
 */
#include "app/views/tavern.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
using Kind = gs::CurrentAction::Kind;

namespace {

// All divisions are on whole numbers and round down: 300 seconds with 500 silver and 1000
// experience give 5 minutes, 100 and 200 per minute, and 119 seconds count as 1 minute.
TavernQuestRow quest_row(const gs::Quest& q, std::uint64_t thirst_minutes) {
  TavernQuestRow r;
  r.location = enum_name(q.location_id);
  r.minutes = q.base_length / 60;
  r.silver = q.base_silver;
  r.experience = q.base_experience;
  // Below 60 seconds the minutes are 0, and dividing by them would be undefined. The rates then
  // keep their default of 0.
  if (q.base_length >= 60) {
    r.silver_per_minute = r.silver / r.minutes;
    r.experience_per_minute = r.experience / r.minutes;
  }
  r.has_item = q.item.has_value();
  // Both sides are whole minutes. A quest of 59 seconds counts as 0 and is affordable without
  // thirst, while 599 seconds of thirst are 9 minutes and do not cover a quest of 10.
  r.affordable = thirst_minutes >= r.minutes;
  return r;
}

// The best affordable quest by the per-minute value; the later one on a tie.
std::optional<std::uint64_t> best(const std::vector<TavernQuestRow>& quests,
                                  std::uint64_t TavernQuestRow::*per_minute) {
  // An index into quests, empty while nothing affordable has been seen. The member pointer lets
  // one loop serve both silver and experience.
  std::optional<std::uint64_t> pick;
  for (std::size_t i = 0; i < quests.size(); ++i) {
    if (!quests[i].affordable) continue;
    // The >= is what gives a tie to the later quest. !pick has to be tested first, because *pick
    // may not be read while it is empty.
    if (!pick || quests[i].*per_minute >= quests[*pick].*per_minute) pick = i;
  }
  return pick;
}

// The first check that holds gives the text, so their order decides what the user reads: with
// questing off, a running shift is not mentioned.
std::string reason(const gs::GameState& state, const config::BotConfig& settings,
                   const std::vector<TavernQuestRow>& quests) {
  if (!settings.auto_quest) return "questing is switched off";
  if (state.tavern.current_action.kind != Kind::Idle)
    return "the character is on a shift, and a shift has to finish before a quest starts";
  // Less than 60 seconds is 0 whole minutes, the unit in which quests are compared. This comes
  // before the check of the rows, so it also answers when a quest shorter than a minute counts as
  // affordable.
  if (state.tavern.thirst_for_adventure_sec < 60)
    return "there is no thirst left \u2014 beer or a refill is what moves this, not time";
  if (std::none_of(quests.begin(), quests.end(), [](const auto& q) { return q.affordable; }))
    return "every quest on offer costs more thirst than is left";
  // At least one quest is affordable by now, so for these two priorities best() has named one.
  if (settings.quest_priority == config::QuestPriority::Xp ||
      settings.quest_priority == config::QuestPriority::Gold)
    return "it is the best of the ones there is thirst for, by the chosen priority";
  return "this priority is the module's own arithmetic, so the page does not guess at which one it picks \u2014 it would be naming a quest the bot may not take";
}

}  // namespace

// The Unknown kind leaves the switch and is handled at the end, with or without a time.
std::string doing_text(const gs::CurrentAction& action, const korva_sf_core::clock::Clock& clock) {
  switch (action.kind) {
    case Kind::Idle:
      return "Idle";
    case Kind::CityGuard:
      return fmt::format("CityGuard for {}h", action.hours);
    // Doubled braces in the format print as single ones. value_or keeps a quest without an end
    // from reading an empty optional.
    case Kind::Quest:
      // A quest always carries its end; the reader gives the epoch when the answer had none.
      return fmt::format("Quest {{ quest_idx: {}, busy_until: {} }}", action.quest_idx,
                         time_text(action.busy_until.value_or(LocalTime{}), clock));
    case Kind::Expedition:
      return "Expedition";
    case Kind::Unknown:
      break;
  }
  if (!action.busy_until) return "Unknown(None)";
  return fmt::format("Unknown(Some({}))", time_text(*action.busy_until, clock));
}

TavernView tavern_view(const gs::GameState& state, const config::BotConfig& settings,
                       const korva_sf_core::clock::Clock& clock) {
  const gs::Tavern& t = state.tavern;
  TavernView v;
  // Must be set before the quest rows are built, since they are measured against it. 600 seconds
  // give 10.
  v.thirst_minutes = t.thirst_for_adventure_sec / 60;
  v.beer_drunk = t.beer_drunk;
  v.beer_max = t.beer_max;
  v.quicksand_glasses = t.quicksand_glasses;
  v.mushroom_skip_allowed = t.mushroom_skip_allowed;
  v.guard_wage = t.guard_wage;
  v.doing = doing_text(t.current_action, clock);
  // Other kinds leave this empty even if the action has an end; a quest shows its end inside the
  // doing text.
  if (t.current_action.kind == Kind::CityGuard) v.busy_until = time_text(t.current_action.busy_until, clock);
  // Whatever the state holds besides PreferExpeditions is shown as PreferQuests, so the page gets
  // one of two names.
  v.questing_preference = t.questing_preference == gs::ExpeditionSetting::PreferExpeditions
                              ? enum_name(gs::ExpeditionSetting::PreferExpeditions)
                              : enum_name(gs::ExpeditionSetting::PreferQuests);
  for (const gs::Quest& q : t.quests)
    v.quests.push_back(quest_row(q, v.thirst_minutes));

  // For other priorities would_take stays empty. The pick does not look at auto_quest or the
  // current action; that is left to the reason.
  if (settings.quest_priority == config::QuestPriority::Xp)
    v.would_take = best(v.quests, &TavernQuestRow::experience_per_minute);
  else if (settings.quest_priority == config::QuestPriority::Gold)
    v.would_take = best(v.quests, &TavernQuestRow::silver_per_minute);
  v.would_take_reason = reason(state, settings, v.quests);

  if (t.toilet) {
    const gs::Toilet& w = *t.toilet;
    // A total of 0 must not count as ready, though 0 >= 0 holds. 99 of 100 is not ready; 100 and
    // 120 are.
    v.toilet = TavernToiletRow{w.aura, w.mana_currently, w.mana_total, w.sacrifices_left,
                               w.mana_total != 0 && w.mana_currently >= w.mana_total};
  }
  v.settings.auto_quest = settings.auto_quest;
  v.settings.quest_priority = settings_name(settings.quest_priority);
  v.settings.auto_city_guard = settings.auto_cityguard;
  v.settings.city_guard_hours = settings.cityguard_hours;
  v.settings.auto_toilet = settings.auto_toilet;
  v.settings.auto_dice_game = settings.auto_dice_game;
  return v;
}

nlohmann::json TavernView::serialize_to_value(const TavernView& v) {
  // Created as an array, so that a view without quests is written as [] and not as null.
  nlohmann::json quests = nlohmann::json::array();
  for (const TavernQuestRow& q : v.quests)
    quests.push_back(nlohmann::json{{"location", q.location},
                                    {"minutes", q.minutes},
                                    {"silver", q.silver},
                                    {"experience", q.experience},
                                    {"silver_per_minute", q.silver_per_minute},
                                    {"experience_per_minute", q.experience_per_minute},
                                    {"has_item", q.has_item},
                                    {"affordable", q.affordable}});
  // Starts as null, so the key is there even when the state has no toilet.
  nlohmann::json toilet = nullptr;
  if (v.toilet)
    toilet = nlohmann::json{{"aura", v.toilet->aura},
                            {"mana", v.toilet->mana},
                            {"mana_total", v.toilet->mana_total},
                            {"sacrifices_left", v.toilet->sacrifices_left},
                            {"ready", v.toilet->ready}};
  // 0 is a valid quest index, so "no pick" has to be null for the page to tell them apart.
  nlohmann::json would_take = nullptr;
  if (v.would_take) would_take = *v.would_take;
  const TavernSettingsRow& s = v.settings;
  return {{"thirst_minutes", v.thirst_minutes},
          {"beer_drunk", v.beer_drunk},
          {"beer_max", v.beer_max},
          {"quicksand_glasses", v.quicksand_glasses},
          {"mushroom_skip_allowed", v.mushroom_skip_allowed},
          {"guard_wage", v.guard_wage},
          {"doing", v.doing},
          {"busy_until", text_or_null(v.busy_until)},
          {"questing_preference", v.questing_preference},
          {"quests", std::move(quests)},
          {"would_take", std::move(would_take)},
          {"would_take_reason", v.would_take_reason},
          {"toilet", std::move(toilet)},
          {"settings",
           {{"auto_quest", s.auto_quest},
            {"quest_priority", s.quest_priority},
            {"auto_city_guard", s.auto_city_guard},
            {"city_guard_hours", s.city_guard_hours},
            {"auto_toilet", s.auto_toilet},
            {"auto_dice_game", s.auto_dice_game}}}};
}

}  // namespace korva_sf_lib::views
