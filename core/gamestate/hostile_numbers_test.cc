// Numbers at the ends of the signed 64-bit range in a login answer: every reader that negates, scales or
// narrows them stays defined (the sanitizer build checks it) and answers as for any other number out of
// its range.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate/test_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using test::answer;
using test::join;

// Its positive counterpart, 9223372036854775808, does not fit in 64 signed bits, so a plain
// negation would overflow.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// Only messages of this log target are compared with a case's expected warnings; those of other
// targets are ignored.
constexpr std::string_view kNumberReaders = "korva_sf_core::misc";

// `keys` is appended after the last '&', so it must be in the answer's own "name:value" form.
std::string hostile_login(const std::string& keys) {
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99, save[3] = 100, save[18] = 1, save[20] = 1;  // level 100: the witch is open
  return "ownplayersavecharacter:" + join(save) + "&ownplayername:Hero&timestamp:1700000060&" + keys;
}

// "iadungeon" with the room's encounter at index 22.
std::string hostile_room(std::int64_t encounter) {
  std::vector<std::int64_t> n(48, 0);
  n[22] = encounter;
  return "iadungeon:" + join(n);
}

// "adventure" with the first offer's monster number.
std::string hostile_quest(std::int64_t monster) {
  // Two numbers come before the first offer, so its fields are addressed as 2 plus their offset
  // within the offer.
  std::vector<std::int64_t> n(2 + 21, 0);
  n[2 + 2] = monster;
  n[2 + 4] = 600;
  return "adventure:" + join(n);
}

// "witchshop" waiting for the weapon with `current` of `target` items.
std::string hostile_witch(std::int64_t current, std::int64_t target) {
  std::vector<std::int64_t> n(36, 0);
  n[2] = current, n[3] = target, n[34] = 1;
  return "witchshop:" + join(n);
}

// Builds the complete text that the number readers log, so that a case can compare whole messages.
std::string invalid_warning(std::string_view name, std::string_view value) {
  return "Invalid value for " + std::string(name) + " in server response: " + std::string(value);
}

TEST(HostileNumbers, AtTheEndsOfTheRangeInALoginAnswer) {
  using Enc = RoomEncounter;
  // `warnings` must match exactly and in order; an empty list means that the number readers may
  // not warn at all for that case.
  struct Case {
    std::string keys;
    std::function<void(const GameState&)> check;
    std::vector<std::string> warnings;  // of the number readers
  };
  // The answer carries the boss id negated, so kI64Min + 1 reads as kI64Max. ASSERT_TRUE needs a
  // function returning void and leaves only this lambda when it fails; the loop below then goes
  // on.
  const auto boss = [](std::int64_t id, std::uint8_t items) {
    return [=](const GameState& s) {
      ASSERT_TRUE(s.tavern.expeditions.active);
      EXPECT_EQ(s.tavern.expeditions.active->boss.id, id);
      EXPECT_EQ(s.tavern.expeditions.active->boss.items, items);
    };
  };
  const auto halftime = [](std::int64_t id) {
    return [=](const GameState& s) {
      ASSERT_TRUE(s.tavern.expeditions.active);
      EXPECT_EQ(s.tavern.expeditions.active->halftime_for_boss_id, id);
    };
  };
  // A negative encounter is a monster whose number is the negated value in 16 bits: -65535 gives
  // 65535, while -65536 gives 0 without a warning from the number readers. The large positive
  // value is Unknown.
  const auto room = [](Enc want) {
    return [=](const GameState& s) {
      ASSERT_TRUE(s.legendary_dungeon.active);
      EXPECT_EQ(s.legendary_dungeon.active->encounter, want);
    };
  };
  // The sent number is negated and then narrowed to 16 bits. Unlike the room encounter, a result
  // that does not fit is warned about, and the warning shows the negated value: 65536 for a sent
  // -65536.
  const auto monster = [](std::uint16_t id) {
    return [=](const GameState& s) { EXPECT_EQ(s.tavern.quests[0].monster_id, id); };
  };
  // Progress is a percentage rounded down, so 1 of 3 gives 33. 2147483647 of 1 would be
  // 214748364700 percent, which is held at the 32-bit maximum of 4294967295.
  const auto progress = [](std::uint32_t p) {
    return [=](const GameState& s) {
      ASSERT_TRUE(s.witch);
      EXPECT_EQ(s.witch->progress, p);
    };
  };
  const Case cases[] = {
      {"expeditionmonster:" + join({kI64Min, 2}),
       boss(0, 2),
       {invalid_warning("expedition monster", "9223372036854775808")}},
      {"expeditionmonster:" + join({kI64Min + 1, 255}), boss(kI64Max, 255), {}},
      {"expeditionmonster:" + join({kI64Max, 0}), boss(-kI64Max, 0), {}},
      {"expeditionhalftime:" + join({kI64Min, 4, 100}),
       halftime(0),
       {invalid_warning("halftime for boss id", "9223372036854775808")}},
      {"expeditionhalftime:" + join({kI64Min + 1}), halftime(kI64Max), {}},
      {"expeditionhalftime:" + join({kI64Max}), halftime(-kI64Max), {}},
      {hostile_room(kI64Min), room({Enc::Kind::Monster, 0}), {}},
      {hostile_room(-65536), room({Enc::Kind::Monster, 0}), {}},
      {hostile_room(-65535), room({Enc::Kind::Monster, 65535}), {}},
      {hostile_room(-1), room({Enc::Kind::Monster, 1}), {}},
      {hostile_room(kI64Max), room({Enc::Kind::Unknown, 0}), {}},
      {hostile_quest(kI64Min), monster(0), {invalid_warning("quest monster id", "9223372036854775808")}},
      {hostile_quest(kI64Max), monster(0), {invalid_warning("quest monster id", "-9223372036854775807")}},
      {hostile_quest(-65535), monster(65535), {}},
      {hostile_quest(-65536), monster(0), {invalid_warning("quest monster id", "65536")}},
      {hostile_witch(2147483647, 1), progress(4294967295u), {}},
      {hostile_witch(2147483647, 2147483647), progress(100), {}},
      {hostile_witch(1, 3), progress(33), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A fresh capture for each case keeps one login's warnings out of the next comparison.
    LogCapture logs;
    auto s = GameState::create(answer(hostile_login(c.keys)));
    // A login that fails to parse ends the whole test here, so the cases after it do not run; the
    // trace above names the keys at fault.
    ASSERT_TRUE(s) << s.error().to_string();
    c.check(*s);
    EXPECT_EQ(logs.messages(kNumberReaders, log::Level::Warn), c.warnings);
  }
}

}  // namespace
}  // namespace korva_sf_core::gamestate
