// The calculator's learned statistics: the reader of "ld_rechner.json" and the process-wide copy.
#include "app/bot/dungeons/legendary_dungeon/learned.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

using ::testing::HasSubstr;

// A whole record in object form, with some fields' texts replaced (an empty text leaves the key out).
std::string record(const std::map<std::string, std::string>& replaced = {}) {
  // Spelled out by hand rather than taken from the macro list, so a renamed field shows up as a
  // failing test. A key in `replaced` that is not listed here has no effect.
  const char* names[] = {
      "kampf_n",     "kampf_summe",          "boss_n",          "boss_summe", "flucht_versuche",
      "flucht_fehl", "flucht_schaden_summe", "flucht_schaden_n"};
  std::string text = "{";
  for (const char* name : names) {
    auto it = replaced.find(name);
    // The default suits both slot types, since sums accept integers too.
    const std::string value = it != replaced.end() ? it->second : "[1, 2, 3, 4]";
    if (value.empty()) continue;
    // A length above 1 means a member already follows the brace, so the comma is right even when
    // the first field is left out.
    if (text.size() > 1) text += ",\n";
    text += std::string("  \"") + name + "\": " + value;
  }
  return text + "\n}";
}

TEST(GelerntReaderTest, FaultsEndTheRecordWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {record({{"kampf_n", "[1, 2, 3]"}}), "invalid length 3, expected an array of length 4"},
      {record({{"kampf_n", "[1, 2, 3, -1]"}}), "invalid value: integer `-1`, expected u32"},
      {record({{"kampf_n", "[1, 2, 3, 4.0]"}}), "invalid type: floating point `4.0`, expected u32"},
      {record({{"kampf_n", "[1, 2, 3, 4294967296]"}}), "invalid value: integer `4294967296`, expected u32"},
      {record({{"kampf_n", "null"}}), "invalid type: null, expected an array of length 4"},
      {record({{"kampf_n", "[1, 2, 3, 4, 5]"}}), "trailing characters"},
      {record({{"kampf_summe", "[1, \"2\", 3, 4]"}}), "invalid type: string \"2\", expected f64"},
      {record({{"boss_n", ""}}), "missing field `boss_n`"},
      {record() + "x", "trailing characters"},
      {"[[1,2,3,4]]", "invalid length 1, expected struct Gelernt with 8 elements"},
      {"5", "invalid type: integer `5`, expected struct Gelernt"},
  };
  for (const auto& c : cases) {
    auto g = Gelernt::from_json(c.text);
    ASSERT_FALSE(g) << c.text;
    EXPECT_THAT(g.error().message, HasSubstr(c.error)) << c.text;
  }
  // The other fields are missing as well, yet the duplicate is what gets reported, because it is
  // found while the keys are read and missing fields only after the object ends.
  auto dup = Gelernt::from_json(R"({"boss_n":[1,2,3,4],"boss_n":[1,2,3,4]})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `boss_n`");
}

TEST(GelerntReaderTest, SumsTakeIntegersAndTheFleeLossesMayBeNullOrMissing) {
  auto g = Gelernt::from_json(
      record({{"kampf_summe", "[1, 2, 3, 4]"}, {"flucht_schaden_n", "null"}, {"flucht_schaden_summe", ""}}));
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(g->kampf_summe, (Sums{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(g->kampf_n, (Counts{1, 2, 3, 4}));
  EXPECT_EQ(g->flucht_schaden_n, (Counts{}));
  EXPECT_EQ(g->flucht_schaden_summe, (Sums{}));

  // The array form, with null holding the seventh place and the largest value a count can take in
  // the eighth.
  auto as_array = Gelernt::from_json(
      "[[1,2,3,4],[0.5,0,0,1e-7],[0,0,0,0],[0,0,0,0],[9,0,0,0],[4,0,0,0],null,[4294967295,0,0,0]]");
  ASSERT_TRUE(as_array) << as_array.error().to_string();
  EXPECT_EQ(as_array->kampf_summe, (Sums{0.5, 0, 0, 1e-7}));
  EXPECT_EQ(as_array->flucht_schaden_n[0], 4294967295u);
  // `substr(1)` drops the record's own opening brace, since the prefix already brings one along
  // with the unknown member.
  EXPECT_TRUE(Gelernt::from_json(R"({"x": {"y": [1]},)" + record().substr(1)));  // unknown keys are skipped
}

TEST(LearnedStatsTest, TheFileIsReadOncePerProcessAndAFaultGivesZeros) {
  korva_testing::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(rechner_path(), dir / "korva-sf/ld_rechner.json");
  // Returns a copy made under the lock, so the comparisons below need not hold it.
  auto read = [] {
    auto& learned = learned_stats();
    std::lock_guard lock(learned.mu);
    return learned_locked(learned);
  };
  // The copy outlives single tests, so anything read earlier must be dropped before the new
  // directory counts.
  reset_learned_for_tests();
  // Three slots instead of four make the whole record fail, so even its seven good fields read as
  // zeros.
  dir.write("korva-sf/ld_rechner.json", record({{"kampf_n", "[1, 2, 3]"}}));
  EXPECT_EQ(read(), Gelernt{});
  dir.write("korva-sf/ld_rechner.json", record());
  EXPECT_EQ(read(), Gelernt{});  // not read again

  reset_learned_for_tests();
  EXPECT_EQ(read().boss_n, (Counts{1, 2, 3, 4}));
  // Keeps the values from this directory away from tests that run later in the process.
  reset_learned_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
