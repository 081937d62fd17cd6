/*
 * Builds the guild page in two steps: guild_view gathers state, settings and clock into one view,
 * and the serializers turn that view into JSON. The view owns its values, so it can outlive the
 * state it was read from. Times become text while the view is built, which is why writing it needs
 * no clock. Absent values stay empty optionals in the view and become null in the answer, up to
 * the whole page for a character without a guild.
 */
#include "app/views/guild.h"

#include <nlohmann/json.hpp>

#include "app/bot/guild/guild_hydra.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;

namespace {

// Serves attack and defence alike. The target's id alone decides on a raid: 1000000 is one, 77 is
// another guild.
std::optional<GuildFightPlan> fight_plan(const std::optional<gs::GuildFightTarget>& target,
                                         const korva_sf_core::clock::Clock& clock) {
  if (!target) return std::nullopt;
  return GuildFightPlan{target->other, time_text(target->date, clock), target->other == kRaidGuildId};
}

// Gives null where there is no plan, so the key stays in the answer and a reader need not test for
// it.
nlohmann::json plan_or_null(const std::optional<GuildFightPlan>& plan) {
  if (!plan) return nullptr;
  return plan->serialize_field_to_value();
}

}  // namespace

std::optional<GuildView> guild_view(const gs::GameState& state, const config::BotConfig& settings,
                                    const korva_sf_core::clock::Clock& clock) {
  // This has to come before the guild is dereferenced below; everything after it relies on a guild
  // being there.
  if (!state.guild) return std::nullopt;
  const gs::Guild& g = *state.guild;
  const korva_sf_core::clock::LocalTime now = clock.local();
  GuildView v;
  v.name = answer_text(g.name);
  v.rank = g.rank;
  v.honor = g.honor;
  v.member_count = g.member_count;
  v.joined = time_text(g.joined, clock);
  v.own_treasure_skill = g.own_treasure_skill;
  v.total_treasure_skill = g.total_treasure_skill;
  v.own_instructor_skill = g.own_instructor_skill;
  v.total_instructor_skill = g.total_instructor_skill;
  v.finished_raids = g.finished_raids;
  v.pet_level = g.own_pet_lvl;
  v.pet_max_level = g.pet_max_lvl;
  v.attacking = fight_plan(g.attacking, clock);
  v.defending = fight_plan(g.defending, clock);
  v.next_attack_possible = time_text(g.next_attack_possible, clock);

  const gs::GuildHydra& h = g.hydra;
  // A reference, so what is written through it lands in the view that is returned.
  GuildHydraView& hv = v.hydra;
  hv.remaining_fights = h.remaining_fights;
  hv.current_life = h.current_life;
  hv.next_battle = time_text(h.next_battle, clock);
  hv.last_battle = time_text(h.last_battle, clock);
  // A fight due exactly now counts as ready here, while the rule below still waits for it.
  hv.ready = h.remaining_fights != 0 && (!h.next_battle || *h.next_battle <= now);
  // The rule returns a text when the bot would hold back and nothing when it would fight. It also
  // weighs the settings, the pet and the thirst left, so a hydra that is ready can still have a
  // reason to wait, for example with pet_id 0. The text is copied so that the view owns it.
  if (auto why =
          bot::guild::hydra_wait_reason(g, settings.auto_guild_hydra, settings.guild_hydra_after_quests,
                                        state.tavern.thirst_for_adventure_sec, now))
    hv.would_fight_reason = std::string(*why);
  // Taken from the reason, so the two cannot contradict each other. It must stay below the rule:
  // before it, the reason is still empty and this would be true.
  hv.would_fight = !hv.would_fight_reason;

  // Filled by position, in the order of the members of GuildPortalView. The last one is derived: 0
  // percent life is false, 1 percent is true.
  v.portal = {g.portal.damage_bonus, g.portal.defeated_count, g.portal.life_percentage,
              g.portal.life_percentage != 0};
  // Filled by position too, and all seven are bool: swapping two lines here or two members in the
  // struct still compiles and shows the wrong switch.
  v.settings = {settings.auto_guild,
                settings.auto_guild_portal,
                settings.auto_guild_hydra,
                settings.auto_guild_raid,
                settings.auto_guild_attack,
                settings.auto_guild_defense,
                settings.guild_hydra_rush_before_midnight};
  return v;
}

nlohmann::json GuildFightPlan::serialize_field_to_value() const {
  return {{"other_guild_id", other_guild_id}, {"at", at}, {"is_raid", is_raid}};
}

// The two times and the reason are optional and are written as null when empty, so the object has
// the same keys in every state.
nlohmann::json GuildHydraView::serialize_field_to_value() const {
  return {{"remaining_fights", remaining_fights},
          {"current_life", current_life},
          {"next_battle", text_or_null(next_battle)},
          {"last_battle", text_or_null(last_battle)},
          {"ready", ready},
          {"would_fight", would_fight},
          {"would_fight_reason", text_or_null(would_fight_reason)}};
}

nlohmann::json GuildPortalView::serialize_field_to_value() const {
  return {{"damage_bonus", damage_bonus},
          {"defeated_count", defeated_count},
          {"life_percentage", life_percentage},
          {"alive", alive}};
}

// The keys are the page's own short names: "hydra" carries auto_guild_hydra and "raid" carries
// auto_guild_raid.
nlohmann::json GuildSettingsView::serialize_field_to_value() const {
  return {{"auto_guild", auto_guild},
          {"portal", portal},
          {"hydra", hydra},
          {"raid", raid},
          {"attack", attack},
          {"defense", defense},
          {"hydra_rush_before_midnight", hydra_rush_before_midnight}};
}

// Takes the optional as guild_view returns it, so the caller needs no check of its own; no guild
// gives null, not an empty object.
nlohmann::json GuildView::serialize_to_value(const std::optional<GuildView>& view) {
  if (!view) return nullptr;
  const GuildView& v = *view;
  // The hydra, portal and settings objects are plain members and are written for every guild; only
  // the two fight plans can be null. The order of the lines does not matter, as the json object
  // sorts its keys.
  return {{"name", v.name},
          {"rank", v.rank},
          {"honor", v.honor},
          {"member_count", v.member_count},
          {"joined", text_or_null(v.joined)},
          {"own_treasure_skill", v.own_treasure_skill},
          {"total_treasure_skill", v.total_treasure_skill},
          {"own_instructor_skill", v.own_instructor_skill},
          {"total_instructor_skill", v.total_instructor_skill},
          {"finished_raids", v.finished_raids},
          {"pet_level", v.pet_level},
          {"pet_max_level", v.pet_max_level},
          {"attacking", plan_or_null(v.attacking)},
          {"defending", plan_or_null(v.defending)},
          {"next_attack_possible", text_or_null(v.next_attack_possible)},
          {"hydra", v.hydra.serialize_field_to_value()},
          {"portal", v.portal.serialize_field_to_value()},
          {"settings", v.settings.serialize_field_to_value()}};
}

}  // namespace korva_sf_lib::views
