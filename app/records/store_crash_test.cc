// Crash consistency of the node's stores: a writer that drives every store through its own code is killed
// with SIGKILL at seeded random moments, again and again, in one data directory. After each kill every
// file must hold its previous or its new content (appended logs: every completed append intact and begun
// on a line of its own; a log that is cut or halved starts with its last replacement), every file must be
// 0600 and every directory 0700, and a temporary file a kill leaves must belong to a store (one at most per
// store). At the end, with a torn temporary file beside every store, every store reads with its own reader
// and the node logs the character in again with its settings.
//
// A sibling round races the controller's clears of a running bot's analytics against the bot's saves and
// kills the writer at seeded random moments: after each kill, the file read as a restarted node reads it
// holds nothing gathered before the last clear that answered ok.
//
// A third round kills a running bot that saves every cycle and folds its record's journal as it grows: after
// each kill, the record a restarted node reads holds every sample and quest whose save landed, once.
//
// KORVA_CRASH_KILLS sets the number of kills (default 40); KORVA_CRASH_SEED the seed (default 51).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::seconds kWait{60};

// The standard library's hash, which is not built with the sanitizers: files of a megabyte are hashed
// several times a round.
std::string hash_of(std::string_view bytes) {
  return fmt::format("{:016x}", std::hash<std::string_view>{}(bytes));
}

std::optional<std::string> bytes_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

// What a file holds, as the writer announces it.
struct Content {
  std::string hash = "missing";
  std::uint64_t size = 0;
  bool operator==(const Content&) const = default;
};

Content content_of(const std::optional<std::string>& bytes) {
  return bytes ? Content{hash_of(*bytes), bytes->size()} : Content{};
}

bool starts_with_content(const std::optional<std::string>& bytes, const Content& c) {
  if (c.hash == "missing") return true;
  return bytes && bytes->size() >= c.size && hash_of(std::string_view(*bytes).substr(0, c.size)) == c.hash;
}

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoul(v, nullptr, 10) : fallback;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

struct Figures {
  unsigned long kills = 0;
  unsigned long files_checked = 0;
  unsigned long moved_aside = 0;  // files moved aside as unreadable, at the last check
  unsigned long torn_tails = 0;
  unsigned long stale_temporaries = 0;  // temporary files a kill left, at the last check
  unsigned long most_temporaries = 0;   // the most at one check
  unsigned long stray_temporaries = 0;  // temporary files beside no store
  unsigned long losses = 0;
  unsigned long wrong_modes = 0;
};

// What the writer announced may be on disk, and what the last check found.
class Judge {
 public:
  explicit Judge(fs::path data) : data_(std::move(data)) {}

  // Before a run: what each replaced file holds now is its "previous" content.
  void begin_run() {
    for (auto& [path, s] : replaced_) {
      const Content now = content_of(bytes_of(path));
      s = {now, now};
    }
    appended_.clear();
  }

  void take(const std::string& line) {
    auto w = words(line);
    if (w.size() >= 2 && w[0] != "R") last_file_ = fs::path(w[1]).lexically_relative(data_).string();
    if (w.size() == 6 && w[0] == "W") {
      // Until the rename the file holds what the writer saw in it then.
      auto& s = replaced_[w[1]];
      s.previous = {w[4], std::stoull(w[5])};
      s.fresh = {w[2], std::stoull(w[3])};
      rewritten_.insert(w[1]);
      // Appends before the replacement are in its old content; after it, only its new content counts.
      std::erase_if(appended_, [&](const Append& a) { return a.path == w[1]; });
    } else if (w.size() == 2 && w[0] == "A") {
      logs_.try_emplace(w[1]);
    } else if (w.size() == 5 && w[0] == "D") {
      appended_.push_back({w[1], std::stoull(w[2]), std::stoull(w[3]), w[4]});
    } else if (w.size() == 2 && w[0] == "R") {
      last_round_ = std::stoul(w[1]);
    }
  }

  void check(Figures& f) {
    for (const auto& [path, s] : replaced_) {
      const auto bytes = bytes_of(path);
      const Content now = content_of(bytes);
      ++f.files_checked;
      if (now == s.previous || now == s.fresh) continue;
      // A log goes on growing after its replacement; what it holds beyond is judged append by append.
      if (logs_.contains(path) && starts_with_content(bytes, s.fresh)) continue;
      ++f.losses;
      ADD_FAILURE() << path << " holds neither its previous nor its new content";
    }
    for (const auto& a : appended_) {
      auto bytes = bytes_of(a.path).value_or("");
      if (bytes.size() < a.end ||
          hash_of(std::string_view(bytes).substr(a.start, a.end - a.start)) != a.hash) {
        ++f.losses;
        ADD_FAILURE() << a.path << ": a completed append [" << a.start << ", " << a.end << ") is gone";
      } else if (a.start > 0 && bytes[a.start - 1] != '\n' && bytes[a.start] != '\n') {
        ++f.losses;
        ADD_FAILURE() << a.path << ": the record at " << a.start << " joined a line cut short";
      }
    }
    // Appended logs only grow (a cut or rotation announces its replacement).
    for (auto& [path, before] : logs_) {
      auto now = bytes_of(path).value_or("");
      if (!rewritten_.contains(path) && !now.starts_with(before)) {
        ++f.losses;
        ADD_FAILURE() << path << " lost bytes it held before the run";
      }
    }
    for (const auto& a : appended_)
      logs_[a.path];
    for (auto& [path, before] : logs_) {
      before = bytes_of(path).value_or("");
      ++f.files_checked;
      if (!before.empty() && before.back() != '\n') ++f.torn_tails;
    }
    rewritten_.clear();
    // Modes, leftovers and files moved aside, over the whole directory.
    unsigned long temporaries = 0, aside = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      const auto mode = st.st_mode & 07777;
      const bool dir = S_ISDIR(st.st_mode);
      if (mode != (dir ? 0700u : 0600u)) {
        ++f.wrong_modes;
        ADD_FAILURE() << it->path() << " has mode " << std::oct << mode;
      }
      const std::string name = it->path().filename().string();
      if (name.ends_with(".bad")) ++aside;
      if (name.ends_with(".tmp")) {
        ++temporaries;
        // The one temporary file of a store, beside it.
        const std::string target = it->path().string();
        if (!replaced_.contains(target.substr(0, target.size() - 4))) {
          ++f.stray_temporaries;
          ADD_FAILURE() << it->path() << " is a temporary file of no store";
        }
      }
    }
    f.stale_temporaries = temporaries;
    f.most_temporaries = std::max(f.most_temporaries, temporaries);
    f.moved_aside = aside;
    if (!fs::exists(data_)) return;
    struct stat st {};
    if (::stat(data_.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700) ++f.wrong_modes;
  }

  unsigned long last_round() const { return last_round_; }

  // The file named last before a kill: where the kill landed (in its write or just after it).
  void count_landing() { ++landings_[last_file_]; }
  std::string landings() const {
    std::string out;
    for (const auto& [name, n] : landings_)
      out += fmt::format("{}{} {}", out.empty() ? "" : ", ", name, n);
    return out;
  }

  // A kill in the middle of writing a temporary file leaves its first part: one beside every store file.
  unsigned long tear_temporaries() const {
    unsigned long torn = 0;
    for (const auto& [path, s] : replaced_) {
      auto bytes = bytes_of(path);
      if (!bytes) continue;
      const fs::path temp = path + ".tmp";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      const std::string_view half = std::string_view(*bytes).substr(0, bytes->size() / 2 + 1);
      if (::write(fd, half.data(), half.size()) == static_cast<ssize_t>(half.size())) ++torn;
      ::close(fd);
    }
    return torn;
  }

  std::size_t stores() const { return replaced_.size(); }

 private:
  struct Pair {
    Content previous;
    Content fresh;
  };
  struct Append {
    std::string path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string hash;
  };
  fs::path data_;
  std::map<std::string, Pair> replaced_;
  std::set<std::string> rewritten_;
  std::vector<Append> appended_;
  std::map<std::string, std::string> logs_;
  unsigned long last_round_ = 0;
  std::string last_file_;
  std::map<std::string, unsigned long> landings_;
};

// Kills the writer's child and reads what the writer printed until the child's end, which must be the kill's;
// `take` gets each line before it.
template <class Take>
void kill_and_drain(ChildProcess& writer, pid_t pid, Take&& take) {
  ::kill(pid, SIGKILL);
  for (;;) {
    auto line = writer.read_line(kWait);
    ASSERT_TRUE(line) << writer.stderr_text();
    if (line->starts_with("E ")) {
      EXPECT_EQ(*line, "E " + std::to_string(128 + SIGKILL));
      return;
    }
    take(*line);
  }
}

std::string own_save() {
  std::string s;
  for (int i = 0; i < 45; ++i)
    s += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  return s;
}

// A directory in memory where there is one: a kill tests what the process leaves behind, which the page
// cache holds either way, and the writer's flushes then cost nothing.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    fs::path parent = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                          ? fs::path("/dev/shm")
                          : fs::temp_directory_path();
    std::string tmpl = (parent / "korva-crash-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(StoreCrash, EveryStoreSurvivesKillsMidWrite) {
  const unsigned long kills = env_number("KORVA_CRASH_KILLS", 40);
  const unsigned long seed = env_number("KORVA_CRASH_SEED", 51);
  std::mt19937_64 rng(seed);

  FakeGameServer game;
  game.set_handler([](const RawRequest& r) {
    if (decode_modern(r).starts_with("AccountLogin:"))
      return FakeAnswer{200,
                        "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save() +
                            "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0"};
    return FakeAnswer{200, "a:1"};
  });
  game.start();
  const std::string server = game.base_url();

  ScratchDir home;
  ASSERT_FALSE(home.path().empty());
  const fs::path data = home.path() / "korva-sf";
  Judge judge(data);
  Figures f;
  unsigned long next_round = 1;
  ChildOptions wo;
  wo.args = {"serve", server, "Hero"};
  wo.env["XDG_CONFIG_HOME"] = home.path().string();
  wo.env["KORVA_LOG"] = "error";
  ChildProcess writer(KORVA_CRASH_WRITER, wo);
  for (unsigned long k = 0; k < kills; ++k) {
    judge.begin_run();
    writer.write_line("life " + std::to_string(next_round));
    auto started = writer.read_line(kWait);
    ASSERT_TRUE(started && started->starts_with("P ")) << started.value_or("") << writer.stderr_text();
    const pid_t pid = static_cast<pid_t>(std::stol(started->substr(2)));
    // Killed after a seeded number of announcements; the writer runs on meanwhile, so the kill lands
    // anywhere in the writes that follow.
    const auto lines = std::uniform_int_distribution<unsigned long>(1, 40)(rng);
    for (unsigned long i = 0; i < lines; ++i) {
      auto line = writer.read_line(kWait);
      ASSERT_TRUE(line) << writer.stderr_text();
      judge.take(*line);
    }
    kill_and_drain(writer, pid, [&](const std::string& line) { judge.take(line); });
    if (::testing::Test::HasFatalFailure()) return;
    ++f.kills;
    judge.count_landing();
    judge.check(f);
    next_round = judge.last_round() + 1;
  }
  writer.close_stdin();
  EXPECT_EQ(writer.wait(kWait), 0);

  // Every store reads with its own reader, whatever temporary file lies beside it.
  const unsigned long left_by_kills = f.stale_temporaries;
  const unsigned long kill_most_temporaries = f.most_temporaries;
  const unsigned long torn = judge.tear_temporaries();
  EXPECT_GT(torn, 0u);
  ChildOptions o;
  o.args = {"verify", server, "Hero"};
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess verify(KORVA_CRASH_WRITER, o);
  std::vector<std::string> unreadable;
  auto verified = verify.read_line_containing("verified ", kWait, &unreadable);
  ASSERT_TRUE(verified) << verify.stderr_text();
  EXPECT_EQ(unreadable, std::vector<std::string>{});
  EXPECT_EQ(verify.wait(kWait), 0);

  // The node starts on that directory and the character comes back with the settings last written.
  FakeServer manifest;
  serve_no_update(manifest);
  json account = {
      {"id", "acc1"}, {"mode", "direct"}, {"username", "Hero"}, {"password", "pw"}, {"server", server}};
  ChildOptions no = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest);
  no.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, no);
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
  node.write_line(
      R"({"cmd":"query","id":"q1","account_id":"acc1","char_id":"Hero@127.0.0.1","name":"get_bot_config","args":null})");
  auto answer = node.read_line_containing("\"query_result\"", kWait);
  ASSERT_TRUE(answer);
  const json settings = json::parse(*answer, nullptr, false)["data"];
  const unsigned long last = judge.last_round();
  EXPECT_TRUE(settings["min_mushrooms"] == 100 + last % 1000 ||
              settings["min_mushrooms"] == 100 + (last - 1) % 1000)
      << settings["min_mushrooms"] << " after round " << last;
  EXPECT_EQ(settings["config_version"], 10);
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(kWait), 0);
  // The node's own files obey the same modes.
  judge.check(f);

  EXPECT_EQ(f.losses, 0u);
  EXPECT_EQ(f.wrong_modes, 0u);
  EXPECT_EQ(f.stray_temporaries, 0u);
  EXPECT_LE(kill_most_temporaries, judge.stores());
  std::printf(
      "crash consistency: %lu kills (seed %lu, %lu rounds), %zu stores, %lu files checked, %lu moved aside, %lu torn log tails, %lu temporary files left by kills (at most %lu at once, %lu beside no store), %lu torn temporary files planted before the read-back, %lu losses, %lu wrong modes\n",
      f.kills, seed, judge.last_round(), judge.stores(), f.files_checked, f.moved_aside, f.torn_tails,
      left_by_kills, kill_most_temporaries, f.stray_temporaries, torn, f.losses, f.wrong_modes);
  std::printf("kills by the file announced last: %s\n", judge.landings().c_str());
}

// The analytics record, read by a fresh process through the store's own reader, as the writer's `mode`
// tells it ("analytics": "samples <count> <lowest generation> <highest generation>" or "unreadable <why>").
std::string analytics_as_restarted(const fs::path& home, const std::string& server,
                                   const std::string& mode = "analytics") {
  ChildOptions o;
  o.args = {mode, server, "Hero"};
  o.env["XDG_CONFIG_HOME"] = home.string();
  o.env["KORVA_LOG"] = "error";
  ChildProcess reader(KORVA_CRASH_WRITER, o);
  auto line = reader.read_line(kWait);
  EXPECT_EQ(reader.wait(kWait), 0) << reader.stderr_text();
  return line.value_or("no answer: " + reader.stderr_text());
}

// A writer of the analytics rounds, in `mode`, on the data directory of `home`.
ChildOptions analytics_writer(const std::string& mode, const fs::path& home, const std::string& server) {
  ChildOptions wo;
  wo.args = {mode, server, "Hero"};
  wo.env["XDG_CONFIG_HOME"] = home.string();
  wo.env["KORVA_LOG"] = "error";
  return wo;
}

// One life of the writer, killed after a seeded number (1 to `most`) of its lines and a seeded pause, so
// that the kill lands anywhere in what it writes; `take` hears every line it said.
void kill_a_life(ChildProcess& writer, const std::string& life, unsigned long most, std::mt19937_64& rng,
                 const std::function<void(const std::string&)>& take) {
  writer.write_line(life);
  auto started = writer.read_line(kWait);
  ASSERT_TRUE(started && started->starts_with("P ")) << started.value_or("") << writer.stderr_text();
  const pid_t pid = static_cast<pid_t>(std::stol(started->substr(2)));
  const auto lines = std::uniform_int_distribution<unsigned long>(1, most)(rng);
  const auto pause = std::chrono::microseconds(std::uniform_int_distribution<long>(0, 3000)(rng));
  for (unsigned long i = 0; i < lines; ++i) {
    auto line = writer.read_line(kWait);
    ASSERT_TRUE(line) << writer.stderr_text();
    take(*line);
  }
  std::this_thread::sleep_for(pause);
  kill_and_drain(writer, pid, take);
}

TEST(StoreCrash, AnAcknowledgedAnalyticsClearIsNeverUndoneByTheBotsSaves) {
  const unsigned long kills = env_number("KORVA_CRASH_KILLS", 40);
  const unsigned long seed = env_number("KORVA_CRASH_SEED", 51);
  std::mt19937_64 rng(seed);
  ScratchDir home;
  ASSERT_FALSE(home.path().empty());
  const std::string server = "https://s1.example.org/";
  ChildProcess writer(KORVA_CRASH_WRITER, analytics_writer("clears", home.path(), server));
  // The generation of the last clear that answered ok, over every life.
  unsigned long acknowledged = 0;
  unsigned long clears = 0, with_samples = 0, undone = 0;
  for (unsigned long k = 0; k < kills; ++k) {
    auto take = [&](const std::string& line) {
      const auto w = words(line);
      if (w.size() == 2 && w[0] == "C") {
        acknowledged = std::max(acknowledged, std::stoul(w[1]));
        ++clears;
      } else {
        ADD_FAILURE() << "the writer said: " << line;
      }
    };
    // Each life's generations lie above every earlier life's. Killed anywhere in a clear, in a save, or
    // between them.
    kill_a_life(writer, "life " + std::to_string((k + 1) * 1'000'000), 20, rng, take);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string found = analytics_as_restarted(home.path(), server);
    const auto w = words(found);
    ASSERT_TRUE(w.size() == 4 && w[0] == "samples") << found;
    if (w[1] == "0") continue;
    ++with_samples;
    if (std::stoul(w[2]) < acknowledged) {
      ++undone;
      ADD_FAILURE() << "after kill " << k + 1 << " the file holds samples of generation " << w[2]
                    << ", gathered before the clear of generation " << acknowledged << " answered ok";
    }
  }
  writer.close_stdin();
  EXPECT_EQ(writer.wait(kWait), 0);
  EXPECT_EQ(undone, 0u);
  std::printf(
      "analytics clears: %lu kills (seed %lu), %lu clears answered ok, %lu files with samples, %lu undone\n",
      kills, seed, clears, with_samples, undone);
}

TEST(StoreCrash, EverySavedSampleOfTheJournalAndItsFoldsSurvivesAKill) {
  const unsigned long kills = env_number("KORVA_CRASH_KILLS", 40);
  const unsigned long seed = env_number("KORVA_CRASH_SEED", 51);
  std::mt19937_64 rng(seed);
  ScratchDir home;
  ASSERT_FALSE(home.path().empty());
  const std::string server = "https://s1.example.org/";
  ChildProcess writer(KORVA_CRASH_WRITER, analytics_writer("samples", home.path(), server));
  // The last save that landed, over every life: its sample's number and the quests in all.
  unsigned long saved = 0, quests = 0, lost = 0;
  for (unsigned long k = 0; k < kills; ++k) {
    auto take = [&](const std::string& line) {
      const auto w = words(line);
      ASSERT_TRUE(w.size() == 3 && w[0] == "K") << "the writer said: " << line;
      saved = std::stoul(w[1]);
      quests = std::stoul(w[2]);
    };
    kill_a_life(writer, "life 0", 30, rng, take);
    if (::testing::Test::HasFatalFailure()) return;
    // "record <quests> <newest number> <count> <verdict>"
    const auto found = words(analytics_as_restarted(home.path(), server, "record"));
    ASSERT_EQ(found.size(), 5u);
    ASSERT_EQ(found[0], "record");
    const unsigned long found_quests = std::stoul(found[1]), newest = std::stoul(found[2]);
    // Every landed save is there, once; the save the kill fell into may have landed too.
    const bool whole = found_quests >= quests && found_quests <= quests + 1 && newest >= saved &&
                       newest <= saved + 1 && found[4] == "ok";
    if (!whole) {
      ++lost;
      ADD_FAILURE() << "after kill " << k + 1 << " the record holds " << found_quests
                    << " quests up to sample " << newest << " (" << found[4] << "), the saves that landed "
                    << quests << " quests up to sample " << saved;
    }
    saved = newest;
    quests = found_quests;
  }
  writer.close_stdin();
  EXPECT_EQ(writer.wait(kWait), 0);
  EXPECT_EQ(lost, 0u);
  // The record was folded into its file along the way.
  EXPECT_TRUE(fs::exists(home.path() / "korva-sf/analytics/https___s1_example_org__Hero.json"));
  std::printf(
      "analytics journal: %lu kills (seed %lu), up to sample %lu and %lu quests, %lu lost or doubled\n",
      kills, seed, saved, quests, lost);
}

}  // namespace
}  // namespace korva_testing
