/*
 * Turns a queued message into its line of JSON. to_line opens the object, lets the Write overload
 * for the message's type add the members, and closes it. Payloads that are already JSON text are
 * placed as they are, while plain strings go through the writer's escaping. The two name lists at
 * the end are what the hello message announces.
 */
#include "app/node/outgoing.h"

#include "core/base/text.h"
#include "core/json/writer.h"

namespace korva_sf_lib::node {

// Hands on to the core's function, so the node and the core shorten quoted values by the same
// rule.
std::string echoed(std::string_view value) {
  return korva_sf_core::misc::echoed(value);
}

namespace {

using korva_sf_core::json::Writer;

// Keeps the key in the line even when there is no value: a Proxy with nothing configured gives
// "configured":null.
void optional_or_null(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

// Stopped and Running are bare strings, but an error is an object with one member, such as
// {"Error":"boom"}. The caller has already written the key, so each kind has to write exactly one
// value; a new kind needs a case here.
void write_status(Writer& w, const bot::BotStatus& s) {
  switch (s.kind) {
    case bot::BotStatus::Kind::Stopped:
      w.string("Stopped");
      return;
    case bot::BotStatus::Kind::Running:
      w.string("Running");
      return;
    case bot::BotStatus::Kind::Error:
      w.begin_object().key("Error").string(s.error).end_object();
      return;
  }
}

void names(Writer& w, const std::vector<std::string_view>& list) {
  w.begin_array();
  for (auto n : list)
    w.string(n);
  w.end_array();
}

// The visitor for the variant. Each overload writes members only, into the object to_line has
// opened, and puts "type" first. A new message type needs its own overload, or std::visit does not
// compile.
struct Write {
  Writer& w;
  void operator()(const out::Hello& m) const {
    w.key("type").string("hello").key("protocol").unsigned_int(kProtocol).key("version").string(kVersion);
    w.key("shard").string(m.shard).key("queries");
    names(w, kQueryNames);
    w.key("performs");
    names(w, kPerformNames);
  }
  void operator()(const out::Chars& m) const {
    w.key("type").string("chars").key("account_id").string(m.account_id).key("chars").begin_array();
    for (const auto& c : m.chars)
      w.begin_object()
          .key("char_id")
          .string(c.char_id)
          .key("username")
          .string(c.username)
          .key("server_url")
          .string(c.server_url)
          .end_object();
    w.end_array();
  }
  void operator()(const out::Status& m) const {
    w.key("type").string("status").key("account_id").string(m.account_id).key("char_id").string(m.char_id);
    w.key("status");
    write_status(w, m.status);
    w.key("task").string(m.task);
  }
  void operator()(const out::QueryResult& m) const {
    w.key("type").string("query_result").key("id").string(m.id).key("ok").boolean(m.ok);
    // The text goes in unescaped, so it must be one complete JSON value without line breaks; a
    // break would split the message in two for the reader. An absent member is left out, not
    // written as null: an answer with neither data nor error ends after "ok".
    if (m.data_json) w.key("data").raw(*m.data_json);
    if (m.error) w.key("error").string(*m.error);
  }
  void operator()(const out::GameState& m) const {
    w.key("type")
        .string("game_state")
        .key("account_id")
        .string(m.account_id)
        .key("char_id")
        .string(m.char_id);
    w.key("state").raw(m.state_json);
  }
  void operator()(const out::Proxy& m) const {
    w.key("type").string("proxy").key("account_id").string(m.account_id);
    optional_or_null(w, "configured", m.configured);
  }
  void operator()(const out::Overview& m) const {
    w.key("type").string("overview").key("account_id").string(m.account_id).key("char_id").string(m.char_id);
    w.key("overview").raw(m.overview_json);
  }
  void operator()(const out::Observation& m) const {
    w.key("type")
        .string("observation")
        .key("account_id")
        .string(m.account_id)
        .key("char_id")
        .string(m.char_id);
    w.key("server").string(m.server).key("class").string(m.class_name).key("race").string(m.race);
    w.key("snapshot").raw(m.snapshot_json);
  }
  void operator()(const out::Battles& m) const {
    w.key("type").string("battles").key("account_id").string(m.account_id).key("char_id").string(m.char_id);
    w.key("battles").raw(m.battles_json);
  }
  void operator()(const out::Ack& m) const {
    w.key("type").string("ack").key("cmd").string(m.cmd).key("ok").boolean(m.ok);
    if (m.error) w.key("error").string(*m.error);
  }
  void operator()(const out::Error& m) const {
    w.key("type").string("error");
    optional_or_null(w, "account_id", m.account_id);
    // Placed raw so that the controller gets back its own spelling: an id sent as 4.20e1 returns
    // as 4.20e1, not as 42.
    if (m.id) w.key("id").raw(*m.id);
    w.key("message").string(m.message);
  }
};

}  // namespace

// Kept in byte order, which the tests check along with the count. Every name here needs its row in
// the query table of queries.cc, or the node announces a query it then refuses.
const std::vector<std::string_view> kQueryNames = {
    "analyze_gear",
    "get_account_overview",
    "get_achievements",
    "get_analytics",
    "get_arena",
    "get_arena_opponents",
    "get_battle_history",
    "get_blacksmith_info",
    "get_bot_config",
    "get_combat_decision",
    "get_dungeon_run_ledger",
    "get_fight_calibration",
    "get_fortress",
    "get_guild",
    "get_hellevator",
    "get_legendary_dungeon_view",
    "get_live_events",
    "get_mail",
    "get_pets",
    "get_scrapbook_cache_count",
    "get_scrapbook_targets",
    "get_server_start",
    "get_settings_layout",
    "get_tavern",
    "get_underworld",
    "get_world_boss_shop",
    "list_dungeons",
    "scout_arena",
    "scout_player",
    "simulate_battle",
    "simulate_win_ratio",
};

// Also in byte order with a tested count, so a new action goes in at its sorted place and the
// test's number changes with it.
const std::vector<std::string_view> kPerformNames = {
    "blacksmith_action",
    "city_guard",
    "clear_analytics",
    "clear_battle_history",
    "clear_world_boss_upgrade_latch",
    "game_command",
    "guild_button",
    "reconnect_character",
    "redeem_coupon_code",
    "reset_fight_calibration",
    "reset_scrapbook_cache",
};

std::string to_line(const Outgoing& message) {
  std::string line;
  // Room for a short line such as an ack without growing; longer messages grow the string as
  // usual.
  line.reserve(128);
  Writer w(line);
  w.begin_object();
  std::visit(Write{w}, message);
  w.end_object();
  return line;
}

}  // namespace korva_sf_lib::node
