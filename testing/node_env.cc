#include "testing/node_env.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace korva_testing {

using nlohmann::json;

void serve_no_update(FakeServer& manifest) {
  manifest.server().Get("/downloads/cli-update.json",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  manifest.start();
}

// `manifest` must already be started, because its port goes into the update address here.
ChildOptions node_options(const std::string& boot_config, const FakeServer& manifest,
                          const std::string& intervals) {
  ChildOptions o;
  o.env["KVR_NODE_CONFIG"] = boot_config;
  o.env["KORVA_NODE_TEST_UPDATE_URL"] = manifest.base_url() + "/downloads/cli-update.json";
  o.env["KORVA_NODE_TEST_MODELS_URL"] = "http://127.0.0.1:1/api/models";
  o.env["KORVA_NODE_TEST_INTERVALS_MS"] = intervals;
  o.env["KORVA_LOG"] = "info";
  return o;
}

std::string numbers(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i)
    out += (i ? "/" : "") + std::to_string(values[i]);
  return out;
}

// For example, zeros(3) gives "0/0/0"; zero or less gives an empty string.
std::string zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += i ? "/0" : "0";
  return out;
}

std::string own_save(int level) {
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = level;
  save[18] = 1;  // race
  save[20] = 1;  // class
  return numbers(save);
}

std::string login_answer(int level, const std::string& name) {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(level) +
         "&ownplayername:" + name + "&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// Like login_answer() at level 10, but with the payment id in position 0 of the save and a
// webshopid part added.
std::string login_with_payment_ids(const std::string& name, std::int64_t payment_id) {
  std::vector<std::int64_t> save(45, 0);
  save[0] = payment_id;
  save[1] = 99;
  save[3] = 10;
  save[18] = 1;
  save[20] = 1;
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + numbers(save) +
         "&ownplayername:" + name + "&webshopid:shop$r9&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// Started here so that options() can already use its port.
NodeEnv::NodeEnv() {
  serve_no_update(manifest);
}

NodeEnv::~NodeEnv() {
  // The game handler uses this object's lists and mutex, so the server is stopped before they are
  // destroyed.
  game.stop();
  manifest.stop();
}

// `login` answers the AccountLogin requests and `reply` the others. Logins are counted but not
// recorded as commands, and they do not use up a queued answer.
void NodeEnv::serve(Login login, Reply reply) {
  game.set_handler([this, login = std::move(login), reply = std::move(reply)](const RawRequest& r) {
    const std::string text = decode_modern(r);
    {
      std::lock_guard lock(mu_);
      if (text.starts_with("AccountLogin:")) {
        ++logins_;
      } else {
        commands_.push_back(text);
        // A queued answer goes to the next command in order of queueing, and `reply` is not called
        // for it.
        if (!queued_.empty()) {
          FakeAnswer a = std::move(queued_.front());
          queued_.erase(queued_.begin());
          return a;
        }
      }
    }
    // Runs after the lock is released, so that `login` and `reply` may call commands(),
    // answer_next() or logins() without a deadlock.
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login(text)};
    return reply ? reply(text) : FakeAnswer{200, "a:1"};
  });
  game.start();
}

void NodeEnv::answer_next(FakeAnswer answer) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(answer));
}

// An empty prefix matches all recorded commands.
std::vector<std::string> NodeEnv::commands(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : commands_)
    if (c.starts_with(prefix)) out.push_back(c);
  return out;
}

void NodeEnv::clear_commands() {
  std::lock_guard lock(mu_);
  commands_.clear();
}

int NodeEnv::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

json NodeEnv::account(const std::string& id, const std::string& username, const std::string& password) const {
  return json{{"id", id},
              {"mode", "direct"},
              {"username", username},
              {"password", password},
              {"server", game.base_url()}};
}

ChildOptions NodeEnv::options(const std::vector<json>& accounts, const std::string& intervals) const {
  ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", accounts}}.dump(), manifest, intervals);
  // Points the node at a temporary configuration directory instead of that of the user running the
  // tests.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  return o;
}

std::string NodeEnv::key(const std::string& username) const {
  return game.base_url() + "|" + username;
}

// `args` is inserted as raw JSON, for example {} or {"n":1}, while the other values go between
// quotes unescaped. The first query_result line counts as the answer whatever its id, so ask one
// question at a time.
std::string NodeEnv::ask(ChildProcess& node, std::string_view cmd, std::string_view name,
                         std::string_view args, const Who& who) const {
  std::string line = R"({"cmd":")";
  line.append(cmd).append(R"(","id":")").append(query_id);
  line.append(R"(","account_id":")").append(who.account);
  line.append(R"(","char_id":")").append(who.character);
  line.append(R"(","name":")").append(name);
  line.append(R"(","args":)").append(args).push_back('}');
  node.write_line(line);
  return line_with(node, "\"query_result\"");
}

// Gives the full expected line for comparison as text, so key order and spacing matter, also
// inside `data`.
std::string NodeEnv::answered(std::string_view data) const {
  std::string line = R"({"type":"query_result","id":")" + query_id + R"(","ok":true,"data":)";
  line.append(data).push_back('}');
  return line;
}

std::string NodeEnv::failed(std::string_view error) const {
  // dump() adds the quotes and escapes the text, so an error that contains a quote still gives
  // valid JSON.
  return R"({"type":"query_result","id":")" + query_id + R"(","ok":false,"error":)" +
         json(std::string(error)).dump() + "}";
}

std::string NodeEnv::outcome(std::string_view word, const std::string& username) const {
  // nlohmann::json writes object keys in alphabetical order, so `data` reads outcome, server_url,
  // username however the list here is arranged.
  return answered(json{{"outcome", word}, {"server_url", game.base_url()}, {"username", username}}.dump());
}

std::string line_with(ChildProcess& node, std::string_view needle, std::chrono::milliseconds timeout) {
  return node.read_line_containing(needle, timeout).value_or("<none>");
}

// Matches from the opening brace, so "type" has to be the first key and the line free of spaces
// there, as in {"type":"ack".
std::string line_of_type(ChildProcess& node, std::string_view type) {
  std::string needle = "{\"type\":\"";
  needle.append(type).push_back('"');
  return line_with(node, needle);
}

std::string start_bot(ChildProcess& node, const json& config, const Who& who) {
  node.write_line(
      json{{"cmd", "start"}, {"account_id", who.account}, {"char_id", who.character}, {"config", config}}
          .dump());
  return ack_of(node);
}

std::string stop_bot(ChildProcess& node, const Who& who) {
  node.write_line(R"({"cmd":"stop","account_id":")" + who.account + R"(","char_id":")" + who.character +
                  R"("})");
  return ack_of(node);
}

// Expects one "chars" line per account. Each read has its own kNodeWait, so three accounts may
// take up to three times that long.
bool announced(ChildProcess& node, int accounts) {
  for (int i = 0; i < accounts; ++i)
    if (!node.read_line_containing("\"chars\"", kNodeWait)) return false;
  return true;
}

std::string ack_of(ChildProcess& node) {
  return line_with(node, "\"ack\"");
}

json parsed(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  return j.is_discarded() ? json() : j;
}

json data_of(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  // A failed expectation prints the line and lets the test go on.
  EXPECT_EQ(j.value("ok", false), true) << line;
  return j.is_object() && j.contains("data") ? j["data"] : json();
}

// Returns the log as last read, whether or not the text turned up, so the caller still has to
// check and can print what was there.
std::string log_with(ChildProcess& node, std::string_view text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string log = node.stderr_text();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = node.stderr_text();
  }
  return log;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once, even with a zero
  // timeout, and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Also checks that the node ends by itself with code 0 within the timeout.
void shut_down(ChildProcess& node, std::chrono::milliseconds timeout) {
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(timeout), 0);
}

std::string Transcript::until(std::string_view needle) {
  auto line = node_.read_line_containing(needle, kNodeWait, &lines_);
  // The match is added after the read, so text() ends with the line just found; on a timeout there
  // is none to add.
  if (line) lines_.push_back(*line);
  return line.value_or("<none>");
}

std::string Transcript::text() const {
  std::string out;
  for (const auto& l : lines_)
    out.append(l).push_back('\n');
  return out;
}

}  // namespace korva_testing
