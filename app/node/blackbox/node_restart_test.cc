// The node binary started again on its data directory, black-box: the journaled stores (the habits, the
// battle history, the fight calibration of the arena and of the dungeons, the odds book, the analytics
// record), each a file with a journal of records beside it, are not written at the start nor in the
// cycles that change nothing of them (no fold, no rewrite, no record appended again); at the stop only the
// records that changed are appended to their journals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/services/habits.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;
namespace bh = korva_sf_lib::battle_history;
namespace odds = korva_sf_lib::bot::arena_odds;
namespace habits = korva_sf_lib::bot::habits;
namespace analytics = korva_sf_lib::analytics;
using nlohmann::json;

// A file as a look found it: its bytes, its inode and when it was last written.
struct Look {
  std::string bytes;
  ino_t inode = 0;
  long long mtime_ns = 0;
  bool operator==(const Look&) const = default;
};

// The records of a journal: its lines after the first.
std::size_t records_in(const std::string& journal) {
  std::size_t lines = 0;
  for (char c : journal)
    lines += c == '\n' ? 1 : 0;
  return lines == 0 ? 0 : lines - 1;
}

class NodeRestart : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    data_ = home.path() / "korva-sf";
  }
  void TearDown() override {
    habits::reset_for_tests();
    bh::reset_for_tests();
    odds::clear_tables_for_tests();
  }

  // Every file of the journaled stores, by its path in the data directory.
  std::map<std::string, Look> stores() const {
    std::map<std::string, Look> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string rel = it->path().lexically_relative(data_).string();
      const bool ours = rel.starts_with("module-habits.json") || rel.starts_with("battle_history/") ||
                        rel.starts_with("fight-calibration/") || rel.starts_with("arena-odds/") ||
                        rel.starts_with("analytics/");
      struct stat st {};
      if (!ours || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out[rel] =
          Look{read_file(it->path()), st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return out;
  }

  // The character's stores as after some play, each written with the node's own code: a file of many
  // records, then one record more through the store, which appends it to the journal (the fixture's game
  // answers no fight). The habits' file holds other characters' records, so that a save of this one's is
  // appended, not folded.
  void seed() {
    const std::string url = game.base_url(), key = NodeEnv::key();
    auto battle = [](int i) {
      bh::BattleRecord r;
      r.id = 1'000 + static_cast<std::uint64_t>(i);
      r.timestamp = korva_sf_core::clock::UtcTime(std::chrono::seconds(1'700'000'000 + i * 600));
      r.kind = bh::BattleKind::Arena;
      r.source = "Arena";
      r.is_player = true;
      r.enemy_name = "Opponent" + std::to_string(i);
      r.won = i % 2 == 0;
      r.silver = 40;
      r.honor = 20;
      return r;
    };
    std::vector<bh::BattleRecord> battles;
    for (int i = 0; i < 30; ++i)
      battles.push_back(battle(i));
    ASSERT_TRUE(korva_sf_lib::store::write_atomic(*bh::file_path(url, "Hero"), bh::encode_records(battles)));
    bh::push_pending(key, battle(30));
    bh::flush_pending(url, "Hero", kHero);

    auto features = [](int i) {
      odds::Features f;
      f.level_diff = i % 5;
      f.strength_ratio = 1.25f;
      f.their_class = static_cast<std::uint8_t>(1 + i % 9);
      return f;
    };
    std::vector<odds::Sample> samples;
    for (int i = 0; i < 30; ++i)
      samples.push_back({0.25 + (i % 50) / 100.0, i % 3 != 0, features(i), odds::kSimMarker});
    for (const std::string& list : {key, key + "|dungeon"}) {
      ASSERT_TRUE(
          korva_sf_lib::store::write_atomic(*odds::calibration_path(list), odds::encode_samples(samples)));
      odds::record_calibration_sample(list, true, features(30), 0.5);
    }
    odds::Buch book;
    for (int i = 0; i < 100; ++i)
      book.gegner["opponent" + std::to_string(i)] = {static_cast<std::uint32_t>(i % 4), 4};
    ASSERT_TRUE(korva_sf_lib::store::write_atomic(*odds::book_path(key), odds::encode_book(book)));
    odds::record_fight(key, "Opponent1", true, true, 20);

    analytics::AnalyticsData record;
    for (int m = 0; m < 60; ++m) {
      analytics::StatSnapshot s;
      s.timestamp = korva_sf_core::clock::UtcTime(std::chrono::seconds(1'700'000'000 + m * 60));
      s.level = 10;
      s.silver = 1'000 + static_cast<std::uint64_t>(m);
      record.snapshots.push_back(s);
    }
    analytics::save(record, url, "Hero");
    FakeClock clock;
    for (const char* other : {"Other1", "Other2", "Other3", "Other4"})
      for (std::uint8_t id = 0; id < 29; ++id)
        habits::update(url, other, "Module" + std::to_string(id), id % 2, clock);
    habits::save_changes(clock);
  }

  ChildOptions options() const { return NodeEnv::options({account("acc1")}, "300,600000,600000,600000"); }

  // Starts the bot and waits until it has polled `polls` times: twice as its loop begins, then once a
  // cycle after the wait.
  void play(ChildProcess& node, std::size_t polls) {
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    clear_commands();
    EXPECT_EQ(start_bot(node, json{{"speedrun_enabled", true}, {"poll_interval_secs", 1}}),
              R"({"type":"ack","cmd":"start","ok":true})");
    ASSERT_TRUE(eventually([&] { return commands("Poll:").size() >= polls; })) << node.stderr_text();
  }

  static constexpr const char* kHero = "Hero@127.0.0.1";
  fs::path data_;
};

TEST_F(NodeRestart, AStartWritesNothingTheStoresDidNotChangeAndItsStopOnlyAppendsWhatChanged) {
  seed();
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    play(node, 3);
    shut_down(node);
  }
  const auto stopped = stores();
  // Every store has its file and a journal with records.
  for (const char* file :
       {"module-habits.json", "battle_history/", "fight-calibration/", "arena-odds/", "analytics/"}) {
    std::size_t files = 0, journaled = 0;
    for (const auto& [path, look] : stopped) {
      if (!path.starts_with(file)) continue;
      if (path.ends_with(".journal"))
        journaled += records_in(look.bytes) > 0 ? 1 : 0;
      else
        ++files;
    }
    EXPECT_GE(files, std::string_view(file) == "fight-calibration/" ? 2u : 1u) << file;
    EXPECT_EQ(journaled, files) << file;
  }

  ChildProcess node(KORVA_NODE_BINARY, options());
  play(node, 3);
  // A cycle that fought nothing and waited out no save period: not a byte of these stores written.
  const auto played = stores();
  for (const auto& [path, look] : stopped) {
    auto now = played.find(path);
    ASSERT_NE(now, played.end()) << path << " is gone";
    EXPECT_TRUE(now->second == look) << path << " was written at the start:\n" << now->second.bytes;
  }
  EXPECT_EQ(played.size(), stopped.size());

  // The stop writes the run's habits and analytics: appended to their journals, nothing else rewritten.
  shut_down(node);
  for (const auto& [path, now] : stores()) {
    auto before = stopped.find(path);
    ASSERT_NE(before, stopped.end()) << path << " is new";
    const Look& was = before->second;
    const bool appended = path.ends_with(".journal") &&
                          (path.starts_with("analytics/") || path.starts_with("module-habits.json"));
    if (!appended) {
      EXPECT_TRUE(now == was) << path << " was written by the stop";
      continue;
    }
    EXPECT_EQ(now.inode, was.inode) << path;
    EXPECT_GT(now.bytes.size(), was.bytes.size()) << path;
    EXPECT_EQ(now.bytes.substr(0, was.bytes.size()), was.bytes) << path << " was rewritten, not appended to";
    // Each record appended is one the file and its journal did not hold: a habit key's counts, a sample of
    // the analytics (its totals' lines add to them, so two alike are two runs).
    std::string file = path.substr(0, path.size() - std::string_view(".journal").size());
    const std::string held = stopped.at(file).bytes + was.bytes;
    std::istringstream lines(now.bytes.substr(std::min(was.bytes.size(), now.bytes.size())));
    for (std::string line; std::getline(lines, line);) {
      const std::string record = line.substr(std::min<std::size_t>(9, line.size()));
      if (!record.starts_with("T "))
        EXPECT_EQ(held.find(record), std::string::npos) << path << " holds a record again: " << line;
    }
  }
}

}  // namespace
}  // namespace korva_testing
