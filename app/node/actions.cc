#include "app/node/actions.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/guild/guild_buttons.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/node/outgoing.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "app/views/args.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/log_lines.h"
#include "core/base/text.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dungeons.h"
#include "core/gamestate_json/out.h"
#include "core/gamestate_json/view.h"

namespace korva_sf_lib::node {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;

constexpr core::log::Target kActionsLog("korva_sf_lib::node");

Outcome<nlohmann::json> fail(std::string text) {
  return tl::unexpected(std::move(text));
}

// The three blacksmith steps the controller may ask for; the game's other ones are not reachable here.
std::optional<gs::BlacksmithAction> blacksmith_action_of(std::string_view name) {
  if (name != "Dismantle" && name != "GemExtract" && name != "Upgrade") return std::nullopt;
  return gs::from_name<gs::BlacksmithAction>(name);
}

Outcome<nlohmann::json> blacksmith(const ActionContext& a) {
  auto slot_name = arg_string(a.args, "slot");
  if (!slot_name) return fail(std::move(slot_name.error()));
  auto action_name = arg_string(a.args, "action");
  if (!action_name) return fail(std::move(action_name.error()));
  auto action = blacksmith_action_of(*action_name);
  if (!action) return fail("Unknown blacksmith action: " + echoed(*action_name));
  auto slot = gs::from_name<gs::EquipmentSlot>(*slot_name);
  if (!slot) return fail("Unknown equipment slot: " + echoed(*slot_name));

  // What the answer stores is written once the session is let go (the lock goes first).
  store::WriteBehind behind;
  std::unique_lock write(a.session->lock, a.until);
  if (!write.owns_lock()) return fail(busy_character(a.char_id));
  core::Session& s = a.session->session;
  if (!s.gamestate) return fail("No game state");
  const auto& item = s.gamestate->character.equipment[*slot];
  if (!item) return fail("No item equipped in that slot");
  core::command::Blacksmith command{
      core::command::PlayerItemPosition{gs::PlayerItemPlace::Equipment,
                                        static_cast<core::command::Index>(gs::number(*slot) - 1)},
      *action, item->command_ident()};
  if (auto sent = core::session::send_command(s, command); !sent) return fail(sent.error().to_string());
  if (!s.gamestate) return fail("No game state after command");
  return game_state_error(
      core::gamestate_json::GameStateView::from_game_state(*s.gamestate, false).serialize_to_value());
}

// One town-watch step by hand: start a shift, collect a finished one, or leave a request for the bot
// while the character is busy elsewhere.
Outcome<nlohmann::json> city_guard(const ActionContext& a) {
  std::uint8_t hours = 0;
  if (const auto* given = a.args.is_object() ? a.args.find("hours") : nullptr; given && !given->is_null()) {
    auto read = arg_hours(a.args);
    if (!read) return fail(std::move(read.error()));
    hours = *read;
  } else {
    hours = character_settings(a.node, a.account_id, a.char_id).cityguard_hours;
  }
  const auto& clock = core::clock::system_clock();
  PerformOutcome answer{a.username, a.server_url, {}};
  {
    store::WriteBehind behind;  // the step's stores are written once the session is let go
    std::unique_lock write(a.session->lock, a.until);
    if (!write.owns_lock()) return fail(busy_character(a.char_id));
    core::Session& s = a.session->session;
    if (!s.gamestate) {
      answer.outcome = "not_loaded";
    } else {
      const gs::CurrentAction action = s.gamestate->tavern.current_action;
      switch (action.kind) {
        case gs::CurrentAction::Kind::Idle:
          if (auto started = bot::cityguard::start_work(s, a.key, hours, clock); !started) {
            answer.outcome = started.error().to_string();
          } else {
            bot::cityguard::pending_shift_request(a.key);
            answer.outcome = "started";
          }
          break;
        case gs::CurrentAction::Kind::CityGuard:
          if (action.busy_until && *action.busy_until >= clock.local()) {
            answer.outcome = "already";
          } else if (auto sent = core::session::send_command(s, core::command::FinishWork{}); !sent) {
            answer.outcome = sent.error().to_string();
          } else {
            bot::cityguard::request_shift(a.key, hours, clock);
            answer.outcome = "collected";
          }
          break;
        default:
          bot::cityguard::request_shift(a.key, hours, clock);
          answer.outcome = "waiting";
          break;
      }
    }
  }
  return answer.serialize_to_value();
}

// A clear whose file stays as it was is no clear: its records would come back at the next start.
Outcome<nlohmann::json> cleared(const store::Written& done, std::string_view what, nlohmann::json answer) {
  if (!done) return fail(std::string(what) + " not cleared: " + done.error().to_string());
  return answer;
}

Outcome<nlohmann::json> clear_analytics(const ActionContext& a) {
  return cleared(analytics::clear(a.server_url, a.username), "analytics", nullptr);
}

Outcome<nlohmann::json> clear_battle_history(const ActionContext& a) {
  return cleared(battle_history::clear(a.server_url, a.username), "battle history", nullptr);
}

Outcome<nlohmann::json> reset_fight_calibration(const ActionContext& a) {
  return cleared(bot::arena_odds::reset_calibration(a.key), "fight calibration", nullptr);
}

Outcome<nlohmann::json> reset_scrapbook_cache(const ActionContext& a) {
  auto done = bot::scrapbook_cache::reset(a.key, core::clock::system_clock());
  if (done) kActionsLog.info("Scrapbook: cache reset: rescanning the Hall of Fame from page 0");
  return cleared(done, "scrapbook cache", nullptr);
}

Outcome<nlohmann::json> clear_world_boss_latch(const ActionContext& a) {
  auto done = bot::world_boss_latch::clear(a.key);
  if (done) kActionsLog.info("World Boss: upgrade safety latch cleared by the user for {}", a.key);
  return cleared(done, "World Boss upgrade latch", true);
}

// What the controller reads back after a command: the class world's progress and the level.
nlohmann::json command_answer(const gs::GameState* state) {
  nlohmann::json answer = {{"class_world", nullptr}, {"level", nullptr}, {"sent", true}};
  if (!state) return answer;
  answer["level"] = state->character.level;
  if (state->dungeons.class_dungeons) {
    core::gamestate_json::ValueOut out;
    core::gamestate_json::write(out, *state->dungeons.class_dungeons);
    answer["class_world"] = out.take();
  }
  return answer;
}

Outcome<nlohmann::json> game_command(const ActionContext& a) {
  const auto* value = a.args.is_object() ? a.args.find("command") : nullptr;
  if (!value) return fail("the call is missing its \"command\" argument");
  auto command = unknown_command_error(command_from_value(*value));
  if (!command) return fail(std::move(command.error()));
  store::WriteBehind behind;  // flushed after the lock below is let go
  std::unique_lock write(a.session->lock, a.until);
  if (!write.owns_lock()) return fail(busy_character(a.char_id));
  core::Session& s = a.session->session;
  if (auto sent = core::session::send_command(s, *command); !sent) return fail(sent.error().to_string());
  return command_answer(s.gamestate.get());
}

bot::guild::Button button_of(GuildButton b) {
  switch (b) {
    case GuildButton::Attack:
      return bot::guild::Button::Attack;
    case GuildButton::Defense:
      return bot::guild::Button::Defense;
    case GuildButton::Hydra:
      return bot::guild::Button::Hydra;
    case GuildButton::Portal:
      break;
  }
  return bot::guild::Button::Portal;
}

// A press of one of the controller's guild buttons: a state word, or the button's command sent at once.
Outcome<nlohmann::json> guild_button(const ActionContext& a) {
  auto button = arg_guild_button(a.args);
  if (!button) return fail(std::move(button.error()));
  const auto& clock = core::clock::system_clock();
  PerformOutcome answer;
  {
    store::WriteBehind behind;  // the step's stores are written once the session is let go
    std::unique_lock write(a.session->lock, a.until);
    if (!write.owns_lock()) return fail(busy_character(a.char_id));
    core::Session& s = a.session->session;
    answer.username = std::string(s.log_label());
    answer.server_url = s.server_url.text();
    const auto now = clock.local();
    const auto which = button_of(*button);
    if (!s.gamestate) {
      answer.outcome = "not_loaded";
    } else {
      auto state = bot::guild::button_state(*s.gamestate, a.key, which, now, clock);
      if (const auto* word = std::get_if<std::string_view>(&state)) {
        answer.outcome = std::string(*word);
      } else if (auto sent = core::session::send_command(s, std::get<core::command::Command>(state)); !sent) {
        answer.outcome = sent.error().to_string();
      } else {
        if (s.gamestate) bot::guild::remember_fight_joined(*s.gamestate, a.key, which, now, clock);
        answer.outcome = "done";
      }
    }
  }
  return answer.serialize_to_value();
}

// A new login replaces the account's whole entry: its bots stop and its characters start over.
Outcome<nlohmann::json> reconnect(const ActionContext& a) {
  std::optional<AccountSpec> login;
  {
    std::shared_lock table(a.node.accounts_lock);
    auto account = a.node.accounts.find(a.account_id);
    if (account != a.node.accounts.end()) login = account->second.account;
  }
  if (!login) return fail(unknown_account(a.account_id));
  if (auto done = login_account(std::move(*login), a.node); !done) return fail(std::move(done.error()));
  return true;
}

// A code typed by the user, redeemed through the account's own proxy with the ids the game state holds.
Outcome<nlohmann::json> redeem_coupon(const ActionContext& a) {
  auto typed = arg_string(a.args, "code");
  if (!typed) return fail(std::move(typed.error()));
  const std::string code(core::misc::trim_ws(*typed));
  if (code.empty()) return fail("Coupon code is empty");
  std::uint32_t player_id = 0;
  std::uint64_t payment_id = 0, webshop_id = 0;
  std::optional<core::ProxySpec> proxy;
  {
    std::shared_lock read(a.session->lock, a.until);
    if (!read.owns_lock()) return fail(busy_character(a.char_id));
    const core::Session& s = a.session->session;
    if (!s.gamestate) return fail("no game state yet");
    player_id = s.gamestate->character.player_id;
    payment_id = s.gamestate->payment_id;
    webshop_id = s.gamestate->webshop_id;
    proxy = s.options.proxy;
  }
  if (player_id == 0 || payment_id == 0 || webshop_id == 0)
    return fail("Account ids not loaded yet: try again in a moment");
  const auto redeemed = bot::coupon::redeem_code(code, static_cast<std::int64_t>(payment_id),
                                                 static_cast<std::int64_t>(webshop_id), player_id, proxy);
  switch (redeemed.kind) {
    case bot::coupon::Redemption::Kind::Accepted:
      break;
    case bot::coupon::Redemption::Kind::Rejected:
      return fail("Coupon '" + echoed(code) + "' was rejected");
    case bot::coupon::Redemption::Kind::NotSent:
      // Not the operator's word on the code: the user must not be told a good code is bad.
      return fail("Coupon '" + echoed(code) + "' could not be sent: " + redeemed.why);
  }
  bot::coupon::remember_redeemed(a.key, code);
  return "Coupon '" + echoed(code) + "' accepted";
}

// One row per announced name, in the announced (byte) order.
constexpr ActionRow kRows[] = {
    {"blacksmith_action", blacksmith},
    {"city_guard", city_guard},
    {"clear_analytics", clear_analytics},
    {"clear_battle_history", clear_battle_history},
    {"clear_world_boss_upgrade_latch", clear_world_boss_latch},
    {"game_command", game_command},
    {"guild_button", guild_button},
    {"reconnect_character", reconnect},
    {"redeem_coupon_code", redeem_coupon},
    {"reset_fight_calibration", reset_fight_calibration},
    {"reset_scrapbook_cache", reset_scrapbook_cache},
};

}  // namespace

const ActionRow* find_action_row(std::string_view name) {
  for (const auto& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

Outcome<nlohmann::json> handle_perform(NodeShared& node, const std::string& account_id,
                                       const std::string& char_id, std::string_view name,
                                       const korva_sf_core::json::BufferedValue& args) {
  const SessionDeadline until = session_deadline();
  // An action that uses the session waits for its lock itself, until the deadline; the others need none.
  auto handle = lookup_character(node, account_id, char_id, until, WhenHeld::Pass);
  if (!handle) return fail(std::move(handle.error()));
  ActionContext a{node, account_id, char_id, name, args, std::move(*handle)};
  a.until = until;
  a.server_url = a.session->server_url.text();
  a.username = a.session->name;
  a.key = a.server_url + "|" + a.username;
  const ActionRow* row = find_action_row(name);
  if (!row || !row->handler) return fail("the fleet worker cannot do \"" + echoed(name) + "\" yet");
  // The main thread names no character of its own: the action's lines name the one it is for.
  const core::log::CharacterScope named(a.username);
  return row->handler(a);
}

}  // namespace korva_sf_lib::node
