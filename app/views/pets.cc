/*
 * Copies the pets part of a game state into a self-contained `PetsView` and turns that view into
 * JSON. `pets_view` does all the work that depends on the clock: it formats the times as text and
 * settles the two ready flags, so `serialize_to_value` needs neither clock nor state.
 * `pets_habitat_rows` supplies the collection part. A state without pets travels through both
 * steps as an empty optional and ends as null.
 */
#include "app/views/pets.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;

std::vector<PetHabitatRow> pets_habitat_rows(const gs::Pets& pets) {
  std::vector<PetHabitatRow> rows;
  // Walks the variants of the enum and not the map, so the number and order of rows don't depend
  // on what the state holds.
  for (const gs::EnumVariant& variant : gs::variants_of<gs::HabitatType>()) {
    const auto type = static_cast<gs::HabitatType>(variant.number);
    PetHabitatRow row;
    row.name = enum_name(type);
    // A lookup that adds nothing. A habitat that is not found keeps the row's defaults: no fruits,
    // none collected, a total of 20.
    auto it = pets.habitats.find(type);
    if (it != pets.habitats.end()) {
      const gs::Habitat& h = it->second;
      row.fruits = h.fruits;
      row.battled_opponent = h.battled_opponent;
      // Only pets above level 0 count: levels 1 and 40 among twenty slots, the rest 0, give 2.
      row.collected = static_cast<std::uint64_t>(
          std::count_if(h.pets.begin(), h.pets.end(), [](const gs::Pet& p) { return p.level > 0; }));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<PetsView> pets_view(const gs::GameState& state, const config::BotConfig& settings,
                                  const korva_sf_core::clock::Clock& clock) {
  if (!state.pets) return std::nullopt;
  const gs::Pets& p = *state.pets;
  PetsView v;
  v.total_collected = p.total_collected;
  v.rank = p.rank;
  v.honor = p.honor;
  v.max_pet_level = p.max_pet_level;
  v.next_free_exploration = time_text(p.next_free_exploration, clock);
  // An unset time means not ready here, the reverse of the battle rule below. The check for a
  // value must stay on the left, as it guards the dereference.
  v.free_exploration_ready = p.next_free_exploration && reached(*p.next_free_exploration, clock);
  v.habitats = pets_habitat_rows(p);

  const gs::PetOpponent& o = p.opponent;
  v.opponent.id = o.id;
  v.opponent.pet_count = o.pet_count;
  v.opponent.level_total = o.level_total;
  v.opponent.next_free_battle = time_text(o.next_free_battle, clock);
  v.opponent.reroll_at = time_text(o.reroll_date, clock);
  // Without a habitat the field stays empty and is later written as null.
  if (o.habitat) v.opponent.habitat = enum_name(*o.habitat);
  // An unset time means the battle is free now. `||` skips the dereference in that case.
  v.opponent.ready = !o.next_free_battle || reached(*o.next_free_battle, clock);

  v.settings.auto_pets = settings.auto_pets;
  v.settings.feed = settings.auto_pets_feed;
  v.settings.dungeons = settings.auto_pets_dungeons;
  return v;
}

nlohmann::json PetsView::serialize_to_value(const std::optional<PetsView>& view) {
  if (!view) return nullptr;
  const PetsView& v = *view;
  // Starts as an explicit array because a default-made JSON value is null, which an empty list
  // would otherwise leave behind.
  nlohmann::json habitats = nlohmann::json::array();
  for (const PetHabitatRow& h : v.habitats)
    habitats.push_back(nlohmann::json{{"name", h.name},
                                      {"fruits", h.fruits},
                                      {"battled_opponent", h.battled_opponent},
                                      {"collected", h.collected},
                                      {"total", h.total}});
  const PetOpponentRow& o = v.opponent;
  // The library reads a braced list as an object only if each element is a pair that starts with a
  // string. One entry that breaks this pattern would turn its whole list into an array.
  return {
      {"total_collected", v.total_collected},
      {"rank", v.rank},
      {"honor", v.honor},
      {"max_pet_level", v.max_pet_level},
      {"next_free_exploration", text_or_null(v.next_free_exploration)},
      {"free_exploration_ready", v.free_exploration_ready},
      {"habitats", std::move(habitats)},
      {"opponent",
       {{"id", o.id},
        {"pet_count", o.pet_count},
        {"level_total", o.level_total},
        {"next_free_battle", text_or_null(o.next_free_battle)},
        {"reroll_at", text_or_null(o.reroll_at)},
        {"habitat", text_or_null(o.habitat)},
        {"ready", o.ready}}},
      {"settings",
       {{"auto_pets", v.settings.auto_pets}, {"feed", v.settings.feed}, {"dungeons", v.settings.dungeons}}}};
}

}  // namespace korva_sf_lib::views
