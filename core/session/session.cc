/*
 * Sends a command to the game server for a session, keeps the session's login state in step with
 * the answers, and holds back commands that took mushrooms without being asked. send_command masks
 * secrets around send_command_in_scope, which logs in when no game state is held, passes the
 * command to request, and applies the answer to that state. Dropping the state is how a lost
 * session gets renewed: the next command then logs in first. request tries the candidate
 * protocols, takes over new ids and keys from the answer, and so decides how the following request
 * is encoded. The mushroom guard, the pause override, the spend hook and the sent counter are
 * shared by the sessions of the process.
 */
#include "core/session/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/log_secrets.h"
#include "core/base/misc.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/wire.h"
#include "core/command/command_args.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/flavour.h"
#include "core/session/sso.h"

namespace korva_sf_core {
namespace session {
namespace {

constexpr log::Target kLog("korva_sf_core::session");

// Counts request attempts, not commands: one that falls through to a second protocol adds two.
// Nothing is ordered by it, so relaxed access is enough.
std::atomic<std::uint64_t> sent{0};

// Guards pause_override, which owns its function through a plain pointer; null means a real sleep.
std::mutex pause_mu;
std::function<void(std::chrono::milliseconds)>* pause_override = nullptr;

using unicode::lower_unicode;

// Compares case-sensitively, so callers lower the text first and the needles must be written in
// lower case.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

std::optional<std::uint32_t> plain_u32(std::string_view s) {
  return misc::parse_int<std::uint32_t>(s);
}

// Tests the switch and the filter before formatting, so a journal that is off costs no string
// building.
void journal(std::string_view label, std::string_view kind, std::string_view what,
             std::optional<std::string_view> body) {
  if (!wire::enabled() || !wire::accepts(what)) return;
  wire::append_entry(wire::format_entry(label, kind, what, body));
}

// The bytes a request may add to the server's URL without curl's say: unreserved and delimiting
// characters, never a control, a space or a byte of a multi-byte sequence.
constexpr std::array<bool, 256> kPlainUrlByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c)
    t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c)
    t[c] = true;
  for (int c = '0'; c <= '9'; ++c)
    t[c] = true;
  // A byte outside this table, '#' or '"' for example, does not make the URL invalid; it only
  // sends the URL to curl's parser.
  for (char c : std::string_view("-._~%&=+/?:,;*!@$'()"))
    t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Whether curl reads the request URL. It is the server's URL, which curl has read, with the request
// glued on; a request of plain bytes keeps it readable, and only another one (the server hands out
// the crypto id it carries) is put to curl's own parser, which costs as much as the rest of a request.
bool request_url_readable(const std::string& url, std::string_view base) {
  constexpr std::size_t kPlainLimit = 64 * 1024;  // far below the longest input curl takes
  // The base's own bytes are skipped because curl has read them already. The cast matters where
  // char is signed: a byte above 127 would otherwise be a negative index.
  if (url.size() <= kPlainLimit && url.starts_with(base) &&
      std::all_of(url.begin() + static_cast<std::ptrdiff_t>(base.size()), url.end(),
                  [](char c) { return kPlainUrlByte[static_cast<unsigned char>(c)]; }))
    return true;
  return protocol::Url::readable(url);
}

}  // namespace

// Includes attempts that failed, since the counter moves before the client is called.
std::uint64_t requests_sent() {
  return sent.load(std::memory_order_relaxed);
}

// Rebuilds the URL piece by piece between '&' signs. Keys are matched by their ending because the
// first piece still holds everything before the '?': in "x?sid=1&a=2" the first key is "x?sid",
// which gives "x?sid=<withheld>&a=2". The whole value after the first '=' goes, including further
// '=' signs in it. The "params" and "req" values are dropped only for a command that carries a
// credential, so other traces stay useful.
std::string safe_url(std::string_view url, bool carries_credential) {
  std::string out;
  out.reserve(url.size());
  bool first = true;
  while (true) {
    auto amp = url.find('&');
    std::string_view piece = url.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto eq = piece.find('=');
    bool withhold = false;
    // Three is the length of the shortest key looked for; a shorter one cannot match.
    if (eq != std::string_view::npos && eq >= 3) {
      std::string_view key = piece.substr(0, eq);
      withhold =
          key.ends_with("sid") || (carries_credential && (key.ends_with("params") || key.ends_with("req")));
    }
    if (withhold) {
      out.append(piece.substr(0, eq)).append("=<withheld>");
    } else {
      out.append(piece);
    }
    if (amp == std::string_view::npos) break;
    url.remove_prefix(amp + 1);
  }
  return out;
}

// Redacts before cutting, so the limit of 500 applies to the text as it will be shown.
std::string body_preview(std::string_view body) {
  return misc::Shown(wire::redact(body)).cut(500, "");
}

// Makes one exchange and updates the session from the answer, but leaves the game state to the
// caller. Failures come back as errors: an unbuildable request text, an unreadable URL, no answer,
// a status outside 200 to 299, an empty body, or whatever parsing reports. Session::login uses it
// directly, without the guard and the watch that send_command_in_scope adds.
Result<Response> request(Session& s, const CommandInfo& command) {
  const std::string_view label = s.log_label();
  kLog.info("[{}] Sending command: {}", label, command.variant_name);
  kLog.trace("Sending a {} command", command.diagnostic_text);
  if (!command.request_text) return fail(command.request_text.error());
  const std::string& text = *command.request_text;
  if (command.carries_credential)
    kLog.trace("Command string withheld: it carries a credential");
  else
    kLog.trace("Command string: {}", text);

  // The list needs at least one entry, because kept and used are dereferenced after the loop.
  const auto protocols = protocol::protocols_to_try(s.server_url);
  std::optional<http_client::HttpResponse> kept;
  const protocol::Protocol* used = nullptr;
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    const protocol::Protocol& p = *protocols[i];
    // fetch_add returns the old value, so the first request carries 1. Each protocol tried takes a
    // fresh number, even for the same command.
    const std::uint32_t number = s.request_counter->fetch_add(1, std::memory_order_relaxed) + 1;
    const std::string url = p.encode_request(
        protocol::RequestParts{s.server_url, text, s.session_id, s.crypto_id, s.crypto_key, number});
    if (kLog.enabled(log::Level::Trace))
      kLog.trace("Full request url: {}", safe_url(url, command.carries_credential));
    if (!request_url_readable(url, s.server_url.text()))
      return fail(CoreError::invalid_request("Could not parse command url"));

    http_client::Headers headers;
    headers.reserve(4);
    headers.emplace_back("Referer", s.server_url.text());
    if (const auto* sso = std::get_if<SsoCredentials>(&s.credentials))
      headers.emplace_back("Authorization", "Bearer " + sso->bearer_token);
    // An empty id or one made only of zeros means there is no session yet, so the header is left
    // out. The id comes from the server, hence the check before it goes into a header.
    if (s.session_id.find_first_not_of('0') != std::string::npos) {
      if (!http_client::valid_header_value(s.session_id))
        return fail(CoreError::invalid_request("Invalid session id"));
      headers.emplace_back("pg-session", s.session_id);
    }
    headers.emplace_back("pg-player", std::to_string(s.player_id));

    sent.fetch_add(1, std::memory_order_relaxed);
    std::string refusal;
    auto answer = s.client ? s.client->get(url, headers, &refusal) : std::nullopt;
    if (!answer) {
      // The client's own refusals (an oversized answer, a redirect elsewhere) say why, here and in the
      // request journal; a plain transport failure has nothing more to tell.
      if (!refusal.empty()) {
        std::string shown;
        escape::controls_to(shown, misc::echoed(refusal));  // it may quote what the server sent
        kLog.warn("[{}] {}: {}", label, command.variant_name, shown);
        journal(label, "err", command.variant_name, refusal);
      }
      return fail(http_client::failed_request(refusal));
    }
    // A 404 may only mean that this protocol's endpoint is absent, so the next one is tried. The
    // last protocol's 404 is kept and judged below.
    if (answer->status == 404 && i + 1 < protocols.size()) continue;
    if (s.server_url.has_host()) protocol::learn_protocol(s.server_url.host(), p.endpoint());
    kept = std::move(answer);
    used = &p;
    break;
  }

  // A server that has answered as the game does is at the right address: its 404 is a failed request like
  // any other status.
  if (kept->status == 404 && !s.answered_as_game) {
    std::string names;
    for (std::size_t i = 0; i < protocols.size(); ++i) {
      if (i > 0) names += " nor ";
      names += protocols[i]->name();
    }
    kLog.warn("[{}] {} does not answer to {}: it is not a Shakes & Fidget server, or not at that address.",
              label, s.server_url.text(), names);
  }
  if (kept->status < 200 || kept->status > 299) return fail(CoreError::connection_failed());
  std::string body = std::move(kept->body);
  if (body.empty()) {
    kLog.warn("[{}] Received empty response from server", label);
    return fail(CoreError::empty_response());
  }
  kLog.info("[{}] Received response: {} bytes", label, body.size());
  if (kLog.enabled(log::Level::Debug)) kLog.debug("[{}] Response body: {}", label, body_preview(body));

  {
    // The hook works on save data held in shared state, so the lock covers the whole call. It must
    // run before parsing, which takes the body as the hook leaves it.
    std::lock_guard lock(s.answer_hook_state->mu);
    body = used->answer_hook(std::move(body), s.answer_hook_state->save);
  }
  auto parsed = Response::parse(std::move(body), clock::system_clock().local());
  // An error in the game's own format proves a game server just as well as a success does. From
  // then on a 404 no longer logs the wrong-address warning.
  if (parsed || parsed.error().kind() == CoreError::Kind::ServerError) s.answered_as_game = true;
  if (!parsed) return parsed;
  Response& r = *parsed;

  // Checked before the session fields below are taken over, so an answer refused for its version
  // leaves the ids and keys as they were. Only a version above the expected one warns, and only
  // the option turns that into an error.
  if (const ResponseVal* v = r.find("serverversion")) {
    auto version = v->into_u32("server version");
    if (!version) return fail(CoreError::parse_failed("server version", std::string(v->value)));
    if (*version > s.options.expected_server_version) {
      kLog.warn("Untested S&F Server version: {}", *version);
      if (s.options.error_on_unsupported_version) return fail(CoreError::unsupported_version(*version));
    }
  }
  // An unreadable count becomes 0 instead of failing the whole answer.
  if (const ResponseVal* v = r.find("login count")) s.login_count = v->into_u32("login count").value_or(0);
  if (const ResponseVal* v = r.find("sessionid")) s.session_id = std::string(v->value);
  // The player id is the second field between slashes: "1/4711/9" gives "4711/9" after the first
  // cut and 4711 after the second. Without a slash or a plain number the old id stays.
  if (const ResponseVal* v = r.find("ownplayersave")) {
    std::string_view save = v->value;
    auto slash = save.find('/');
    if (slash != std::string_view::npos) {
      std::string_view second = save.substr(slash + 1);
      second = second.substr(0, second.find('/'));
      if (auto id = plain_u32(second)) s.player_id = *id;
    }
  }
  // The next request is encoded with these, so they must be stored before another command goes
  // out. Id and key are taken separately; one that the answer leaves out keeps its old value.
  if (const ResponseVal* v = r.find("cryptoid")) s.crypto_id = std::string(v->value);
  if (const ResponseVal* v = r.find("cryptokey")) s.crypto_key = std::string(v->value);
  return parsed;
}

// Collects what request needs without sending anything. A request text that could not be built is
// carried as an error, which send_command_in_scope looks at again after a failure.
CommandInfo info_of(const command::Command& c) {
  CommandInfo info;
  info.request_text = c.request_string();
  info.variant_name = c.variant_name();
  info.diagnostic_text = c.diagnostic_text();
  info.name = c.name();
  info.carries_credential = c.carries_credential();
  info.read_only = c.is_read_only();
  return info;
}

Result<Response> request(Session& s, const command::Command& c) {
  return request(s, info_of(c));
}

namespace {

// The guild section arrives with a later part of the game state; until then only the server rule counts.
template <class State>
bool guild_skill_costs_mushrooms(const State* state, gamestate::GuildSkill skill) {
  if constexpr (requires { state->guild; }) {
    if (state != nullptr && state->guild) {
      auto it = state->guild->upgrade_price.find(skill);
      if (it != state->guild->upgrade_price.end() && it->second.mushrooms != 0) return true;
    }
  }
  return false;
}

// Stops at the maximum, because a counter wrapping to 0 would upset the comparisons made with it,
// such as logins against the login noted in lost_session.
std::uint32_t saturating_add(std::uint32_t v) {
  return v == UINT32_MAX ? v : v + 1;
}

}  // namespace

// Tells whether a command can cost mushrooms by its kind and arguments, with no request made. A
// kind that can charge but has no case here falls to false; a charge beyond the grant is then
// recorded by the guard and the command held back. Each case must ask get_if for the type that
// belongs to its kind, since the result is dereferenced unchecked. The state may be null.
bool may_spend_mushrooms(const gamestate::GameState* state, const command::Command& c,
                         const protocol::Url& url) {
  using namespace command;
  switch (c.kind()) {
    case Kind::BuyBeer:
    case Kind::GuildLoadMushrooms:
    case Kind::GambleMushrooms:
    case Kind::RefreshShop:
    case Kind::BuyGoldFrame:
    case Kind::LegendaryDungeonBuyLife:
      return true;
    case Kind::FinishQuest:
      return c.get_if<FinishQuest>()->skip.has_value();
    case Kind::ExpeditionSkipWait:
      return c.get_if<ExpeditionSkipWait>()->typ == gamestate::TimeSkip::Mushroom;
    case Kind::SpinWheelOfFortune:
      return c.get_if<SpinWheelOfFortune>()->payment == gamestate::FortunePayment::Mushrooms;
    case Kind::RollDice:
      return c.get_if<RollDice>()->payment == gamestate::RollDicePrice::Mushrooms;
    case Kind::Fight:
      return c.get_if<Fight>()->use_mushroom;
    case Kind::FightDungeon:
      return c.get_if<FightDungeon>()->use_mushroom;
    case Kind::FightClassDungeon:
      return c.get_if<FightClassDungeon>()->use_mushroom;
    case Kind::FortressNewEnemy:
      return c.get_if<FortressNewEnemy>()->use_mushroom;
    case Kind::GuildPetBattle:
      return c.get_if<GuildPetBattle>()->use_mushroom;
    case Kind::HellevatorFight:
      return c.get_if<HellevatorFight>()->use_mushroom;
    case Kind::HellevatorBuy:
      return c.get_if<HellevatorBuy>()->use_mushroom;
    case Kind::HellevatorJoinHellAttack:
      return c.get_if<HellevatorJoinHellAttack>()->use_mushroom;
    case Kind::FightTower:
      return c.get_if<FightTower>()->use_mush;
    case Kind::FightPetDungeon:
      return c.get_if<FightPetDungeon>()->use_mush;
    case Kind::WorldBossBuyUpgrade:
      return c.get_if<WorldBossBuyUpgrade>()->use_mushrooms;
    case Kind::FortressBuildFinish:
      return c.get_if<FortressBuildFinish>()->mushrooms > 0;
    case Kind::FortressGemStoneSearchFinish:
      return c.get_if<FortressGemStoneSearchFinish>()->mushrooms > 0;
    case Kind::UnderworldUpgradeStart:
      return c.get_if<UnderworldUpgradeStart>()->mushrooms > 0;
    case Kind::UnderworldUpgradeFinish:
      return c.get_if<UnderworldUpgradeFinish>()->mushrooms > 0;
    case Kind::UnderworldLoadTimeMachine:
      return c.get_if<UnderworldLoadTimeMachine>()->mushrooms > 0;
    // Either source is enough: a mushroom price for this skill in the known guild data, or a
    // server whose rules always charge mushrooms.
    case Kind::GuildIncreaseSkill:
      return guild_skill_costs_mushrooms(state, c.get_if<GuildIncreaseSkill>()->skill) ||
             protocol::server_flavour(url).rules().guild_upgrade_cost ==
                 protocol::GuildUpgradeCost::AlwaysMushrooms;
    default:
      return false;
  }
}

namespace {

// A depth per thread, not a flag, so nested UserOrder objects work and orders on one thread do not
// affect commands on another.
thread_local std::uint32_t user_orders = 0;

struct UngrantedSpendHook {
  std::mutex mu;
  std::function<void(std::string_view)> hook;
};
UngrantedSpendHook& ungranted_spend_hook() {
  static UngrantedSpendHook h;
  return h;
}

// Only reports: the command is sent either way. A grant, or a UserOrder alive on this thread,
// keeps it quiet.
void check_spend_grant(const Session& s, const command::Command& c, const std::optional<std::uint32_t>& grant,
                       std::string_view what) {
  if (grant || user_orders > 0 || !may_spend_mushrooms(s.gamestate.get(), c, s.server_url)) return;
  // Copied under the lock and called outside it, so a hook may itself replace the hook without
  // deadlocking.
  std::function<void(std::string_view)> hook;
  {
    auto& h = ungranted_spend_hook();
    std::lock_guard lock(h.mu);
    hook = h.hook;
  }
  if (hook) hook(what);
#ifndef NDEBUG
  kLog.error("[{}] {} may take mushrooms and was sent without the mushroom gate's grant", s.log_label(),
             what);
#endif
}

// Runs the full course of one command: guard, login if needed, watch, request, state update,
// mushroom accounting, and on failure the decision whether the session is gone. It does not resend
// a refused command; the error goes back to the caller, and a dropped game state makes the next
// call log in.
Result<gamestate::GameState*> send_command_in_scope(Session& s, const command::Command& c,
                                                    std::uint32_t granted_mushrooms) {
  const std::string label(s.log_label());
  const std::string what = c.diagnostic_text();
  kLog.trace("[{}] \u2192 sending command {}", label, what);
  // Taken out before the first return, so a grant covers this one command even if it is held back
  // and cannot leak to a later one.
  const std::optional<std::uint32_t> grant = std::exchange(s.spend_grant, std::nullopt);

  MushroomGuard& guard = mushroom_guard();
  const std::string name = c.name();
  const bool read_only = c.is_read_only();
  // Read-only commands are neither held back here nor recorded by the guard.
  if (!read_only) {
    if (auto left = guard.remaining(label, name)) {
      kLog.debug(
          "[{}] {} took mushrooms nobody offered; leaving it alone for                  another {} minutes",
          label, what, left->count() / 60);
      return fail(CoreError::server_error("held back: this command charged mushrooms without being asked"));
    }
  }

  if (!s.gamestate) {
    kLog.info("[{}] No game state, logging in...", label);
    // Only a sign-on account gets a second try, after its credentials are renewed, as a regular
    // account has nothing to renew. If that try fails too, its error is returned.
    auto login = s.login();
    if (!login) {
      if (!std::holds_alternative<SsoCredentials>(s.credentials)) return fail(std::move(login.error()));
      kLog.info(
          "[{}] Signing in again failed ({}). Renewing the account's                              credentials and trying once more.",
          label, login.error());
      if (auto renewed = s.renew_sso(); !renewed) return fail(std::move(renewed.error()));
      login = s.login();
      if (!login) return fail(std::move(login.error()));
    }
    auto state = gamestate::GameState::create(std::move(*login));
    if (!state) return fail(std::move(state.error()));
    s.gamestate = std::make_unique<gamestate::GameState>(std::move(*state));
    // Counted only once the state is built. The lost-session logic below compares these numbers to
    // tell whether a login lies between two failures.
    s.logins = saturating_add(s.logins);
    s.successes_since_login = 0;
    random_pause();
  }

  // A user's direct order bypasses the watch, both before and after the request.
  CommandWatch* const watch = user_orders == 0 ? s.command_watch.get() : nullptr;
  if (watch)
    if (auto held = watch->before(c, s.gamestate.get())) return fail(std::move(*held));
  check_spend_grant(s, c, grant, what);
  journal(label, "out", what, std::nullopt);
  const CommandInfo info = info_of(c);
  auto answer = request(s, info);

  if (answer) {
    s.lost_session.reset();
    s.successes_since_login = saturating_add(s.successes_since_login);
    s.consecutive_failures = 0;
    if (wire::enabled()) wire::journal_exchange(label, what, answer->text());
    if (s.keep_raw_answer) s.raw_answer = answer->text();
    std::optional<std::uint32_t> before;
    if (s.gamestate) before = s.gamestate->character.mushrooms;
    // Must be worked out before update, which may change the guild prices the answer depends on.
    const bool asked = may_spend_mushrooms(s.gamestate.get(), c, s.server_url);
    if (s.gamestate) {
      if (auto applied = s.gamestate->update(*answer); !applied) {
        kLog.error("[{}] Failed to update game state from command {}: {}", label, what, applied.error());
        // A state that could not take the answer no longer matches the server, so it is dropped
        // and the next command logs in afresh.
        s.gamestate.reset();
        return fail(std::move(applied.error()));
      }
    }
    kLog.debug("[{}] Command {} succeeded, game state updated", label, what);
    // Compares the balance before and after. With a grant of 1 and a command not known to charge,
    // 10 to 9 is logged as a normal cost, while 10 to 8 exceeds the grant, warns and is recorded.
    // A balance that stays level or rises counts as no charge.
    if (before && s.gamestate && s.gamestate->character.mushrooms < *before) {
      const std::uint32_t after = s.gamestate->character.mushrooms;
      if (asked || *before - after <= granted_mushrooms) {
        kLog.info("[{}] {} cost {} mushroom(s): {} left before it,                  {} after.", label, what,
                  *before - after, *before, after);
      } else {
        kLog.warn("[{}] {} cost {} mushroom(s): {} left before it,                  {} after.", label, what,
                  *before - after, *before, after);
        guard.record(label, name, read_only);
      }
    } else if (!asked) {
      // A command not expected to charge has now run without doing so, which wipes its record. One
      // that may charge proves nothing by being free once, so its record stays.
      guard.clear(label, name);
    }
    if (!s.gamestate) return fail(CoreError::empty_response());
    if (watch) watch->after(c, *s.gamestate);
    return s.gamestate.get();
  }

  CoreError error = std::move(answer.error());
  journal(label, "err", what, error.to_string());
  if (is_soft_refusal(error))
    kLog.debug("[{}] Command {} refused: {}", label, what, error);
  else
    kLog.warn("[{}] Command {} failed: {}", label, what, error);
  // A command whose request text could not be built never reached the server: the session is intact.
  if (!info.request_text || !is_session_lost(error)) return fail(std::move(error));

  // Counts lost-session failures in a row across logins; of the ordinary paths only a successful
  // command sets it back to 0.
  s.consecutive_failures = saturating_add(s.consecutive_failures);
  // On such servers the first failure after a working command is taken as a refusal and the login
  // kept. The second in a row goes on to the steps below.
  if (protocol::server_flavour(s.server_url).rules().sessionid_invalid_may_be_a_refusal &&
      s.successes_since_login > 0 && s.consecutive_failures < 2)
    return fail(std::move(error));

  // Notes the command and the login it failed under, then drops the state, which is what forces
  // the next login.
  auto mark_for_login = [&] {
    s.lost_session.emplace(what, s.logins);
    s.gamestate.reset();
  };
  // True when the same command failed before and a login has happened since. Failing under login 1
  // stores 1; failing again under login 2 gives 1 < 2, so the fresh login did not help.
  const bool repeated = s.lost_session && s.lost_session->first == what && s.lost_session->second < s.logins;
  if (!repeated) {
    mark_for_login();
    return fail(std::move(error));
  }

  if (std::holds_alternative<SsoCredentials>(s.credentials) && s.sso_renewed_at != s.logins) {
    // Stamped before the attempt, so a failed renewal is not repeated with every failure under the
    // same login.
    s.sso_renewed_at = s.logins;
    kLog.info(
        "[{}] The sign-on's own credentials look stale: signing in works and {} is refused anyway. Renewing them once and logging in again.",
        label, what);
    auto renewed = s.renew_sso();
    // The original error is still returned; dropping the state lets the next command log in with
    // the new credentials.
    if (renewed) {
      s.consecutive_failures = 0;
      s.lost_session.reset();
      s.gamestate.reset();
      return fail(std::move(error));
    }
    kLog.warn("[{}] The sign-on would not renew its credentials ({}). Carrying on with the ones we have.",
              label, renewed.error());
  }
  // Keeps a command that is always refused from causing a login each time. If one command alone
  // keeps failing on a regular account, failure 1 forces a login, 2 to 59 are passed on as
  // refusals, and the 60th starts over with another login.
  if (s.consecutive_failures < 60) {
    kLog.warn(
        "[{}] {} says the session is invalid after a fresh                              login. Treating it as a refusal of the command                              rather than logging in again.",
        label, what);
    return fail(std::move(error));
  }
  s.consecutive_failures = 0;
  kLog.warn(
      "[{}] nothing has worked in {} commands, so                                  the session is gone after all and not merely                                  refusing {}. Logging in again.",
      label, 60, what);
  mark_for_login();
  return fail(std::move(error));
}

}  // namespace

// Recognises the values a logged-out session holds. They are shared defaults and not a session's
// own secrets, so secret_scope excludes them from masking.
bool is_logged_out_key(std::string_view value) {
  return value == kZeroSessionId || value == kZeroCryptoId ||
         value == protocol::settings().default_crypto_key;
}

// Works with the addresses of the session's fields, and the lambda refers to the session too, so
// the session must outlive the scope and stay where it is. Besides the stored values it covers
// hashes derived from the password hash.
log::SecretScope secret_scope(const Session& s) {
  std::vector<const std::string*> secrets{&s.session_id, &s.crypto_id, &s.crypto_key};
  log::SecretScope::Derived login_hashes;
  if (const auto* r = std::get_if<RegularCredentials>(&s.credentials)) {
    secrets.push_back(&r->pw_hash);
    login_hashes = [&s, pw_hash = &r->pw_hash](std::vector<std::string>& out) {
      if (!log::maskable(*pw_hash, is_logged_out_key)) return;
      // login() resets the count to 1, so that hash is always covered. With a count of 5 the one
      // for "5" is added; with 1 the second would be a duplicate.
      out.push_back(command::sha1_hex(*pw_hash + "1"));
      if (s.login_count != 1) out.push_back(command::sha1_hex(*pw_hash + std::to_string(s.login_count)));
    };
  } else if (const auto* sso = std::get_if<SsoCredentials>(&s.credentials)) {
    secrets.push_back(&sso->bearer_token);
  }
  return log::SecretScope(std::move(secrets), is_logged_out_key, std::move(login_hashes));
}

// Server texts quoted in the lines logged meanwhile and in the error handed back never show the
// session's own secrets.
Result<gamestate::GameState*> send_command(Session& s, const command::Command& c,
                                           std::uint32_t granted_mushrooms) {
  // Must live until the error has been masked, so it is declared before the command runs.
  const log::SecretScope hide = secret_scope(s);
  auto result = send_command_in_scope(s, c, granted_mushrooms);
  if (!result) return fail(log::mask_secrets(result.error()));
  return result;
}

// While the object lives, commands on this thread skip the command watch and the ungranted-spend
// report. It must be destroyed on the thread that made it, since the count is per thread.
UserOrder::UserOrder() {
  ++user_orders;
}
UserOrder::~UserOrder() {
  --user_orders;
}

// An empty function switches the report off. A call already under way may still use the previous
// hook, as it works on a copy.
void set_ungranted_spend_hook(std::function<void(std::string_view)> hook) {
  auto& h = ungranted_spend_hook();
  std::lock_guard lock(h.mu);
  h.hook = std::move(hook);
}

// Brings the session's sign-on token up to date, through an account that sessions may share. The
// lock is held during the refresh, so sessions waiting on the same account do not each start their
// own.
Result<void> renew_sso(Session& s) {
  auto* sso = std::get_if<SsoCredentials>(&s.credentials);
  if (sso == nullptr)
    return fail(CoreError::invalid_request("Can not renew sso credentials for a non-sso account"));
  std::lock_guard lock(sso->account->mu);
  sso::SSOAccount& account = sso->account->account;
  // A difference means the account was renewed elsewhere, so its values are just copied: if A has
  // refreshed, B takes A's token with no request. Should that one be stale too, the next call
  // finds both equal and refreshes.
  if (account.uuid != sso->uuid || account.access_token != sso->bearer_token) {
    sso->uuid = account.uuid;
    sso->bearer_token = account.access_token;
    return {};
  }
  auto renewed = sso::refresh_login(account);
  if (!renewed) return renewed;
  sso->uuid = account.uuid;
  sso->bearer_token = account.access_token;
  return {};
}

// Matches the server's wording for everyday refusals. Here it only lowers the log level from
// warning to debug; the error is still returned.
bool is_soft_refusal(const CoreError& error) {
  if (!error.is(CoreError::Kind::ServerError)) return false;
  return contains_any(lower_unicode(error.text()), {"cannot roll yet",
                                                    "cannot roll for free yet",
                                                    "once per day",
                                                    "once a day",
                                                    "no more dungeon fights today",
                                                    "already fought",
                                                    "chest already claimed",
                                                    "level too low",
                                                    "need higher building",
                                                    "blacksmith not available",
                                                    "event not active",
                                                    "feature is not unlocked",
                                                    "player not found",
                                                    "cannot do this right now",
                                                    "tournament join first",
                                                    "player not interested",
                                                    "maxed out",
                                                    "move not allowed",
                                                    "need more gold",
                                                    "need more silver",
                                                    "need more mushrooms",
                                                    "not enough",
                                                    "advertisement limit"});
}

bool is_session_lost(const CoreError& error) {
  // A request the stop cancelled never reached an answer: the session and its state are as they were, and
  // logging in again would only send a request the stop cancels too.
  if (error.is(CoreError::Kind::Cancelled)) return false;
  // Without a proper answer from the game, as after a failed connection or an unparsable body, it
  // is unknown what the server did, so the session counts as lost. A server error does so only
  // with one of the phrases below.
  if (!error.is(CoreError::Kind::ServerError)) return true;
  return contains_any(lower_unicode(error.text()),
                      {"sessionid invalid", "session invalid", "not logged in", "login required"});
}

// Waits 1000 to 1999 milliseconds: a random 2345 gives 1000 + 345 = 1345. The override runs with
// pause_mu held, so it must not pause or replace itself. The real sleep comes after the lock is
// released, so threads do not queue for it.
void random_pause() {
  std::chrono::milliseconds wait(1000 + random::fast_thread_random() % 1000);
  {
    std::lock_guard lock(pause_mu);
    if (pause_override != nullptr) {
      (*pause_override)(wait);
      return;
    }
  }
  std::this_thread::sleep_for(wait);
}

// Takes ownership of a copy on the heap and frees the previous one; an empty function restores the
// real sleep.
void set_pause_for_testing(std::function<void(std::chrono::milliseconds)> pause) {
  std::lock_guard lock(pause_mu);
  delete pause_override;
  pause_override = pause ? new std::function<void(std::chrono::milliseconds)>(std::move(pause)) : nullptr;
}

// Doubles from ten minutes up to six hours: repeats 0 gives 600 seconds, 1 gives 1200, 5 gives
// 19200, and 6 would give a factor of 64 but is capped at 36, so 21600. The test for 32 keeps the
// shift within the width of the type.
std::chrono::seconds MushroomGuard::hold_back(std::uint32_t repeats) {
  std::uint64_t factor = repeats >= 32 ? 0xffffffffULL : (1ULL << repeats);
  std::uint64_t secs = 600ULL * std::min<std::uint64_t>(factor, 36);
  return std::chrono::seconds(std::min<std::uint64_t>(secs, 21600));
}

// Gives the time still to wait, or none when there is no entry or its time is up. An expired entry
// is left in place, so a further charge doubles the wait. Charged twice, with the last charge 300
// seconds ago, a command has 1200 - 300 = 900 seconds left.
std::optional<std::chrono::seconds> MushroomGuard::remaining(std::string_view label,
                                                             std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::pair<std::string, std::string>(label, name));
  if (it == entries_.end()) return std::nullopt;
  auto now = clock_->monotonic();
  // A clock reading not later than the entry counts as no time passed, which avoids a negative
  // span.
  auto elapsed = now > it->second.at ? now - it->second.at : clock::Nanos(0);
  auto left = hold_back(it->second.repeats) - elapsed;
  if (left <= clock::Nanos(0)) return std::nullopt;
  // Less than a second left rounds down to 0 but still returns a value, so the command stays held.
  return std::chrono::floor<std::chrono::seconds>(left);
}

// The first charge starts at repeats 0; each later one raises the count and restarts the wait from
// now.
void MushroomGuard::record(std::string_view label, std::string_view name, bool read_only) {
  if (read_only) return;
  std::lock_guard lock(mu_);
  auto key = std::pair<std::string, std::string>(label, name);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(std::move(key), Entry{clock_->monotonic(), 0});
  } else {
    it->second.repeats = it->second.repeats == UINT32_MAX ? UINT32_MAX : it->second.repeats + 1;
    it->second.at = clock_->monotonic();
  }
}

// Forgets the history too, so a later charge starts again at ten minutes.
void MushroomGuard::clear(std::string_view label, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::pair<std::string, std::string>(label, name));
  if (it != entries_.end()) entries_.erase(it);
}

void MushroomGuard::reset() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

// One guard serves all sessions, which is why its keys include the session's label.
MushroomGuard& mushroom_guard() {
  static MushroomGuard guard(clock::system_clock());
  return guard;
}

}  // namespace session

// Makes no request: the game state starts out empty, so the first command sent logs in. A null
// client is accepted, and each request then fails as one without an answer.
Session::Session(protocol::Url url, Credentials creds, ConnectionOptions opts,
                 std::shared_ptr<HttpClient> http)
    : server_url(std::move(url)),
      crypto_key(protocol::settings().default_crypto_key),
      credentials(std::move(creds)),
      options(std::move(opts)),
      request_counter(std::make_shared<std::atomic<std::uint32_t>>(0)),
      answer_hook_state(std::make_shared<protocol::AnswerHookState>()),
      client(std::move(http)) {}

// Destroying the owned game state needs its complete type, which is included here.
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

// Puts the session back to its logged-out values first, because the login request is encoded with
// them and the Login command reads the count. request then fills in the new ids and keys from the
// answer. The request counter runs on, and the game state is left for the caller to build. After a
// failure the logged-out values may remain.
Result<Response> Session::login() {
  crypto_key = protocol::settings().default_crypto_key;
  crypto_id = std::string(session::kZeroCryptoId);
  login_count = 1;
  session_id = std::string(session::kZeroSessionId);
  player_id = 0;
  command::Command cmd = std::visit(
      [&](const auto& c) -> command::Command {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, RegularCredentials>)
          return command::Login{c.username, c.pw_hash, login_count};
        else
          return command::SSOLogin{c.uuid, c.character_id, c.bearer_token};
      },
      credentials);
  auto answer = session::request(*this, cmd);
  if (!answer) return answer;
  if (wire::enabled()) wire::journal_exchange(log_label(), "Login", answer->text());
  return answer;
}

Result<void> Session::renew_sso() {
  return session::renew_sso(*this);
}

// The view points into the credentials, so it is valid only while they stay unchanged.
std::string_view Session::log_label() const {
  if (const auto* r = std::get_if<RegularCredentials>(&credentials)) return r->username;
  return std::get<SsoCredentials>(credentials).name;
}

}  // namespace korva_sf_core
