#include "app/node/node.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/models/remote.h"
#include "app/node/accounts.h"
#include "app/node/boot_config.h"
#include "app/node/cli_update.h"
#include "app/node/commands.h"
#include "app/node/events.h"
#include "app/node/incoming.h"
#include "app/node/line_work.h"
#include "app/node/options.h"
#include "app/node/outgoing.h"
#include "app/node/owners.h"
#include "app/node/reports.h"
#include "app/node/stop.h"
#include "app/records/battle_history.h"
#include "app/records/data_lock.h"
#include "app/records/store.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/log_secrets.h"
#include "core/protocol/legacy_save.h"
#include "core/session/http_client.h"
#include "core/session/sso.h"

namespace korva_sf_lib::node {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::node");
// How often the boot logins' wait looks for a signal.
constexpr std::chrono::milliseconds kBootSignalLook{50};

// Writes all of `bytes` to standard output; false once the reader is gone (EPIPE) or writing fails.
bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The one task that owns standard output: a whole line per write. It writes past stdio, so nothing is
// left in a buffer that the process exit would try to flush into a pipe nobody reads. A failed write ends
// it and the queue then drops every later line, without retrying.
void stdout_writer(OutgoingChannel::Receiver rx) {
  while (auto message = rx.recv()) {
    std::string line = to_line(*message);
    line.push_back('\n');
    if (!write_all(line)) return;
  }
}

// Unicode white space (White_Space property), for a line made of nothing else.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether the line holds only white space; a line that is not UTF-8 is not blank.
bool blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > line.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(line[i + k]);
      if ((cont >> 6) != 0x2) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += n;
  }
  return true;
}

// Each character keeps a connection to its server open, so the usual soft limit of 1024 descriptors
// would stop a node at a few hundred characters: it takes all that its hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// A boot text refused: its error, on standard error as the node's own line, shows none of the passwords the
// text holds wherever it quotes the text. Ends the start with status 2.
int refuse_boot_config(std::string_view what, std::string_view text,
                       const korva_sf_core::json::Error& error) {
  const std::vector<std::string> secrets = boot_secrets(text);
  std::vector<const std::string*> held;
  for (const std::string& secret : secrets)
    held.push_back(&secret);
  const korva_sf_core::log::SecretScope scope(std::move(held));
  korva_sf_core::log::write_own_line(korva_sf_core::log::Level::Error,
                                     "ERROR: " + std::string(what) + error.to_string());
  return 2;
}

// Boot logins run side by side, as many at a time for one server as its lines do; the loop starts when all
// have ended, and their lines come first. A signal meanwhile ends their requests at once.
void boot_logins(std::vector<AccountSpec> accounts, const std::shared_ptr<NodeShared>& node, Inbox& inbox) {
  LineWork logins;
  for (auto& account : accounts) {
    LineWork::Key key{account.id, std::nullopt, lane_of(account), true};
    logins.post(std::move(key), {[node, account] { login_task(account, *node); }, [] {}});
  }
  bool cancelled = false;
  while (!logins.finish(std::chrono::steady_clock::now() + kBootSignalLook))
    if (!cancelled && !inbox.raised_signal().empty()) {
      korva_sf_core::http_client::cancel_all_requests();
      cancelled = true;
    }
}

}  // namespace

int run_main(int argc, char** argv) {
  raise_descriptor_limit();
  // A controller that closes standard output must not end the node: writes then fail with EPIPE instead.
  // Set before any thread starts, so every thread inherits it.
  std::signal(SIGPIPE, SIG_IGN);
  // The time zone is read once now, before any thread would read it for itself.
  korva_sf_core::clock::read_time_zone();
  korva_sf_core::log::init_from_env();
  korva_sf_core::protocol::legacy_save::init_map_log_from_env();
  if (auto status = answer_options(read_options(argc, argv), std::cout, std::cerr)) return *status;
  if (int status = 0; cli_update::handle_update_flag(argc, argv, status)) return status;

  // Before anything reads or writes the data directory: a second node on it ends here.
  if (auto dir = store::data_dir())
    if (auto refused = lock_data_dir(*dir)) {
      korva_sf_core::log::write_own_line(korva_sf_core::log::Level::Error, "ERROR: " + *refused);
      return 2;
    }

  // SIGINT, SIGTERM and SIGHUP are blocked before any thread starts, so only the listener ever receives them.
  // Never destroyed: the reader and listener threads outlive run_main.
  static Inbox& inbox = *new Inbox;
  start_signal_listener(inbox);
  start_reader_thread(0, inbox);

  // Boot configuration: the environment, else the first input line.
  korva_sf_core::json::Parsed<NodeConfig> config = korva_sf_core::json::fail_with(std::string());
  const char* env = std::getenv("KVR_NODE_CONFIG");
  if (env != nullptr && is_valid_utf8(env)) {
    config = parse_node_config(env);
    if (!config) return refuse_boot_config("bad KVR_NODE_CONFIG: ", env, config.error());
  } else {
    std::optional<Inbox::Input> read = inbox.take_input();
    // Nothing runs yet that a stop would have to wait for.
    if (!read) {
      kLog.info("{}: shutting down", inbox.raised_signal());
      return 0;
    }
    Inbox::Input& first = *read;
    if (first.kind != Inbox::InputKind::Line || !is_valid_utf8(first.text)) {
      korva_sf_core::log::write_own_line(
          korva_sf_core::log::Level::Error,
          "ERROR: no boot config. Set KVR_NODE_CONFIG or send a NodeConfig as the first stdin line.");
      return 2;
    }
    config = parse_node_config(first.text);
    if (!config) return refuse_boot_config("bad boot config on stdin: ", first.text, config.error());
  }

  // Black-box tests point the single sign-on at a loopback fake.
  if (const char* base = std::getenv("KORVA_NODE_TEST_SSO_BASE")) {
    korva_sf_core::sso::Settings sso;
    sso.sso_base = base;
    sso.web_base = base;
    korva_sf_core::sso::set_settings(sso);
  }

  // The update check runs on its own and is never waited for.
  // Black-box tests point it at a loopback server.
  cli_update::UpdateEnv update_env = cli_update::UpdateEnv::from_build();
  if (const char* url = std::getenv("KORVA_NODE_TEST_UPDATE_URL")) {
    update_env.manifest_url = url;
    update_env.allow_loopback_http = true;
  }
  // Joined when run_main returns: its stop ends its request under way and its wait for the next check.
  std::jthread update_check(
      [update_env](std::stop_token stop) { cli_update::background_check(stop, update_env); });
  if (const char* url = std::getenv("KORVA_NODE_TEST_MODELS_URL")) {
    bot::models::remote::ModelsEnv models_env;
    models_env.url = url;
    models_env.allow_loopback_http = true;
    bot::models::remote::set_env(std::move(models_env));
  }

  auto [tx, rx] = OutgoingChannel::make();
  std::promise<void> writer_done;
  std::future<void> writer_finished = writer_done.get_future();
  std::thread([rx = std::move(rx), done = std::move(writer_done)]() mutable {
    stdout_writer(std::move(rx));
    done.set_value();
  }).detach();

  auto node = std::make_shared<NodeShared>();
  node->shard = config->shard;
  node->out = std::move(tx);
  OutgoingChannel::WeakSender weak(node->out);
  battle_history::set_sink(
      [weak](const std::string& char_id, const std::vector<battle_history::BattleRecord>& r) {
        battle_sink(weak, char_id, r);
      });
  node->out.send(out::Hello{node->shard});

  boot_logins(std::move(config->accounts), node, inbox);

  EventSource events(inbox, Intervals::from_env(), korva_sf_core::clock::system_clock(),
                     korva_sf_core::random::system_random());
  // The loop itself only reads lines, hands them over and asks for the reports: whatever waits for a game
  // server, a session or a disk runs on the line work's threads or the report builder's.
  auto reports = std::make_unique<ReportBuilder>(*node);
  auto commands = std::make_unique<Commands>(*node);
  StopCause cause = StopCause::Signal;
  while (true) {
    Event e = events.next();
    if (e.kind == EventKind::Sigint || e.kind == EventKind::Sigterm || e.kind == EventKind::Sighup) {
      kLog.info("{}: shutting down", e.kind == EventKind::Sigint    ? "SIGINT"
                                     : e.kind == EventKind::Sigterm ? "SIGTERM"
                                                                    : "SIGHUP");
      cause = StopCause::Signal;
      break;
    }
    if (e.kind == EventKind::InputEnd) {
      kLog.info("stdin closed: shutting down");
      cause = StopCause::InputEnd;
      break;
    }
    if (e.kind == EventKind::InputError) {
      kLog.error("stdin read error: {}", e.text);
      cause = StopCause::InputError;
      break;
    }
    if (e.kind == EventKind::StatusTick) {
      status_tick(*node);
      continue;
    }
    if (e.kind == EventKind::GameStateTick) {
      reports->ask(game_state_tick);
      continue;
    }
    if (e.kind == EventKind::ObservationTick) {
      reports->ask(observation_tick);
      continue;
    }
    if (e.kind == EventKind::OverviewTick) {
      reports->ask(overview_tick);
      continue;
    }
    if (e.kind == EventKind::LineTooLong) {
      commands->refuse("bad command: line longer than " + std::to_string(kMaxLineBytes) + " bytes, not read");
      continue;
    }
    if (e.kind != EventKind::Line) continue;
    if (blank(e.text)) continue;
    // A line that is not UTF-8 is refused like any unreadable line; it does not stop the node.
    if (!is_valid_utf8(e.text)) {
      commands->refuse("bad command: stream did not contain valid UTF-8");
      continue;
    }
    auto message = parse_incoming(e.text);
    if (!message) {
      commands->refuse("bad command: " + message.error().to_string(), id_of_line(e.text));
      continue;
    }
    if (!commands->take(std::move(*message))) {
      kLog.info("shutdown requested");
      cause = StopCause::Shutdown;
      break;
    }
  }

  return stop_node(
      cause, {std::move(node), std::move(commands), std::move(reports), &inbox, std::move(writer_finished)});
}

}  // namespace korva_sf_lib::node
