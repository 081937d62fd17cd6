/*
 * Turns one character's game state, settings, battle history and remembered marks into a flat page
 * of values and its JSON form. hellevator_view works from top to bottom: it settles the event
 * status first, returns early when the character is not climbing, and otherwise fills the treat,
 * raid and fight parts before it words the plan. That order matters, because next_action is picked
 * from flags the earlier parts leave behind. The choosing itself is left to pick_treat and
 * pick_raid_floor, and the helpers above it each answer one small question. The serializers at the
 * end only copy finished fields.
 */
#include "app/views/hellevator.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/bot/dungeons/hellevator/choice.h"
#include "app/bot/engine/modules.h"
#include "app/bot/services/event_windows.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
namespace hv = bot::hellevator;
using namespace std::chrono_literals;

namespace {

// Looked up in the list that module_order returns, so it has to be the number that list uses for
// the Hellevator; with another one idle_reason would report the module as off the chain.
constexpr std::uint8_t kHellevatorModule = 23;
// A memo counts as saving while its uses are below this, so the twentieth use ends it.
constexpr std::uint32_t kMemoUses = 20;
// 21600 seconds are six hours: for that long after a refused signup the plan does not announce the
// same floor again.
constexpr std::chrono::seconds kRaidRefusalHold{21600};

std::string status_text(gs::HellevatorStatus status) {
  switch (status) {
    case gs::HellevatorStatus::NotEntered:
      return "not_entered";
    case gs::HellevatorStatus::NotAvailable:
      return "not_available";
    case gs::HellevatorStatus::RewardClaimable:
      return "reward_claimable";
    case gs::HellevatorStatus::Climbing:
      return "climbing";
  }
  // A status that matches no case ends up here and reads as not available, so the page never shows
  // an empty status.
  return "not_available";
}

// Duration x effect x 100 per key card; the product can pass 64 bits, so it is kept at the largest value.
std::uint64_t value_per_card_x100(const gs::HellevatorTreat& t) {
  // Guards the division below; an offer without a price therefore ranks as worth nothing rather
  // than as infinitely good.
  if (t.price == 0) return 0;
  using Wide = unsigned __int128;
  // The first operand is widened, so the whole product is computed in 128 bits. Multiplying by 100
  // before dividing keeps two decimals: duration 3, effect 2 and price 4 give 600 / 4 = 150,
  // meaning 1.50 per card. Any remainder is dropped.
  const Wide value = Wide{t.duration} * t.effect_strength * 100 / t.price;
  return value > Wide{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

// Copies only what the treat itself carries. The value per card, affordable and would_buy stay at
// their defaults, and the caller sets those that apply, since they depend on the key cards and on
// the choice made.
HellevatorTreatOffer treat_offer(const gs::HellevatorTreat& t, std::size_t position) {
  HellevatorTreatOffer o;
  o.position = position;
  o.kind = enum_name(t.typ);
  o.price = t.price;
  o.duration = t.duration;
  o.effect_strength = t.effect_strength;
  return o;
}

std::string element_text(gs::MonsterElement element) {
  switch (element) {
    case gs::MonsterElement::Fire:
      return "Fire";
    case gs::MonsterElement::Cold:
      return "Cold";
    case gs::MonsterElement::Lightning:
      return "Lightning";
    // Takes both the Unknown element and any number outside the enumeration.
    default:
      return "Unknown";
  }
}

// Only chests count: a missing reward, or one that holds nothing but silver, gives false, and the
// plan then does not speak of claiming.
bool has_chest(const std::optional<gs::HellevatorDailyReward>& reward) {
  return reward &&
         (reward->gold_chests != 0 || reward->fortress_chests != 0 || reward->blacksmith_chests != 0);
}

// The reasons that hold in both forms, in the order they are tested; none when the activity may go on.
std::optional<std::string> idle_reason(const gs::GameState& state, const config::BotConfig& settings) {
  if (!settings.auto_hellevator) return "Automation is off";
  // The order is worked out from the settings, so a whiteboard chain that leaves the Hellevator
  // out is noticed here even though its own switch is on.
  const auto order = bot::engine::module_order(settings);
  if (std::find(order.begin(), order.end(), kHellevatorModule) == order.end())
    return "Not on the whiteboard chain, so the cycle never reaches it";
  // Level 10 itself passes; level 9 is the last one refused.
  if (state.character.level < 10) return "The Hellevator opens at level 10";
  if (!state.guild) return "The Hellevator needs a guild";
  return std::nullopt;
}

std::string fight_time_text(korva_sf_core::clock::UtcTime t) {
  // The UTC instant is relabelled as local time without shifting it and printed with an offset of
  // zero, so the clock digits stay UTC. With zero_as_z false the text ends in "+00:00" and not in
  // "Z".
  return korva_sf_core::gamestate_json::time_stamp_text(korva_sf_core::clock::LocalTime(t.time_since_epoch()),
                                                        std::chrono::seconds(0), /*zero_as_z=*/false);
}

// False, with the reason, while the battle history cannot be read now.
tl::expected<void, std::string> fill_recent_fights(HellevatorView& v, std::string_view server_url,
                                                   std::string_view name) {
  const auto listed = battle_history::records_for_view(server_url, name);
  if (!listed) return tl::unexpected(listed.error());
  const auto& records = *listed;
  // Walks the records from the back, so the last one stored comes first in the view. The limit is
  // on rows taken, not on records looked at: fights of other kinds are skipped without using up a
  // place.
  for (auto it = records.rbegin(); it != records.rend() && v.recent_fights.size() < kHellevatorRecentFights;
       ++it) {
    if (it->kind != battle_history::BattleKind::Hellevator) continue;
    v.recent_fights.push_back(HellevatorFightRow{it->won, fight_time_text(it->timestamp)});
    // Counts wins among the rows shown, not over the whole history.
    if (it->won) ++v.fights_won;
  }
  return {};
}

}  // namespace

tl::expected<HellevatorView, std::string> hellevator_view(const gs::GameState& state,
                                                          const config::BotConfig& settings,
                                                          std::string_view character_key,
                                                          std::string_view server_url, std::string_view name,
                                                          const korva_sf_core::clock::Clock& clock) {
  const gs::Hellevator& h = state.hellevator;
  HellevatorView v;
  // Kept apart from the status: the event can be live while the character has not entered, and the
  // early return below words its plan from this flag.
  v.live = bot::hellevator_open(state, clock);
  const gs::HellevatorStatus status = h.status(clock);
  v.status = status_text(status);
  v.ends = time_text(h.end, clock);
  v.automating = settings.auto_hellevator;
  v.guild_raid_enabled = settings.hellevator_guild_raid;
  v.min_keycards = settings.hellevator_min_keycards;
  v.keep_keycards = settings.hellevator_keep_keycards;
  // Worked out before the split, because a reason for idling outranks every other plan in both
  // forms.
  const std::optional<std::string> idle = idle_reason(state, settings);

  // Testing active as well makes the dereference further down valid. In this short form the key
  // cards, shop and raid fields keep their defaults even if the state holds values, and the battle
  // history is not read, so the call cannot fail here.
  if (status != gs::HellevatorStatus::Climbing || !h.active) {
    if (idle)
      v.next_action = *idle;
    else
      v.next_action = v.live ? "Joining the event" : "Waiting for the event";
    return v;
  }

  const gs::HellevatorActive& a = *h.active;
  v.floor = a.current_floor;
  v.best_floor = a.own_best_floor;
  v.points = a.points;
  v.key_cards = a.key_cards;
  v.next_card = time_text(a.next_card_generated, clock);
  v.next_reset = time_text(a.next_reset, clock);
  v.earned_today = a.earned_today;
  v.earned_yesterday = a.earned_yesterday;
  v.guild_points_today = a.guild_points_today;
  v.guild_rank = a.guild_rank;
  // The game state holds the epoch when the answer gave no raid time: that is no time, not 1970.
  if (a.guild_raid_start != korva_sf_core::clock::LocalTime{})
    v.raid_starts = time_text(a.guild_raid_start, clock);
  v.daily_reward_today = has_chest(a.rewards_today);
  v.daily_reward_yesterday = has_chest(a.rewards_yesterday);
  // The comparison keeps the unsigned subtraction from wrapping when the reserve is larger than
  // the stock. With 5 cards and 2 kept, 3 are usable; with 10 and 10, none.
  v.usable_keycards = a.key_cards > v.keep_keycards ? a.key_cards - v.keep_keycards : 0;
  if (a.current_monster) {
    const gs::HellevatorMonster& m = *a.current_monster;
    v.monster = HellevatorMonsterRow{m.id, m.level, element_text(m.typ)};
  }

  // The treat: none is chosen while one lasting more than two floors is in force.
  if (a.current_treat) {
    // A treat in force has no place in the shop, so its position is a plain 0 and its value per
    // card is left at 0.
    v.current_treat = treat_offer(*a.current_treat, 0);
    v.current_treat->affordable = true;
  }
  for (std::size_t i = 0; i < a.shop_items.size(); ++i) {
    HellevatorTreatOffer o = treat_offer(a.shop_items[i], i);
    o.value_per_card_x100 = value_per_card_x100(a.shop_items[i]);
    // Measured against the usable cards, so the reserve is never counted as money for a treat. An
    // offer priced 0 is not affordable, in line with its value of 0.
    o.affordable = o.price != 0 && v.usable_keycards >= o.price;
    v.shop.push_back(std::move(o));
  }
  bool treat_chosen = false;
  // A current treat with a duration of 3 blocks the choice; at 2 or less, or with no treat, the
  // next one may already be picked.
  if (!(a.current_treat && a.current_treat->duration > 2)) {
    if (const auto pick = hv::pick_treat(a.shop_items, v.usable_keycards)) {
      // The index refers to shop_items. It fits v.shop because the loop above pushed exactly one
      // offer per item in the same order; filtering or sorting there would mark the wrong offer.
      v.shop[pick->index].would_buy = true;
      treat_chosen = true;
    }
  }

  // The guild raid floor.
  v.raid_signup_open = reached(a.guild_raid_signup_start, clock) && !reached(a.guild_raid_start, clock);
  // Built alongside v.raid_floors with one entry per floor, so an index chosen from this list is
  // valid in the other.
  std::vector<hv::RaidFloorEntry> floors;
  for (std::size_t i = 0; i < a.guild_raid_floors.size(); ++i) {
    const gs::HellevatorRaidFloor& f = a.guild_raid_floors[i];
    HellevatorFloorRow row;
    row.position = i;
    row.point_reward = f.point_reward;
    row.silver_reward = f.silver_reward;
    for (const std::string& n : f.today_assigned)
      row.assigned.push_back(answer_text(n));
    row.is_me = std::any_of(f.today_assigned.begin(), f.today_assigned.end(),
                            [&](const std::string& n) { return same_name(n, name); });
    // Stays true once any floor lists the character, whatever the later floors hold.
    v.raid_signed_up = v.raid_signed_up || row.is_me;
    // Reads row.is_me while the row is still whole; the row is moved into the view only
    // afterwards.
    floors.push_back(hv::RaidFloorEntry{.assigned = f.today_assigned.size(),
                                        .silver_reward = f.silver_reward,
                                        .point_reward = f.point_reward,
                                        .includes_me = row.is_me});
    v.raid_floors.push_back(std::move(row));
  }
  bool joining = false;
  // The first argument joins the setting and the signup window, so the choosing rule gets a single
  // yes or no on whether signing up is possible at all.
  if (const auto join = hv::pick_raid_floor(settings.hellevator_guild_raid && v.raid_signup_open, floors)) {
    v.raid_floors[*join].would_join = true;
    // The mark is filed under the floor's index as text, so a refusal holds for that floor only.
    // would_join stays set and the page still shows the choice; just the plan moves on.
    v.raid_refused = bot::marked_within(
        {bot::module::memory_of(character_key), bot::Mark::HellevatorRaid, std::to_string(*join)},
        kRaidRefusalHold, clock);
    joining = !v.raid_refused;
  }

  // An unreadable history fails the whole view, because an empty list would look like a character
  // who has not fought.
  if (auto filled = fill_recent_fights(v, server_url, name); !filled) return tl::unexpected(filled.error());

  // peek leaves the use count alone. Displaying the page must not use up what the activity relies
  // on.
  const auto memo = bot::hellevator_memo::peek(character_key);
  // Saving holds only for the floor the memo was made on and only while uses remain. Both numbers
  // are cast to the same signed 64-bit type before they are compared.
  v.saving_for_treat = memo && memo->uses < kMemoUses &&
                       static_cast<std::int64_t>(memo->value) == static_cast<std::int64_t>(a.current_floor);

  // What the activity does next.
  const bool may_fight = a.key_cards > v.keep_keycards && v.usable_keycards >= v.min_keycards;
  // No treat and a treat with nothing left both give 0. may_fight above needs both of its tests:
  // with a minimum of 0, a stock of 0 usable cards would pass the second one alone.
  const std::uint32_t in_force = a.current_treat ? a.current_treat->duration : 0;
  // The first matching branch wins, so the order is the priority: idling, a closed event, rewards,
  // raid signup, treat, then the uses of key cards. Saving stands before plain fighting, otherwise
  // cards being held for a treat would be announced as spent. With 5 cards, 2 kept and a minimum
  // of 4, no fight is possible and the stock is above the reserve, so the last branch applies.
  if (idle)
    v.next_action = *idle;
  else if (!v.live)
    v.next_action = "Waiting for the event";
  else if (v.daily_reward_yesterday || v.daily_reward_today)
    v.next_action = "Claiming the daily reward";
  else if (joining)
    v.next_action = "Signing up for the guild raid";
  else if (treat_chosen)
    v.next_action = "Buying a treat";
  else if (settings.hellevator_treats_after_loss && in_force == 0 && may_fight && !v.saving_for_treat)
    v.next_action = "Climbing on key cards until a fight is lost";
  else if (in_force == 0 && v.saving_for_treat)
    v.next_action = "Saving key cards for a treat";
  else if (may_fight)
    v.next_action = "Fighting the next floor";
  else if (v.keep_keycards != 0 && a.key_cards <= v.keep_keycards)
    v.next_action = "Holding the reserve";
  else
    v.next_action = "Waiting for the next key card";
  return v;
}

nlohmann::json HellevatorTreatOffer::serialize_to_value() const {
  return {{"position", position},
          {"kind", kind},
          {"price", price},
          {"duration", duration},
          {"effect_strength", effect_strength},
          {"value_per_card_x100", value_per_card_x100},
          {"affordable", affordable},
          {"would_buy", would_buy}};
}

nlohmann::json HellevatorView::serialize_to_value() const {
  // Starts as an explicit array, since a default json value is null and an empty shop would then
  // be written as null instead of [].
  nlohmann::json shop_list = nlohmann::json::array();
  for (const auto& o : shop)
    shop_list.push_back(o.serialize_to_value());
  nlohmann::json floor_list = nlohmann::json::array();
  for (const auto& f : raid_floors)
    floor_list.push_back({{"position", f.position},
                          {"point_reward", f.point_reward},
                          {"silver_reward", f.silver_reward},
                          {"assigned", f.assigned},
                          {"is_me", f.is_me},
                          {"would_join", f.would_join}});
  nlohmann::json fight_list = nlohmann::json::array();
  for (const auto& f : recent_fights)
    fight_list.push_back({{"won", f.won}, {"at", f.at}});
  // Remains null when no monster is known, so the key is present in either case.
  nlohmann::json monster_value = nullptr;
  if (monster)
    monster_value = {{"id", monster->id}, {"level", monster->level}, {"element", monster->element}};
  // Every key is written in both forms of the view; missing times, treat and monster become null.
  // The lists are moved because nothing reads them afterwards.
  return {{"live", live},
          {"status", status},
          {"ends", text_or_null(ends)},
          {"floor", floor},
          {"best_floor", best_floor},
          {"points", points},
          {"key_cards", key_cards},
          {"next_card", text_or_null(next_card)},
          {"next_reset", text_or_null(next_reset)},
          {"current_treat", current_treat ? current_treat->serialize_to_value() : nlohmann::json(nullptr)},
          {"shop", std::move(shop_list)},
          {"monster", std::move(monster_value)},
          {"earned_today", earned_today},
          {"earned_yesterday", earned_yesterday},
          {"guild_points_today", guild_points_today},
          {"guild_rank", guild_rank},
          {"raid_floors", std::move(floor_list)},
          {"raid_signup_open", raid_signup_open},
          {"raid_signed_up", raid_signed_up},
          {"raid_starts", text_or_null(raid_starts)},
          {"raid_refused", raid_refused},
          {"daily_reward_today", daily_reward_today},
          {"daily_reward_yesterday", daily_reward_yesterday},
          {"recent_fights", std::move(fight_list)},
          {"fights_won", fights_won},
          {"automating", automating},
          {"guild_raid_enabled", guild_raid_enabled},
          {"min_keycards", min_keycards},
          {"keep_keycards", keep_keycards},
          {"usable_keycards", usable_keycards},
          {"saving_for_treat", saving_for_treat},
          {"next_action", next_action}};
}

}  // namespace korva_sf_lib::views
