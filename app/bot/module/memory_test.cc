#include "app/bot/module/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace korva_sf_lib::bot::module {
namespace {

struct Counts {
  Slot<int> n;
};
struct Names {
  Slot<std::string> last;
};

TEST(CharacterMemory, OneValueOfEachTypePerCharacterMadeOnFirstUse) {
  forget_all_memories_for_tests();
  EXPECT_EQ(find_memory("s1|Hero"), nullptr);
  CharacterMemory& hero = memory_of("s1|Hero");
  EXPECT_EQ(&memory_of("s1|Hero"), &hero);
  EXPECT_EQ(find_memory("s1|Hero"), &hero);
  EXPECT_EQ(find_memory("s1|Her"), nullptr);  // the thread's last record is no match for a shorter key
  EXPECT_EQ(find_memory("s1|Hero2"), nullptr);
  EXPECT_EQ(hero.character_key(), "s1|Hero");
  EXPECT_EQ(hero.find<Counts>(), nullptr);

  hero.of<Counts>().n.set(3);
  hero.of<Names>().last.set("x");
  EXPECT_EQ(hero.find<Counts>(), &hero.of<Counts>());
  EXPECT_EQ(hero.of<Counts>().n.get(), 3);
  // Another character, and the same name on another server, start from nothing.
  EXPECT_EQ(memory_of("s1|Other").of<Counts>().n.get(), 0);
  EXPECT_EQ(memory_of("s2|Hero").of<Counts>().n.get(), 0);
  EXPECT_EQ(memory_of("s1|Hero").of<Names>().last.get(), "x");
}

TEST(CharacterMemory, ForgettingStartsFreshAndLeavesHeldRecordsUsable) {
  forget_all_memories_for_tests();
  CharacterMemory& old = memory_of("s|A");
  old.of<Counts>().n.set(7);
  forget_all_memories_for_tests();
  EXPECT_EQ(find_memory("s|A"), nullptr);
  EXPECT_EQ(memory_of("s|A").of<Counts>().n.get(), 0);
  EXPECT_EQ(old.of<Counts>().n.get(), 7);  // a thread still holding it reads what it wrote
}

TEST(Slot, ChangesInPlaceUnderItsLockFromManyThreads) {
  Slot<int> s;
  EXPECT_EQ(s.exchange(4), 0);
  EXPECT_EQ(s.take(), 4);
  EXPECT_EQ(s.get(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        s.access([](int& v) { ++v; });
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(s.read([](const int& v) { return v; }), 4000);
  // First use from many threads at once still makes one value per character.
  forget_all_memories_for_tests();
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([] {
      for (int i = 0; i < 100; ++i)
        memory_of("s|Race").of<Counts>().n.access([](int& v) { ++v; });
    });
  for (auto& t : makers)
    t.join();
  EXPECT_EQ(memory_of("s|Race").of<Counts>().n.get(), 400);
}

}  // namespace
}  // namespace korva_sf_lib::bot::module
