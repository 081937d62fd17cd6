// The node binary with a character whose game server accepts its requests and never answers, black-box:
// its bot then holds the character's session across a request for the client's whole time-out, and the
// controller's questions about it and about other characters, and the status reports, must not wait for it;
// a snapshot of it is the latest game-state line the node sent for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kMuteId = "Mute@127.0.0.1";
// Status every 300 ms, the other reports out of the way.
constexpr const char* kFastStatus = "300,600000,600000,600000";
// What "at once" means here: well below the request's 30 s time-out, with room for a loaded machine.
constexpr milliseconds kPrompt{5000};

class NodeBusy : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
    // The mute server answers the login, then only takes requests in.
    mute.set_handler([this](const RawRequest& r) {
      if (decode_modern(r).starts_with("AccountLogin:")) return FakeAnswer{200, login_answer(10, "Mute")};
      ++stalled;
      FakeAnswer never;
      never.stall = true;
      return never;
    });
    mute.start();
  }

  // Writes a line and reads up to the first line holding `needle`, noting the time of every status line
  // on the way; gives that line and how long it took.
  std::pair<std::string, milliseconds> exchange(ChildProcess& node, const std::string& line,
                                                std::string_view needle) {
    const auto sent = SteadyClock::now();
    node.write_line(line);
    return read_to(node, needle, sent);
  }
  // Reads up to the first line holding `needle`, as `exchange` does, timed from `sent`.
  std::pair<std::string, milliseconds> read_to(ChildProcess& node, std::string_view needle,
                                               SteadyClock::time_point sent = SteadyClock::now()) {
    while (auto next = node.read_line(kNodeWait)) {
      note(*next);
      if (next->find(needle) != std::string::npos)
        return {*next, std::chrono::duration_cast<milliseconds>(SteadyClock::now() - sent)};
    }
    return {"<none>", kNodeWait};
  }
  std::pair<std::string, milliseconds> ask(ChildProcess& node, const std::string& name, const Who& who) {
    return exchange(node,
                    json{{"cmd", "query"},
                         {"id", query_id},
                         {"account_id", who.account},
                         {"char_id", who.character},
                         {"name", name},
                         {"args", nullptr}}
                        .dump(),
                    "\"query_result\"");
  }
  void note(const std::string& line) {
    if (!line.starts_with(R"({"type":"status")")) return;
    const auto now = SteadyClock::now();
    for (const char* id : {"Hero@127.0.0.1", kMuteId})
      if (line.find(std::string("\"char_id\":\"") + id + "\"") != std::string::npos)
        status_at[id].push_back(now);
  }
  // The longest wait between two status lines of the character.
  milliseconds largest_gap(const std::string& id) const {
    milliseconds gap{0};
    const auto& times = status_at.at(id);
    for (std::size_t i = 1; i < times.size(); ++i)
      gap = std::max(gap, std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]));
    return gap;
  }

  FakeGameServer mute;
  std::atomic<int> stalled{0};
  std::map<std::string, std::vector<SteadyClock::time_point>> status_at;
};

TEST_F(NodeBusy, AHungServerHoldsUpNeitherQueriesNorCommandsNorStatusLines) {
  json muted = account("acc2", "Mute");
  muted["server"] = mute.base_url();
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1"), muted}, kFastStatus));
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
  const Who hero;
  const Who mute_who{"acc2", kMuteId};
  const std::string snapshot = json{{"cmd", "snapshot"}, {"account_id", "acc2"}, {"char_id", kMuteId}}.dump();
  const std::string mute_line = R"("type":"game_state","account_id":"acc2")";
  // The report at the start is out (and kept) before the snapshot writes the character's line again.
  read_to(node, mute_line);
  std::string kept = exchange(node, snapshot, mute_line).first;
  EXPECT_EQ(read_to(node, R"("type":"ack")").first, R"({"type":"ack","cmd":"snapshot","ok":true})");
  // Past the second of the latest line's server time, which a line written afresh would not share; a
  // report of the character's on the way is its latest line.
  for (const auto until = SteadyClock::now() + milliseconds(1100); SteadyClock::now() < until;)
    if (auto next = node.read_line(std::chrono::duration_cast<milliseconds>(until - SteadyClock::now()))) {
      note(*next);
      if (next->find(mute_line) != std::string::npos) kept = *next;
    }
  ASSERT_EQ(start_bot(node, {{"poll_interval_secs", 1}}, mute_who),
            R"({"type":"ack","cmd":"start","ok":true})");
  // The bot's first request is out and will not be answered: it holds the session from here on.
  ASSERT_TRUE(eventually([&] { return stalled.load() > 0; })) << node.stderr_text();
  const auto from = SteadyClock::now();

  // A snapshot of the held session is its latest line, byte for byte, at once.
  auto [latest, latest_took] = exchange(node, snapshot, mute_line);
  EXPECT_EQ(latest, kept);
  EXPECT_LT(latest_took, kPrompt);
  EXPECT_EQ(read_to(node, R"("type":"ack")").first, R"({"type":"ack","cmd":"snapshot","ok":true})");

  // The settings need no session at all.
  auto [config, config_took] = ask(node, "get_bot_config", mute_who);
  EXPECT_TRUE(config.starts_with(R"({"type":"query_result","id":"q1","ok":true,"data":{)")) << config;
  EXPECT_LT(config_took, kPrompt);

  // Another character's page is answered as ever.
  auto [page, page_took] = ask(node, "get_tavern", hero);
  EXPECT_TRUE(page.starts_with(R"({"type":"query_result","id":"q1","ok":true,"data":{)")) << page;
  EXPECT_LT(page_took, kPrompt);

  // The busy character's page, a game command and an action for it wait a little, then say so.
  const std::string busy = std::string("character ") + kMuteId + " is busy; ask again";
  auto [held, held_took] = ask(node, "get_tavern", mute_who);
  EXPECT_EQ(held, failed(busy));
  EXPECT_LT(held_took, kPrompt);
  auto [ack, ack_took] = exchange(
      node,
      json{{"cmd", "game_command"}, {"account_id", "acc2"}, {"char_id", kMuteId}, {"command", "Update"}}
          .dump(),
      "\"type\":\"ack\"");
  EXPECT_EQ(ack, R"({"type":"ack","cmd":"game_command","ok":false,"error":")" + busy + "\"}");
  EXPECT_LT(ack_took, kPrompt);
  auto [action, action_took] = exchange(node,
                                        json{{"cmd", "perform"},
                                             {"id", query_id},
                                             {"account_id", "acc2"},
                                             {"char_id", kMuteId},
                                             {"name", "guild_button"},
                                             {"args", {{"button", "attack"}}}}
                                            .dump(),
                                        "\"query_result\"");
  EXPECT_EQ(action, failed(busy));
  EXPECT_LT(action_took, kPrompt);

  // Meanwhile every character kept its status lines, the busy one too, none later than one wait for a
  // held session beyond the period.
  exchange(node,
           json{{"cmd", "query"},
                {"id", "last"},
                {"account_id", "acc1"},
                {"char_id", "Hero@127.0.0.1"},
                {"name", "get_bot_config"},
                {"args", nullptr}}
               .dump(),
           "\"id\":\"last\"");
  EXPECT_LT(SteadyClock::now() - from, std::chrono::seconds(25))
      << "the bot's request was over before the end";
  // The loop takes the ready input line or the due tick in turn, so the lines above may have come with few
  // status lines between them: read on for a while (the bot's request is still out) to see the rhythm.
  const auto until = SteadyClock::now() + kPrompt;
  const auto enough = [&] {
    return status_at[kMuteId].size() >= 3 && status_at["Hero@127.0.0.1"].size() >= 3;
  };
  while (!enough() && SteadyClock::now() < until)
    if (auto next = node.read_line(std::chrono::duration_cast<milliseconds>(until - SteadyClock::now())))
      note(*next);
  for (const char* id : {"Hero@127.0.0.1", kMuteId}) {
    ASSERT_GE(status_at[id].size(), 2u) << id;
    EXPECT_LT(largest_gap(id), milliseconds(3000)) << id;
  }

  // The mute server goes away: the bot's request fails and the node stops as usual.
  mute.stop();
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
