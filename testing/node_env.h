// What every black-box run of korva-node needs: a manifest server that has no update, a loopback game
// server that answers logins and records the commands, a data directory in a temporary directory, an
// environment that keeps every request of the node's own web services on loopback, and the lines a test
// writes to the node and expects back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/temp_dir.h"

namespace korva_testing {

// Report intervals (milliseconds, joined by ',') that keep the periodic reports out of a test's way.
inline constexpr const char* kQuietIntervals = "600000,600000,600000,600000";

// How long a test waits for a line: a login under the sanitizers on a loaded machine can take several
// seconds.
inline constexpr std::chrono::seconds kNodeWait{60};

// Answers the update manifest with 404 and starts the server.
void serve_no_update(FakeServer& manifest);

// Child options with the boot configuration, the report intervals (four milliseconds values joined by
// ','), the log filter "info", the update manifest on `manifest` and the decision models on a closed
// loopback port.
ChildOptions node_options(const std::string& boot_config, const FakeServer& manifest,
                          const std::string& intervals = kQuietIntervals);

// Pieces of login answers.
// The numbers joined by '/'.
std::string numbers(const std::vector<std::int64_t>& values);
// `n` zeros joined by '/'.
std::string zeros(int n);
// A character's save of 45 numbers: player id 99, the level, race and class 1.
std::string own_save(int level);
// A login answer: a session id, the save of a character of `level` called `name`, and 30 mushrooms.
std::string login_answer(int level = 10, const std::string& name = "Hero");
// A login answer of a level-10 character called `name` with the account's payment ids, which the
// coupon page needs: the given payment id (0: none), player id 99 and webshop id 9.
std::string login_with_payment_ids(const std::string& name, std::int64_t payment_id);

// Which character a line names.
struct Who {
  std::string account = "acc1";
  std::string character = "Hero@127.0.0.1";
};

// The loopback world of one black-box test: a fixture derives from it, or a test holds one. The node's
// `ChildProcess` is made after it, so that the node is gone before its servers stop.
class NodeEnv {
 public:
  // Answers one "AccountLogin:" request, given its decoded text.
  using Login = std::function<std::string(const std::string& request)>;
  // Answers one other command, given its decoded text.
  using Reply = std::function<FakeAnswer(const std::string& command)>;

  NodeEnv();  // starts the manifest server
  // The servers stop before the tables their handlers use go.
  ~NodeEnv();
  NodeEnv(const NodeEnv&) = delete;
  NodeEnv& operator=(const NodeEnv&) = delete;

  // Starts the game server. Logins are answered by `login`; every other command is recorded, then answered
  // by the next answer queued with `answer_next`, else by `reply`, else with "a:1".
  void serve(Login login, Reply reply = {});
  void answer_next(FakeAnswer answer);
  // The commands recorded, or those that start with `prefix`.
  std::vector<std::string> commands(std::string_view prefix = "") const;
  void clear_commands();
  int logins() const;

  // A direct account on the game server.
  nlohmann::json account(const std::string& id, const std::string& username = "Hero",
                         const std::string& password = "pw") const;
  // Options for a node booted on shard "s1" with these accounts and its data directory below `home`.
  ChildOptions options(const std::vector<nlohmann::json>& accounts,
                       const std::string& intervals = kQuietIntervals) const;
  // What the node files a character's records under: the server's URL and the character's name.
  std::string key(const std::string& username = "Hero") const;

  // Writes one query or action line with `query_id` and gives the next "query_result" line, or "<none>".
  std::string ask(ChildProcess& node, std::string_view cmd, std::string_view name,
                  std::string_view args = "null", const Who& who = {}) const;
  std::string query(ChildProcess& node, std::string_view name, std::string_view args = "null",
                    const Who& who = {}) const {
    return ask(node, "query", name, args, who);
  }
  std::string perform(ChildProcess& node, std::string_view name, std::string_view args = "null",
                      const Who& who = {}) const {
    return ask(node, "perform", name, args, who);
  }
  // The answer lines to expect.
  std::string answered(std::string_view data) const;
  std::string failed(std::string_view error) const;
  // An action's outcome for a character of the game server.
  std::string outcome(std::string_view word, const std::string& username = "Hero") const;

  FakeServer manifest;
  FakeGameServer game;
  TempDir home;
  std::string query_id = "q1";

 private:
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  std::vector<FakeAnswer> queued_;
  int logins_ = 0;
};

// The next line holding `needle`, or "<none>" at the time-out.
std::string line_with(ChildProcess& node, std::string_view needle,
                      std::chrono::milliseconds timeout = kNodeWait);
// The next line of one type ({"type":"<type>", ...}), or "<none>".
std::string line_of_type(ChildProcess& node, std::string_view type);
// Starts the character's bot with these settings and gives the acknowledgement, or "<none>".
std::string start_bot(ChildProcess& node, const nlohmann::json& config, const Who& who = {});
// Stops the character's bot and gives the acknowledgement, or "<none>".
std::string stop_bot(ChildProcess& node, const Who& who = {});
// Whether the node announced the characters of `accounts` accounts (one "chars" line each) in time.
bool announced(ChildProcess& node, int accounts = 1);
// The next acknowledgement, or "<none>".
std::string ack_of(ChildProcess& node);
// A line as JSON; null when it is none.
nlohmann::json parsed(const std::string& line);
// The data of a successful query result; a failed one fails the test and gives null.
nlohmann::json data_of(const std::string& line);
// The standard error text once it holds `text` (it is read on its own thread), or all of it at the
// time-out.
std::string log_with(ChildProcess& node, std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until `done` holds or the time-out passes; tells whether it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kNodeWait);
// Asks the node to shut down and expects it to exit with 0.
void shut_down(ChildProcess& node, std::chrono::milliseconds timeout = kNodeWait);

// Every line the node writes while a test reads up to the lines it looks for.
class Transcript {
 public:
  explicit Transcript(ChildProcess& node) : node_(node) {}
  // The next line holding `needle`, or "<none>"; it and the lines passed over are kept.
  std::string until(std::string_view needle);
  // The lines kept, each ended by '\n'.
  std::string text() const;

 private:
  ChildProcess& node_;
  std::vector<std::string> lines_;
};

}  // namespace korva_testing
