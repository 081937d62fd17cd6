/*
 * Checks one table's own operations, then the process-wide reset, then writes from four threads at
 * once. A table joins the shared registry when built and leaves it when destroyed, so a reset
 * clears whatever tables the process holds at that moment, not just those of the test that calls
 * it.
 */
#include "app/records/keyed_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korva_sf_lib {
namespace {

TEST(KeyedTable, EachOperationOnOneTable) {
  KeyedTable<std::string, int> t;
  EXPECT_EQ(t.get("a"), std::nullopt);
  EXPECT_FALSE(t.contains("a"));

  // Keys may come as `string_view` or a literal: `std::less<>` compares them without building a
  // string, and `put` makes the stored `std::string` itself.
  t.put(std::string_view("a"), 1);
  t.put("b", 2);
  t.put("a", 3);  // replaces
  EXPECT_EQ(t.get(std::string_view("a")), 3);
  EXPECT_TRUE(t.contains("b"));
  EXPECT_EQ(t.size(), 2u);

  EXPECT_TRUE(t.erase("b"));
  EXPECT_FALSE(t.erase("b"));
  EXPECT_EQ(t.take("a"), 3);
  EXPECT_EQ(t.take("a"), std::nullopt);
  EXPECT_EQ(t.size(), 0u);

  for (int i = 0; i < 6; ++i)
    t.put(std::to_string(i), i);
  // Of 0 to 5, the odd values 1, 3 and 5 go; 0, 2 and 4 stay for the sum below.
  EXPECT_EQ(t.expire([](const std::string&, int v) { return v % 2 == 1; }), 3u);
  EXPECT_EQ(t.get("1"), std::nullopt);
  EXPECT_EQ(t.get("2"), 2);

  const int total = t.access_all([](const auto& map) {
    int sum = 0;
    for (const auto& [k, v] : map)
      sum += v;
    return sum;
  });
  EXPECT_EQ(total, 0 + 2 + 4);

  t.clear();
  EXPECT_EQ(t.size(), 0u);
}

TEST(KeyedTable, AccessMakesTheDefaultAndKeepsWhatItChanged) {
  KeyedTable<std::string, std::vector<int>> t;
  // Absent: the function sees an empty value, which stays in the table.
  EXPECT_EQ(t.access("k", [](std::vector<int>& v) { return v.size(); }), 0u);
  EXPECT_TRUE(t.contains("k"));
  t.access(std::string_view("k"), [](std::vector<int>& v) { v.push_back(7); });
  t.access("k", [](std::vector<int>& v) { v.push_back(8); });
  EXPECT_EQ(t.get("k"), (std::vector<int>{7, 8}));
  EXPECT_EQ(t.size(), 1u);
}

TEST(KeyedTable, SetHoldsKeysOnly) {
  KeyedSet<std::string> s;
  s.put(std::string_view("x"));
  // With no value given, `put` stores `Present{}`; the repeated key replaces its entry, so the
  // size stays 1.
  s.put("x");
  EXPECT_TRUE(s.contains("x"));
  EXPECT_FALSE(s.contains("y"));
  EXPECT_EQ(s.size(), 1u);
}

TEST(KeyedTable, ResetEmptiesEveryLiveTableAndForgetsDestroyedOnes) {
  KeyedTable<std::string, int> a;
  KeyedSet<int> b;
  a.put("one", 1);
  b.put(5);
  {
    // A table that is gone by the reset must not be reached by it.
    auto gone = std::make_unique<KeyedTable<std::string, int>>();
    gone->put("x", 1);
  }
  // Stays enrolled after this test returns, so later resets clear it too.
  static KeyedTable<std::string, int> kept_static;
  kept_static.put("s", 1);

  reset_keyed_tables_for_tests();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(kept_static.size(), 0u);

  // Still enrolled after a reset.
  a.put("two", 2);
  reset_keyed_tables_for_tests();
  EXPECT_FALSE(a.contains("two"));
}

TEST(KeyedTable, PutsFromSeveralThreadsAllLand) {
  KeyedTable<std::string, int> t;
  KeyedTable<std::string, int> counter;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < kEach; ++i) {
        t.put(std::to_string(n) + "|" + std::to_string(i), i);
        counter.access("all", [](int& c) { ++c; });
      }
    });
  // A reset while the writers run takes each lock in turn and neither blocks nor breaks them.
  reset_keyed_tables_for_tests();
  for (auto& th : threads)
    th.join();
  // What the first reset caught depends on timing. With the writers joined, this one leaves both
  // tables empty, so the second round counts from zero.
  reset_keyed_tables_for_tests();
  EXPECT_EQ(t.size(), 0u);

  threads.clear();
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < kEach; ++i) {
        t.put(std::to_string(n) + "|" + std::to_string(i), i);
        counter.access("all", [](int& c) { ++c; });
      }
    });
  for (auto& th : threads)
    th.join();
  // The `n|` prefix keeps the threads' keys apart, so 4 * 500 = 2000 entries must remain;
  // `counter` has one key for all threads and would show a lost increment.
  EXPECT_EQ(t.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(counter.get("all"), kThreads * kEach);
  EXPECT_EQ(t.get("3|499"), 499);
}

}  // namespace
}  // namespace korva_sf_lib
