#include "app/node/events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "app/node/channel.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace korva_sf_lib::node {
namespace {

using namespace std::chrono_literals;
using korva_testing::FakeClock;
using korva_testing::FakeRandom;

std::vector<EventKind> drain(EventSource& src) {
  std::vector<EventKind> out;
  while (auto e = src.try_next())
    out.push_back(e->kind);
  return out;
}

TEST(EventSource, AllTimersFireAtOnceThenOnTheirSchedule) {
  Inbox inbox;
  FakeClock clock;
  FakeRandom random({0});
  EventSource src(inbox, Intervals{}, clock, random);
  EXPECT_EQ(drain(src), (std::vector<EventKind>{EventKind::StatusTick, EventKind::GameStateTick,
                                                EventKind::ObservationTick, EventKind::OverviewTick}));
  clock.advance(4999ms);
  EXPECT_TRUE(drain(src).empty());
  clock.advance(1ms);
  EXPECT_EQ(drain(src), std::vector<EventKind>{EventKind::StatusTick});
}

TEST(EventSource, MissedTicksAreDeliveredBackToBack) {
  Inbox inbox;
  FakeClock clock;
  FakeRandom random({1});  // start at the status timer
  EventSource src(inbox, Intervals{}, clock, random);
  drain(src);
  clock.advance(16s);  // a long event: three status ticks and one overview tick are due
  std::map<EventKind, int> counts;
  for (auto k : drain(src))
    ++counts[k];
  EXPECT_EQ(counts[EventKind::StatusTick], 3);
  EXPECT_EQ(counts[EventKind::OverviewTick], 1);
  EXPECT_EQ(counts.size(), 2u);
}

TEST(EventSource, RandomStartDoesNotStarveInput) {
  Inbox inbox;
  FakeClock clock;
  // Starting points 5 (input) then 0 (SIGINT).
  FakeRandom random({5, 0, 0, 0, 0, 0});
  EventSource src(inbox, Intervals{}, clock, random);
  inbox.push_input({Inbox::InputKind::Line, "x"});
  inbox.raise_sigint();
  auto first = src.try_next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, EventKind::Line);
  EXPECT_EQ(first->text, "x");
  auto second = src.try_next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, EventKind::Sigint);
}

TEST(EventSource, NothingFollowsTheEndOfInput) {
  Inbox inbox;
  inbox.push_input({Inbox::InputKind::Line, "a"});
  inbox.push_input({Inbox::InputKind::End, {}});
  inbox.push_input({Inbox::InputKind::Line, "late"});
  EXPECT_EQ(inbox.take_input()->text, "a");
  EXPECT_EQ(inbox.take_input()->kind, Inbox::InputKind::End);
}

// SIGTERM is a stop signal as SIGINT is: the loop takes it as its own event, and it ends the wait for the
// boot line, staying raised for the loop.
TEST(EventSource, SigtermStopsAsSigintDoes) {
  Inbox inbox;
  FakeClock clock;
  FakeRandom random({0});
  EventSource src(inbox, Intervals{}, clock, random);
  drain(src);
  EXPECT_EQ(inbox.raised_signal(), "");
  inbox.raise_sigterm();
  EXPECT_FALSE(inbox.take_input());
  EXPECT_EQ(inbox.raised_signal(), "SIGTERM");
  auto e = src.try_next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, EventKind::Sigterm);
  EXPECT_EQ(inbox.raised_signal(), "");
  inbox.push_input({Inbox::InputKind::Line, "boot"});
  EXPECT_EQ(inbox.take_input()->text, "boot");
}

// Whether the reader has had to wait for room `n` times in all before it was done (it waits under the
// inbox's lock, so once counted it is waiting).
bool waited(Inbox& inbox, std::size_t n, const std::atomic<bool>& done) {
  while (inbox.waits_for_room() < n) {
    if (done) return false;
    std::this_thread::yield();
  }
  return true;
}

// The bytes waiting are bounded as well as the lines: a line that would pass the bound waits (so the
// reader stops reading) until the loop has taken enough, one longer than the bound waits alone, and
// nothing is dropped.
TEST(EventSource, BytesWaitingAreBoundedAndNothingIsLost) {
  using K = Inbox::InputKind;
  Inbox inbox(100);
  inbox.push_input({K::Line, std::string(60, 'a')});
  inbox.push_input({K::Line, std::string(40, 'b')});
  EXPECT_EQ(inbox.waits_for_room(), 0u) << "up to the bound nothing waits";
  std::atomic<bool> done = false;
  std::thread reader([&] {
    inbox.push_input({K::Line, std::string(10, 'c')});
    inbox.push_input({K::Line, std::string(500, 'd')});
    inbox.push_input({K::End, {}});
    done = true;
  });
  EXPECT_TRUE(waited(inbox, 1, done)) << "the third line would pass the bound";
  EXPECT_EQ(inbox.take_input()->text, std::string(60, 'a'));
  EXPECT_TRUE(waited(inbox, 2, done)) << "the long line waits for an empty inbox";
  EXPECT_EQ(inbox.take_input()->text, std::string(40, 'b'));
  EXPECT_EQ(inbox.take_input()->text, std::string(10, 'c'));
  EXPECT_EQ(inbox.take_input()->text, std::string(500, 'd'));
  EXPECT_EQ(inbox.take_input()->kind, K::End);
  reader.join();
}

TEST(ReaderThread, SplitsLinesAndKeepsALastLineWithoutEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Inbox inbox;
  start_reader_thread(fds[0], inbox);
  std::string data = "one\r\ntwo\n\n" + std::string(10000, 'x') + "\nlast";
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  EXPECT_EQ(inbox.take_input()->text, "one");
  EXPECT_EQ(inbox.take_input()->text, "two");
  EXPECT_EQ(inbox.take_input()->text, "");
  EXPECT_EQ(inbox.take_input()->text.size(), 10000u);
  EXPECT_EQ(inbox.take_input()->text, "last");
  EXPECT_EQ(inbox.take_input()->kind, Inbox::InputKind::End);
}

// Feeds `data` through a pipe to a reader thread with this cap and gives every input it hands on.
std::vector<Inbox::Input> read_through(const std::string& data, std::size_t max_line) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Inbox inbox;
  start_reader_thread(fds[0], inbox, max_line);
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size();) {
      ssize_t n = write(fds[1], data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  std::vector<Inbox::Input> inputs;
  do
    inputs.push_back(*inbox.take_input());
  while (inputs.back().kind != Inbox::InputKind::End);
  writer.join();
  close(fds[0]);
  return inputs;
}

TEST(ReaderThread, ALineOverTheCapIsDroppedAsOne) {
  using K = Inbox::InputKind;
  const std::string at_cap(100, 'x');
  const std::string data = "a\n" + at_cap + "\n" + std::string(250'000, 'y') + "\nb\n" +
                           std::string(101, 'z') + "\n\n" + "\r\n" + std::string(300, 'w');
  const auto inputs = read_through(data, 100);
  std::vector<std::pair<K, std::string>> seen;
  for (const auto& in : inputs)
    seen.emplace_back(in.kind, in.text);
  EXPECT_EQ(seen, (std::vector<std::pair<K, std::string>>{{K::Line, "a"},
                                                          {K::Line, at_cap},
                                                          {K::TooLong, ""},
                                                          {K::Line, "b"},
                                                          {K::TooLong, ""},
                                                          {K::Line, ""},
                                                          {K::Line, ""},
                                                          {K::TooLong, ""},
                                                          {K::End, ""}}));
}

// Reading a line costs the same per byte whatever its length: a 64 MiB line takes far less than 8
// times as long per byte as a 1 MiB one.
TEST(ReaderThread, ReadsInLinearTime) {
  auto per_byte = [](std::size_t size) {
    const std::string data = std::string(size, 'x') + "\n";
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto inputs = read_through(data, kMaxLineBytes);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ(inputs.at(0).text.size(), size);
      best = std::min(best, took.count() / static_cast<double>(size));
    }
    return best;
  };
  const double small = per_byte(std::size_t{1} << 20);
  const double large = per_byte(std::size_t{64} << 20);
  EXPECT_LT(large, 4 * small) << "per byte: " << large << " s against " << small << " s";
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa4"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
}

TEST(Channel, ClosesWithTheLastStrongSenderAndDrains) {
  auto [tx, rx] = Channel<int>::make();
  Channel<int>::WeakSender weak(tx);
  tx.send(1);
  {
    auto up = weak.upgrade();
    ASSERT_TRUE(up);
    up->send(2);
  }
  std::thread t([tx = std::move(tx)]() mutable {
    tx.send(3);
    Channel<int>::Sender drop = std::move(tx);
  });
  t.join();
  EXPECT_FALSE(weak.upgrade());  // no strong sender left
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDropped) {
  auto pair = Channel<std::string>::make();
  auto tx = pair.first;
  { auto rx = std::move(pair.second); }
  tx.send("lost");  // must not crash or block
  SUCCEED();
}

// The receiver goes first, so a sender holds the last reference to the queue's state in each way a sender
// can let go of it; that sender must not touch the state's lock after freeing it (a sanitizer sees it).
TEST(Channel, TheLastSenderToGoFreesTheQueueAfterItsLock) {
  const std::vector<std::pair<const char*, void (*)(Channel<std::string>::Sender)>> ways = {
      {"destroyed", [](Channel<std::string>::Sender tx) { tx.send("lost"); }},
      {"assigned over", [](Channel<std::string>::Sender tx) { tx = Channel<std::string>::Sender(); }},
      {"destroyed on another thread",
       [](Channel<std::string>::Sender tx) { std::thread([tx = std::move(tx)] {}).join(); }},
      {"an upgraded weak sender last",
       [](Channel<std::string>::Sender tx) {
         Channel<std::string>::WeakSender weak(tx);
         auto up = weak.upgrade();
         ASSERT_TRUE(up);
         tx = Channel<std::string>::Sender();
         up.reset();
         EXPECT_FALSE(weak.upgrade());
       }},
  };
  for (const auto& [name, let_go] : ways) {
    SCOPED_TRACE(name);
    auto [tx, rx] = Channel<std::string>::make();
    { auto gone = std::move(rx); }
    let_go(std::move(tx));
  }
}

}  // namespace
}  // namespace korva_sf_lib::node
