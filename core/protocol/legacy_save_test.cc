/*
 * Feeds translate hand-made old answers and checks the modern keys it appends, then checks the map
 * log and the small helpers. Several tests build a number list, send it through save_text, and
 * read the result back with piece and numbers. Results depend on state kept between calls: the
 * caller's last save, the map log path and the summary stamps. The fixture gives each test a fresh
 * start and a fake clock, so times and log lines can be compared exactly.
 */
#include "core/protocol/legacy_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/protocol/protocol.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::protocol::legacy_save {
namespace {

using korva_testing::CapturedLine;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using korva_testing::TempDir;

constexpr std::string_view kTarget = "korva_sf_core::protocol::legacy_save";

std::string save_text(const std::vector<std::int64_t>& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0) out += '/';
    out += std::to_string(s[i]);
  }
  return out;
}

// The value of `key` in the appended text, or "" when absent.
std::string piece(const std::string& answer, std::string_view key) {
  auto v = find_value(answer, key);
  return v ? std::string(*v) : std::string();
}

std::vector<std::int64_t> numbers(const std::string& text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (true) {
    auto slash = text.find('/', start);
    // When no slash is left, the count runs past the end and substr takes the rest. An empty text
    // makes stoll throw, so a piece that is absent ends the test with an exception instead of
    // passing as zeros.
    out.push_back(std::stoll(text.substr(start, slash - start)));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

class LegacySaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_map_log_path(std::nullopt);
    // The fake clock starts at the same date in each test, so a stamp left by an earlier one would
    // look recent and hold back the summary lines.
    reset_summary_stamps();
  }
  void TearDown() override { set_map_log_path(std::nullopt); }
  FakeClock clock{korva_testing::utc_date(2024, 1, 1)};
  std::vector<std::int64_t> last;
};

TEST_F(LegacySaveTest, ModernAnswerAndShortSavesPassUnchanged) {
  last = {1, 2, 3};
  EXPECT_EQ(translate("ownplayersavecharacter:1/2&ownplayersave:1/2", last, clock),
            "ownplayersavecharacter:1/2&ownplayersave:1/2");
  EXPECT_EQ(last, (std::vector<std::int64_t>{1, 2, 3}));
  // One number short of the 45 that make a full save, so the answer comes back as it was and
  // `last` keeps its three numbers.
  std::string s44 = "ownplayersave:" + save_text(std::vector<std::int64_t>(44, 5));
  EXPECT_EQ(translate(s44, last, clock), s44);
  EXPECT_EQ(last.size(), 3u);
  EXPECT_EQ(translate("other:1", last, clock), "other:1");
}

TEST_F(LegacySaveTest, FortyFiveNumbersGiveTheThreeBasicPieces) {
  std::vector<std::int64_t> s(45);
  // Each number is ten times its index, so an expected value names its source: c[3] is 70 and
  // comes from s[7]. s[27] breaks the pattern to show that c[18] keeps just the low byte, 0x34 of
  // 0x1234.
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int64_t>(i * 10);
  s[27] = 0x1234;
  std::string out = translate("ownplayersave:" + save_text(s), last, clock);
  EXPECT_EQ(last, s);
  auto c = numbers(piece(out, "ownplayersavecharacter"));
  ASSERT_EQ(c.size(), 45u);
  EXPECT_EQ(c[1], 10);
  EXPECT_EQ(c[3], 70);
  EXPECT_EQ(c[7], 110);
  EXPECT_EQ(c[8], 170);
  EXPECT_EQ(c[17], 260);
  EXPECT_EQ(c[18], 0x34);
  EXPECT_EQ(c[20], 290);
  EXPECT_EQ(c[21], 0);  // s[286] is past the end
  EXPECT_EQ(c[30], 300);
  EXPECT_EQ(c[44], 440);
  EXPECT_EQ(c[2], 0);
  auto r = numbers(piece(out, "resources"));
  ASSERT_EQ(r.size(), 17u);
  EXPECT_EQ(r[1], 140);
  EXPECT_EQ(r[2], 130);
  auto st = numbers(piece(out, "characterstatus"));
  ASSERT_EQ(st.size(), 23u);
  EXPECT_EQ(st[5], 10);
  EXPECT_EQ(st[8], 245);
  for (const char* key :
       {"adventure", "wheel", "arena", "ownplayersavepotions", "fortress", "fortressstorage", "fortressunits",
        "ownplayersaveequipment", "backpack", "charactergroup"})
    EXPECT_FALSE(find_value(out, key).has_value()) << key;
}

TEST_F(LegacySaveTest, FullSaveBuildsEveryPieceOnce) {
  std::vector<std::int64_t> s(660, 0);
  s[1] = 42;
  // Two 16-bit counts share this number: 7 * 65536 + 3 gives fortressunits[0] = 3 from the low
  // half and fortressunits[1] = 7 from the next.
  s[547] = (7LL << 16) | 3;
  s[562] = -5;
  s[577] = -9;
  s[48] = 11;
  s[49] = 12;
  s[59] = 99;
  s[623] = 6;
  s[651] = 4;
  s[460] = 8;
  // The answer opens with its own resources, with no '&' before it, so a later "&resources:" could
  // only be a second, appended one.
  std::string out = translate("resources:1/2&owngroupsave:1&ownplayersave:" + save_text(s), last, clock);
  EXPECT_EQ(out.find("&resources:"), std::string::npos) << "an existing piece is not added twice";
  auto units = numbers(piece(out, "fortressunits"));
  EXPECT_EQ(units[0], 3);
  EXPECT_EQ(units[1], 7);
  auto storage = numbers(piece(out, "fortressstorage"));
  EXPECT_EQ(storage[0], 0);
  EXPECT_EQ(storage[11], -9);
  auto eq = numbers(piece(out, "ownplayersaveequipment"));
  // An old item spans 12 numbers (s[48] to s[59]) and a modern one 19, so 190 is ten items;
  // likewise 95 in backpack is five and 114 in storeitemsfidget is six.
  ASSERT_EQ(eq.size(), 190u);
  EXPECT_EQ(eq[0], 11);
  EXPECT_EQ(eq[3], 12);
  EXPECT_EQ(eq[14], 4294967295);
  EXPECT_EQ(eq[19], 0);  // o11 of item 0 (s[59]) is not used; item 1 starts at s[60]
  EXPECT_EQ(numbers(piece(out, "arena")), (std::vector<std::int64_t>{8, 4, 0, 0, 0}));
  EXPECT_EQ(numbers(piece(out, "charactergroup"))[0], 6);
  EXPECT_EQ(numbers(piece(out, "backpack")).size(), 95u);
  EXPECT_EQ(numbers(piece(out, "storeitemsfidget")).size(), 114u);
}

// The inputs a, b and t go into s[45] to s[47], and expected holds characterstatus[1] to [3]. With
// a = 2 and no time, the first number becomes 0 and b stays 3; with a time, a stays 2 and b = 3
// becomes 2. With a = 1 all three pass as sent.
TEST_F(LegacySaveTest, CharacterStatusOfAQuest) {
  struct Case {
    std::int64_t a, b, t;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {2, 3, 0, {0, 3, 0}},
      {2, 3, 1700000000, {2, 2, 1700000000}},
      {1, 5, 77, {1, 5, 77}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> s(60, 0);
    s[45] = c.a;
    s[46] = c.b;
    s[47] = c.t;
    last.clear();
    auto st = numbers(piece(translate("ownplayersave:" + save_text(s), last, clock), "characterstatus"));
    EXPECT_EQ((std::vector<std::int64_t>{st[1], st[2], st[3]}), c.expected) << c.a << " " << c.t;
  }
}

// The first change text splits into 99/1 (past the 50 numbers), x/2 (no index), 3 with a blank (no
// value) and a lone 4.
TEST_F(LegacySaveTest, ChangePairsApplyToTheLastSave) {
  std::vector<std::int64_t> s(50, 0);
  translate("ownplayersave:" + save_text(s), last, clock);
  // Out of range, malformed and unpaired fields are skipped: nothing applies, nothing is appended.
  EXPECT_EQ(translate("#ownplayersave:99/1/x/2/3/ /4", last, clock), "#ownplayersave:99/1/x/2/3/ /4");
  // Blanks around a field and a plus sign are accepted, so s[7] becomes 12. The final 8 has no
  // value and is dropped, while the pairs before it still apply.
  std::string out = translate("#ownplayersave: 7 /+12/13/-4/8", last, clock);
  EXPECT_EQ(last[7], 12);
  EXPECT_EQ(last[13], -4);
  EXPECT_EQ(numbers(piece(out, "ownplayersavecharacter"))[3], 12);
  // A pair that repeats the stored number still counts as applied.
  out = translate("#ownplayersave:7/12", last, clock);
  EXPECT_NE(out.find("&ownplayersavecharacter:"), std::string::npos);
  // Without a full save first, changes are ignored.
  std::vector<std::int64_t> empty;
  EXPECT_EQ(translate("#ownplayersave:7/12", empty, clock), "#ownplayersave:7/12");
}

TEST_F(LegacySaveTest, NewTimersOnUnreadIndexesAreReported) {
  LogCapture logs;
  std::vector<std::int64_t> s(50, 0);
  translate("ownplayersave:" + save_text(s), last, clock);
  const std::int64_t now = 1704067200;  // the fake clock's wall time
  const std::int64_t ten_days = now + 10 * 86400;
  // Drops what the full save logged, so that front() is the first line caused by the change.
  logs.clear();
  translate("#ownplayersave:2/" + std::to_string(ten_days) + "/7/" + std::to_string(ten_days) + "/3/" +
                std::to_string(now + 40 * 86400),
            last, clock);
  EXPECT_EQ(logs.messages(kTarget, log::Level::Info).front(),
            "[old save] a timer nothing reads yet was just set: 2=" + std::to_string(ten_days));
}

TEST_F(LegacySaveTest, SummariesAtMostEveryTwoMinutesPerPlayer) {
  LogCapture logs;
  std::vector<std::int64_t> s(652, 0);
  s[1] = 9;
  // Times are printed relative to s[2]: s[47] is 5400 seconds later and shows as +1.5h, s[496] is
  // 3600 later and shows as +1.0h.
  s[2] = 1000;
  s[7] = 0x10005;
  s[13] = 100;
  s[14] = 20;
  s[45] = 2;
  s[47] = 1000 + 5400;
  s[493] = 3;
  s[496] = 1000 + 3600;
  s[438] = 10050;
  s[524] = 4;
  s[525] = 1;
  s[535] = 2;
  std::string text = "ownplayersave:" + save_text(s);
  translate(text, last, clock);
  auto lines = logs.messages(kTarget, log::Level::Info);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      "[old save #9] level 5 | 100 silver, 20 mushrooms | thirst 0s, 0 beers          | quest until +1.5h | arena 0/10 free - | dungeon free -          | mount 0 until - | album 50 | potions 3(+1.0h)");
  EXPECT_EQ(
      lines[1],
      "[old save #9] fortress: keep 4 | buildings [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2] | 0 wood, 0 stone          (limit 0/0) | building #0 until - | gem mine 0 until -          | opponent 0");
  clock.advance(std::chrono::seconds(119));
  translate(text, last, clock);
  EXPECT_EQ(logs.messages(kTarget, log::Level::Info).size(), 2u);
  // Now exactly 120 seconds have passed, and that is already enough for the next two lines.
  clock.advance(std::chrono::seconds(1));
  translate(text, last, clock);
  EXPECT_EQ(logs.messages(kTarget, log::Level::Info).size(), 4u);
}

TEST_F(LegacySaveTest, MapLogLinesAndPrivateFiles) {
  TempDir dir;
  auto path = dir / "state" / "old-server-map.log";
  set_map_log_path(path);
  std::vector<std::int64_t> s(46, 0);
  s[3] = 5;
  // The ".x(1)" suffix stays in the logged key but does not stop the save from being recognised.
  // The number in brackets after a logged key is the length of its value.
  translate("ownplayersave.x(1):" + save_text(s) + "&b:", last, clock);
  translate("#ownplayersave:3/6/2/8/999/1", last, clock);
  std::string text = korva_testing::read_file(path);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[2024-01-01 00:00:00] keys: ownplayersave.x(1)(" +
                          std::to_string(save_text(s).size()) + ") b(0)");
  EXPECT_TRUE(lines[1].starts_with("[2024-01-01 00:00:00] full save (46 numbers): 0=0 1=0 2=0 3=5 4=0"));
  EXPECT_TRUE(lines[1].ends_with(" 45=0"));
  EXPECT_EQ(lines[2], "[2024-01-01 00:00:00] keys: #ownplayersave(13)");
  EXPECT_EQ(lines[3], "[2024-01-01 00:00:00] moved (unread): 3=6 2=8 999=1");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LegacySaveTest, MapLogRollsOverPastTwentyMebibytes) {
  TempDir dir;
  auto path = dir / "old-server-map.log";
  set_map_log_path(path);
  // 20 * 1024 * 1024 + 1 = 20971521, one byte past the limit, reached by growing a one-byte file.
  std::filesystem::resize_file(dir.write("old-server-map.log", "x"), 20971521);
  append_map_log("fresh", clock);
  EXPECT_EQ(std::filesystem::file_size(dir / "old-server-map.log.1"), 20971521u);
  EXPECT_EQ(korva_testing::read_file(path), "[2024-01-01 00:00:00] fresh\n");
  set_map_log_path(std::nullopt);
  append_map_log("dropped", clock);
  EXPECT_EQ(korva_testing::read_file(path), "[2024-01-01 00:00:00] fresh\n");
}

TEST_F(LegacySaveTest, ReadIndexSetAndFindValue) {
  for (std::uint64_t i : {1, 7, 11, 29, 227, 229, 651, 599})
    EXPECT_TRUE(is_read_index(i)) << i;
  for (std::uint64_t i : {0, 2, 6, 12, 28, 228, 433, 650, 652})
    EXPECT_FALSE(is_read_index(i)) << i;
  // A suffix such as ".x(1)" does not prevent a match, and the first match wins over the later
  // plain key.
  EXPECT_EQ(find_value("a:1&ownplayersave.x(1):5/6&ownplayersave:7", "ownplayersave"), "5/6");
  EXPECT_EQ(find_value("nocolon&k(2):v:w", "k"), "v:w");
  EXPECT_FALSE(find_value("k", "k").has_value());
}

TEST_F(LegacySaveTest, HookRewritesBooleansBeforeTranslating) {
  std::vector<std::int64_t> s(45, 0);
  std::string text = "ownplayersave:" + save_text(s);
  text.replace(text.find("0/0/"), 4, "true/0/");
  std::vector<std::int64_t> state;
  std::string out = legacy_default().answer_hook(text, state);
  EXPECT_EQ(state[0], 1);
  EXPECT_NE(out.find("&ownplayersavecharacter:"), std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::protocol::legacy_save
