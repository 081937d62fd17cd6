// The node binary end to end, against a loopback game server in the same run:
//   - 1,000 game commands sent as "game_command" lines and answered by their acks, against the same number
//     of bare libcurl GETs of a game request on a reused handle (the overhead of the node's whole path),
//     in alternating batches, and against the node's own HTTP client sending the node's request (the same
//     headers, so the ratio to it leaves out what the request itself costs);
//   - the resident memory of a node with 50 logged-in characters, against an idle node without accounts.
// Beside the ratio it prints the node's own CPU time and context switches per round trip (all its threads,
// from /proc), which a busy machine disturbs far less than the wall-clock time.
// Usage: node_bench <path of korva-node>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/loopback_server.h"
#include "bench/process_stats.h"
#include "core/session/http_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string login_answer() {
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save + "&ownplayername:Hero";
}

// Run time and context switches of one thread so far.
struct ThreadStats {
  long long run_ns = 0;
  long long switches = 0;
};

// Every thread of the process by its id, read from /proc/<pid>/task.
std::map<long, ThreadStats> thread_stats(pid_t pid) {
  std::map<long, ThreadStats> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/" + e->d_name;
    ThreadStats t;
    std::ifstream(task + "/schedstat") >> t.run_ns;
    std::ifstream status(task + "/status");
    std::string key;
    while (status >> key) {
      long long n = 0;
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> n;
        t.switches += n;
      }
      status.ignore(1 << 16, '\n');
    }
    out[std::atol(e->d_name)] = t;
  }
  ::closedir(d);
  return out;
}

// What the threads present at both readings used between them.
ThreadStats used_between(const std::map<long, ThreadStats>& before,
                         const std::map<long, ThreadStats>& after) {
  ThreadStats sum;
  for (const auto& [tid, a] : after) {
    auto b = before.find(tid);
    if (b == before.end()) continue;
    sum.run_ns += a.run_ns - b->second.run_ns;
    sum.switches += a.switches - b->second.switches;
  }
  return sum;
}

// The node as a child with its standard input and output on pipes.
class Node {
 public:
  Node(const std::string& binary, const std::string& boot) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::perror("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text = {"KVR_NODE_CONFIG=" + boot, "KORVA_LOG=error",
                                         "KORVA_NODE_TEST_UPDATE_URL=http://127.0.0.1:1/cli-update.json",
                                         "KORVA_NODE_TEST_MODELS_URL=http://127.0.0.1:1/api/models",
                                         "KORVA_NODE_TEST_INTERVALS_MS=3600000,3600000,3600000,3600000"};
    std::vector<char*> env;
    for (auto& e : env_text)
      env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = binary;
    char* args[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, args, env.data()) != 0) std::perror("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // Ends the node by the end of its input. Its output is drained meanwhile: a node whose output pipe is
  // full could not finish writing, and the wait for its exit would take its give-up time or longer.
  ~Node() {
    ::close(in_);
    char tmp[65536];
    for (pollfd p{out_, POLLIN, 0}; ::poll(&p, 1, 60'000) > 0;)
      if (::read(out_, tmp, sizeof tmp) <= 0) break;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(in_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next line, or nothing after 60 s or at the end of output.
  std::optional<std::string> read_line() {
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return std::nullopt;
      char tmp[65536];
      ssize_t n = ::read(out_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buffer_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  bool read_until(std::string_view needle) {
    while (auto line = read_line())
      if (line->find(needle) != std::string::npos) return true;
    return false;
  }

  // Resident set size in KiB.
  long rss_kib() const { return korva_bench::rss_kib(pid_); }
  std::map<long, ThreadStats> threads() const { return thread_stats(pid_); }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

std::string boot_config(const std::string& server, int accounts) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < accounts; ++i)
    list.push_back({{"id", "acc" + std::to_string(i)},
                    {"mode", "direct"},
                    {"username", "Hero" + std::to_string(i)},
                    {"password", "pw"},
                    {"server", server}});
  return nlohmann::json{{"shard", "bench"}, {"accounts", list}}.dump();
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path of korva-node>\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  constexpr int kRoundTrips = 1000;
  korva_bench::LoopbackServer server(login_answer());

  // The node's round trips and the reference, bare libcurl GETs of a game request on a reused handle,
  // are measured in alternating batches, so that a change in the machine's load between the two
  // measurements does not decide the ratio.
  constexpr int kBatches = 10;
  double curl_seconds = 0;
  double client_seconds = 0;
  double node_seconds = 0;
  ThreadStats node_used;
  {
    Node node(binary, boot_config(server.base_url(), 1));
    if (!node.read_until("\"type\":\"chars\"")) {
      std::fprintf(stderr, "the node did not log in\n");
      return 1;
    }
    const std::string line = nlohmann::json{
        {"cmd", "game_command"},
        {"account_id", "acc0"},
        {"char_id", "Hero0@127.0.0.1"},
        {"command", "Update"}}.dump();
    const std::string url = server.base_url() + "cmd.php?req=Poll&params=&sid=0-00000000000000";
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    // The headers the node sends with this request after the login above.
    const auto client = korva_sf_core::http_client::build({});
    const korva_sf_core::http_client::Headers headers = {{"Referer", server.base_url()},
                                                         {"pg-session", "abcdefabcdefabcdefabcdefabcdef12"},
                                                         {"pg-player", "0"}};
    for (int batch = 0; batch < kBatches; ++batch) {
      auto start = Clock::now();
      for (int i = 0; i < kRoundTrips / kBatches; ++i)
        if (curl_easy_perform(h) != CURLE_OK) {
          std::fprintf(stderr, "curl failed\n");
          return 1;
        }
      curl_seconds += seconds_since(start);
      start = Clock::now();
      for (int i = 0; i < kRoundTrips / kBatches; ++i)
        if (!client->get(url, headers)) {
          std::fprintf(stderr, "the node's client failed\n");
          return 1;
        }
      client_seconds += seconds_since(start);
      start = Clock::now();
      const auto before = node.threads();
      for (int i = 0; i < kRoundTrips / kBatches; ++i) {
        node.write_line(line);
        if (!node.read_until("\"cmd\":\"game_command\",\"ok\":true")) {
          std::fprintf(stderr, "game command %d failed\n", i);
          return 1;
        }
      }
      node_seconds += seconds_since(start);
      const ThreadStats spent = used_between(before, node.threads());
      node_used.run_ns += spent.run_ns;
      node_used.switches += spent.switches;
    }
    curl_easy_cleanup(h);
    node.write_line(R"({"cmd":"shutdown"})");
  }
  std::printf("game_command through the node: %.1f us per round trip\n", node_seconds / kRoundTrips * 1e6);
  std::printf("bare libcurl GET:              %.1f us per round trip\n", curl_seconds / kRoundTrips * 1e6);
  std::printf("node's request, its own client: %.1f us per round trip\n", client_seconds / kRoundTrips * 1e6);
  std::printf("ratio node_game_command / curl_get = %.2f\n", node_seconds / curl_seconds);
  std::printf("ratio node_game_command / node_request_get = %.2f\n", node_seconds / client_seconds);
  std::printf("node CPU per round trip:       %.1f us, %.1f context switches\n",
              static_cast<double>(node_used.run_ns) / kRoundTrips / 1e3,
              static_cast<double>(node_used.switches) / kRoundTrips);

  long idle_kib = 0, busy_kib = 0;
  {
    Node idle(binary, boot_config(server.base_url(), 0));
    idle.read_until("\"type\":\"hello\"");
    idle_kib = idle.rss_kib();
    idle.write_line(R"({"cmd":"shutdown"})");
  }
  {
    constexpr int kCharacters = 50;
    Node busy(binary, boot_config(server.base_url(), kCharacters));
    for (int i = 0; i < kCharacters; ++i)
      if (!busy.read_until("\"type\":\"chars\"")) {
        std::fprintf(stderr, "only %d of %d characters logged in\n", i, kCharacters);
        return 1;
      }
    busy_kib = busy.rss_kib();
    busy.write_line(R"({"cmd":"shutdown"})");
  }
  std::printf("resident memory, idle node:           %ld KiB\n", idle_kib);
  std::printf("resident memory, 50 characters:       %ld KiB\n", busy_kib);
  std::printf("ratio rss_50_characters / rss_idle = %.2f\n",
              idle_kib > 0 ? static_cast<double>(busy_kib) / idle_kib : 0.0);
  return 0;
}
