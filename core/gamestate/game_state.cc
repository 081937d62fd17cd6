/*
 * Applies a server answer, a set of keys with text values, to one `GameState`. `GameState::update`
 * works out the clock offset first, looks up a handler per key in the `Routes` table or by prefix,
 * and runs the handlers in byte order, with those that depend on other keys last. Handlers create
 * optional sections when needed and store fields as they read them, so a failing key can leave its
 * earlier fields updated. Looked-up players and guilds grow in a `KeyContext` and move into
 * `lookup` afterwards. `prune` then removes sections the character cannot use, and the collected
 * errors are joined into the result.
 */
#include "core/gamestate/game_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/number_lists.h"
#include "core/base/text.h"
#include "core/base/wire.h"
#include "core/gamestate/dungeons.h"
#include "core/gamestate/item_lists.h"
#include "core/gamestate/section_defaults.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {

constexpr log::Target kStateLog("korva_sf_core::gamestate");

// What the handlers of a single answer share besides the state. It refers to the answer without
// owning it, so it must not outlive the `update` call that builds it. The two optionals stay empty
// unless a key about another player or guild arrives.
struct KeyContext {
  const Response& answer;
  // Seconds from the local clock to the server clock, server minus local. Handlers pass it on
  // wherever a list holds server times.
  std::int64_t offset;
  std::optional<OtherPlayer> player;  // the looked-up player under construction
  std::optional<OtherGuild> guild;    // the looked-up guild under construction
};

namespace {

using Handler = Result<void> (*)(GameState&, const ResponseVal&, KeyContext&);

// `Routes` keeps pointers to these rows, so they have to live as long as the table. `kRows` has
// static storage and meets that.
struct Row {
  std::string_view key;
  Handler handler;  // null: the key is known to carry nothing of interest
};

Result<void> ok() {
  return {};
}

// The numbers of the list being read: each handler reads at most one list through KORVA_LIST and is done
// with it before the next key's handler runs.
std::vector<std::int64_t>& list_buffer() {
  // One buffer per thread, so states updated on different threads do not overwrite each other's
  // numbers. The next KORVA_LIST on the same thread replaces the contents, which is why a handler
  // that wants to keep numbers has to copy them.
  static thread_local std::vector<std::int64_t> buffer;
  return buffer;
}

// Reads the value as a number list under `name` into `n` (a view of list_buffer()), or returns the reader's
// error.
#define KORVA_LIST(n, name) KORVA_READ(n, misc::read_numbers(v, name, list_buffer()))

// ---- Top level -------------------------------------------------------------------------------------

Result<void> on_crypto_id_not_found(GameState&, const ResponseVal&, KeyContext&) {
  // The presence of the key is the message, so its value is not looked at. `update` collects this
  // error like the others and still applies the remaining keys.
  return fail(CoreError::connection_failed());
}

Result<void> on_webshop_id(GameState& s, const ResponseVal& v, KeyContext&) {
  // The id follows the marker "$r": a value ending in "$r 42" gives 42. Without the marker, or
  // with something unreadable after it, the earlier id stays and no error is raised.
  const auto pos = v.value.find("$r");
  if (pos == std::string_view::npos) return ok();
  if (auto id = misc::parse_int<std::uint64_t>(misc::trim_ws(v.value.substr(pos + 2)))) s.webshop_id = *id;
  return ok();
}

Result<void> on_trust_counter(GameState& s, const ResponseVal& v, KeyContext&) {
  // The parse result is stored as it comes, so a failed parse replaces the earlier counter, unlike
  // in `on_webshop_id`.
  s.trust_counter = misc::parse_int<std::int64_t>(v.value);
  return ok();
}

Result<void> on_item_level_shop(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(lvl, v.into_u32("shop lvl"));
  s.shop_item_lvl = *lvl;
  return ok();
}

Result<void> on_user_settings(GameState& s, const ResponseVal& v, KeyContext&) {
  // The settings are one text cut at slashes, with the language in field 0 and the quest
  // preference in field 4. The language is stored first, so a text with fewer than five fields
  // still sets it before the error returns.
  const auto texts = misc::split(v.value, '/');
  KORVA_READ(lang, misc::get_text_at(texts, 0, "client lang"));
  s.language = language_from_code(*lang);
  KORVA_READ(setting, misc::get_text_at(texts, 4, "questing setting"));
  if (*setting == "a") {
    s.tavern.questing_preference = ExpeditionSetting::PreferExpeditions;
  } else {
    // "0" and "b" are the known values for quests. Anything else besides "a" is logged and then
    // treated as a preference for quests, so an unknown setting does not fail the key.
    if (*setting != "0" && *setting != "b") kStateLog.error("Weird expedition settings: {}", *setting);
    s.tavern.questing_preference = ExpeditionSetting::PreferQuests;
  }
  return ok();
}

Result<void> on_event_status(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "event status");
  // The times stand at positions 2 to 4. A list without them is ignored and the earlier status
  // stays.
  if (n->size() < 5) return ok();
  auto time_at = [&](std::size_t i) -> std::optional<clock::LocalTime> {
    // Zero and negative stamps mean that the time is not set. They are caught before the
    // conversion, which would otherwise turn 0 into a real date.
    return (*n)[i] <= 0 ? std::nullopt : to_local_time(c.offset, (*n)[i], "event status");
  };
  EventStatus status;
  status.start = time_at(2);
  status.end = time_at(3);
  status.extra_end = time_at(4);
  // The level is checked first so that the three time texts are not built when nobody reads them.
  if (kStateLog.enabled(log::Level::Debug)) {
    auto show = [](const std::optional<clock::LocalTime>& t) {
      return t ? fmt::format("Some({})", t->time_since_epoch().count()) : std::string("None");
    };
    kStateLog.debug("Event status: type {}/{} running {} -> {} (extra {})", (*n)[0], (*n)[1],
                    show(status.start), show(status.end), show(status.extra_end));
  }
  // A status without any of its times is the server saying that no special event runs.
  if (!status.start && !status.end && !status.extra_end)
    s.event_status.reset();
  else
    s.event_status = status;
  return ok();
}

Result<void> on_oktoberfest(GameState&, const ResponseVal& v, KeyContext&) {
  if (!v.value.empty()) kStateLog.warn("oktoberfest response is not empty: {}", v.value);
  return ok();
}

// ---- Character -------------------------------------------------------------------------------------

Result<void> on_own_save(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "char save");
  // The save list also holds values that belong outside the character. The character's reader puts
  // them in `extras`, and this handler hands them to their sections.
  SaveExtras extras;
  // The result is kept and not returned at once, so the extras found before a failure are still
  // applied.
  auto r = s.character.update_from_save(*n, c.offset, extras);
  if (extras.payment_id) s.payment_id = *extras.payment_id;
  // The guild is created even when the character may have none, because the portal bonus needs a
  // place. `prune` removes it again if no guild name has been set by the end of the update.
  if (!s.guild) s.guild.emplace();
  if (extras.portal_dmg_bonus) s.guild->portal.damage_bonus = *extras.portal_dmg_bonus;
  if (extras.portal_hp_bonus) {
    // A portal created here lasts beyond the update just for a character of level 99 or more,
    // since `prune` resets it below that.
    if (!s.dungeons.portal) s.dungeons.portal.emplace();
    s.dungeons.portal->player_hp_bonus = *extras.portal_hp_bonus;
  }
  return r;
}

Result<void> on_own_equipment(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "player equipment");
  return read_equipment(*n, s.character.equipment);
}

Result<void> on_own_potions(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "potions");
  s.character.active_potions = Potion::active_from_list(*n, c.offset);
  return ok();
}

Result<void> on_backpack(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "backpack");
  return read_backpack(*n, s.character.inventory);
}

Result<void> on_mannequin(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "mannequin");
  std::optional<Equipment>& mannequin = s.character.mannequin;
  // Remembers whether a mannequin existed. After a failed read a newly created one is removed, so
  // a broken list does not make the character appear to own one, while an existing one stays as
  // the reader left it.
  const bool had = mannequin.has_value();
  if (!had) mannequin.emplace();
  auto r = read_equipment(*n, *mannequin);
  if (!r && !had) mannequin.reset();
  return r;
}

Result<void> on_own_name(GameState& s, const ResponseVal& v, KeyContext&) {
  s.character.name = std::string(v.value);
  return ok();
}

Result<void> on_own_description(GameState& s, const ResponseVal& v, KeyContext&) {
  // Descriptions arrive with escaped characters and are decoded here. The name above is stored
  // exactly as received.
  s.character.description = misc::unescape(v.value);
  return ok();
}

Result<void> on_resources(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "resources");
  return s.update_resources(*n);
}

Result<void> on_dragon_gold(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(gold, v.into_u64("dragon gold"));
  s.character.mount_dragon_refund = *gold;
  return ok();
}

// ---- Arena and fights ------------------------------------------------------------------------------

Result<void> on_arena(GameState& s, const ResponseVal& v, KeyContext& c) {
  // The fields are stored one after the other, as in many handlers below. A list of three numbers
  // updates the next fight time, the fight counter and the first enemy, and then fails on the
  // second enemy at position 3.
  KORVA_LIST(n, "arena");
  KORVA_READ(next, misc::get_time_at(*n, 0, "next battle time", c.offset));
  s.arena.next_free_fight = *next;
  KORVA_READ(xp_fights, misc::get_u8_at(*n, 1, "arena xp fights", 0));
  s.arena.fights_for_xp = *xp_fights;
  for (std::size_t i = 0; i < 3; ++i) {
    KORVA_READ(id, misc::get_u32_at(*n, 2 + i, "arena enemy id", 0));
    s.arena.enemy_ids[i] = *id;
  }
  return ok();
}

Result<void> on_fight_result(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "fight result");
  // `update` clears `last_fight` before the keys run, so this creates it for the current answer.
  // The groups handler does the same, since an answer may bring either key without the other.
  if (!s.last_fight) s.last_fight.emplace();
  return s.last_fight->update_result(*n);
}

Result<void> on_fight_groups(GameState& s, const ResponseVal& v, KeyContext&) {
  if (!s.last_fight) s.last_fight.emplace();
  s.last_fight->update_groups(v.value);
  return ok();
}

// Takes the number at the front of a longer text: "123abc" gives "123". A text starting with a
// sign, a blank or a letter gives an empty view, which points into the input and must not outlive
// it.
std::string_view leading_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  return text.substr(0, i);
}

Result<void> on_winner_id(GameState& s, std::string_view key, const ResponseVal& v) {
  const std::string_view digits = leading_digits(v.value);
  // A value that does not start with a digit names no winner and is passed over without an error.
  if (digits.empty()) return ok();
  auto id = misc::parse_int<std::uint32_t>(digits);
  // Digits that do not fit 32 bits, such as 4294967296, are logged and dropped. The fight is
  // looked up after this check, so a bad id does not create an empty fight entry.
  if (!id) {
    kStateLog.error("Invalid winner id: {}", digits);
    return ok();
  }
  LastFight::fight_for_key(s.last_fight, key).winner_id = *id;
  return ok();
}

Result<void> on_fight_header(GameState& s, std::string_view key, const ResponseVal& v) {
  LastFight::fight_for_key(s.last_fight, key).parse_header(v.value);
  return ok();
}

// The fight version: after "fightversion:" in the fight's winner value, else the answer's own key.
std::int64_t fight_version(std::string_view key, const Response& answer) {
  // Exchanges the five letters "fight" for "winnerid" and keeps the suffix, so "fight2" looks at
  // "winnerid2". `substr(5)` needs a key of at least five characters, which `is_fight_actions`
  // ensures. The value comes from the answer and not from the state because "fight" keys are
  // applied before "winnerid" keys.
  const std::string winner_key = "winnerid" + std::string(key.substr(5));
  if (const ResponseVal* winner = answer.find(winner_key)) {
    const auto pos = winner->value.find("fightversion:");
    if (pos != std::string_view::npos) {
      // 13 is the length of "fightversion:". If no readable number follows it, the search goes on
      // with the separate key below.
      if (auto n = misc::parse_int<std::int64_t>(leading_digits(winner->value.substr(pos + 13)))) return *n;
    }
  }
  if (const ResponseVal* fv = answer.find("fightversion"))
    return misc::parse_int<std::int64_t>(misc::trim_ws(fv->value)).value_or(0);
  // Without a version in either place the actions are parsed as version 0.
  return 0;
}

Result<void> on_fight_actions(GameState& s, std::string_view key, const ResponseVal& v, KeyContext& c) {
  // The version is settled before the actions are parsed, because the parser takes it as an
  // argument.
  const std::int64_t version = fight_version(key, c.answer);
  return LastFight::fight_for_key(s.last_fight, key).parse_actions(v.value, version);
}

// ---- Shops and blacksmith --------------------------------------------------------------------------

template <ShopType Typ>
Result<void> on_shop(GameState& s, const ResponseVal& v, KeyContext&) {
  // The shop type is a template argument, so that one body yields two functions that fit the plain
  // `Handler` pointer.
  KORVA_LIST(n, Typ == ShopType::Weapon ? "weapon store" : "magic store");
  // A new state holds both shops; a shop it lacks is added only once it has read.
  if (auto it = s.shops.find(Typ); it != s.shops.end()) return read_shop(*n, Typ, it->second);
  // A shop that fails to parse returns here, before the map is touched.
  KORVA_READ(shop, Shop::parse(*n, Typ));
  s.shops.emplace(Typ, std::move(*shop));
  return ok();
}

Result<void> on_smith(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "smith");
  // Created before the numbers are read, so the section exists even if the list turns out too
  // short. `update_resources` creates it in the same way, whichever comes first.
  if (!s.blacksmith) s.blacksmith.emplace();
  KORVA_READ(left, misc::get_u8_at(*n, 0, "dismantles left", 0));
  s.blacksmith->dismantle_left = *left;
  KORVA_READ(last, misc::get_time_at(*n, 1, "bs time", c.offset));
  s.blacksmith->last_dismantled = *last;
  return ok();
}

// ---- Tavern ----------------------------------------------------------------------------------------

Result<void> on_character_status(GameState& s, const ResponseVal& v, KeyContext& c) {
  // One list feeds the tavern, the calendar, the pets, the dungeons and the legendary dungeon.
  // Positions 0, 4 and 10 to 19 are not read here. A list that ends early keeps the fields stored
  // up to the missing position.
  KORVA_LIST(n, "char status");
  KORVA_READ(action_id, misc::get_at(*n, 1, "action id"));
  KORVA_READ(action_sec, misc::get_at(*n, 2, "action sec"));
  KORVA_READ(action_end, misc::get_time_at(*n, 3, "current action time", c.offset));
  // The action's id, its second value and its end are read before this assignment, so
  // `current_action` changes as a whole or not at all.
  s.tavern.current_action = CurrentAction::parse(*action_id, *action_sec, *action_end);
  KORVA_READ(beer_max, misc::get_u8_at(*n, 5, "beer total", 0));
  s.tavern.beer_max = *beer_max;
  KORVA_READ(thirst, misc::get_u32_at(*n, 6, "remaining ALU", 0));
  s.tavern.thirst_for_adventure_sec = *thirst;
  KORVA_READ(beer, misc::get_u8_at(*n, 7, "beer drunk count", 0));
  s.tavern.beer_drunk = *beer;
  KORVA_READ(collected, misc::get_u64_at(*n, 8, "calendar collected", 245));
  s.specials.calendar.collected = *collected;
  KORVA_READ(calendar_next, misc::get_time_at(*n, 9, "calendar next", c.offset));
  s.specials.calendar.next_possible = *calendar_next;
  KORVA_READ(pet_exp, misc::get_time_at(*n, 20, "pet next free exp", c.offset));
  // The exploration time needs a `Pets` section even if the character has no pets yet. `prune`
  // drops the section again while its rank is 0.
  if (!s.pets) s.pets.emplace();
  s.pets->next_free_exploration = *pet_exp;
  KORVA_READ(dungeon_timer, misc::get_time_at(*n, 21, "dungeon timer", c.offset));
  s.dungeons.next_free_fight = *dungeon_timer;
  KORVA_READ(healing, misc::get_time_at(*n, 22, "dungeon timer", c.offset));
  // A run is created just when a healing time is present. Creating it without this check would
  // make a legendary dungeon appear active after an ordinary status answer.
  if (*healing) {
    if (!s.legendary_dungeon.active) s.legendary_dungeon.active.emplace();
    s.legendary_dungeon.active->healing_start = *healing;
  }
  return ok();
}

Result<void> on_adventure(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "char save");
  return s.tavern.update_quests(*n);
}

Result<void> on_quest_items(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "quest items");
  // An item takes 19 numbers, and there are three quests. A list of 38 numbers fills the first two
  // and leaves the third quest's item as it was. Numbers after position 56 are not read.
  for (std::size_t q = 0; q < 3 && n->size() >= 19 * (q + 1); ++q) {
    KORVA_READ(item, Item::parse(misc::Numbers(*n).subspan(19 * q, 19)));
    s.tavern.quests[q].item = std::move(*item);
  }
  return ok();
}

Result<void> on_wages(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(wage, v.into_u64("tavern wage"));
  s.tavern.guard_wage = *wage;
  return ok();
}

Result<void> on_skip_allow(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(allow, v.into_i32("skip allow"));
  // The allowance is a number, and whatever is not zero counts as allowed.
  s.tavern.mushroom_skip_allowed = *allow != 0;
  return ok();
}

Result<void> on_expeditions(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "exp event");
  s.tavern.expeditions.available = AvailableExpedition::list_from_numbers(*n);
  return ok();
}

// Gives the running expedition and creates it at first use. In byte order the crossroad comes
// before the halftime, the monster and the state, so none of these handlers can rely on another
// having created it.
Expedition& running_expedition(GameState& s) {
  auto& active = s.tavern.expeditions.active;
  if (!active) active.emplace();
  return *active;
}

Result<void> on_expedition_state(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "exp state");
  return running_expedition(s).update_state(*n, c.offset);
}

Result<void> on_expedition_event(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "exp event");
  // Goes to the `expeditions` section itself and not to the running expedition, so this handler
  // does not create one.
  return s.tavern.expeditions.update_event(*n, c.offset);
}

Result<void> on_expedition_monster(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "expedition monster");
  return running_expedition(s).update_boss(*n);
}

Result<void> on_expedition_halftime(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "halftime exp");
  return running_expedition(s).update_halftime(*n);
}

Result<void> on_expedition_crossroad(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "cross");
  running_expedition(s).update_encounters(*n);
  return ok();
}

Result<void> on_dice(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "dice");
  KORVA_READ(next, misc::get_time_at(*n, 0, "dice next", c.offset));
  s.tavern.dice_game.next_free = *next;
  KORVA_READ(remaining, misc::get_u8_at(*n, 1, "rem dice games", 0));
  s.tavern.dice_game.remaining = *remaining;
  return ok();
}

Result<void> on_dice_status(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(n, v.into_list<std::uint8_t>("dice status"));
  // The dice are gathered in a local list and stored after the loop. One number that is no
  // `DiceType` empties the whole list, because dropping just that die would shift the places of
  // those after it.
  std::vector<DiceType> dice;
  for (std::uint8_t d : *n) {
    auto t = from_number<DiceType>(d);
    if (!t) {
      dice.clear();
      break;
    }
    dice.push_back(*t);
  }
  s.tavern.dice_game.current_dice = std::move(dice);
  return ok();
}

Result<void> on_dice_reward(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(n, v.into_list<std::uint32_t>("dice reward"));
  // Type and amount are both read before the reward is stored, so a failure in either keeps the
  // earlier reward.
  KORVA_READ(typ, DiceGame::reward_type_from_list(*n));
  KORVA_READ(amount, DiceGame::reward_amount_from_list(*n));
  s.tavern.dice_game.reward = DiceReward{*typ, *amount};
  return ok();
}

Result<void> on_toilet(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "toilet");
  KORVA_READ(level, misc::get_at(*n, 0, "toilet lvl"));
  // Level 0 means that the character has no toilet yet. Returning here keeps the section from
  // being created for such characters.
  if (*level <= 0) return ok();
  if (!s.tavern.toilet) s.tavern.toilet.emplace();
  return s.tavern.toilet->update(*n, c.offset);
}

Result<void> on_toilet_state(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "toilet state");
  // The sacrifices left stand at position 2. Shorter lists are accepted without a change, and the
  // check also guards the unchecked index below.
  if (n->size() < 3) return ok();
  if (!s.tavern.toilet) s.tavern.toilet.emplace();
  s.tavern.toilet->sacrifices_left = static_cast<std::uint32_t>((*n)[2]);
  return ok();
}

Result<void> on_gamble_gold(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(amount, v.into_i64("gold gamble"));
  // Silver and mushroom results share one field. If an answer carried both keys, this one would
  // stay, since "gamblecoinvalue" sorts before "gamblegoldvalue".
  s.tavern.gamble_result = GambleResult{GambleResult::Kind::SilverChange, *amount};
  return ok();
}

Result<void> on_gamble_coin(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(amount, v.into_i32("gold gamble"));
  s.tavern.gamble_result = GambleResult{GambleResult::Kind::MushroomChange, *amount};
  return ok();
}

// ---- Own guild -------------------------------------------------------------------------------------

Guild& own_guild(GameState& s) {
  // The guild's keys arrive separately and in byte order, so whichever runs first creates the
  // guild. `prune` removes it at the end if its name is still empty, and with it what the other
  // keys stored.
  if (!s.guild) s.guild.emplace();
  return *s.guild;
}

Result<void> on_guild_name(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).name = std::string(v.value);
  return ok();
}

Result<void> on_guild_rank(GameState& s, const ResponseVal& v, KeyContext&) {
  Guild& g = own_guild(s);
  // The guild has already been created above, so an unreadable rank leaves it in place with its
  // earlier rank.
  KORVA_READ(rank, v.into_u32("group rank"));
  g.rank = *rank;
  return ok();
}

Result<void> on_guild_save(GameState& s, const ResponseVal& v, KeyContext& c) {
  return own_guild(s).update_from_save(v.value, c.offset);
}

Result<void> on_guild_members(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).update_member_names(v.value);
  return ok();
}

Result<void> on_guild_potions(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).update_member_potions(v.value);
  return ok();
}

Result<void> on_guild_knights(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).update_member_knights(v.value);
  return ok();
}

Result<void> on_guild_description(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).update_description(v.value);
  return ok();
}

Result<void> on_guild_skill_prices(GameState& s, const ResponseVal& v, KeyContext&) {
  Guild& g = own_guild(s);
  KORVA_LIST(n, "guild skill prices");
  return g.update_skill_prices(*n);
}

Result<void> on_fightable_guilds(GameState& s, const ResponseVal& v, KeyContext&) {
  return own_guild(s).update_fightable_guilds(v.value);
}

Result<void> on_character_group(GameState& s, const ResponseVal& v, KeyContext& c) {
  Guild& g = own_guild(s);
  // Positions 0 to 5 mix the player's own skills, the hydra and the join date. They are stored in
  // list order, so a short list updates the leading part before the error returns.
  KORVA_LIST(n, "c group");
  KORVA_READ(treasure, misc::get_u16_at(*n, 0, "own treasure skill", 0));
  g.own_treasure_skill = *treasure;
  KORVA_READ(instructor, misc::get_u16_at(*n, 1, "own instruction skill", 0));
  g.own_instructor_skill = *instructor;
  KORVA_READ(battle, misc::get_time_at(*n, 2, "pet battle", c.offset));
  g.hydra.next_battle = *battle;
  KORVA_READ(remaining, misc::get_u16_at(*n, 3, "remaining pet battles", 0));
  g.hydra.remaining_fights = *remaining;
  KORVA_READ(pet_lvl, misc::get_u16_at(*n, 4, "own pet lvl", 0));
  g.own_pet_lvl = *pet_lvl;
  KORVA_READ(joined, misc::get_time_at(*n, 5, "guild joined", c.offset));
  g.joined = *joined;
  return ok();
}

Result<void> on_chat_history(GameState& s, const ResponseVal& v, KeyContext&) {
  // The history is replaced as a whole by the lines of this answer and not appended to.
  own_guild(s).chat = Guild::chat_lines(v.value);
  return ok();
}

Result<void> on_chat_whisper(GameState& s, const ResponseVal& v, KeyContext&) {
  own_guild(s).whispers = Guild::chat_lines(v.value);
  return ok();
}

// ---- Other guild under construction ----------------------------------------------------------------

OtherGuild& other_guild(KeyContext& c) {
  // Other guilds are assembled in the context because their name, the key under which `lookup`
  // stores them, arrives as a key of its own. `update` moves the result over after the last
  // handler, even if some of the guild's keys failed.
  if (!c.guild) c.guild.emplace();
  return *c.guild;
}

Result<void> on_other_guild(GameState&, const ResponseVal& v, KeyContext& c) {
  return other_guild(c).update_from_save(v.value, c.offset);
}

Result<void> on_other_guild_name(GameState&, const ResponseVal& v, KeyContext& c) {
  // This name becomes the entry's key in `lookup.guilds`, so a later answer with the same name
  // replaces the earlier entry.
  other_guild(c).name = std::string(v.value);
  return ok();
}

Result<void> on_other_guild_rank(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherGuild& g = other_guild(c);
  KORVA_READ(rank, v.into_u32("other group rank"));
  g.rank = *rank;
  return ok();
}

Result<void> on_other_guild_cost(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherGuild& g = other_guild(c);
  KORVA_READ(cost, v.into_u32("other group fighting cost"));
  g.attack_cost = *cost;
  return ok();
}

Result<void> on_other_guild_members(GameState&, const ResponseVal& v, KeyContext& c) {
  other_guild(c).update_member_names(v.value);
  return ok();
}

Result<void> on_other_guild_description(GameState&, const ResponseVal& v, KeyContext& c) {
  other_guild(c).update_description(v.value);
  return ok();
}

Result<void> on_other_guild_attack(GameState&, const ResponseVal& v, KeyContext& c) {
  other_guild(c).attacks = std::string(v.value);
  return ok();
}

Result<void> on_other_guild_defense(GameState&, const ResponseVal& v, KeyContext& c) {
  other_guild(c).defends_against = std::string(v.value);
  return ok();
}

// ---- Other player under construction ---------------------------------------------------------------

OtherPlayer& other_player(KeyContext& c) {
  // Works like `other_guild`: the player is created by the first key that mentions one and handed
  // to `lookup` at the end. A failing key does not discard what the others found.
  if (!c.player) c.player.emplace();
  return *c.player;
}

Result<void> on_other_player(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other player");
  // Just position 166, the join date of the player's guild, is used from this list. The main data
  // comes from "otherplayersavecharacter".
  KORVA_READ(joined, misc::get_time_at(*n, 166, "other joined guild", c.offset));
  p.guild_joined = *joined;
  return ok();
}

Result<void> on_other_save(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other player");
  return update_other_player_from_save(p, *n, c.offset);
}

Result<void> on_other_equipment(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other player equipment");
  // `KORVA_READ` is used for its early return on an error. The value itself is not needed, since
  // the equipment is written through the reference.
  KORVA_READ(done, read_equipment(*n, p.equipment));
  return ok();
}

Result<void> on_other_potions(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other potions");
  p.active_potions = Potion::active_from_list(*n, c.offset);
  return ok();
}

Result<void> on_other_name(GameState&, const ResponseVal& v, KeyContext& c) {
  other_player(c).name = std::string(v.value);
  return ok();
}

Result<void> on_other_description(GameState&, const ResponseVal& v, KeyContext& c) {
  other_player(c).description = misc::unescape(v.value);
  return ok();
}

Result<void> on_other_guild_name_of_player(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  // An empty text says that the player is in no guild, so the field is emptied instead of holding
  // an empty name.
  if (v.value.empty()) {
    p.guild.reset();
  } else {
    p.guild = std::string(v.value);
  }
  return ok();
}

Result<void> on_other_fortress(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other ft");
  return p.update_fortress(*n);
}

Result<void> on_other_fortress_rank(GameState&, const ResponseVal& v, KeyContext& c) {
  KORVA_READ(rank, v.into_i64("other player fortress rank"));
  // A negative rank means no rank. The return comes before the player and the fortress are
  // created, so the key leaves no empty entries behind.
  if (*rank < 0) return ok();
  OtherPlayer& p = other_player(c);
  if (!p.fortress) p.fortress.emplace();
  // A rank too large for 32 bits becomes 1 instead of being cut off: 4294967296 is stored as 1,
  // where the plain cast would give 0.
  p.fortress->rank = *rank > 0xFFFFFFFFll ? 1 : static_cast<std::uint32_t>(*rank);
  return ok();
}

Result<void> on_other_friend_status(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_READ(status, v.into_i32("other friend"));
  p.relationship = relationship_from_friend_status(*status);
  return ok();
}

Result<void> on_other_pet_bonus(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_READ(n, v.into_list<std::uint32_t>("o pet bonus"));
  return p.update_pet_bonus(*n);
}

Result<void> on_other_unit_level(GameState&, const ResponseVal& v, KeyContext& c) {
  OtherPlayer& p = other_player(c);
  KORVA_LIST(n, "other player unit level");
  // Just the first number is used, as the wall's level.
  KORVA_READ(wall, misc::get_u16_at(*n, 0, "wall_lvl", 0));
  p.wall_combat_lvl = *wall;
  return ok();
}

Result<void> on_vip_status(GameState&, const ResponseVal& v, KeyContext& c) {
  // The text "0" alone means no VIP. Other texts count as VIP.
  other_player(c).is_vip = v.value != "0";
  return ok();
}

Result<void> on_soldier_advice(GameState&, const ResponseVal& v, KeyContext& c) {
  KORVA_READ(advice, v.into_u16("soldier advice"));
  // Zero means that there is no advice. Returning early avoids creating a player or a fortress for
  // it.
  if (*advice == 0) return ok();
  OtherPlayer& p = other_player(c);
  if (!p.fortress) p.fortress.emplace();
  p.fortress->soldier_advice = *advice;
  return ok();
}

// ---- Specials --------------------------------------------------------------------------------------

Result<void> on_daily_tasks(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "daily tasks list");
  return s.specials.update_daily_tasks(*n);
}

Result<void> on_event_tasks(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "etl");
  return s.specials.update_event_tasks(*n);
}

Result<void> on_event_task_info(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "eti");
  return s.specials.update_event_task_info(*n, c.offset);
}

Result<void> on_daily_reward_preview(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "event task reward preview");
  // The daily and the event previews have the same layout and go through the same parser. Just the
  // task group that receives the three chests differs.
  s.specials.tasks.daily.rewards = RewardChest::parse_three(*n);
  return ok();
}

Result<void> on_event_reward_preview(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "event task reward preview");
  s.specials.tasks.event.rewards = RewardChest::parse_three(*n);
  return ok();
}

Result<void> on_calendar(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "calendar");
  s.specials.update_calendar(*n);
  return ok();
}

Result<void> on_wheel(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "wheel");
  // Position 0 is not used. The spins stand at position 1 and the next free spin at position 2.
  KORVA_READ(spins, misc::get_u8_at(*n, 1, "lucky turns", 0));
  s.specials.wheel.spins_today = *spins;
  KORVA_READ(next, misc::get_time_at(*n, 2, "next lucky turn", c.offset));
  s.specials.wheel.next_free_spin = *next;
  return ok();
}

Result<void> on_wheel_result(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "wheel result");
  // What a wheel field means depends on the level, the pets and the underworld, and other keys of
  // the same answer may write these. "wheelresult" is therefore listed in `reads_other_keys` and
  // runs after them.
  const bool late_game = s.character.level >= 95 && s.pets && s.underworld;
  KORVA_READ(result, WheelReward::parse(*n, late_game));
  s.specials.wheel.result = *result;
  return ok();
}

Result<void> on_events(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "events");
  // Lists of seven numbers or fewer are ignored before the clearing below, so they do not wipe the
  // known events.
  if (n->size() <= 7) return ok();
  s.specials.events.clear();
  KORVA_READ(mask, misc::get_at(*n, 1, "events"));
  // The mask holds one bit per event: 5 is binary 101 and sets bits 0 and 2. Bits without a
  // matching `Event` are passed over, and an event with number 20 or higher would need a larger
  // bound here.
  for (int bit = 0; bit < 20; ++bit) {
    if ((*mask >> bit) & 1) {
      if (auto e = from_number<Event>(bit)) s.specials.events.insert(*e);
    }
  }
  KORVA_READ(end, misc::get_time_at(*n, 4, "event end", c.offset));
  s.specials.events_end = *end;
  return ok();
}

Result<void> on_advent_calendar(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "advent door");
  s.specials.update_advent_calendar(*n);
  return ok();
}

Result<void> on_achievements(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "achievements");
  update_achievements(s.achievements, *n);
  return ok();
}

// ---- Dungeons and underworld -----------------------------------------------------------------------

Result<void> on_progress_light(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "dungeon progress light");
  s.dungeons.update_progress(*n, DungeonWorld::Light);
  return ok();
}

Result<void> on_progress_shadow(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "dungeon progress shadow");
  s.dungeons.update_progress(*n, DungeonWorld::Shadow);
  return ok();
}

ClassDungeons& class_dungeons(GameState& s) {
  // Class dungeon progress and class portal progress come as separate keys and share this section,
  // so either of them may create it.
  if (!s.dungeons.class_dungeons) s.dungeons.class_dungeons.emplace();
  return *s.dungeons.class_dungeons;
}

Result<void> on_progress_class(GameState& s, const ResponseVal& v, KeyContext&) {
  ClassDungeons& d = class_dungeons(s);
  KORVA_LIST(n, "class dungeon progress");
  d.progress = DungeonProgress::list_from_numbers(*n);
  return ok();
}

Result<void> on_class_portal(GameState& s, const ResponseVal& v, KeyContext&) {
  ClassDungeons& d = class_dungeons(s);
  KORVA_LIST(n, "class portal progress");
  // Copies the numbers out of the shared list buffer. Keeping the view instead would leave it
  // pointing at whatever list is read next.
  d.portal_progress.assign(n->begin(), n->end());
  return ok();
}

Portal& portal(GameState& s) {
  // Creating the portal is harmless for low levels because `prune` resets it below level 99.
  if (!s.dungeons.portal) s.dungeons.portal.emplace();
  return *s.dungeons.portal;
}

Result<void> on_portal_progress(GameState& s, const ResponseVal& v, KeyContext& c) {
  Portal& p = portal(s);
  KORVA_LIST(n, "portal progress");
  return p.update(*n, c.offset);
}

Result<void> on_portal_enemy_level(GameState& s, const ResponseVal& v, KeyContext&) {
  // An unreadable level becomes the largest 32-bit value and raises no error.
  portal(s).enemy_level = v.into_u32("portal lvl").value_or(0xFFFFFFFFu);
  return ok();
}

Underworld& underworld(GameState& s) {
  // Created by whichever underworld key comes first. `prune` drops it again while the
  // HeartOfDarkness has level 0.
  if (!s.underworld) s.underworld.emplace();
  return *s.underworld;
}

Result<void> on_own_tower(GameState& s, const ResponseVal& v, KeyContext& c) {
  // This one list holds the companions first and the underworld after them. If a companion's
  // values are missing, the handler returns before the underworld is touched.
  KORVA_LIST(n, "tower");
  auto& companions = s.dungeons.companions_or_create();
  constexpr std::pair<CompanionClass, std::size_t> kPlaces[] = {
      {CompanionClass::Warrior, 3}, {CompanionClass::Mage, 151}, {CompanionClass::Scout, 299}};
  // The companions' blocks lie 148 numbers apart. A level stands at the block's first position and
  // the attributes begin four later: for the Mage the level is at 151 and the attributes start at
  // 155.
  for (auto [cls, at] : kPlaces) {
    KORVA_READ(level, misc::get_at(*n, at, "comp level"));
    companions[cls].level = *level;
    KORVA_READ(attrs, misc::rest_from(*n, at + 4, "comp attrs"));
    companions[cls].attributes.update_from_list(*attrs);
  }
  return underworld(s).update(*n, c.offset);
}

Result<void> on_companion_equipment(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "quest items");
  // An empty list returns before `companions_or_create`, so it neither fails nor creates
  // companions.
  if (n->empty()) return ok();
  auto& companions = s.dungeons.companions_or_create();
  constexpr std::pair<CompanionClass, std::size_t> kPlaces[] = {
      {CompanionClass::Warrior, 0}, {CompanionClass::Mage, 190}, {CompanionClass::Scout, 380}};
  // The starts are 190 numbers apart, which is ten items of 19 numbers. The companions are
  // replaced one by one, so a list that breaks off at the Mage still updates the Warrior.
  for (auto [cls, at] : kPlaces) {
    KORVA_READ(rest, misc::rest_from(*n, at, "companion item"));
    KORVA_READ(e, Equipment::parse(*rest));
    companions[cls].equipment = std::move(*e);
  }
  return ok();
}

Result<void> on_underworld_price(GameState& s, const ResponseVal& v, KeyContext&) {
  Underworld& u = underworld(s);
  KORVA_LIST(n, "ub prices");
  return u.update_building_prices(*n);
}

Result<void> on_underworld_upgrade_price(GameState& s, const ResponseVal& v, KeyContext&) {
  Underworld& u = underworld(s);
  KORVA_LIST(n, "underworld upgrade prices");
  return u.update_unit_prices(*n);
}

Result<void> on_arena_rank(GameState& s, const ResponseVal& v, KeyContext&) {
  // The rank is stored just when an underworld exists, and this handler does not create one.
  // Capital letters sort before small ones, so "Arenarank" would run before "owntower" creates the
  // underworld. `reads_other_keys` therefore puts it among the late keys.
  if (s.underworld) s.underworld->rank = misc::parse_int<std::uint32_t>(v.value);
  return ok();
}

// ---- Fortress --------------------------------------------------------------------------------------

Fortress& fortress(GameState& s) {
  // Created for whichever fortress key comes first, and also by `update_resources`. `prune` drops
  // it below level 25.
  if (!s.fortress) s.fortress.emplace();
  return *s.fortress;
}

template <Result<void> (Fortress::*Read)(std::span<const std::int64_t>, std::int64_t)>
Result<void> fortress_timed(GameState& s, const ResponseVal& v, KeyContext& c, std::string_view name) {
  // The member function to call is a template argument, so the small handlers below supply just
  // the reader and the name for errors. The fortress is created before the list is read, so a bad
  // list still leaves a fortress section behind.
  Fortress& f = fortress(s);
  KORVA_READ(n, v.into_list<std::int64_t>(name));
  return (f.*Read)(*n, c.offset);
}

template <Result<void> (Fortress::*Read)(std::span<const std::int64_t>)>
Result<void> fortress_prices(GameState& s, const ResponseVal& v, std::string_view name) {
  // The counterpart of `fortress_timed` for readers without an offset parameter. The two cannot be
  // merged as they stand, because the member pointers have different types.
  Fortress& f = fortress(s);
  KORVA_READ(n, v.into_list<std::int64_t>(name));
  return (f.*Read)(*n);
}

Result<void> on_fortress(GameState& s, const ResponseVal& v, KeyContext& c) {
  return fortress_timed<&Fortress::update>(s, v, c, "fortress");
}
Result<void> on_fortress_units(GameState& s, const ResponseVal& v, KeyContext& c) {
  return fortress_timed<&Fortress::update_units>(s, v, c, "ft units");
}
Result<void> on_fortress_storage(GameState& s, const ResponseVal& v, KeyContext& c) {
  return fortress_timed<&Fortress::update_resources>(s, v, c, "ft resources");
}
Result<void> on_unit_price(GameState& s, const ResponseVal& v, KeyContext&) {
  return fortress_prices<&Fortress::update_unit_prices>(s, v, "fortress units");
}
Result<void> on_unit_level(GameState& s, const ResponseVal& v, KeyContext&) {
  return fortress_prices<&Fortress::update_unit_levels>(s, v, "fortress unit levels");
}
Result<void> on_upgrade_price(GameState& s, const ResponseVal& v, KeyContext&) {
  return fortress_prices<&Fortress::update_unit_upgrade_prices>(s, v, "fortress unit upgrade prices");
}
Result<void> on_fortress_price(GameState& s, const ResponseVal& v, KeyContext&) {
  return fortress_prices<&Fortress::update_upgrade_prices>(s, v, "fortress upgrade prices");
}

Result<void> on_hall_of_knights_price(GameState& s, const ResponseVal& v, KeyContext&) {
  Fortress& f = fortress(s);
  KORVA_LIST(n, "hall of knights prices");
  // The cost is parsed completely before it is stored, so a short list keeps the earlier price.
  KORVA_READ(cost, FortressCost::parse(*n));
  f.hall_of_knights_upgrade_price = *cost;
  return ok();
}

Result<void> on_fortress_wall(GameState& s, const ResponseVal& v, KeyContext&) {
  Fortress& f = fortress(s);
  KORVA_READ(lvl, v.into_u16("fortress wall lvl"));
  f.wall_combat_lvl = *lvl;
  return ok();
}

Result<void> on_fortress_reroll(GameState& s, const ResponseVal& v, KeyContext&) {
  Fortress& f = fortress(s);
  KORVA_READ(price, v.into_u64("fortress reroll"));
  f.opponent_reroll_price = *price;
  return ok();
}

Result<void> on_max_upgrade_level(GameState& s, const ResponseVal& v, KeyContext&) {
  Fortress& f = fortress(s);
  KORVA_READ(lvl, v.into_u8("max upgrade lvl"));
  f.building_max_lvl = *lvl;
  return ok();
}

template <FortressResourceType Res>
Result<void> on_next_level_production(GameState& s, const ResponseVal& v, KeyContext&) {
  // The resource is fixed at compile time, which selects both the error's name and the entry to
  // write. Just the production forecast changes, not the current production.
  Fortress& f = fortress(s);
  KORVA_READ(amount, v.into_u64(Res == FortressResourceType::Wood ? "wood next lvl" : "stone next lvl"));
  f.resources[Res].production.per_hour_next_lvl = *amount;
  return ok();
}

// ---- Pets ------------------------------------------------------------------------------------------

Pets& pets(GameState& s) {
  // The rank arrives under its own key, "petsrank". A section whose rank is still 0 after the
  // answer is dropped by `prune`, whatever the other pet keys stored.
  if (!s.pets) s.pets.emplace();
  return *s.pets;
}

Result<void> on_own_pets(GameState& s, const ResponseVal& v, KeyContext& c) {
  Pets& p = pets(s);
  KORVA_LIST(n, "own pets");
  return p.update(*n, c.offset);
}

Result<void> on_pet_stats(GameState& s, const ResponseVal& v, KeyContext&) {
  Pets& p = pets(s);
  KORVA_LIST(n, "pet stats");
  p.update_pet_stats(*n);
  return ok();
}

Result<void> on_pets_rank(GameState& s, const ResponseVal& v, KeyContext&) {
  Pets& p = pets(s);
  KORVA_READ(rank, v.into_u32("pet rank"));
  p.rank = *rank;
  return ok();
}

Result<void> on_max_pet_level(GameState& s, const ResponseVal& v, KeyContext&) {
  Pets& p = pets(s);
  KORVA_READ(lvl, v.into_u16("max pet lvl"));
  p.max_pet_level = *lvl;
  return ok();
}

Result<void> on_pets_defense(GameState& s, const ResponseVal& v, KeyContext&) {
  Pets& p = pets(s);
  KORVA_READ(typ, v.into_i64("pet def typ"));
  // The server counts habitats from 1 and the enum from 0, so 3 becomes the enum value 2. The
  // range is checked first because the cast below would accept numbers that name no habitat.
  if (*typ < 1 || *typ > 5) return fail(CoreError::parse_failed("pet def typ", std::to_string(*typ)));
  p.opponent.habitat = static_cast<HabitatType>(*typ - 1);
  return ok();
}

// ---- Hellevator ------------------------------------------------------------------------------------

// A list whose reading error is dropped: an unreadable value counts as empty.
std::vector<std::int64_t> list_or_empty(const ResponseVal& v, std::string_view name) {
  // Used where a missing or broken list should look like no data. The reading error is lost here,
  // so the parser that receives the empty list decides what happens.
  auto n = v.into_list<std::int64_t>(name);
  return n ? std::move(*n) : std::vector<std::int64_t>{};
}

Result<void> on_gt_time(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "gttime");
  return s.hellevator.read_times(*n, c.offset);
}

Result<void> on_gt_save(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "gtsave");
  return s.hellevator.read_save(*n, c.offset);
}

Result<void> on_gt_rank(GameState& s, const ResponseVal& v, KeyContext&) {
  // Several event keys call `active_or_create`, since one of them may come without the others.
  s.hellevator.active_or_create().read_rank(v.value);
  return ok();
}

Result<void> on_gt_bonus(GameState& s, const ResponseVal& v, KeyContext&) {
  HellevatorActive& h = s.hellevator.active_or_create();
  // Emptied first, so both an unreadable list and a failed parse leave no bonus instead of an
  // outdated one. Neither is reported as an error.
  h.daily_treat_bonus.reset();
  if (auto n = v.into_list<std::int64_t>("gt bonus")) {
    if (auto bonus = HellevatorTreatBonus::parse(*n)) h.daily_treat_bonus = *bonus;
  }
  return ok();
}

Result<void> on_gt_monster(GameState& s, const ResponseVal& v, KeyContext&) {
  HellevatorActive& h = s.hellevator.active_or_create();
  // A list that cannot be read becomes empty and goes through the same parser. If no monster comes
  // out, the current one is removed and the key still succeeds.
  auto monster = HellevatorMonster::parse(list_or_empty(v, "h monster"));
  h.current_monster = monster ? std::optional<HellevatorMonster>(*monster) : std::nullopt;
  return ok();
}

Result<void> on_gt_monster_reward(GameState& s, const ResponseVal& v, KeyContext&) {
  return s.hellevator.active_or_create().read_monster_rewards(list_or_empty(v, "gt m reward"));
}

Result<void> on_gt_raid_fights(GameState& s, const ResponseVal& v, KeyContext& c) {
  return s.hellevator.active_or_create().read_raid_fights(list_or_empty(v, "gt raids"), c.offset);
}

Result<void> on_gt_participants(GameState& s, const ResponseVal& v, KeyContext&) {
  // The flag tells whether the names belong to yesterday's raid. The two participant handlers
  // differ in nothing else.
  s.hellevator.active_or_create().read_raid_participants(v.value, false);
  return ok();
}

Result<void> on_gt_participants_yesterday(GameState& s, const ResponseVal& v, KeyContext&) {
  s.hellevator.active_or_create().read_raid_participants(v.value, true);
  return ok();
}

Result<void> on_gt_daily_points(GameState& s, const ResponseVal& v, KeyContext&) {
  // An unreadable value counts as 0 points and also replaces the earlier number.
  s.hellevator.active_or_create().guild_points_today = v.into_u32("gtdaily").value_or(0);
  return ok();
}

Result<void> on_gt_brackets(GameState& s, const ResponseVal& v, KeyContext&) {
  auto n = v.into_list<std::uint32_t>("gtbracketlist");
  s.hellevator.active_or_create().brackets = n ? std::move(*n) : std::vector<std::uint32_t>{};
  return ok();
}

template <std::optional<HellevatorDailyReward> HellevatorActive::*Field>
Result<void> on_gt_daily_reward(GameState& s, const ResponseVal& v, std::string_view name) {
  // The member pointer selects one of the three reward fields, for yesterday, today or next. The
  // parse result is stored directly, so an unreadable list overwrites the earlier reward as well.
  s.hellevator.active_or_create().*Field = HellevatorDailyReward::parse(list_or_empty(v, name));
  return ok();
}
Result<void> on_gt_reward_yesterday(GameState& s, const ResponseVal& v, KeyContext&) {
  return on_gt_daily_reward<&HellevatorActive::rewards_yesterday>(s, v, "hdryd");
}
Result<void> on_gt_reward_today(GameState& s, const ResponseVal& v, KeyContext&) {
  return on_gt_daily_reward<&HellevatorActive::rewards_today>(s, v, "hdrtd");
}
Result<void> on_gt_reward_next(GameState& s, const ResponseVal& v, KeyContext&) {
  return on_gt_daily_reward<&HellevatorActive::rewards_next>(s, v, "hdrnd");
}

Result<void> on_gt_reward_claimed(GameState& s, const ResponseVal&, KeyContext& c) {
  // Removes yesterday's reward unless the answer also carries "gtdailyreward". In plain byte order
  // this key would run before "gtdailyrewardyesterday", which could then put the reward back, so
  // it is one of the late keys. It does not create an active event.
  if (s.hellevator.active && c.answer.find("gtdailyreward") == nullptr)
    s.hellevator.active->rewards_yesterday.reset();
  return ok();
}

// ---- Legendary dungeon -----------------------------------------------------------------------------

LegendaryDungeon& legendary_run(GameState& s) {
  // Gives the current run and creates it at first use. `on_character_status` can create the same
  // run when it finds a healing time.
  auto& active = s.legendary_dungeon.active;
  if (!active) active.emplace();
  return *active;
}

Result<void> on_ia_dungeon(GameState& s, const ResponseVal& v, KeyContext& c) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iadungeon");
  // The result is held back so that the pending items are dealt with even if the list fails.
  auto r = run.update_from_list(*n);
  // Without "iapendingitems" in the same answer nothing is pending, and the old items are removed.
  // If the key is present its own handler runs later, because "iadungeon" sorts before it, and
  // reads the items.
  if (c.answer.find("iapendingitems") == nullptr) run.pending_items.clear();
  return r;
}

Result<void> on_ia_dungeon_time(GameState& s, const ResponseVal& v, KeyContext& c) {
  KORVA_LIST(n, "iadungeontime");
  return s.legendary_dungeon.read_times(*n, c.offset);
}

Result<void> on_ia_stats(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iadungeonstats");
  auto stats = Stats::parse(*n);
  // Unreadable stats are replaced by default ones without an error. The totals below behave
  // differently: a failure is returned and the earlier totals stay.
  run.stats = stats ? *stats : Stats{};
  return ok();
}

Result<void> on_ia_stats_total(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iadungeonstatstotal");
  KORVA_READ(total, TotalStats::parse(*n));
  run.total_stats = *total;
  return ok();
}

Result<void> on_ia_pending(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iapendingitems");
  return run.read_pending_items(*n);
}

Result<void> on_ia_merchant(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iamerchant");
  run.read_merchant_offers(*n);
  return ok();
}

Result<void> on_ia_soulstones(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_LIST(n, "iamerchant");
  run.read_gems_of_fate(*n);
  return ok();
}

Result<void> on_ia_heal_cost(GameState& s, const ResponseVal& v, KeyContext&) {
  LegendaryDungeon& run = legendary_run(s);
  KORVA_READ(cost, v.into_u32("iadungeon20cost"));
  run.heal_quarter_cost = *cost;
  return ok();
}

// ---- Witch, idle game, hall of fame ----------------------------------------------------------------

Result<void> on_witch_shop(GameState& s, const ResponseVal& v, KeyContext&) {
  // The shop is created before its list is read. `prune` removes it for characters below level 66.
  if (!s.witch) s.witch.emplace();
  KORVA_LIST(n, "witch");
  return s.witch->update(*n);
}

Result<void> on_idle(GameState& s, const ResponseVal& v, KeyContext& c) {
  // The values are read as GMP integers of arbitrary size, because idle game amounts can exceed 64
  // bits.
  KORVA_READ(n, v.into_list<mpz_class>("idle game"));
  s.idle_game = IdleGame::parse(*n, c.offset);
  return ok();
}

template <std::uint32_t HallOfFames::*Field>
Result<void> hall_total(GameState& s, const ResponseVal& v, std::string_view name) {
  // `hall_total` and `hall_total_opt` have the same body. Two templates are needed because a
  // member pointer to a plain number and one to an optional are different types.
  KORVA_READ(n, v.into_u32(name));
  s.hall_of_fames.*Field = *n;
  return ok();
}
template <std::optional<std::uint32_t> HallOfFames::*Field>
Result<void> hall_total_opt(GameState& s, const ResponseVal& v, std::string_view name) {
  KORVA_READ(n, v.into_u32(name));
  s.hall_of_fames.*Field = *n;
  return ok();
}
Result<void> on_max_rank(GameState& s, const ResponseVal& v, KeyContext&) {
  return hall_total<&HallOfFames::players_total>(s, v, "player count");
}
Result<void> on_max_rank_guild(GameState& s, const ResponseVal& v, KeyContext&) {
  return hall_total_opt<&HallOfFames::guilds_total>(s, v, "guild max");
}
Result<void> on_max_rank_fortress(GameState& s, const ResponseVal& v, KeyContext&) {
  return hall_total_opt<&HallOfFames::fortresses_total>(s, v, "fortress max");
}
Result<void> on_max_rank_pets(GameState& s, const ResponseVal& v, KeyContext&) {
  return hall_total_opt<&HallOfFames::pets_total>(s, v, "pet rank max");
}
Result<void> on_max_rank_underworld(GameState& s, const ResponseVal& v, KeyContext&) {
  return hall_total_opt<&HallOfFames::underworlds_total>(s, v, "mrank under");
}
Result<void> on_gt_ranking_max(GameState& s, const ResponseVal& v, KeyContext&) {
  auto n = v.into_u32("gt rank max");
  // An unreadable total empties the field and is not an error, in contrast to the other totals
  // above.
  s.hall_of_fames.hellevator_total = n ? std::optional<std::uint32_t>(*n) : std::nullopt;
  return ok();
}

template <void (HallOfFames::*Read)(std::string_view)>
Result<void> on_hall_page(GameState& s, const ResponseVal& v, KeyContext&) {
  (s.hall_of_fames.*Read)(v.value);
  // The page readers return nothing, so a bad entry in a page cannot fail the key. The template
  // merely adapts such a reader to the `Handler` signature.
  return ok();
}

// ---- Mail ------------------------------------------------------------------------------------------

Result<void> on_message_list(GameState& s, const ResponseVal& v, KeyContext& c) {
  s.mail.read_inbox(v.value, c.offset);
  return ok();
}

Result<void> on_message_text(GameState& s, const ResponseVal& v, KeyContext&) {
  s.mail.open_msg = misc::unescape(v.value);
  return ok();
}

Result<void> on_combat_log(GameState& s, const ResponseVal& v, KeyContext& c) {
  // The log is replaced by the rows of this answer. Rows are separated by semicolons and their
  // fields by commas.
  s.mail.combat_log.clear();
  misc::Pieces rows(v.value, ';');
  while (auto row = rows.next()) {
    const auto parts = misc::split(*row, ',');
    // Skips rows without content, such as the empty piece after a closing semicolon or a row like
    // ",,,". They would otherwise produce a debug line apiece.
    if (std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) continue;
    auto entry = CombatLogEntry::parse(parts, c.offset);
    // A row that cannot be parsed costs just that row. It is written to the debug log and the
    // remaining rows are still read.
    if (entry) {
      s.mail.combat_log.push_back(std::move(*entry));
    } else {
      kStateLog.debug("Unable to parse combat log entry: {} - {}", misc::texts_text(parts), entry.error());
    }
  }
  return ok();
}

Result<void> on_news_list(GameState& s, const ResponseVal& v, KeyContext& c) {
  s.mail.read_news(v.value, c.offset);
  return ok();
}

Result<void> on_inbox_capacity(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_READ(cap, v.into_u16("inbox cap"));
  s.mail.inbox_capacity = *cap;
  return ok();
}

Result<void> on_pending_rewards(GameState& s, const ResponseVal& v, KeyContext& c) {
  s.mail.read_claimables(v.value, c.offset);
  return ok();
}

OpenClaimable& open_claimable(GameState& s) {
  // `update` clears the open claimable before the keys run, so the items and the resources
  // gathered here belong to the same answer.
  if (!s.mail.open_claimable) s.mail.open_claimable.emplace();
  return *s.mail.open_claimable;
}

Result<void> on_pending_reward(GameState& s, const ResponseVal& v, KeyContext&) {
  OpenClaimable& open = open_claimable(s);
  KORVA_LIST(n, "pending item");
  std::vector<Item> items;
  // Takes whole groups of 19 numbers: 40 numbers give two groups, and the last two numbers are
  // left over without an error.
  for (std::size_t at = 0; at + 19 <= n->size(); at += 19) {
    KORVA_READ(item, Item::parse(misc::Numbers(*n).subspan(at, 19)));
    // A group can parse well and still describe no item. Such empty places are left out, so the
    // index in `items` is not the place in the server's list.
    if (*item) items.push_back(std::move(**item));
  }
  // Stored after the loop, so an item that fails to parse leaves the earlier items unchanged.
  open.items = std::move(items);
  return ok();
}

Result<void> on_pending_reward_resources(GameState& s, const ResponseVal& v, KeyContext&) {
  OpenClaimable& open = open_claimable(s);
  KORVA_LIST(n, "pendingrewardressources");
  open.resources = rewards::rewards_from_pairs(*n);
  return ok();
}

// ---- World boss ------------------------------------------------------------------------------------

WorldBoss& world_boss(GameState& s) {
  // Like the other section helpers it creates the section at first use, so the order of the world
  // boss keys does not matter for its existence.
  if (!s.world_boss) s.world_boss.emplace();
  return *s.world_boss;
}

Result<void> on_wb_character(GameState& s, const ResponseVal& v, KeyContext& c) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb character");
  return w.read_character(*n, c.offset);
}
Result<void> on_wb_ammo(GameState& s, const ResponseVal& v, KeyContext&) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb ammo");
  return w.read_ammo(*n);
}
Result<void> on_wb_ammo_store(GameState& s, const ResponseVal& v, KeyContext&) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb ammo store");
  w.read_ammo_store(*n);
  return ok();
}
Result<void> on_wb_battle(GameState& s, const ResponseVal& v, KeyContext&) {
  world_boss(s).read_battle(v.value);
  return ok();
}
Result<void> on_wb_upgrade(GameState& s, const ResponseVal& v, KeyContext& c) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb catapult");
  return w.read_catapult(*n, c.offset);
}
Result<void> on_wb_upgrade_store(GameState& s, const ResponseVal& v, KeyContext&) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb upgrade store");
  w.read_upgrade_store(*n);
  return ok();
}
Result<void> on_wb_daily_chests(GameState& s, const ResponseVal& v, KeyContext&) {
  WorldBoss& w = world_boss(s);
  KORVA_LIST(n, "wb daily chests");
  return w.read_daily_chests(*n);
}
template <std::optional<std::uint32_t> WorldBoss::*Field>
Result<void> wb_rank_max(GameState& s, const ResponseVal& v, std::string_view name) {
  WorldBoss& w = world_boss(s);
  // Read as a signed 64-bit number, so negative values reach `rank_max`, which decides what is
  // stored in the optional field.
  KORVA_READ(n, v.into_i64(name));
  w.*Field = WorldBoss::rank_max(*n);
  return ok();
}
Result<void> on_wb_world_max(GameState& s, const ResponseVal& v, KeyContext&) {
  return wb_rank_max<&WorldBoss::max_world_ranks>(s, v, "wb world rank max");
}
Result<void> on_wb_fighter_max(GameState& s, const ResponseVal& v, KeyContext&) {
  return wb_rank_max<&WorldBoss::max_fighter_ranks>(s, v, "wb fighter rank max");
}
Result<void> on_wb_international_max(GameState& s, const ResponseVal& v, KeyContext&) {
  return wb_rank_max<&WorldBoss::max_international_ranks>(s, v, "wb international rank max");
}

// ---- Character extras ------------------------------------------------------------------------------

Result<void> on_scrapbook(GameState& s, const ResponseVal& v, KeyContext&) {
  s.character.scrapbook = ScrapBook::decode(v.value);
  // A scrapbook that cannot be decoded leaves the field empty and is reported as a warning. The
  // answer is still applied without an error for this key.
  if (!s.character.scrapbook) warn_unreadable_scrapbook(v.value);
  return ok();
}

Result<void> on_friend_list(GameState& s, const ResponseVal& v, KeyContext&) {
  update_relations(s.character.relations, v.value);
  return ok();
}

Result<void> on_legendaries(GameState&, const ResponseVal& v, KeyContext&) {
  note_legendaries(v.value);
  return ok();
}

// ---- Other sections --------------------------------------------------------------------------------

Result<void> on_unlock_feature(GameState& s, const ResponseVal& v, KeyContext&) {
  KORVA_LIST(n, "unlock");
  s.pending_unlocks.clear();
  // The numbers come in pairs. In {3, 1, 0, 0, 5} the first pair is kept, the second is skipped
  // because it starts with 0, and the single 5 at the end is not read.
  for (std::size_t i = 0; i + 2 <= n->size(); i += 2) {
    if ((*n)[i] == 0) continue;
    s.pending_unlocks.push_back(command::Unlockable{(*n)[i], (*n)[i + 1]});
  }
  return ok();
}

#undef KORVA_LIST

// Every known key. A null handler marks a key that is skipped silently.
constexpr Row kRows[] = {
    // Skipped.
    {"sessionid", nullptr},
    {"cryptoid", nullptr},
    {"cryptokey", nullptr},
    {"timestamp", nullptr},
    {"sfhomeid", nullptr},
    {"Success", nullptr},
    {"sucess", nullptr},
    {"witch", nullptr},
    {"chattime", nullptr},
    {"reward", nullptr},
    {"iamap", nullptr},
    {"gtchest", nullptr},
    {"titleinfos", nullptr},
    {"ialootitem", nullptr},
    {"cidstring", nullptr},
    {"workreward", nullptr},
    {"login count", nullptr},
    {"preregister", nullptr},
    {"shadowlevel", nullptr},
    {"dailyreward", nullptr},
    {"mailinvoice", nullptr},
    {"shadowfaces", nullptr},
    {"mountexpired", nullptr},
    {"dungeonlevel", nullptr},
    {"dungeonfaces", nullptr},
    {"ownplayersave", nullptr},
    {"owntowerlevel", nullptr},
    {"serverversion", nullptr},
    {"owngroupattack", nullptr},
    {"owngroupdefense", nullptr},
    {"owngrouprequirement", nullptr},
    {"othergrouprequirement", nullptr},
    {"calenderreward", nullptr},
    {"languagecodelist", nullptr},
    {"titleplayerinfos", nullptr},
    {"tavernspecial", nullptr},
    {"tavernspecialend", nullptr},
    {"tavernspecialsub", nullptr},
    {"iadungeonchances", nullptr},
    {"fortresschances", nullptr},
    {"systemmessagelist", nullptr},
    {"magicregistration", nullptr},
    {"underworldmaxsouls", nullptr},
    {"subscriptionstatus", nullptr},
    {"tutorial_game_entry", nullptr},
    {"goldperhournextlevel", nullptr},
    {"deedsandtitlesplayersave", nullptr},
    {"expeditionreward", nullptr},
    {"expeditionrewardresources", nullptr},
    {"expeditionrewarditems", nullptr},
    {"fightadditionalplayers", nullptr},
    {"fightversion", nullptr},
    {"deeds", nullptr},
    {"deedshelves", nullptr},
    {"expgathered", nullptr},
    {"titledetails", nullptr},
    {"rewardsubevents", nullptr},
    {"battlerewarditem", nullptr},
    {"gtpreviewreward", nullptr},
    {"soulsperhournextlevel", nullptr},
    {"ranklistplayerposition", nullptr},
    // Top level.
    {"cryptoid not found", on_crypto_id_not_found},
    {"webshopid", on_webshop_id},
    {"trust_counter", on_trust_counter},
    {"itemlevelshop", on_item_level_shop},
    {"usersettings", on_user_settings},
    {"eventstatus", on_event_status},
    {"oktoberfest", on_oktoberfest},
    // Character.
    {"ownplayersavecharacter", on_own_save},
    {"ownplayersaveequipment", on_own_equipment},
    {"ownplayersavepotions", on_own_potions},
    {"backpack", on_backpack},
    {"dummieequipment", on_mannequin},
    {"ownplayername", on_own_name},
    {"owndescription", on_own_description},
    {"resources", on_resources},
    {"dragongoldbonus", on_dragon_gold},
    // Arena and fights.
    {"arena", on_arena},
    {"fightresult", on_fight_result},
    {"fightgroups", on_fight_groups},
    // Shops and blacksmith.
    {"storeitemsshakes", on_shop<ShopType::Weapon>},
    {"storeitemsfidget", on_shop<ShopType::Magic>},
    {"smith", on_smith},
    // Other sections.
    {"unlockfeature", on_unlock_feature},
    // Top level, continued.
    {"legendaries", on_legendaries},
    {"scrapbook", on_scrapbook},
    {"friendlist", on_friend_list},
    // Tavern.
    {"characterstatus", on_character_status},
    {"adventure", on_adventure},
    {"questofferitems", on_quest_items},
    {"wagesperhour", on_wages},
    {"skipallow", on_skip_allow},
    {"expeditions", on_expeditions},
    {"expeditionstate", on_expedition_state},
    {"expeditionevent", on_expedition_event},
    {"expeditionmonster", on_expedition_monster},
    {"expeditionhalftime", on_expedition_halftime},
    {"expeditioncrossroad", on_expedition_crossroad},
    {"dice", on_dice},
    {"dicestatus", on_dice_status},
    {"dicereward", on_dice_reward},
    {"arcanetoilet", on_toilet},
    {"toiletstate", on_toilet_state},
    {"gamblegoldvalue", on_gamble_gold},
    {"gamblecoinvalue", on_gamble_coin},
    // Own guild.
    {"owngroupname", on_guild_name},
    {"owngrouprank", on_guild_rank},
    {"owngroupsave", on_guild_save},
    {"owngroupmember", on_guild_members},
    {"owngrouppotion", on_guild_potions},
    {"owngroupknights", on_guild_knights},
    {"owngroupdescription", on_guild_description},
    {"groupskillprice", on_guild_skill_prices},
    {"fightablegroups", on_fightable_guilds},
    {"charactergroup", on_character_group},
    {"chathistory", on_chat_history},
    {"chatwhisper", on_chat_whisper},
    // Other guild.
    {"othergroup", on_other_guild},
    {"othergroupname", on_other_guild_name},
    {"othergrouprank", on_other_guild_rank},
    {"othergroupfightcost", on_other_guild_cost},
    {"othergroupmember", on_other_guild_members},
    {"othergroupdescription", on_other_guild_description},
    {"othergroupattack", on_other_guild_attack},
    {"othergroupdefense", on_other_guild_defense},
    // Other player.
    {"otherplayer", on_other_player},
    {"otherplayersavecharacter", on_other_save},
    {"otherplayersaveequipment", on_other_equipment},
    {"otherplayersavepotions", on_other_potions},
    {"otherplayername", on_other_name},
    {"otherdescription", on_other_description},
    {"otherplayergroupname", on_other_guild_name_of_player},
    {"otherplayerfortressinfo", on_other_fortress},
    {"otherplayerfortressrank", on_other_fortress_rank},
    {"otherplayerfriendstatus", on_other_friend_status},
    {"otherplayerpetbonus", on_other_pet_bonus},
    {"otherplayerunitlevel", on_other_unit_level},
    {"vipstatus", on_vip_status},
    {"soldieradvice", on_soldier_advice},
    // Specials.
    {"dailytasklist", on_daily_tasks},
    {"eventtasklist", on_event_tasks},
    {"eventtaskinfo", on_event_task_info},
    {"dailytaskrewardpreview", on_daily_reward_preview},
    {"eventtaskrewardpreview", on_event_reward_preview},
    {"calenderinfo", on_calendar},
    {"wheel", on_wheel},
    {"wheelresult", on_wheel_result},
    {"events", on_events},
    {"adventscalendar", on_advent_calendar},
    {"achievement", on_achievements},
    // Dungeons.
    {"dungeonprogresslight", on_progress_light},
    {"dungeonprogressshadow", on_progress_shadow},
    {"dungeonprogressclass", on_progress_class},
    {"classportalprogress", on_class_portal},
    {"portalprogress", on_portal_progress},
    {"singleportalenemylevel", on_portal_enemy_level},
    {"owntower", on_own_tower},
    {"companionequipment", on_companion_equipment},
    // Underworld.
    {"underworldprice", on_underworld_price},
    {"underworldupgradeprice", on_underworld_upgrade_price},
    {"Arenarank", on_arena_rank},
    // Fortress.
    {"fortress", on_fortress},
    {"fortressunits", on_fortress_units},
    {"fortressstorage", on_fortress_storage},
    {"unitprice", on_unit_price},
    {"unitlevel", on_unit_level},
    {"upgradeprice", on_upgrade_price},
    {"fortressprice", on_fortress_price},
    {"fortressGroupPrice", on_hall_of_knights_price},
    {"fortresswalllevel", on_fortress_wall},
    {"fortresspricereroll", on_fortress_reroll},
    {"maxupgradelevel", on_max_upgrade_level},
    {"woodperhournextlevel", on_next_level_production<FortressResourceType::Wood>},
    {"stoneperhournextlevel", on_next_level_production<FortressResourceType::Stone>},
    // Pets.
    {"ownpets", on_own_pets},
    {"ownpetsstats", on_pet_stats},
    {"petsrank", on_pets_rank},
    {"maxpetlevel", on_max_pet_level},
    {"petsdefensetype", on_pets_defense},
    // Hellevator.
    {"gttime", on_gt_time},
    {"gtsave", on_gt_save},
    {"gtrank", on_gt_rank},
    {"gtbonus", on_gt_bonus},
    {"gtmonster", on_gt_monster},
    {"gtmonsterreward", on_gt_monster_reward},
    {"gtraidfights", on_gt_raid_fights},
    {"gtraidparticipants", on_gt_participants},
    {"gtraidparticipantsyesterday", on_gt_participants_yesterday},
    {"gtdailypoints", on_gt_daily_points},
    {"gtbracketlist", on_gt_brackets},
    {"gtdailyrewardyesterday", on_gt_reward_yesterday},
    {"gtdailyreward", on_gt_reward_today},
    {"gtdailyrewardnext", on_gt_reward_next},
    {"gtdailyrewardclaimed", on_gt_reward_claimed},
    // Legendary dungeon.
    {"iadungeon", on_ia_dungeon},
    {"iadungeontime", on_ia_dungeon_time},
    {"iadungeonstats", on_ia_stats},
    {"iadungeonstatstotal", on_ia_stats_total},
    {"iapendingitems", on_ia_pending},
    {"iamerchant", on_ia_merchant},
    {"iadungeonsoulstones", on_ia_soulstones},
    {"iadungeon20cost", on_ia_heal_cost},
    // Witch, idle game, hall of fame.
    {"witchshop", on_witch_shop},
    {"idle", on_idle},
    {"maxrank", on_max_rank},
    {"maxrankgroup", on_max_rank_guild},
    {"maxrankFortress", on_max_rank_fortress},
    {"maxrankPets", on_max_rank_pets},
    {"maxrankUnderworld", on_max_rank_underworld},
    {"gtrankingmax", on_gt_ranking_max},
    {"gtranking", on_hall_page<&HallOfFames::read_hellevator>},
    {"Ranklistplayer", on_hall_page<&HallOfFames::read_players>},
    {"ranklistgroup", on_hall_page<&HallOfFames::read_guilds>},
    {"ranklistfortress", on_hall_page<&HallOfFames::read_fortresses>},
    {"Ranklistfortress", on_hall_page<&HallOfFames::read_fortresses>},
    {"RanklistPets", on_hall_page<&HallOfFames::read_pets>},
    {"ranklistunderworld", on_hall_page<&HallOfFames::read_underworlds>},
    // Mail.
    {"messagelist", on_message_list},
    {"messagetext", on_message_text},
    {"combatloglist", on_combat_log},
    {"newslist", on_news_list},
    {"inboxcapacity", on_inbox_capacity},
    {"pendingrewards", on_pending_rewards},
    {"pendingreward", on_pending_reward},
    {"pendingrewardressources", on_pending_reward_resources},
    // World boss.
    {"wbcharacter", on_wb_character},
    {"wbammo", on_wb_ammo},
    {"wbammostore", on_wb_ammo_store},
    {"wbtower", on_wb_battle},
    {"wbupgrade", on_wb_upgrade},
    {"wbupgradestore", on_wb_upgrade_store},
    {"wbdailychests", on_wb_daily_chests},
    {"wbrankingworldmax", on_wb_world_max},
    {"wbrankingfightermax", on_wb_fighter_max},
    {"wbrankinginternationalmax", on_wb_international_max},
};

// The rows in an open-addressing table keyed by a key's length and its first and last eight bytes: a key is
// routed with one multiply and, on a match of its first bytes, one comparison, without reading it whole.
class Routes {
 public:
  // Fills the table by linear probing: a row whose slot is taken moves to the next one, wrapping
  // from 511 to 0. The loop ends because fewer than half of the slots are used.
  Routes() {
    for (const Row& r : kRows) {
      std::size_t i = slot_of(r.key, head(r.key));
      while (entries_[i].row != nullptr && entries_[i].row->key != r.key)
        i = (i + 1) & (kSlots - 1);
      if (entries_[i].row == nullptr) entries_[i] = {head(r.key), &r};  // of two equal keys the first routes
    }
  }

  const Row* find(std::string_view key) const {
    const std::uint64_t h = head(key);
    // Follows the same steps as the constructor. Rows are not removed after construction, so the
    // first empty slot proves that the key is unknown.
    for (std::size_t i = slot_of(key, h);; i = (i + 1) & (kSlots - 1)) {
      const Entry& e = entries_[i];
      if (e.row == nullptr) return nullptr;
      // Comparing the stored eight bytes first rejects most other keys with one integer
      // comparison. The full comparison is still needed, since long keys can share their first
      // eight bytes, as "ownplayername" and "ownplayersavepotions" do.
      if (e.head == h && e.row->key == key) return e.row;
    }
  }

 private:
  static constexpr std::size_t kSlots = 512;  // a power of two, about twice the rows
  // The probing loops have no other end condition than finding a match or an empty slot, so they
  // depend on free slots. When the rows reach 256, `kSlots` has to be doubled and the shift in
  // `slot_of` lowered by one.
  static_assert(std::size(kRows) < kSlots / 2);
  struct Entry {
    std::uint64_t head = 0;  // the first eight bytes, zero-padded
    const Row* row = nullptr;
  };
  // Fixed-size loads only: a memcpy of a variable length is a library call per key. Short keys are read
  // with two loads that overlap (or byte by byte under four bytes), never past their end.
  static std::uint64_t head(std::string_view key) {
    const char* p = key.data();
    const std::size_t n = key.size();
    std::uint64_t h = 0;
    if (n >= 8) {
      std::memcpy(&h, p, 8);
    } else if (n >= 4) {
      std::uint32_t lo = 0, hi = 0;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      // The second load is shifted so that the overlapping bytes fall on themselves. For "wheel"
      // on a little-endian machine the loads are "whee" and "heel", and moving the second up by
      // one byte gives "wheel".
      h = lo | static_cast<std::uint64_t>(hi) << (8 * (n - 4));
    } else if (n > 0) {
      const auto byte = [p](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
      };
      // Covers one to three bytes without a loop. For three bytes the positions are 0, 1 and 2.
      // For one or two bytes some of the terms name the same byte at the same place, and the OR
      // leaves it unchanged.
      h = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
    }
    return h;
  }
  static std::size_t slot_of(std::string_view key, std::uint64_t head) {
    std::uint64_t tail = 0;
    // Up to eight bytes the head already holds the whole key, and the tail stays 0. The tail
    // separates long keys with a common beginning and equal length. The length check also keeps
    // the load from starting before the text.
    if (key.size() > 8) std::memcpy(&tail, key.data() + key.size() - 8, 8);
    const std::uint64_t mixed = (head ^ (key.size() * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
    // Nine bits give 0 to 511, which matches `kSlots`. The shift and the table size must be
    // changed together, or the index could leave the array.
    return static_cast<std::size_t>(((mixed ^ tail) * 0xC2B2AE3D27D4EB4Full) >> 55);  // the top 9 bits
  }
  // The braces set the row pointers to null, and null is what marks a slot as empty.
  std::array<Entry, kSlots> entries_{};
};

const Routes& routes() {
  // Built at the first call, and C++ guarantees that this happens once even if several threads
  // arrive together. The table is const afterwards, so threads can read it without a lock.
  static const Routes table;
  return table;
}

bool skipped_by_rule(std::string_view key) {
  // `apply_key` asks this after the table and the fight prefixes have failed, so a rule here
  // cannot hide a key that has a handler. A match is dropped without the debug line that other
  // unknown keys get.
  if (key.find("average") != std::string_view::npos && key.ends_with("level")) return true;
  if (key.find("dungeonenemies") != std::string_view::npos) return true;
  return key.starts_with("attbonus") || key.starts_with("fightequipment") ||
         key.starts_with("fightdecoration") || key.starts_with("externaltoolequipment");
}

// The keys of a fight that carry a number, routed by their prefix.
bool is_winner_id(std::string_view key) {
  return key.starts_with("winnerid");
}
bool is_fight_header(std::string_view key) {
  // 11 is the length of "fightheader" itself, so the bare prefix without a number is accepted too.
  return key.size() >= 11 && key.starts_with("fightheader");
}
bool is_fight_actions(std::string_view key) {
  // Accepts "fight" with up to two more characters, as in "fight" or "fight12". The upper bound
  // keeps out longer names such as "fightequipment", and the lower one makes `substr(5)` in
  // `fight_version` valid.
  return key.size() >= 5 && key.size() <= 7 && key.starts_with("fight");
}
bool routed_by_prefix(std::string_view key) {
  // Rejects most keys by their first letter. Testing for an empty key first is needed because
  // `front()` requires at least one character. A new prefix with another first letter must be
  // added here, or `update` would drop its keys before `apply_key` sees them.
  if (key.empty() || (key.front() != 'w' && key.front() != 'f')) return false;
  return is_winner_id(key) || is_fight_header(key) || is_fight_actions(key);
}

// Keys whose handlers read what other keys of the same answer write; they are applied last.
bool reads_other_keys(std::string_view key) {
  // "wheelresult" reads the level, the pets and the underworld, "Arenarank" needs the underworld
  // to exist, and "gtdailyrewardclaimed" must follow "gtdailyrewardyesterday". A new handler that
  // reads another key's result from the state belongs in this list.
  return key == "wheelresult" || key == "Arenarank" || key == "gtdailyrewardclaimed";
}

// A key of an answer in the order it is applied.
struct Keyed {
  // The key and the value point into the answer, so an entry is valid just as long as that answer.
  std::string_view key;
  const ResponseVal* value;
  const Row* row;  // null: routed by the prefix rules, or ignored
  bool late;       // reads what other keys of the answer write
};

std::vector<Keyed>& keyed_buffer() {
  // Shared by the updates on a thread. A handler must not start another `update`, which would
  // clear the list while the outer one is still walking through it.
  static thread_local std::vector<Keyed> keys;
  return keys;
}

// Drops what the server reports but the character cannot use yet.
void prune(GameState& s) {
  // Runs after the last handler, because the level, the ranks and the building levels it checks
  // can come from different keys. This lets the handlers create sections freely and leaves the
  // decision to one place.
  const std::uint16_t level = s.character.level;
  if (level < 99) s.dungeons.portal.reset();
  if (s.pets && s.pets->rank == 0) drop_section(s.pets);
  if (s.guild && s.guild->name.empty()) s.guild.reset();
  if (level < 25) {
    drop_section(s.fortress);
  } else if (s.fortress) {
    // The limits depend on building levels, and the keys for units and buildings are separate.
    // Deriving them here uses the final levels of the answer.
    s.fortress->derive_unit_limits();
  }
  // The HeartOfDarkness at level 0 is taken as the sign that the underworld is not built, so a
  // section created just for its souls or prices goes away again.
  if (s.underworld && s.underworld->buildings[UnderworldBuildingType::HeartOfDarkness].level == 0)
    drop_section(s.underworld);
  if (level < 66) s.witch.reset();
}

}  // namespace

std::string_view kind_name(EventKind::Kind kind) {
  // The names are in the order of the enum values, and the number of the kind is used as the index
  // without a check. A new kind needs its name at the same place.
  static constexpr std::string_view kNames[] = {"LegendaryDungeon", "Hellevator", "DrivingDungeon",
                                                "TravelingCircus",  "WorldBoss",  "Unknown"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<std::int64_t> server_time_offset(std::int64_t timestamp, clock::LocalTime received) {
  using namespace std::chrono;
  // Divides by the seconds of a day and rounds down, also for negative stamps: -1 and -86400 give
  // day -1, and -86401 gives day -2. Adding 1 before the sign change avoids an overflow for the
  // smallest 64-bit number.
  const std::int64_t day = timestamp >= 0 ? timestamp / 86400 : -((-(timestamp + 1)) / 86400) - 1;
  constexpr std::int64_t kFirstDay = sys_days(year::min() / January / 1).time_since_epoch().count();
  constexpr std::int64_t kLastDay = sys_days(year::max() / December / 31).time_since_epoch().count();
  // Days outside the years that `std::chrono` can express give no offset, and `update` turns that
  // into an error.
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  const std::int64_t ns = received.time_since_epoch().count();
  std::int64_t whole = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // C++ division rounds toward zero, so times before 1970 get a negative rest. For -1.5 seconds
  // this changes whole -1 and rest -0.5 into whole -2 and rest 0.5.
  if (frac < 0) {
    frac += 1'000'000'000;
    whole -= 1;
  }
  // server - (whole + frac), truncated toward zero.
  const std::int64_t d = timestamp - whole;
  // A positive difference with a fraction is one too large: server 100 and local 97.4 give d = 3,
  // but the true 2.6 truncates to 2. For server 97 and local 100.4, d = -3 is already the
  // truncated -3.4.
  return (frac != 0 && d > 0) ? d - 1 : d;
}

std::uint64_t StateVersion::next() {
  // One counter serves the whole process, so two states do not receive the same number. The first
  // number given out is 1. Relaxed order is enough because just the uniqueness of the number
  // matters, not the visibility of other data.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Result<void> GameState::apply_key(std::string_view key, const ResponseVal& value, KeyContext& context) {
  version.bump();
  // The table is asked first, so a listed key such as "fightresult" does not reach the prefix
  // tests. A row without a handler ends here quietly. `update` calls the handlers of listed keys
  // directly and comes here for the rest.
  if (const Row* row = routes().find(key)) {
    if (row->handler == nullptr) return {};
    return row->handler(*this, value, context);
  }
  if (is_winner_id(key)) return on_winner_id(*this, key, value);
  if (is_fight_header(key)) return on_fight_header(*this, key, value);
  if (is_fight_actions(key)) return on_fight_actions(*this, key, value, context);
  if (skipped_by_rule(key)) return {};
  // Values of secret keys are replaced before they are written to the log. A new log line with
  // values needs the same treatment.
  if (kStateLog.enabled(log::Level::Debug))
    kStateLog.debug("Update ignored {} -> {}", key, wire::is_secret_key(key) ? wire::kRedacted : value.value);
  return {};
}

Result<void> GameState::update(const Response& answer) {
  version.bump();
  const clock::ZoneHold zone;  // an answer's stamps are many; the zone is read once for them
  // The time stamp comes first because the context below copies the offset for the handlers. A bad
  // stamp ends the update before a handler runs. Without a stamp the offset of an earlier answer
  // stays in use.
  if (const ResponseVal* ts = answer.find("timestamp")) {
    KORVA_READ(stamp, ts->into_i64("server time stamp"));
    auto diff = server_time_offset(*stamp, answer.received());
    // The difference is tested before either field is written, so the last stamp and the offset
    // continue to belong together.
    if (!diff) return fail(CoreError::parse_failed("server time stamp", std::to_string(*stamp)));
    last_request_timestamp = *stamp;
    server_time_diff = *diff;
  }
  KeyContext context{answer, server_time_diff, std::nullopt, std::nullopt};
  // These two describe a single answer. Without the reset, the fights or reward items of an
  // earlier answer would mix with those of this one.
  last_fight.reset();
  mail.open_claimable.reset();

  // Keys in byte order, so that an answer's result and the order of its errors never depend on how
  // the server ordered the text. A key that nothing reads is left out before the sort (most keys of a
  // login answer are such), unless the debug log wants its line.
  // The list is kept by the thread between answers (cleared here), so that routing allocates nothing.
  const bool log_ignored = kStateLog.enabled(log::Level::Debug);
  std::vector<Keyed>& keys = keyed_buffer();
  keys.clear();
  const Routes& table = routes();
  for (const auto& [k, v] : answer.values()) {
    const Row* row = table.find(k);
    if (row != nullptr) {
      // Rows without a handler are dropped here, so they are neither sorted nor visited. The entry
      // keeps the address of the value, which stays valid because the answer is const and alive
      // during the call.
      if (row->handler != nullptr) keys.push_back({k, &v, row, reads_other_keys(k)});
    } else if (log_ignored || routed_by_prefix(k)) {
      keys.push_back({k, &v, nullptr, false});
    }
  }
  // The comparison is by byte value, so capitals come first: "Ranklistfortress" is applied before
  // "fortress".
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  // The keys that read what others write go last, each group in byte order.
  std::vector<CoreError> errors;
  // Two passes over one sorted list keep the byte order within both groups and need no second
  // list.
  for (const bool late : {false, true}) {
    for (const Keyed& k : keys) {
      if (k.late != late) continue;
      auto r =
          k.row != nullptr ? k.row->handler(*this, *k.value, context) : apply_key(k.key, *k.value, context);
      // A failing key does not stop the others. Its error is collected, and the state keeps what
      // the remaining keys bring.
      if (!r) errors.push_back(std::move(r.error()));
    }
  }
  if (context.guild) {
    // The name is copied first because the next line moves the guild away. Passing the guild's own
    // name as the key in the same call could read it after the move.
    std::string name = context.guild->name;
    lookup.guilds.insert_or_assign(std::move(name), std::move(*context.guild));
  }
  if (context.player) lookup.insert_player(std::move(*context.player));
  // Pruning also happens when errors were collected, so a partly read answer does not leave
  // sections behind that were created just to hold a value.
  prune(*this);
  return CoreError::join(std::move(errors));
}

Result<GameState> GameState::create(Response login) {
  GameState state;
  // Although `update` keeps what it could read, a login with an error in one of its keys gives no
  // state: the partly filled one is discarded.
  if (auto applied = state.update(login); !applied) return fail(std::move(applied.error()));
  // An answer can be read without an error and still not be a login. A missing level or name shows
  // that the character's own data was not in it.
  if (state.character.level == 0 || state.character.name.empty())
    return fail(CoreError::parse_failed("response did not contain full player state", ""));
  return state;
}

Result<void> GameState::update_resources(misc::Numbers n) {
  // Bumps the version itself, so a direct call counts as a change too and not just one that comes
  // through `update`.
  version.bump();
  KORVA_READ(mushrooms, misc::get_u32_at(n, 1, "mushrooms", 0));
  character.mushrooms = *mushrooms;
  KORVA_READ(silver, misc::get_u64_at(n, 2, "player silver", 0));
  character.silver = *silver;
  // The positions are not read in rising order. A list of four numbers fails here at position 4,
  // before the lucky coins at position 3 are stored.
  KORVA_READ(glasses, misc::get_u32_at(n, 4, "quicksand glass count", 0));
  tavern.quicksand_glasses = *glasses;
  KORVA_READ(coins, misc::get_u32_at(n, 3, "lucky coins", 0));
  specials.wheel.lucky_coins = *coins;
  if (!blacksmith) blacksmith.emplace();
  KORVA_READ(metal, misc::get_u64_at(n, 9, "bs metal", 0));
  blacksmith->metal = *metal;
  KORVA_READ(arcane, misc::get_u64_at(n, 10, "bs arcane", 0));
  blacksmith->arcane = *arcane;
  // Wood and stone need a fortress section to live in. For characters below level 25 `prune`
  // removes it at the end of the update.
  if (!fortress) fortress.emplace();
  KORVA_READ(wood, misc::get_u64_at(n, 5, "saved wood ", 0));
  fortress->resources[FortressResourceType::Wood].current = *wood;
  KORVA_READ(stone, misc::get_u64_at(n, 7, "saved stone", 0));
  fortress->resources[FortressResourceType::Stone].current = *stone;
  if (!pets) pets.emplace();
  // The fruits stand at positions 12 to 16, one per habitat in the order of the enum, so habitat 2
  // reads position 14.
  for (std::size_t h = 0; h < 5; ++h) {
    KORVA_READ(fruits, misc::get_u16_at(n, 12 + h, "fruits", 0));
    pets->habitats[static_cast<HabitatType>(h)].fruits = *fruits;
  }
  if (!underworld) underworld.emplace();
  // The souls at position 11 are read after the fruits, so a list of twelve numbers fails at
  // position 12 and leaves the souls as they were.
  KORVA_READ(souls, misc::get_u64_at(n, 11, "uu souls saved", 0));
  underworld->souls_current = *souls;
  return {};
}

}  // namespace korva_sf_core::gamestate
