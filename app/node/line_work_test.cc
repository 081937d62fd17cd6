#include "app/node/line_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace korva_sf_lib::node {
namespace {

using std::chrono::seconds;

// What the jobs did, in the order they did it.
class Trace {
 public:
  void add(const std::string& what) {
    std::lock_guard lock(mu_);
    seen_.push_back(what);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A job that notes its name, or "refused <name>".
LineWork::Job noting(Trace& trace, const std::string& name) {
  return {[&trace, name] { trace.add(name); }, [&trace, name] { trace.add("refused " + name); }};
}

// Stands in for a server that does not answer: a held job waits until the gate opens. It opens at the
// latest when it goes, so that a failed assertion leaves no job waiting forever.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    if (!opened_) promise_.set_value();
    opened_ = true;
  }
  // A job that notes that it began, then waits for the gate and notes its name.
  LineWork::Job held(Trace& trace, const std::string& name) {
    return {[&trace, name, gate = future_] {
              trace.add(name + " began");
              gate.wait();
              trace.add(name);
            },
            [&trace, name] { trace.add("refused " + name); }};
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  bool opened_ = false;
};

// Waits (a short while at a time) until the jobs have noted `n` things; false after ten seconds.
bool noted(Trace& trace, std::size_t n) {
  for (int i = 0; i < 2000; ++i) {
    if (trace.seen().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Posts a job on the lane of one server, the same for every account unless named.
void post(LineWork& work, const std::string& account, std::optional<std::string> character, LineWork::Job job,
          std::string lane = "server") {
  work.post({account, std::move(character), std::move(lane)}, std::move(job));
}

// Waits (a short while at a time) until `fn` holds; false after ten seconds.
template <class Fn>
bool eventually(Fn fn) {
  for (int i = 0; i < 2000; ++i) {
    if (fn()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fn();
}

std::vector<std::string> received(OutgoingChannel::Receiver& rx, std::size_t n) {
  std::vector<std::string> lines;
  while (lines.size() < n)
    if (auto m = rx.recv()) lines.push_back(to_line(*m));
  return lines;
}

// One character's held job holds up that character's later jobs and the account-wide job after it, and
// nothing else; when it ends, the rest run in the order they came.
TEST(LineWork, AHeldCharacterHoldsUpOnlyItsOwnLinesAndItsAccountsLines) {
  Trace trace;
  {
    LineWork work;
    Gate gate;
    post(work, "a", "x", gate.held(trace, "x1"));
    post(work, "a", "x", noting(trace, "x2"));
    post(work, "a", "y", noting(trace, "y1"));
    post(work, "a", std::nullopt, noting(trace, "login a"));
    post(work, "a", "y", noting(trace, "y2"));
    post(work, "b", "z", noting(trace, "z1"));
    ASSERT_TRUE(noted(trace, 3));
    auto seen = trace.seen();
    // x1 has begun; y1 and z1 ran meanwhile; x2, the login and y2 after it wait.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"x1 began", "y1", "z1"}));
    gate.open();
    EXPECT_TRUE(noted(trace, 7));
  }
  const auto seen = trace.seen();
  const auto at = [&](const std::string& what) {
    return std::find(seen.begin(), seen.end(), what) - seen.begin();
  };
  EXPECT_LT(at("x1"), at("x2"));
  EXPECT_LT(at("x2"), at("login a"));
  EXPECT_LT(at("y1"), at("login a"));
  EXPECT_LT(at("login a"), at("y2"));
}

// However many characters' jobs wait, each on a server of its own, another character's job starts at
// once: no pool of threads a number of waiting jobs can fill.
TEST(LineWork, NoNumberOfHeldCharactersHoldsUpAnother) {
  constexpr int kHeld = 300;
  Trace trace;
  LineWork work;
  Gate gate;
  for (int i = 0; i < kHeld; ++i)
    post(work, "a" + std::to_string(i), "c" + std::to_string(i), gate.held(trace, "c" + std::to_string(i)),
         "server" + std::to_string(i));
  ASSERT_TRUE(noted(trace, kHeld));
  post(work, "other", "z", noting(trace, "z1"));
  ASSERT_TRUE(noted(trace, kHeld + 1));
  EXPECT_EQ(trace.seen().back(), "z1");
  gate.open();
  EXPECT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
  EXPECT_EQ(trace.seen().size(), std::size_t{2 * kHeld + 1});
}

// One hung server's jobs run its bound at a time; the rest wait in their order, each starting when one
// ends, while another server's job starts at once.
TEST(LineWork, AHungServerRunsItsBoundAtATimeAndHoldsUpNoOtherServer) {
  constexpr int kBound = static_cast<int>(LineWork::kPerLane);
  constexpr int kHeld = kBound + 6;
  Trace trace;
  LineWork work;
  std::vector<Gate> gates(kHeld);
  for (int i = 0; i < kHeld; ++i)
    post(work, "h" + std::to_string(i), "c", gates[i].held(trace, "h" + std::to_string(i)), "hung");
  post(work, "other", "z", noting(trace, "z1"), "answering");
  ASSERT_TRUE(noted(trace, kBound + 1));
  std::vector<std::string> expected{"z1"};
  for (int i = 0; i < kBound; ++i)
    expected.push_back("h" + std::to_string(i) + " began");
  auto seen = trace.seen();
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  // As each running job ends, the next one waiting starts, in their order.
  for (int i = 0; i + kBound < kHeld; ++i) {
    gates[i].open();
    ASSERT_TRUE(noted(trace, kBound + 3 + 2 * i));
    EXPECT_EQ(trace.seen().back(), "h" + std::to_string(i + kBound) + " began");
  }
  for (Gate& gate : gates)
    gate.open();
  EXPECT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
}

// An account being added brings its record's lane: its character's job posted before the table knows the
// record waits on that lane as well, not on the lane of no known server.
TEST(LineWork, AnAddedAccountsLaterJobsKeepTheLaneOfItsRecord) {
  Trace trace;
  LineWork work;
  std::vector<Gate> gates(LineWork::kPerLane + 1);
  work.post({"new", std::nullopt, "hung", true}, gates[0].held(trace, "add new"));
  for (std::size_t i = 1; i < gates.size(); ++i)
    post(work, "h" + std::to_string(i), "c", gates[i].held(trace, "h" + std::to_string(i)), "hung");
  work.post({"new", "x", std::nullopt}, noting(trace, "new x"));
  ASSERT_TRUE(noted(trace, LineWork::kPerLane));
  gates[0].open();  // its turn comes while the lane is full: it waits behind h4
  ASSERT_TRUE(noted(trace, LineWork::kPerLane + 2));
  post(work, "other", "z", noting(trace, "z1"), "");
  ASSERT_TRUE(noted(trace, LineWork::kPerLane + 3));
  auto seen = trace.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "new x"), 0);
  gates[1].open();
  ASSERT_TRUE(noted(trace, LineWork::kPerLane + 5));
  seen = trace.seen();
  EXPECT_LT(std::find(seen.begin(), seen.end(), "h1"), std::find(seen.begin(), seen.end(), "new x"));
}

// A thread idle for a minute ends; the one idle the least takes the next job, so a burst's threads go
// while a trickle of jobs keeps one.
TEST(LineWork, IdleThreadsAreGivenBackAfterAMinute) {
  constexpr int kBurst = 10;
  korva_testing::FakeClock clock;
  Trace trace;
  LineWork work(clock);
  {
    Gate gate;
    for (int i = 0; i < kBurst; ++i)
      post(work, "a" + std::to_string(i), "c", gate.held(trace, "burst"), "server" + std::to_string(i));
    ASSERT_TRUE(noted(trace, kBurst));
    EXPECT_EQ(work.threads(), std::size_t{kBurst});
    gate.open();
    ASSERT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
  }
  clock.advance(seconds(30));
  post(work, "a0", "c", noting(trace, "after 30 s"));
  ASSERT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
  EXPECT_EQ(work.threads(), std::size_t{kBurst});
  clock.advance(seconds(31));
  post(work, "a0", "c", noting(trace, "after 61 s"));
  EXPECT_TRUE(eventually([&] { return work.threads() == 1; })) << work.threads();
  ASSERT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
  EXPECT_EQ(trace.seen().back(), "after 61 s");
  work.stop();
  EXPECT_EQ(work.threads(), std::size_t{0});
}

// The end of input carries out what was posted before it, in the usual order, up to a bound: until the
// held job ends, `finish` says not yet and refuses nothing; then everything runs and nothing is refused.
TEST(LineWork, FinishCarriesOutEveryJobPostedBeforeIt) {
  Trace trace;
  LineWork work;
  Gate gate;
  post(work, "a", "x", gate.held(trace, "x1"));
  for (const char* name : {"x2", "x3"})
    post(work, "a", "x", noting(trace, name));
  post(work, "a", std::nullopt, noting(trace, "login a"));
  post(work, "a", "x", noting(trace, "x4"));
  ASSERT_TRUE(noted(trace, 1));
  EXPECT_FALSE(work.finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  EXPECT_EQ(trace.seen(), (std::vector<std::string>{"x1 began"}));
  gate.open();
  EXPECT_TRUE(work.finish(std::chrono::steady_clock::now() + seconds(30)));
  work.stop();
  EXPECT_EQ(trace.seen(), (std::vector<std::string>{"x1 began", "x1", "x2", "x3", "login a", "x4"}));
}

TEST(AnswerOrder, AnswersGoInTheOrderOfTheirTickets) {
  auto [tx, rx] = OutgoingChannel::make();
  AnswerOrder order(tx);
  const auto first = order.take();
  const auto second = order.take();
  const auto third = order.take();
  order.deliver(third, {out::Ack{"stop", true, {}}});
  order.deliver(second, {out::GameState{"a", "y", "{}"}, out::Ack{"snapshot", true, {}}});
  tx.send(out::QueryResult{"q1", true, "1", {}});  // an answer with an id goes when it is ready
  order.deliver(first, {out::Ack{"game_command", false, "connection failed"}});
  EXPECT_EQ(received(rx, 5),
            (std::vector<std::string>{
                R"({"type":"query_result","id":"q1","ok":true,"data":1})",
                R"({"type":"ack","cmd":"game_command","ok":false,"error":"connection failed"})",
                R"({"type":"game_state","account_id":"a","char_id":"y","state":{}})",
                R"({"type":"ack","cmd":"snapshot","ok":true})",
                R"({"type":"ack","cmd":"stop","ok":true})",
            }));
}

// The stop refuses at once what has not begun, later posts too, and returns once the job under way ends.
TEST(LineWork, StopRefusesWhatIsQueuedAndWaitsForWhatRuns) {
  Trace trace;
  LineWork work;
  Gate gate;
  post(work, "a", "x", gate.held(trace, "x1"));
  post(work, "a", "x", noting(trace, "x2"));
  post(work, "a", std::nullopt, noting(trace, "login a"));
  ASSERT_TRUE(noted(trace, 1));
  auto stopped = std::async(std::launch::async, [&] { work.stop(); });
  EXPECT_TRUE(noted(trace, 3));
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  post(work, "b", "z", noting(trace, "z1"));
  gate.open();
  ASSERT_EQ(stopped.wait_for(seconds(10)), std::future_status::ready);
  auto seen = trace.seen();
  EXPECT_EQ(seen.front(), "x1 began");
  EXPECT_EQ(seen.back(), "x1");
  std::sort(seen.begin() + 1, seen.end() - 1);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"x1 began", "refused login a", "refused x2", "refused z1", "x1"}));
}

// A job held past the stop's deadline, by something no cancel reaches, is let go: the stop returns at its
// deadline with the job counted, the queued ones refused, and the job ends later on the work that stayed.
TEST(LineWork, StopGivesUpAJobStillUnderWayAtItsDeadline) {
  Trace trace;
  LineWork work;
  Gate gate;
  post(work, "a", "x", gate.held(trace, "x1"));
  post(work, "a", "x", noting(trace, "x2"));
  post(work, "b", "y", noting(trace, "y1"));
  ASSERT_TRUE(noted(trace, 2));
  EXPECT_EQ(work.stop(std::chrono::steady_clock::now()), 1u);
  EXPECT_EQ(work.threads(), 1u);
  auto seen = trace.seen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"refused x2", "x1 began", "y1"}));
  post(work, "b", "z", noting(trace, "z1"));
  gate.open();
  ASSERT_TRUE(noted(trace, 5));
  EXPECT_EQ(work.stop(), 0u);
  EXPECT_EQ(work.threads(), 0u);
  EXPECT_EQ(trace.seen().back(), "x1");
}

}  // namespace
}  // namespace korva_sf_lib::node
