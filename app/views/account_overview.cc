/*
 * Flattens a character's game state into the values and texts of one overview card. The card
 * starts as AccountOverview::not_loaded and is returned like that when there is no state;
 * otherwise the fields are overwritten one group at a time. Optional sections such as guild,
 * fortress or pets are copied only when present, so an absent one keeps the starting value. Guild
 * rows and the opening phase have their own helpers, which write into the same card.
 */
#include "app/views/account_overview.h"

#include <fmt/format.h>

#include <bit>

#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/views/server_start.h"
#include "core/base/text.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
namespace ss = korva_sf_lib::bot::server_start;
using node::AccountOverview;

namespace {

// The card's two texts of the game's action: what the character does, and the tavern's short form.
struct ActionTexts {
  // Both views point at string literals, so they stay valid after action_texts returns.
  std::string_view current;
  std::string_view tavern;
};

// Unknown leaves the switch and shares the final return with values outside the enum. The tavern's
// short form then falls back to "Idle" while the main text says "Unknown".
ActionTexts action_texts(gs::CurrentAction::Kind kind) {
  switch (kind) {
    case gs::CurrentAction::Kind::Idle:
      return {"Idle", "Idle"};
    case gs::CurrentAction::Kind::CityGuard:
      return {"City Guard", "City Guard"};
    case gs::CurrentAction::Kind::Quest:
      return {"Questing", "Quest"};
    case gs::CurrentAction::Kind::Expedition:
      return {"Expedition", "Expedition"};
    case gs::CurrentAction::Kind::Unknown:
      break;
  }
  return {"Unknown", "Idle"};
}

// No value means the member joined no battle and stays apart from the three texts.
std::optional<std::string> battles_text(std::optional<gs::BattlesJoined> joined) {
  if (!joined) return std::nullopt;
  switch (*joined) {
    case gs::BattlesJoined::Defense:
      return "Defense";
    case gs::BattlesJoined::Attack:
      return "Attack";
    case gs::BattlesJoined::Both:
      break;
  }
  return "Both";
}

std::string rank_text(gs::GuildRank rank) {
  switch (rank) {
    case gs::GuildRank::Leader:
      return "Leader";
    case gs::GuildRank::Officer:
      return "Officer";
    case gs::GuildRank::Member:
      return "Member";
    case gs::GuildRank::Invited:
      break;
  }
  return "Invited";
}

// Whole minutes are split into hours and minutes, and seconds are dropped: 9 h 5 min is 545
// minutes, 545 / 60 = 9 and 545 % 60 = 5, so "09:05".
std::string clock_text(korva_sf_core::clock::Nanos since_midnight) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count();
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

// Counts and rows follow different rules. A named member adds to the member count and gets a row,
// a named invitation adds to the invited count and gets a row, an unnamed invitation is only
// counted, and an unnamed slot of another rank is dropped.
void fill_guild(AccountOverview& o, const gs::Guild& guild) {
  o.guild = guild.name;
  std::uint64_t members = 0;
  std::uint64_t invited = 0;
  for (const gs::GuildMember& m : guild.members) {
    const bool is_invited = m.guild_rank == gs::GuildRank::Invited;
    if (is_invited) ++invited;
    // Empty slots of the member list have no name; an invitation counts even then.
    if (m.name.empty()) continue;
    if (!is_invited) ++members;
    o.guild_member_list.push_back({.name = m.name,
                                   .level = m.level,
                                   .rank = rank_text(m.guild_rank),
                                   .last_online = m.last_online,
                                   .treasure = m.treasure_skill,
                                   .instructor = m.instructor_skill,
                                   .pet_level = m.guild_pet_lvl,
                                   .knights = m.knights,
                                   .portal_fought = m.portal_fought.has_value(),
                                   .battles = battles_text(m.battles_joined)});
  }
  // Assigned only here, so a card without a guild keeps empty counts instead of showing zero
  // members.
  o.guild_members = members;
  o.guild_invited = invited;
  for (const gs::ChatMessage& c : guild.chat)
    o.guild_chat.push_back({.user = c.user, .time = clock_text(c.time), .message = c.message});
  o.guild_rank = guild.rank;
  o.guild_honor = guild.honor;
  o.guild_raids = guild.finished_raids;
  o.guild_attack_until = guild.next_attack_possible;
  o.guild_hydra_fights = guild.hydra.remaining_fights;
}

void fill_opening(AccountOverview& o, const gs::GameState& state, const config::BotConfig& settings) {
  // With the server start switched off, both opening fields stay empty.
  if (!settings.server_start_enabled) return;
  const ss::ServerStartProgress progress = ss::progress(state);
  const ss::ServerStartPhase phase = ss::current_phase(progress, settings);
  o.opening_phase = std::string(phase_label(phase));
  // The blocker is asked for by the number of the phase just found, so the label and the reason
  // describe the same phase. It may be empty when nothing holds the phase up.
  o.opening_blocking = ss::phase_blocker_text(progress, settings, static_cast<std::uint8_t>(phase));
}

}  // namespace

AccountOverview account_overview(const gs::GameState* state, std::string_view username,
                                 std::string_view server_url, bool running, std::optional<std::string> error,
                                 std::string_view activity, const config::BotConfig& settings) {
  AccountOverview o =
      AccountOverview::not_loaded(std::string(username), std::string(server_url), running, std::move(error));
  // Nothing below this line may run without a state, as all of it reads through the pointer.
  if (state == nullptr) return o;

  const gs::Character& c = state->character;
  const gs::Tavern& tavern = state->tavern;
  // Replaces the login name that not_loaded put here.
  o.name = c.name;
  o.logged_in = true;
  if (state->guild) fill_guild(o, *state->guild);

  for (gs::Event e : state->specials.events)
    o.events.emplace_back(gs::variant_name(e));
  for (const gs::EnumVariant& v : gs::variants_of<gs::AttributeType>()) {
    // The variant's number is the enum value, so it serves as the index into the three
    // per-attribute tables, while its name labels the row.
    const auto attribute = static_cast<gs::AttributeType>(v.number);
    o.attributes.emplace_back(std::string(v.name), c.attribute_basis[attribute]);
    // The cost is the sum over all attributes, which can exceed 32 bits: 4,000,000,000 twice plus
    // 1, 2 and 3 is 8,000,000,006.
    o.next_attribute_cost += c.attribute_additions[attribute];
    o.stats_bought += c.attribute_times_bought[attribute];
  }
  o.rank = c.rank;
  if (c.scrapbook) {
    o.album_items = c.scrapbook->items.size();
    o.album_monsters = c.scrapbook->monster.size();
  }

  const gs::CurrentAction& action = tavern.current_action;
  const ActionTexts texts = action_texts(action.kind);
  // Trimming only decides whether the activity is blank. The text itself is shown untrimmed, so "
  // Arena " keeps its spaces.
  const bool shows_activity = running && !korva_sf_core::misc::trim_ws(activity).empty();
  o.current_action = std::string(shows_activity ? activity : texts.current);
  o.tavern_action = std::string(texts.tavern);
  // Idle and Expedition leave busy_until empty even if the action carries a time.
  if (action.kind == gs::CurrentAction::Kind::CityGuard || action.kind == gs::CurrentAction::Kind::Quest ||
      action.kind == gs::CurrentAction::Kind::Unknown)
    o.busy_until = action.busy_until;

  // The total counts slots, empty ones included; the loop below counts the filled ones.
  o.backpack_total = c.inventory.size();
  for (const auto& slot : c.inventory)
    if (slot) ++o.backpack_used;

  o.arena_until = state->arena.next_free_fight;
  o.dungeon_until = state->dungeons.next_free_fight;
  if (state->fortress) {
    o.fortress_until = state->fortress->building_upgrade.finish;
    o.gem_search_until = state->fortress->gem_search.finish;
  }

  o.level = c.level;
  o.class_ = std::string(gs::variant_name(c.class_));
  o.race = std::string(gs::variant_name(c.race));
  o.female = c.portrait.gender == gs::Gender::Female;
  o.special_portrait = c.portrait.special_portrait;
  o.portrait = c.portrait;

  o.honor = c.honor;
  if (state->underworld) o.souls = state->underworld->souls_current;
  o.mushrooms = c.mushrooms;
  o.silver = c.silver;
  o.experience = c.experience;
  o.next_level_xp = c.next_level_xp;

  o.thirst_sec = tavern.thirst_for_adventure_sec;
  // More beers than the limit can have been drunk. For 11 of 10 the plain difference would turn
  // into 255 in eight bits, so the comparison yields 0 instead.
  o.beer_left = tavern.beer_max > tavern.beer_drunk
                    ? static_cast<std::uint8_t>(tavern.beer_max - tavern.beer_drunk)
                    : 0;
  // Grows by 20 for each beer drunk and is not capped by the beer limit: 3 beers give 160, 11 give
  // 320.
  o.thirst_max_min = 100 + 20 * std::uint32_t{tavern.beer_drunk};
  if (c.mount) o.mount = std::string(gs::variant_name(*c.mount));
  o.mount_until = c.mount_end;
  // Each of the lowest 13 bits is one piece and higher bits are masked off: 0xE005 & 0x1FFF is 5,
  // binary 101, so 2 pieces.
  o.mirror_pieces = static_cast<std::uint32_t>(std::popcount(static_cast<std::uint16_t>(c.mirror & 0x1FFF)));

  o.dice_until = tavern.dice_game.next_free;
  o.dice_left = tavern.dice_game.remaining;
  const gs::Wheel& wheel = state->specials.wheel;
  o.wheel_until = wheel.next_free_spin;
  o.wheel_spins_today = wheel.spins_today;
  o.lucky_coins = wheel.lucky_coins;
  o.calendar_until = state->specials.calendar.next_possible;
  if (state->pets) {
    o.pet_explore_until = state->pets->next_free_exploration;
    o.pet_fight_until = state->pets->opponent.next_free_battle;
  }
  if (state->underworld) o.underworld_until = state->underworld->upgrade_finish;
  o.hellevator_until = state->hellevator.collect_time_end;
  if (tavern.toilet) {
    // Current mana comes first, the total second.
    o.toilet_mana = std::pair{tavern.toilet->mana_currently, tavern.toilet->mana_total};
    o.toilet_sacrifices_left = tavern.toilet->sacrifices_left;
  }
  o.quicksand_glasses = tavern.quicksand_glasses;
  fill_opening(o, *state, settings);
  return o;
}

}  // namespace korva_sf_lib::views
