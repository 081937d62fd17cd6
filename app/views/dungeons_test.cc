/*
 * Checks the camel-case splitter on its own, then the dungeon list built from hand-made game
 * states, and last the exact JSON text. The list tests start from a default state and set progress
 * for a few dungeons, so whatever appears in the result comes from those lines. Expected monsters
 * are read from the same built-in lists the code uses, except in the last test, which spells them
 * out.
 */
#include "app/views/dungeons.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/simulate/constants.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace constants = korva_sf_core::simulate::constants;
using Progress = gs::DungeonProgress;

// Progress of an open dungeon with this many floors done; the next floor ahead therefore has the
// position finished, counted from 0.
Progress open(std::uint16_t finished) {
  return Progress{Progress::Kind::Open, finished};
}

TEST(SplitCamelCase, BlankBeforeEveryUpperCaseButTheFirst) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"DesecratedCatacombs", "Desecrated Catacombs"},
      {"The13thFloor", "The13th Floor"},
      {"RovuvAzizeHQ", "Rovuv Azize H Q"},
      {"RetroTVLegends", "Retro T V Legends"},
      {"PyramidsofMadness", "Pyramidsof Madness"},
      {"Tower", "Tower"},
      {"", ""},
      {"\xC3\x84rger\xC3\x96l", "\xC3\x84rger \xC3\x96l"},  // Ä and Ö are upper-case letters
      {"a\u03A3b", "a \u03A3b"},                            // so is the Greek capital sigma
      {"a\xFF"
       "B",
       "a\xFF B"},  // an invalid byte stays as it is
      {"\xC3"
       "Ab",
       "\xC3 Ab"},  // a cut sequence too
  };
  // The input is streamed into the message so that a failure shows which row broke.
  for (const Case& c : cases)
    EXPECT_EQ(split_camel_case(c.in), c.want) << c.in;
}

TEST(ListDungeons, NothingOpenIsEmpty) {
  gs::GameState s;
  // A default state has no open dungeon to report.
  EXPECT_TRUE(list_dungeons(s).empty());
  // Kind is tested before the count, so a finished dungeon is dropped whatever its number of
  // floors.
  s.dungeons.light[gs::LightDungeon::DesecratedCatacombs] = Progress{Progress::Kind::Finished, 10};
  s.dungeons.light[gs::LightDungeon::MinesOfGloria] = Progress{Progress::Kind::Locked, 0};
  s.dungeons.shadow[gs::ShadowDungeon::Twister] = Progress{Progress::Kind::Locked, 0};
  s.dungeons.light[gs::LightDungeon::RuinsOfGnark] = open(10);  // open, but every floor is done
  // The count may lie past the end of the list, which the >= comparison has to cover.
  s.dungeons.light[gs::LightDungeon::CutthroatGrotto] = open(12);
  EXPECT_TRUE(list_dungeons(s).empty());
  // No dungeons must still give an empty array, not null.
  EXPECT_EQ(serialize_to_value(list_dungeons(s)), nlohmann::json::array());
}

TEST(ListDungeons, FloorsAheadOfOpenDungeons) {
  gs::GameState s;
  // The entries are set out of position order on purpose: the result must follow the order of the
  // variants.
  s.dungeons.light[gs::LightDungeon::PyramidsofMadness] = open(3);
  s.dungeons.light[gs::LightDungeon::Tower] = open(40);
  s.dungeons.light[gs::LightDungeon::DesecratedCatacombs] = open(9);
  s.dungeons.shadow[gs::ShadowDungeon::PyramidsOfMadness] = open(0);
  s.dungeons.shadow[gs::ShadowDungeon::DesecratedCatacombs] = open(0);
  s.dungeons.shadow[gs::ShadowDungeon::RovuvAzizeHQ] = open(9);
  const auto list = list_dungeons(s);
  // Fatal on a mismatch, because the loop below indexes order, which has six rows, by the size of
  // list.
  ASSERT_EQ(list.size(), 6u);
  // Light before shadow, each in position order.
  const std::pair<std::string_view, std::string_view> order[] = {
      {"light", "DesecratedCatacombs"},  {"light", "PyramidsofMadness"},  {"light", "Tower"},
      {"shadow", "DesecratedCatacombs"}, {"shadow", "PyramidsOfMadness"}, {"shadow", "RovuvAzizeHQ"}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].kind, order[i].first) << i;
    EXPECT_EQ(list[i].key, order[i].second) << i;
  }

  const DungeonEntry& pyramids = list[1];
  EXPECT_EQ(pyramids.display_name, "Pyramidsof Madness");
  // Ten floors less the three finished leaves seven, at positions 3 to 9.
  ASSERT_EQ(pyramids.stages.size(), 7u);
  // 8 is the number of this light dungeon, the same index the view derives from the variant.
  const auto floors = constants::light_dungeon_monsters(8);
  for (std::size_t i = 0; i < 7; ++i) {
    const DungeonStage& st = pyramids.stages[i];
    EXPECT_EQ(st.floor, 3 + i);
    EXPECT_EQ(st.name, floors[3 + i].name);
    EXPECT_EQ(st.level, floors[3 + i].level);
  }
  // 40 of 100 floors are done, so 60 remain and the last position is 99.
  EXPECT_EQ(list[2].stages.size(), 60u);
  EXPECT_EQ(list[2].stages.front().floor, 40u);
  EXPECT_EQ(list[2].stages.back().floor, 99u);
  EXPECT_EQ(list[4].display_name, "Pyramids Of Madness");
  EXPECT_EQ(list[5].display_name, "Rovuv Azize H Q");
  // With nine floors finished, the one at position 9 is left.
  EXPECT_EQ(list[5].stages.size(), 1u);
}

// Pins the whole text, including the sorted member names and the order of the stages, so a renamed
// member or a changed monster name fails here.
TEST(ListDungeons, GoldenText) {
  gs::GameState s;
  s.dungeons.light[gs::LightDungeon::DesecratedCatacombs] = open(8);
  s.dungeons.shadow[gs::ShadowDungeon::The13thFloor] = open(9);
  EXPECT_EQ(korva_sf_core::json::to_text(serialize_to_value(list_dungeons(s))),
            R"([{"display_name":"Desecrated Catacombs","key":"DesecratedCatacombs","kind":"light","stages":[)"
            R"({"class":"Scout","floor":8,"level":46,"name":"DesecratedCatacombs monster #8"},)"
            R"({"class":"Scout","floor":9,"level":50,"name":"Lord of Darkness"}]},)"
            R"({"display_name":"The13th Floor","key":"The13thFloor","kind":"shadow","stages":[)"
            R"({"class":"Mage","floor":9,"level":490,"name":"Shadow The13thFloor monster #9"}]}])");
}

}  // namespace
}  // namespace korva_sf_lib::views
