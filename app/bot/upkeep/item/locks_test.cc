// Item keys and the lock file: both forms, exact key matching, and the files that lock nothing.
#include "app/bot/upkeep/item/locks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::item {
namespace {

// Server URL and character name joined by "|", the form in which the lock file names a character.
constexpr std::string_view kLocksHero = "https://s1.example/|Hero";

TEST(ItemKeyTest, TypeModelPriceAndMushroomPrice) {
  // The four numbers follow the order of the identity's fields, and zeros are written out rather
  // than dropped.
  EXPECT_EQ(fmt_item_key({15, 4000123, 250, 0}), "15/4000123/250/0");
  // 4294967295 is the largest 32-bit unsigned value; formatted as signed it would come out as -1.
  EXPECT_EQ(fmt_item_key({1, 0, 4294967295u, 7}), "1/0/4294967295/7");
}

TEST(LockFileTest, ObjectAndOneElementArrayForms) {
  // The members around "accounts" have a number and a list as values, which shows that ignored
  // members may have any shape.
  const auto object = LockFile::parse(
      R"({"version": 3, "accounts": {"https://s1.example/|Hero": ["1/2/3/4", "15/9/10/0"]}, "note": [1]})");
  ASSERT_TRUE(object.has_value());
  EXPECT_TRUE(object->locked(kLocksHero, "1/2/3/4"));
  EXPECT_TRUE(object->locked(kLocksHero, "15/9/10/0"));

  // In the array form the single element is the accounts map itself, with no "accounts" member
  // around it.
  const auto array = LockFile::parse(R"([{"https://s1.example/|Hero": ["1/2/3/4"], "x|y": []}])");
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->locked(kLocksHero, "1/2/3/4"));
  // A character with an empty list is found in the map but has nothing locked.
  EXPECT_FALSE(array->locked("x|y", "1/2/3/4"));
}

TEST(LockFileTest, KeysMatchExactly) {
  const auto file = LockFile::parse(R"({"accounts": {"https://s1.example/|Hero": ["1/2/3/4"]}})");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->locked(kLocksHero, "1/2/3/4"));
  // Keys are compared as text, not as numbers, so "01/2/3/4" differs from "1/2/3/4", and neither
  // prefixes nor stray spaces match.
  for (std::string_view other : {"1/2/3/40", "1/2/3/", " 1/2/3/4", "01/2/3/4", "1/2/3/4 "})
    EXPECT_FALSE(file->locked(kLocksHero, other)) << other;
  EXPECT_FALSE(file->locked("https://s1.example/|hero", "1/2/3/4"));
  EXPECT_FALSE(file->locked("https://s2.example/|Hero", "1/2/3/4"));
}

TEST(LockFileTest, WrongShapesLockNothing) {
  // One bad entry is enough to refuse the whole text: `parse` returns none instead of a partly
  // filled record. A repeated "accounts" is refused too, although a character repeated inside it
  // is accepted.
  for (std::string_view text : {
           "",
           "{",
           "null",
           "{}",                                   // no accounts
           R"({"accounts": []})",                  // not a map
           R"({"accounts": {"a|b": "1/2/3/4"}})",  // not a list
           R"({"accounts": {"a|b": [1234]}})",     // not a text
           R"({"accounts": {}, "accounts": {}})",  // given twice
           R"([{"a|b": []}, {"a|b": []}])",        // two elements
           R"([])",                                // none
           R"({"accounts": {"a|b": ["1/2/3/4"]}} trailing)",
       })
    EXPECT_FALSE(LockFile::parse(text).has_value()) << text;
}

class LockCacheTest : public ::testing::Test {
 protected:
  // `dir` is a member, so it is already built when this body runs. The reset comes after the
  // variable is set, so the first lookup of the test searches the new directory.
  LockCacheTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_item_locks_for_tests();
  }
  // Clears the cache while `dir` still exists, since members are destroyed after this body.
  ~LockCacheTest() override { reset_item_locks_for_tests(); }
  korva_testing::TempDir dir;
  static constexpr std::string_view kGood = R"({"accounts": {"https://s1.example/|Hero": ["1/2/3/4"]}})";
};

TEST_F(LockCacheTest, TheFileIsReadOncePerProcess) {
  dir.write("korva-sf/item_locks.json", kGood);
  EXPECT_TRUE(item_locked(kLocksHero, "1/2/3/4"));
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/5"));
  // With the file gone, a lock that still holds can only come from the cached content.
  std::filesystem::remove(dir / "korva-sf/item_locks.json");
  EXPECT_TRUE(item_locked(kLocksHero, "1/2/3/4"));  // edits count after a restart
  reset_item_locks_for_tests();
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/4"));
  dir.write("korva-sf/item_locks.json", kGood);
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/4"));  // the missing file was remembered as no locks
}

TEST_F(LockCacheTest, MissingBadAndLinkedFilesLockNothing) {
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/4"));  // no directory at all

  reset_item_locks_for_tests();
  dir.write("korva-sf/item_locks.json", R"({"accounts": {"https://s1.example/|Hero": ["1/2/3/4"]})");
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/4"));

  reset_item_locks_for_tests();
  const auto real = dir.write("elsewhere.json", kGood);
  // `create_symlink` fails when the path already exists, so the file of the step before has to go
  // first.
  std::filesystem::remove(dir / "korva-sf/item_locks.json");
  std::filesystem::create_symlink(real, dir / "korva-sf/item_locks.json");
  EXPECT_FALSE(item_locked(kLocksHero, "1/2/3/4"));
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
