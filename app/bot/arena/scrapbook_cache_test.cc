/*
 * Checks the crawled pool on three levels: the byte image of its file, the registry with its
 * saves, journal and resets on a temporary directory, and the row, page and candidate rules on
 * caches built in place. File images are put together field by field in the test, so the decoder
 * is measured against known bytes and not only against the encoder. The store tests share one
 * fixture whose fake clock drives the 600 s save gate; clearing the registry there stands for a
 * restart, because the next look has to load from disk. Store hooks make chosen reads, removals or
 * saves fail, and the tests then compare memory with what is on disk.
 */
#include "app/bot/arena/scrapbook_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "app/bot/services/store_test_util.h"
#include "app/config/bot_config.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/base/log.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::scrapbook_cache {
namespace {

namespace fs = std::filesystem;
using korva_sf_core::gamestate::Class;
using korva_sf_core::gamestate::EquipmentSlot;
using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using korva_testing::TempDir;

// The clock of nearly all tests; ages and save times are written relative to it. As eight
// little-endian bytes it is 00 F1 53 65 00 00 00 00, the save time in the golden image.
constexpr std::int64_t kNow = 1'700'000'000;
// Messages about loading a pool are logged under this name, those about saving and the hourly
// upkeep under the next one, so a capture must ask for the right one.
constexpr std::string_view kCacheLog = "korva_sf_lib::bot::scrapbook_cache";
constexpr std::string_view kScrapbookLog = "korva_sf_lib::bot::scrapbook";

// Blanks are dropped first, so an image can be grouped by field. Digits are then taken in pairs,
// and an odd last digit is ignored.
std::string hex(std::string_view h) {
  std::string out;
  std::string digits;
  for (char c : h)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// All four fields take part in comparing items: a classless hat 1 and a Mage hat 1 are different
// album items. The defaults give the classless hat of colour 0 that most rules are tested with.
EquipmentIdent ident(std::uint16_t model, EquipmentSlot slot = EquipmentSlot::Hat,
                     std::optional<Class> c = {}, std::uint8_t color = 0) {
  EquipmentIdent id;
  id.class_ = c;
  id.typ = slot;
  id.model_id = model;
  id.color = color;
  return id;
}

// Builds pool file images by hand, field by field.
struct Image {
  std::string bytes;
  // Writes the low byte first whatever the host's byte order. The width comes from the argument's
  // type, so callers must pass the exact type of the field: a 16-bit 150 becomes 96 00, while a
  // plain `0` would be written as wide as an int.
  template <class T>
  Image& num(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return *this;
  }
  // Writes 25 bytes: 8 of magic, 8 of save time, 4 of cursor, 1 for the cursor flag and 4 for the
  // row count. The count is not checked against the rows appended later, which lets a test
  // announce more rows than it writes.
  Image& header(std::uint32_t rows, std::int64_t save_time = kNow, std::uint32_t cursor = 0,
                bool set = false) {
    bytes += "KVRPOOL\x02";
    return num(save_time).num(cursor).num<std::uint8_t>(set).num(rows);
  }
  // One length byte and then the text without a terminator, so a text may have at most 255 bytes.
  // Used alone it also writes the start of a row that breaks off after its name.
  Image& text(std::string_view s) {
    bytes += static_cast<char>(s.size());
    bytes += s;
    return *this;
  }
  // A row without items and guild unless given.
  Image& row(std::string_view name, std::uint16_t level = 100, std::uint32_t age = 0, std::uint32_t id = 0,
             std::string_view items = "", std::string_view guild = "") {
    // The order is fixed by the format: name, level, age, losses, player id, attribute total, own
    // total at the loss. The age is in seconds before the header's save time, not a point in time.
    text(name).num(level).num(age).num<std::uint32_t>(0).num(id).num<std::uint32_t>(0).num<std::uint32_t>(0);
    // An item takes 5 bytes: class, slot, two of model and one of colour. The count is a single
    // byte, so a row can hold no more than 255 items.
    bytes += static_cast<char>(items.size() / 5);
    bytes += items;
    return text(guild);
  }
  // The table of losses by player id that follows the rows: a 32-bit count, then id and losses as
  // 32 bits each. Pairs are written as given, so a test can repeat an id.
  Image& side(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs) {
    num(static_cast<std::uint32_t>(pairs.size()));
    for (auto [id, n] : pairs)
      num(id).num(n);
    return *this;
  }
};

// Fills each stored field with a distinct value, so swapped fields would show in the image. Id 9
// has losses but no row: the side table is kept independently of the players in the pool.
ScrapbookCache golden_cache() {
  ScrapbookCache c;
  PoolRow r;
  r.idents = {ident(12, EquipmentSlot::Weapon, Class::Mage, 3), ident(300, EquipmentSlot::Hat)};
  r.guild = "Gx";
  r.seen_at = kNow - 100;
  r.losses = 1;
  r.player_id = 7;
  r.attribute_total = 5000;
  r.our_total_at_loss = 900;
  r.level = 150;
  c.rows["Ann"] = r;
  c.losses_by_id = {{7, 1}, {9, 2}};
  c.cursor = 0x1'0000'0000ULL;  // over 32 bits: written as 0
  c.cursor_set = true;
  return c;
}

// Numbers are little-endian: 9600 is level 150, 88130000 is the attribute total 5000. In an item
// the class comes before the slot, so 0201 is class 2 in slot 1 and 0006 is no class in slot 6.
constexpr std::string_view kGolden =
    "4B5652504F4F4C02 00F1536500000000 00000000 01 01000000"      // header
    "03416E6E 9600 64000000 01000000 07000000 88130000 84030000"  // Ann, level 150, age 100, counters
    "02 0201 0C00 03 0006 2C01 00 02 4778"                        // Mage weapon 12/3, classless hat 300, "Gx"
    "02000000 07000000 01000000 09000000 02000000";               // side table

TEST(ScrapbookPoolFile, GoldenImageBothWays) {
  EXPECT_EQ(encode_pool(golden_cache(), kNow), hex(kGolden));

  // Loaded 10 s after the save, Ann is still seen at kNow - 100: the age of 100 counts back from
  // the save time in the header, not from the load.
  auto decoded = decode_pool(hex(kGolden), kNow + 10);
  ASSERT_TRUE(decoded.header_ok);
  ScrapbookCache want = golden_cache();
  // Only the oversized cursor is lost; `cursor_set` comes back true. As the whole cache is
  // compared, this also shows that the save gate and the other time stamps are not restored from
  // the file.
  want.cursor = 0;
  EXPECT_EQ(decoded.cache, want);
}

// `header_ok` and `damaged` are separate answers: a file with a good header may still have lost
// rows, and then keeps what could be read while being marked to go aside.
TEST(ScrapbookPoolFile, LoadTable) {
  struct Case {
    std::string name;
    std::string bytes;
    bool header_ok;
    std::vector<std::string> rows;
    std::map<std::uint32_t, std::uint32_t> side;
    bool damaged;
  };
  // One byte short of the 25-byte header, with the magic intact, so the length alone makes it
  // fail.
  std::string magic24 = Image{}.header(0).bytes.substr(0, 24);
  std::string bad_magic = Image{}.header(0).bytes;
  // Changes just the eighth byte of the magic: all eight must match.
  bad_magic[7] = '\x01';
  // A missing side table is no damage, but a row count the data cannot fill is. A zero length byte
  // is a whole row that is skipped: 3 rows written as blank, "A", blank give one player and no
  // damage. A name that is not UTF-8 ends its row right after the name, so the side table behind
  // it still lines up; the file counts as damaged all the same. Bob, cut off after his level, is
  // dropped while Ann before him stays.
  const Case cases[] = {
      {"24 bytes", magic24, false, {}, {}, true},
      {"wrong magic", bad_magic + Image{}.side({}).bytes, false, {}, {}, true},
      {"25 bytes with count 0", Image{}.header(0).bytes, true, {}, {}, false},
      {"count 0 and a side table", Image{}.header(0).side({{3, 4}}).bytes, true, {}, {{3, 4}}, false},
      {"count 4000000000 over three rows",
       Image{}.header(4'000'000'000u).row("A").row("B").row("C").bytes,
       true,
       {"A", "B", "C"},
       {},
       true},
      {"empty one-byte rows count",
       Image{}.header(3).num<std::uint8_t>(0).row("A").num<std::uint8_t>(0).side({}).bytes,
       true,
       {"A"},
       {},
       false},
      {"invalid UTF-8 name: side table read after it",
       Image{}.header(2).row("Ann").text("\xff\xfe").side({{5, 3}}).bytes,
       true,
       {"Ann"},
       {{5, 3}},
       true},
      {"a row cut short keeps the rows before",
       Image{}.header(2).row("Ann").bytes + Image{}.text("Bob").num<std::uint16_t>(1).bytes,
       true,
       {"Ann"},
       {},
       true},
      {"duplicate ids keep the later losses",
       Image{}.header(0).side({{5, 1}, {5, 9}}).bytes,
       true,
       {},
       {{5, 9}},
       false},
  };
  // The map yields names in byte order, so the expected names must be listed in that order.
  for (const auto& c : cases) {
    auto d = decode_pool(c.bytes, kNow);
    EXPECT_EQ(d.header_ok, c.header_ok) << c.name;
    std::vector<std::string> names;
    for (const auto& [n, r] : d.cache.rows)
      names.push_back(n);
    EXPECT_EQ(names, c.rows) << c.name;
    EXPECT_EQ(d.cache.losses_by_id, c.side) << c.name;
    EXPECT_EQ(d.cache.file_damaged, c.damaged) << c.name;
  }
}

TEST(ScrapbookPoolFile, RowFieldsOnLoad) {
  // Slot code 11 is dropped, class code 14 means no class; a name read twice keeps the later row; a row
  // saved in the future is seen now.
  std::string items = hex("0E01 0500 02") + hex("010B 0600 00") + hex("0D0A 0700 01");
  // The save time lies 1000 s ahead of the load. Bob, 500 s old, would be seen at kNow + 500 and
  // is set to kNow; the second Ann, 2000 s old, comes to kNow - 1000 and needs no clamping. Her
  // guild is a lone lead byte, hence not valid UTF-8. Cid has the largest age 32 bits can hold,
  // which must be subtracted in 64 bits.
  auto bytes = Image{}
                   .header(4, kNow + 1000)
                   .row("Ann", 10, 0, 1, items, "Guild")
                   .row("Bob", 20, 500, 2)
                   .row("Ann", 30, 2000, 3, "", "\xc3")
                   .row("Cid", 40, 0xFFFFFFFFu, 4)
                   .side({})
                   .bytes;
  auto d = decode_pool(bytes, kNow);
  ASSERT_EQ(d.cache.rows.size(), 3u);
  const PoolRow& ann = d.cache.rows.at("Ann");
  EXPECT_EQ(ann.level, 30);
  EXPECT_EQ(ann.player_id, 3u);
  EXPECT_EQ(ann.seen_at, kNow - 1000);
  EXPECT_FALSE(ann.guild) << "an invalid guild reads as none";
  EXPECT_EQ(d.cache.rows.at("Bob").seen_at, kNow) << "future time clamped to the load time";
  EXPECT_EQ(d.cache.rows.at("Cid").seen_at, kNow + 1000 - 0xFFFFFFFFLL);

  // The later Ann above has no items, so the item codes are checked on an image with the first Ann
  // alone. Three items go in and two come out: an unknown slot loses the item, an unknown class
  // only its class.
  auto first = decode_pool(Image{}.header(1).row("Ann", 10, 0, 1, items, "Guild").side({}).bytes, kNow);
  const PoolRow& r = first.cache.rows.at("Ann");
  ASSERT_EQ(r.idents.size(), 2u);
  EXPECT_EQ(r.idents[0], ident(5, EquipmentSlot::Weapon, std::nullopt, 2));
  EXPECT_EQ(r.idents[1], ident(7, EquipmentSlot::Talisman, Class::Bloodweaver, 1));
  EXPECT_EQ(r.guild, "Guild");
}

TEST(ScrapbookPoolFile, SaveCutsLongNamesAndItems) {
  ScrapbookCache c;
  std::string ascii61(61, 'a');
  // 61 bytes in all. A cut at byte 60 would leave half of the last character, and the row would
  // then be refused on load as an invalid name, so the cut has to fall back to 59.
  std::string across = std::string(59, 'b') + "\xc3\xa9";  // a two-byte character across byte 60
  c.rows[ascii61].seen_at = kNow;
  c.rows[across].seen_at = kNow;
  // The item count is one byte in the file; without the limit, 300 would be written as 44 and the
  // remaining items read as the guild and the next rows.
  c.rows["many"].idents.assign(300, ident(1));
  c.rows["many"].guild = std::string(59, 'g') + "\xc3\xa9";
  c.rows["future"].seen_at = kNow + 50;
  // An age of 5,000,000,000 s does not fit in 32 bits, where the largest value is 4,294,967,295;
  // it is stored as that limit instead of wrapping round to a recent time.
  c.rows["ancient"].seen_at = kNow - 5'000'000'000LL;
  c.rows[""].seen_at = kNow + 100;  // first in the file: a nameless row must not swallow the others
  auto d = decode_pool(encode_pool(c, kNow), kNow);
  // Six rows went in; the nameless one has no key to come back under.
  EXPECT_EQ(d.cache.rows.size(), 5u);
  ASSERT_FALSE(d.cache.file_damaged);
  EXPECT_TRUE(d.cache.rows.contains(std::string(60, 'a')));
  EXPECT_TRUE(d.cache.rows.contains(std::string(59, 'b'))) << "cut at the character boundary, not lost";
  EXPECT_EQ(d.cache.rows.at("many").idents.size(), 255u);
  EXPECT_EQ(d.cache.rows.at("many").guild, std::string(59, 'g'));
  EXPECT_EQ(d.cache.rows.at("future").seen_at, kNow) << "age 0";
  EXPECT_EQ(d.cache.rows.at("ancient").seen_at, kNow - 0xFFFFFFFFLL) << "age clamped to 32 bits";
}

TEST(ScrapbookPoolFile, KeepsTheNewest40000Rows) {
  ScrapbookCache c;
  // A higher number was seen longer ago, one second per step, so there are no ties and p0 to
  // p39999 are the newest. Name order would choose differently, since "p40000" sorts before "p5".
  for (int i = 0; i < 40010; ++i)
    c.rows["p" + std::to_string(i)].seen_at = kNow - i;
  auto d = decode_pool(encode_pool(c, kNow), kNow);
  EXPECT_EQ(d.cache.rows.size(), kMaxRows);
  EXPECT_TRUE(d.cache.rows.contains("p39999"));
  EXPECT_FALSE(d.cache.rows.contains("p40000"));
}

TEST(ScrapbookPoolFile, FileNames) {
  // The number at the end is the key's length in bytes: 7 + 1 + 7 gives 15 in the first case. An
  // unusual character becomes one underscore however many bytes it has, so a two-byte letter adds
  // one underscore but 2 to the length. Slashes are replaced too, which keeps a key with ".." a
  // single file name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Srv-1.A|Bob Ray", "srv-1.a_bob_ray-15.bin"},
      {"ÄÖ|x", "___x-6.bin"},
      {"s1|é", "s1__-5.bin"},
      {"w9|Ann", "w9_ann-6.bin"},
      {"https://s1.sfgame.net/|../x", "https___s1.sfgame.net__.._x-27.bin"},
  };
  for (auto [key, name] : cases)
    EXPECT_EQ(pool_file_name(key), name) << key;
}

// Every test gets its own data directory, an empty registry and a clock at kNow.
class PoolStore : public ::testing::Test {
 protected:
  // `dir` is declared before `clock` and both exist by now, so the variable can point at it. The
  // registry is process-wide: a pool left under the same key would be handed out without looking
  // at this test's directory.
  PoolStore() : clock(FakeClock::UtcTime(std::chrono::seconds(kNow))) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    clear_registry_for_tests();
  }
  ~PoolStore() override { clear_registry_for_tests(); }

  // The optional has a value here because the constructor has set the configuration directory.
  fs::path file() const { return *pool_path(kKey); }
  // The player has id 0 and no items, so players added this way are told apart by name alone.
  // Going through `access` means the first call also loads whatever the file holds.
  void add(const std::string& name) {
    access(
        kKey, [&](ScrapbookCache& c) { upsert_player(c, name, 10, {}, 0, 0, std::nullopt, now()); }, clock);
  }
  // The players a restarted node finds in the file and its journal.
  std::size_t stored_rows() const {
    // Reads the disk without going through the registry. No pool at all and a pool without players
    // both give 0.
    auto stored = stored_pool(kKey, now());
    return stored ? stored->rows.size() : 0;
  }
  // Whole UTC seconds, the unit in which the pool functions take the time.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
  }
  void advance(int seconds) { clock.advance(std::chrono::seconds(seconds)); }
  // The next save, after one more player: `old` kept aside, the pool (its one player and the new one) in
  // the file.
  void saved_with_the_old_kept_aside(const std::string& old) {
    // Expects a pool of exactly one player whose save gate is still open, as it is after a load,
    // since the clock is not moved here.
    add("Bob");
    save_pool(kKey, clock);
    fs::path bad = file();
    bad += ".bad";
    EXPECT_EQ(store::read_file(bad).bytes, old);
    // Two rows in the file itself: after the old file has gone aside the pool is written whole,
    // not appended to a journal.
    EXPECT_EQ(decode_pool(store::read_file(file()).bytes, now()).cache.rows.size(), 2u);
  }

  static constexpr std::string_view kKey = "s1|Ann";
  TempDir dir;
  FakeClock clock;
};

TEST_F(PoolStore, PlantedFileIsCountedAndResetRemovesIt) {
  LogCapture logs;
  // The file must be there before the first look, because the registry loads a key once and then
  // answers from memory. The look through `pool_size` is what loads it and logs the message.
  ASSERT_TRUE(store::write_atomic(file(), Image{}.header(2).row("Bob").row("Cid").side({}).bytes));
  EXPECT_EQ(pool_size(kKey, clock), 2u);
  EXPECT_EQ(
      logs.messages(kCacheLog, Level::Info),
      std::vector<std::string>{
          "Scrapbook: picked up 2 player(s) crawled by an earlier run,              so the hunt starts with a pool instead of building one"});
  reset(kKey, clock);
  EXPECT_EQ(pool_size(kKey, clock), 0u);
  EXPECT_FALSE(fs::exists(file()));
  reset(kKey, clock);  // a missing file is no failure
}

// The second removal of a reset only catches a save of the old pool made between the first one and the
// emptying: when it fails, the answer says whether such a save is on disk.
TEST_F(PoolStore, AResetWhoseSecondRemovalFailsAnswersWhatTheDiskHolds) {
  // The hook below captures nothing, so what it shares with the test has to be static.
  static int removals;
  static bool save_came_between;
  static fs::path pool_file;
  pool_file = file();
  // First round: nothing is saved between the two removals. Second round: a file reappears just
  // before the second one fails.
  for (const bool between : {false, true}) {
    clear_registry_for_tests();
    ASSERT_TRUE(store::write_atomic(file(), Image{}.header(1).row("Bob").side({}).bytes));
    ASSERT_EQ(pool_size(kKey, clock), 1u);
    removals = 0;
    save_came_between = between;
    store::set_fault_hook_for_tests([](const fs::path& target) {
      // Other paths, such as the journal's, pass without being counted. The first removal of the
      // pool file goes through with 0, the second gets the error.
      if (target != pool_file || ++removals < 2) return 0;
      // The temporary stream is closed at the end of the statement, so the file is on disk before
      // the hook returns its error.
      if (save_came_between) std::ofstream(pool_file, std::ios::binary) << "KVRPOOL";
      return EIO;
    });
    const store::Written done = reset(kKey, clock);
    store::set_fault_hook_for_tests(nullptr);
    EXPECT_EQ(removals, 2) << between;
    // In both rounds the pool in memory is empty by now; only the answer differs.
    EXPECT_EQ(pool_size(kKey, clock), 0u) << between;
    EXPECT_EQ(fs::exists(file()), between);
    // With no file left on disk the error has no consequence, and the reset answers success.
    if (!between) {
      EXPECT_TRUE(done) << done.error().to_string();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "could not remove " + file().string() + ": Input/output error");
    EXPECT_TRUE(reset(kKey, clock)) << "asked again, the reset is done";
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(PoolStore, LoadLogsNothingForAForeignFileAndZeroForAnEmptyPool) {
  LogCapture logs;
  // The same key is loaded twice in this test, so the registry is cleared in between; otherwise
  // the second file would not be looked at.
  ASSERT_TRUE(store::write_atomic(file(), "KVRPOOL\x01 and then something else"));
  EXPECT_EQ(pool_size(kKey, clock), 0u);
  EXPECT_TRUE(logs.messages(kCacheLog).empty());
  clear_registry_for_tests();
  ASSERT_TRUE(store::write_atomic(file(), Image{}.header(0).bytes));
  EXPECT_EQ(pool_size(kKey, clock), 0u);
  ASSERT_EQ(logs.messages(kCacheLog, Level::Info).size(), 1u);
  EXPECT_NE(logs.messages(kCacheLog, Level::Info)[0].find("picked up 0 player(s)"), std::string::npos);
}

TEST_F(PoolStore, SaveGateOf600SecondsAlsoAfterAReset) {
  LogCapture logs;
  add("Bob");
  save_pool(kKey, clock);  // saved_at 0: due at once
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(logs.messages(kScrapbookLog, Level::Debug),
            std::vector<std::string>{"Scrapbook: wrote the crawled pool (0 KB)"});
  // File and directory are open to their owner only: 0600 for the file, 0700 for the directory.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The gate opens at exactly 600 s after the last save. Cid stays in memory until then and is not
  // lost by the call that came too early.
  add("Cid");
  advance(599);
  save_pool(kKey, clock);
  EXPECT_EQ(stored_rows(), 1u) << "599 s: not written";
  advance(1);
  save_pool(kKey, clock);
  EXPECT_EQ(stored_rows(), 2u);

  // The 1000 s passed before the reset do not count towards the next save: the gate runs anew from
  // the reset, so Dan waits the full 600 s.
  advance(1000);
  reset(kKey, clock);
  add("Dan");
  advance(599);
  save_pool(kKey, clock);
  EXPECT_FALSE(fs::exists(file())) << "a reset counts as a save";
  advance(1);
  save_pool(kKey, clock);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PoolStore, EmptyPoolIsNotWrittenButTheGateMoves) {
  // With no player nothing is written, yet the time of the save is noted, so Bob, added at once
  // and saved 10 s later, is held back by the gate.
  save_pool(kKey, clock);
  EXPECT_FALSE(fs::exists(file()));
  add("Bob");
  advance(10);
  save_pool(kKey, clock);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PoolStore, UnusableFileIsMovedAsideBeforeTheNextWrite) {
  // Announces five rows and holds one. Old is loaded and the pool is marked damaged, which makes
  // the next save move the file before writing.
  std::string damaged = Image{}.header(5).row("Old").bytes;  // rows stop early
  ASSERT_TRUE(store::write_atomic(file(), damaged));
  EXPECT_EQ(pool_size(kKey, clock), 1u);
  saved_with_the_old_kept_aside(damaged);
}

// A pool file that could not be read at the first look, nor at the save after it, is kept while the hunt
// builds a pool from nothing; the save after it reads joins its players (the newer look at a player wins),
// and a file that was not whole goes aside once.
TEST_F(PoolStore, AFileThatCouldNotBeReadJoinsThePoolOnceItReads) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> names;  // in the file written once it reads
    bool aside;
  };
  // Bob and Old were seen 100 s before the file's save time at level 50, while the Bob met by the
  // hunt is newer and has level 10. The expected names are those of the file joined with Bob and
  // Cid; the foreign file has no rows to give.
  const Case cases[] = {
      {"a whole pool",
       Image{}.header(2).row("Bob", 50, 100).row("Old", 50, 100).side({}).bytes,
       {"Bob", "Cid", "Old"},
       false},
      {"a pool cut short",
       Image{}.header(5).row("Bob", 50, 100).row("Old", 50, 100).bytes,
       {"Bob", "Cid", "Old"},
       true},
      {"a foreign file", "KVRPOOL\x01 and then something else", {"Bob", "Cid"}, true},
  };
  fs::path bad = file();
  bad += ".bad";
  for (const Case& c : cases) {
    clear_registry_for_tests();
    // Removes the pool file, its journal and the ".bad" file of the previous case, which would
    // spoil the check for a file kept aside.
    fs::remove_all(dir / "korva-sf");
    ASSERT_TRUE(store::write_atomic(file(), c.file));
    {
      store::StoreFaults faults;
      // Exactly two reads fail: the load caused by `add` and the new attempt made by `save_pool`.
      // The check that none are left proves that the save did try to read again.
      faults.fail(store::Call::Read, file(), EIO, 2);
      add("Bob");
      EXPECT_EQ(pool_size(kKey, clock), 1u) << c.what << ": the pool starts empty";
      save_pool(kKey, clock);
      EXPECT_EQ(faults.left(), 0) << c.what;
    }
    // Writing now would have replaced players nobody has read yet, so the save leaves the file
    // alone.
    EXPECT_EQ(store::read_file(file()).bytes, c.file) << c.what << ": not written over";
    add("Cid");
    // The clock has not moved since the save above: a save that could not read the file does not
    // close the gate.
    save_pool(kKey, clock);
    auto saved = decode_pool(store::read_file(file()).bytes, now()).cache;
    std::vector<std::string> names;
    for (const auto& [name, row] : saved.rows)
      names.push_back(name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(saved.rows.at("Bob").level, 10) << c.what << ": the newer look wins";
    EXPECT_EQ(fs::exists(bad), c.aside) << c.what;
    if (c.aside) {
      EXPECT_EQ(store::read_file(bad).bytes, c.file) << c.what;
    }

    // A later save finds the old file already joined. It must neither join it again nor put
    // another file aside.
    advance(600);
    add("Dan");
    save_pool(kKey, clock);
    EXPECT_EQ(stored_rows(), c.names.size() + 1) << c.what;
    EXPECT_FALSE(fs::exists(bad.string() + ".1")) << c.what << ": aside once";
  }
}

// A reset that could not remove a file that was not whole leaves the pool and the file as they were: the
// next save still keeps the file aside.
TEST_F(PoolStore, AResetThatFailedLeavesAFileNotWholeToGoAside) {
  const std::string damaged = Image{}.header(5).row("Old").bytes;
  ASSERT_TRUE(store::write_atomic(file(), damaged));
  EXPECT_EQ(pool_size(kKey, clock), 1u);
  // Now the removals fail, so the reset gives up before emptying the pool. The damage mark must
  // survive too, or the next save would write over the file without keeping it.
  store::set_fault_hook_for_tests([](const fs::path&) { return ENOSPC; });
  EXPECT_FALSE(reset(kKey, clock));
  store::set_fault_hook_for_tests(nullptr);
  saved_with_the_old_kept_aside(damaged);
}

TEST_F(PoolStore, RegistryStaysUsableAfterAHolderThrew) {
  // The second access can only answer if the exception released the registry lock on its way out.
  // The 7 set before the throw remains: a change is not rolled back.
  EXPECT_THROW(access(
                   kKey,
                   [&](ScrapbookCache& c) {
                     c.band = 7;
                     throw std::runtime_error("module panic");
                   },
                   clock),
               std::runtime_error);
  EXPECT_EQ(access(
                kKey, [](ScrapbookCache& c) { return c.band; }, clock),
            7)
      << "taken over as it was";
}

// ---- the journal of changes

// The records of the journal beside the pool file, as a restarted node reads them.
std::vector<std::string> journal_records(const fs::path& file) {
  return store::Journal(store::Kind::Cache, file).peek().records;
}

int g_store_calls = 0;
// Returning 0 lets the store call go ahead, so counting does not disturb the save.
int count_store_call(store::Call, const fs::path&) {
  ++g_store_calls;
  return 0;
}

// Each kind of change appends its own records and nothing else; a save without a change makes no store call
// at all. The changes build on each other, after a first save that wrote the file whole.
TEST_F(PoolStore, ASaveAppendsOnlyWhatChangedAndNothingWithoutAChange) {
  // Bob is given an id because the later loss and win must also change the table of losses by id.
  access(
      kKey,
      [&](ScrapbookCache& c) {
        upsert_player(c, "Bob", 30, {ident(1)}, 7, 900, std::string("Gx"), now());
        upsert_player(c, "Cid", 31, {}, 0, 0, std::nullopt, now());
        upsert_player(c, "Dan", 32, {}, 0, 0, std::nullopt, now());
      },
      clock);
  save_pool(kKey, clock);
  // Kept for comparison after each case: the changes go to the journal, so these bytes must stay
  // the same throughout.
  const std::string file_bytes = store::read_file(file()).bytes;
  ASSERT_EQ(decode_pool(file_bytes, now()).cache.rows.size(), 3u);
  EXPECT_TRUE(journal_records(file()).empty());

  struct Case {
    const char* what;
    std::function<void(ScrapbookCache&)> change;
    std::vector<std::string> records;  // how each record appended starts
  };
  // Only the start of each record is compared. "p" carries a whole row after its time of look-up,
  // the name being length and bytes in hex: 03436964 is "Cid". "s" only renews that time, "x"
  // removes a name, "h" holds cursor and flag, "l" the losses of an id and "d" drops the id. The
  // clock moves 600 s per case, so the second runs at kNow + 1200. A loss and a win leave Bob's
  // look-up time at kNow. Rank 120 lies on page 2, hence "h 2 1".
  const Case cases[] = {
      {"nothing", [](ScrapbookCache&) {}, {}},
      {"a player looked up again",
       [&](ScrapbookCache& c) { upsert_player(c, "Cid", 33, {ident(2)}, 0, 0, std::nullopt, now()); },
       {"p " + std::to_string(kNow + 1200) + " 03436964"}},
      {"the same player looked up again, as it was",
       [&](ScrapbookCache& c) { upsert_player(c, "Cid", 33, {ident(2)}, 0, 0, std::nullopt, now()); },
       {"s " + std::to_string(kNow + 1800) + " 436964"}},
      {"a player swept", [](ScrapbookCache& c) { c.rows.erase("Dan"); }, {"x 44616e"}},
      {"the cursor placed", [](ScrapbookCache& c) { place_cursor(c, 120, 10); }, {"h 2 1"}},
      {"a loss",
       [](ScrapbookCache& c) { record_loss(c, "Bob"); },
       {"p " + std::to_string(kNow) + " 03426f62", "l 7 1"}},
      {"a win",
       [](ScrapbookCache& c) { record_win(c, "Bob"); },
       {"p " + std::to_string(kNow) + " 03426f62", "d 7"}},
  };
  for (const Case& c : cases) {
    // Opens the save gate, so that a case without records shows that nothing changed and not that
    // the save came too early.
    advance(600);
    access(kKey, c.change, clock);
    // The journal grows from case to case, so only the records beyond this count belong to the
    // save under test.
    const std::size_t before = journal_records(file()).size();
    LogCapture logs;
    g_store_calls = 0;
    // The hook is in place only around the save; the reads this test makes itself would otherwise
    // be counted.
    store::set_call_fault_hook_for_tests(&count_store_call);
    save_pool(kKey, clock);
    store::set_call_fault_hook_for_tests(nullptr);
    const auto records = journal_records(file());
    ASSERT_EQ(records.size() - before, c.records.size()) << c.what;
    for (std::size_t i = 0; i < c.records.size(); ++i)
      EXPECT_EQ(records[before + i].substr(0, c.records[i].size()), c.records[i]) << c.what;
    EXPECT_EQ(store::read_file(file()).bytes, file_bytes) << c.what << ": the file is not written";
    if (c.records.empty()) {
      EXPECT_EQ(g_store_calls, 0) << c.what;
      EXPECT_TRUE(logs.messages(kScrapbookLog, Level::Debug).empty()) << c.what;
    } else {
      EXPECT_EQ(logs.messages(kScrapbookLog, Level::Debug),
                std::vector<std::string>{"Scrapbook: wrote the crawled pool (0 KB)"})
          << c.what << ": the bytes written";
    }
    // A copy of the whole cache is returned, so it can be compared after the lock is released. The
    // file with all records so far must give the same rows, cursor and losses.
    auto memory = access(
        kKey, [](ScrapbookCache& m) { return m; }, clock);
    auto stored = stored_pool(kKey, now());
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->rows, memory.rows) << c.what;
    EXPECT_EQ(stored->cursor, memory.cursor) << c.what;
    EXPECT_EQ(stored->cursor_set, memory.cursor_set) << c.what;
    EXPECT_EQ(stored->losses_by_id, memory.losses_by_id) << c.what;
  }
}

// Once the journal has grown to the file's size, the save writes the file whole, in its own form: the
// file alone then holds the pool, as its reader knows it, and the journal starts over.
TEST_F(PoolStore, AJournalGrownToTheFileSizeIsFoldedIntoTheFile) {
  add("Bob");
  save_pool(kKey, clock);
  std::string file_bytes = store::read_file(file()).bytes;
  int saves = 0;
  // Ends when the file's bytes change, which is the save that folded; the 50 only stops a loop
  // that would not end. Each round appends five new players under names not used before.
  for (; store::read_file(file()).bytes == file_bytes && saves < 50; ++saves) {
    advance(600);
    for (int i = 0; i < 5; ++i)
      add("P" + std::to_string(saves * 5 + i));
    save_pool(kKey, clock);
    // The journal may reach the file's size but at least 4096 bytes. Without that floor a file of
    // one player would be rewritten whole on almost any save.
    EXPECT_LE(fs::file_size(store::Journal::journal_of(file())),
              std::max<std::uintmax_t>(file_bytes.size(), 4096));
  }
  ASSERT_LT(saves, 50) << "folded";
  EXPECT_GT(saves, 1) << "appended first";
  auto memory = access(
      kKey, [](ScrapbookCache& m) { return m; }, clock);
  // The clock has stood still since the save, so the save time in the header agrees and the images
  // can be compared byte for byte.
  EXPECT_EQ(store::read_file(file()).bytes, encode_pool(memory, now()));
  EXPECT_EQ(decode_pool(store::read_file(file()).bytes, now()).cache.rows, memory.rows);
  EXPECT_TRUE(journal_records(file()).empty());
}

// A restart reads the file and its journal together: a last line cut short is dropped, nothing before it
// is lost, and the next save's records read after it.
TEST_F(PoolStore, ARestartReadsTheFileWithItsJournal) {
  add("Bob");
  save_pool(kKey, clock);
  for (const char* name : {"Cid", "Dan"}) {
    advance(600);
    add(name);
    save_pool(kKey, clock);
  }
  ASSERT_EQ(journal_records(file()).size(), 2u);
  // Adds a record without its line end, as a write broken off midway would leave it.
  std::ofstream(store::Journal::journal_of(file()), std::ios::app) << "0badcafe p 17 03";
  clear_registry_for_tests();
  {
    LogCapture logs;
    EXPECT_EQ(pool_size(kKey, clock), 3u);
    EXPECT_EQ(
        logs.messages(kCacheLog, Level::Info),
        std::vector<std::string>{
            "Scrapbook: picked up 3 player(s) crawled by an earlier run,              so the hunt starts with a pool instead of building one"});
  }
  // Eve's record lands behind the broken line. Four players after the second restart show that the
  // leftover did not swallow it: Bob, Cid, Dan and Eve.
  advance(600);
  add("Eve");
  save_pool(kKey, clock);
  clear_registry_for_tests();
  EXPECT_EQ(pool_size(kKey, clock), 4u);
}

// A pool of more than 40000 players stores the newest 40000, in the file and through the journal alike.
TEST_F(PoolStore, TheJournalKeepsTheNewest40000AsTheFileDoes) {
  access(
      kKey,
      [&](ScrapbookCache& c) {
        // 40001 players, one too many. Their ages run from 10 to 16 s, so thousands tie for the
        // oldest and the name has to decide who is cut.
        for (int i = 0; i <= 40000; ++i)
          c.rows["p" + std::to_string(i)].seen_at = now() - 10 - i % 7;
      },
      clock);
  save_pool(kKey, clock);
  advance(600);
  add("Newest");
  save_pool(kKey, clock);
  // The newcomer takes the stored pool over its limit, so one stored player must leave it by an
  // "x" record. p9995 was not stored in the first place and needs none.
  const auto records = journal_records(file());
  ASSERT_EQ(records.size(), 2u) << "the new one in, the oldest out";
  // The oldest of those stored: seen 16 s before the first save, and of those the last name in name order
  // ("p9995" was the first save's cut, "p9988" is this one's).
  EXPECT_EQ(records[1], "x 7039393838");
  const auto stored = stored_pool(kKey, now());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rows.size(), kMaxRows);
  EXPECT_TRUE(stored->rows.contains("Newest"));
  EXPECT_FALSE(stored->rows.contains("p9988"));
  EXPECT_FALSE(stored->rows.contains("p9995"));
}

TEST_F(PoolStore, AResetRemovesTheFileAndItsJournal) {
  add("Bob");
  save_pool(kKey, clock);
  advance(600);
  add("Cid");
  save_pool(kKey, clock);
  ASSERT_TRUE(fs::exists(store::Journal::journal_of(file())));
  ASSERT_TRUE(reset(kKey, clock));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(store::Journal::journal_of(file())));
  // Without clearing the registry the 0 would only repeat what memory holds; now it shows that
  // nothing is left on disk.
  clear_registry_for_tests();
  EXPECT_EQ(pool_size(kKey, clock), 0u);
  advance(600);
  add("Dan");
  save_pool(kKey, clock);
  EXPECT_EQ(decode_pool(store::read_file(file()).bytes, now()).cache.rows.size(), 1u)
      << "written whole, without the players before the reset";
}

// A save killed at any store call of its append or its fold: a restarted node finds the pool as it was
// before the save or as the save left it, never less.
TEST_F(PoolStore, ASaveKilledAtAnyStoreCallLeavesThePoolBeforeOrAfterIt) {
  // The number of players decides which way the save goes, so the same loop covers both.
  struct Case {
    const char* what;
    int players;  // added before the save: a few are appended, many are folded
  };
  for (const Case c : {Case{"an append", 1}, Case{"a fold", 60}}) {
    // Each round kills the save one store call later, until one runs through. After k kills `n`
    // ends at k + 2, so the check for more than 3 asks for at least two kills.
    int n = 1;
    for (bool killed = true; killed; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed at store call " + std::to_string(n));
      // Each round starts from an empty directory with a file of Bob and a journal holding Cid, so
      // the save under test has both to work on.
      clear_registry_for_tests();
      fs::remove_all(dir / "korva-sf");
      add("Bob");
      save_pool(kKey, clock);
      advance(600);
      add("Cid");
      save_pool(kKey, clock);
      const auto before = stored_pool(kKey, now())->rows;
      for (int i = 0; i < c.players; ++i)
        add("New" + std::to_string(i));
      advance(600);
      // Taken from memory before the save, as this is what a completed save must leave on disk.
      const auto after = access(
          kKey, [](ScrapbookCache& m) { return m.rows; }, clock);
      killed = bot::testing::killed_at_store_call(n, [&] { save_pool(kKey, clock); });
      // Drops the pool in memory, so the next round begins by loading and not with the players of
      // this one.
      clear_registry_for_tests();
      const auto found = stored_pool(kKey, now());
      ASSERT_TRUE(found);
      EXPECT_TRUE(found->rows == before || found->rows == after) << found->rows.size() << " rows";
      // Once the save ran to its end, the earlier state is no longer an acceptable result.
      if (!killed) EXPECT_EQ(found->rows, after);
    }
    EXPECT_GT(n, 3) << c.what << ": killed at several calls";
  }
}

// ---- pool players

TEST(PoolPlayers, UpsertFollowsIdsAndForgetsTheLossOnNewGear) {
  ScrapbookCache c;
  upsert_player(c, "Bob", 10, {}, 7, 100, std::string("G"), kNow);
  // Ann's attribute total of 0 is not filled from Bob's row: only the name is followed by id, the
  // old row goes.
  upsert_player(c, "Ann", 11, {}, 7, 0, std::nullopt, kNow);
  EXPECT_FALSE(c.rows.contains("Bob")) << "same id: the player changed its name";
  EXPECT_EQ(c.rows.at("Ann").attribute_total, 0u);
  upsert_player(c, "Cid", 12, {}, 9, 300, std::string("H"), kNow);
  // Id 0, total 0 and no guild mean "not known this time" and keep the old values, while level and
  // time are taken as given.
  upsert_player(c, "Cid", 13, {}, 0, 0, std::nullopt, kNow + 5);
  const PoolRow& cid = c.rows.at("Cid");
  EXPECT_EQ(cid.player_id, 9u) << "id 0 keeps the old id";
  EXPECT_EQ(cid.attribute_total, 300u);
  EXPECT_EQ(cid.guild, "H");
  EXPECT_EQ(cid.level, 13);
  EXPECT_EQ(cid.seen_at, kNow + 5);
  EXPECT_EQ(c.rows.size(), 2u);

  const auto a = ident(1), b = ident(2);
  struct Case {
    std::vector<EquipmentIdent> old_items, new_items;
    bool keeps;
  };
  // The loss is forgotten when a known list of items changes in any way, even in order or in the
  // class of one item. A player whose items were not known before keeps it, as nothing shows that
  // the gear changed.
  const Case cases[] = {
      {{a, b}, {a, b}, true},
      {{a, b}, {b, a}, false},
      {{a, b}, {a}, false},
      {{}, {a}, true},
      {{ident(1, EquipmentSlot::Hat, Class::Mage)}, {a}, false},
  };
  for (const auto& k : cases) {
    ScrapbookCache p;
    p.rows["Dan"].idents = k.old_items;
    p.rows["Dan"].our_total_at_loss = 500;
    upsert_player(p, "Dan", 1, k.new_items, 0, 0, std::nullopt, kNow);
    EXPECT_EQ(p.rows.at("Dan").our_total_at_loss != 0, k.keeps)
        << k.old_items.size() << "->" << k.new_items.size();
    EXPECT_EQ(p.rows.at("Dan").idents, k.new_items);
  }
}

TEST(PoolPlayers, LossesPutOutOfReachAndAWinClearsThem) {
  ScrapbookCache c;
  upsert_player(c, "Bob", 10, {ident(5), ident(95)}, 7, 0, std::nullopt, kNow);
  // No lower bound and 60 at the top, so level never decides anything in this test.
  LevelWindow w{.level = 10, .up = 50};
  // One loss still leaves the player in reach; the second, counted under name and id alike, does
  // not.
  record_loss(c, "Bob");
  EXPECT_FALSE(out_of_reach(c, c.rows.at("Bob")));
  record_loss(c, "Bob");
  EXPECT_TRUE(c.rows.at("Bob").lost_twice);
  EXPECT_EQ(c.losses_by_id.at(7), 2u);
  EXPECT_TRUE(out_of_reach(c, c.rows.at("Bob")));
  EXPECT_TRUE(next_candidate(c, {}, w, 0xFFFFFFFF).empty());
  // Players out of reach are not looked up again either, although 100000 s is well over the day
  // after which a look is due.
  EXPECT_TRUE(names_due_for_refresh(c, w, 5, kNow + 100000).empty());

  // The losses follow the id to a new name.
  upsert_player(c, "Robert", 10, {ident(5)}, 7, 0, std::nullopt, kNow);
  EXPECT_TRUE(out_of_reach(c, c.rows.at("Robert")));
  // A win clears both counts, the row's and the one by id, and the items worn count as beaten from
  // now on.
  record_win(c, "Robert");
  EXPECT_FALSE(c.losses_by_id.contains(7));
  EXPECT_EQ(c.rows.at("Robert").losses, 0u);
  EXPECT_EQ(c.won_idents, (AlbumSet{ident(5)}));
  // Results for a name not in the pool are ignored and must not create a row.
  record_win(c, "Nobody");
  record_loss(c, "Nobody");
  EXPECT_EQ(c.rows.size(), 1u);

  // At the largest 32-bit value the count stays put; wrapping to 0 would bring the player back
  // into reach.
  c.rows.at("Robert").losses = 0xFFFFFFFF;
  record_loss(c, "Robert");
  EXPECT_EQ(c.rows.at("Robert").losses, 0xFFFFFFFFu);
}

TEST(PoolPlayers, CandidateTests) {
  struct Case {
    std::string what;
    std::uint32_t our_total_at_loss;
    std::uint32_t our_total;
    std::uint16_t level;
    std::uint32_t attribute_total;
    std::vector<EquipmentIdent> items;
    bool candidate;
  };
  // After a loss the own total must reach 105 % of what it was then: 1000 asks for 1050. An own
  // total of 0 cannot show that and rules the player out. The window reaches from 80 to 120, the
  // attribute cap of 2000 is still allowed, and an item counts only up to model 89 and if neither
  // owned (1) nor beaten (2).
  const Case cases[] = {
      {"plain", 0, 0, 100, 0, {ident(5)}, true},
      {"105 % reached", 1000, 1050, 100, 0, {ident(5)}, true},
      {"105 % missed", 1000, 1049, 100, 0, {ident(5)}, false},
      {"loss and own total unknown", 1000, 0, 100, 0, {ident(5)}, false},
      {"above the window", 0, 0, 121, 0, {ident(5)}, false},
      {"below the window", 0, 0, 79, 0, {ident(5)}, false},
      {"over the attribute cap", 0, 0, 100, 2001, {ident(5)}, false},
      {"at the attribute cap", 0, 0, 100, 2000, {ident(5)}, true},
      {"only model 90", 0, 0, 100, 0, {ident(90)}, false},
      {"owned", 0, 0, 100, 0, {ident(1)}, false},
      {"beaten", 0, 0, 100, 0, {ident(2)}, false},
  };
  for (const auto& k : cases) {
    ScrapbookCache c;
    c.won_idents = {ident(2)};
    PoolRow& r = c.rows["Bob"];
    r.idents = k.items;
    r.level = k.level;
    r.attribute_total = k.attribute_total;
    r.our_total_at_loss = k.our_total_at_loss;
    LevelWindow w{.our_total = k.our_total, .level = 100, .up = 20, .down = 20};
    EXPECT_EQ(next_candidate(c, {ident(1)}, w, 2000).size(), k.candidate ? 1u : 0u) << k.what;
  }
}

TEST(PoolPlayers, WeightCountsRarity) {
  ScrapbookCache c;
  // Item 5 is carried by four players and weighs 1/sqrt(4) = 0.5. Item 6 has a count of 0, which
  // is taken as 1 and so weighs 1. Model 90 is above the limit and item 7 is owned, which leaves
  // two wanted.
  c.rows["Bob"].idents = {ident(5), ident(6), ident(90), ident(7)};
  c.ident_counts = {{ident(5), 4}, {ident(6), 0}};
  auto picks = next_candidate(c, {ident(7)}, LevelWindow{.up = 5}, 0xFFFFFFFF);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].wanted, 2u);
  EXPECT_DOUBLE_EQ(picks[0].weight, 0.5 + 1.0);
}

TEST(PoolPlayers, LevelWindowBounds) {
  struct Case {
    LevelWindow w;
    std::uint16_t level;
    bool in;
  };
  // The sums must not wrap in 16 bits: 65530 + 100 stops at 65535 and 10 - 20 at 0. With the band
  // on, 2 levels either way replace `up` and `down`, giving 8 to 12; switched off, its value is
  // ignored and 10 + 5 lets 15 in.
  const Case cases[] = {
      {{.level = 65530, .up = 100}, 65535, true},  // saturates
      {{.level = 10, .up = 5, .down = 0}, 0, true},
      {{.level = 10, .up = 5, .down = 20}, 0, true},
      {{.level = 10, .up = 5, .down = 3}, 6, false},
      {{.band_on = true, .band = 2, .level = 10, .up = 5}, 13, false},
      {{.band_on = true, .band = 2, .level = 10, .up = 5}, 8, true},
      {{.band_on = true, .band = 2, .level = 10, .up = 5}, 7, false},
      {{.band_on = false, .band = 2, .level = 10, .up = 5}, 15, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.w.contains(c.level), c.in) << c.w.level << " " << c.level;
}

TEST(PoolPlayers, RefreshOrderAndDay) {
  ScrapbookCache c;
  // Due from 86400 s on, so Ann just is and New, one second younger, is not. The longest unseen
  // come first, and the tie of Bob and Cid is settled by name.
  c.rows["Cid"].seen_at = kNow - 90000;
  c.rows["Bob"].seen_at = kNow - 90000;
  c.rows["Ann"].seen_at = kNow - 86400;
  c.rows["Old"].seen_at = kNow - 200000;
  c.rows["New"].seen_at = kNow - 86399;
  LevelWindow w{.up = 5};
  EXPECT_EQ(names_due_for_refresh(c, w, 10, kNow), (std::vector<std::string>{"Old", "Bob", "Cid", "Ann"}));
  EXPECT_EQ(names_due_for_refresh(c, w, 2, kNow), (std::vector<std::string>{"Old", "Bob"}));
  EXPECT_TRUE(names_due_for_refresh(c, w, 0, kNow).empty());
  EXPECT_TRUE(seen_within_day(c, "New", kNow));
  EXPECT_FALSE(seen_within_day(c, "Ann", kNow));
  EXPECT_FALSE(seen_within_day(c, "Nobody", kNow));
}

// ---- pages and upkeep

TEST(PoolPages, NextPage) {
  ScrapbookCache c;
  EXPECT_EQ(next_page(c, 0, kNow), 0u);
  // Page 0 was marked by the call before and is still fresh, but with no other page to offer it is
  // given again.
  EXPECT_EQ(next_page(c, 0, kNow), 0u) << "page count 0 behaves like 1";

  ScrapbookCache all;
  // All five pages were read an hour ago, so none is due. The page at the cursor is given anyway
  // and the cursor moves on.
  for (std::uint64_t p = 0; p < 5; ++p)
    all.crawled_pages[p] = kNow - 3600;
  all.cursor = 3;
  EXPECT_EQ(next_page(all, 5, kNow), 3u);
  EXPECT_EQ(all.cursor, 4u);

  // A page is due again after 21600 s. At that age page 2 under the cursor is taken; one second
  // younger, pages 2 and 3 are passed over and page 4, not crawled so far, is next.
  for (auto [ago, want] : {std::pair{21600, 2u}, std::pair{21599, 4u}}) {
    ScrapbookCache s;
    for (std::uint64_t p = 0; p < 4; ++p)
      s.crawled_pages[p] = kNow - 10;
    s.crawled_pages[2] = kNow - ago;
    s.cursor = 2;
    EXPECT_EQ(next_page(s, 6, kNow), want) << ago;
  }

  // A Hall of Fame that shrinks from 100 pages to 10: the old entries stay up to 2 x 10 entries.
  ScrapbookCache at_limit;
  // 19 old entries and page 0, marked by this call, make 20, which is still within twice the 10
  // pages.
  for (std::uint64_t p = 0; p < 19; ++p)
    at_limit.crawled_pages[p + 50] = kNow;
  next_page(at_limit, 10, kNow);
  EXPECT_EQ(at_limit.crawled_pages.size(), 20u);

  // One more and everything at page 10 or beyond goes.
  ScrapbookCache prune;
  for (std::uint64_t p = 0; p < 20; ++p)
    prune.crawled_pages[p + 50] = kNow;
  EXPECT_EQ(next_page(prune, 10, kNow), 0u);
  // 20 old entries and the new one make 21, so those from page 10 on are dropped, and only the
  // page just handed out is left.
  EXPECT_EQ(prune.crawled_pages, (std::map<std::uint64_t, std::int64_t>{{0, kNow}}));
  // Marking a page does not prune, even for a page beyond the end.
  mark_page_crawled(prune, 99, kNow + 1);
  EXPECT_EQ(prune.crawled_pages.at(99), kNow + 1);
}

TEST(PoolPages, CursorPlacementAndIndexGate) {
  struct Case {
    std::uint32_t rank;
    std::uint64_t pages;
    std::uint64_t page;
  };
  // Page 0 reaches down to rank 51. A rank beyond the last page lands on that page (19 of 20), and
  // an unknown rank or a page count of 0 gives page 0.
  for (auto [rank, pages, page] : {Case{1, 100, 0}, Case{51, 100, 0}, Case{52, 100, 1}, Case{10000, 20, 19},
                                   Case{0, 100, 0}, Case{500, 0, 0}}) {
    ScrapbookCache c;
    place_cursor(c, rank, pages);
    EXPECT_EQ(c.cursor, page) << rank;
    EXPECT_TRUE(c.cursor_set);
    // `cursor_set` and not the cursor's value tells that it was placed, so a cursor at page 0 is
    // kept as well.
    place_cursor(c, 5000, 200);
    EXPECT_EQ(c.cursor, page) << "placed once";
  }
  ScrapbookCache c;
  // A call that answers yes also notes the time. The refusal at 899 s leaves that time alone,
  // otherwise the pull at 900 s would be put off.
  EXPECT_TRUE(index_pull_due(c, kNow));
  EXPECT_FALSE(index_pull_due(c, kNow + 899));
  EXPECT_TRUE(index_pull_due(c, kNow + 900));
}

TEST(PoolPages, DropStaleAndNothingLeft) {
  ScrapbookCache c;
  c.cursor = 8;
  c.rows["Old"].seen_at = kNow - 101;
  c.rows["Edge"].seen_at = kNow - 100;
  // A maximum age of 0 switches the sweep off. With 100, a player seen exactly 100 s ago stays and
  // one of 101 s goes. The cursor returns to the first page only when someone was dropped.
  EXPECT_EQ(drop_stale(c, 0, kNow), 0u);
  EXPECT_EQ(c.cursor, 8u);
  EXPECT_EQ(drop_stale(c, 100, kNow), 1u);
  EXPECT_EQ(c.cursor, 0u);
  EXPECT_TRUE(c.rows.contains("Edge"));

  ScrapbookCache n;
  n.won_idents = {ident(3)};
  // Models above 89 are not wanted, so Only95 has nothing left to take. Bare has no items and is
  // not listed: there is no gear to forget. The names come in name order.
  n.rows["Only95"].idents = {ident(95)};
  n.rows["Bare"];
  n.rows["Done"].idents = {ident(1), ident(3), ident(99)};
  n.rows["Needs"].idents = {ident(1), ident(4)};
  EXPECT_EQ(nothing_left_players(n, {ident(1)}), (std::vector<std::string>{"Done", "Only95"}));
}

TEST_F(PoolStore, HourlyUpkeep) {
  LogCapture logs;
  auto settings = config::BotConfig::defaults();
  settings.scrapbook_cache_max_age_hours = 2;
  access(
      kKey,
      [&](ScrapbookCache& c) {
        // Stale is three hours old against a limit of two. Done and Needs are one hour old when
        // the sweep finally runs, so age does not touch them.
        c.rows["Stale"].seen_at = kNow - 3 * 3600;
        c.rows["Done"] = {.idents = {ident(1)}, .seen_at = kNow};
        c.rows["Needs"] = {.idents = {ident(2)}, .seen_at = kNow};
      },
      clock);
  hourly_upkeep(kKey, settings, {ident(1)}, clock);  // first call only stamps
  EXPECT_EQ(pool_size(kKey, clock), 3u);
  // The sweep is due 3600 s after the first call set its time; the call at 3599 s changes nothing.
  advance(3599);
  hourly_upkeep(kKey, settings, {ident(1)}, clock);
  EXPECT_EQ(pool_size(kKey, clock), 3u);
  advance(1);
  hourly_upkeep(kKey, settings, {ident(1)}, clock);
  EXPECT_EQ(pool_size(kKey, clock), 2u);
  // Done keeps its row and loses only its items, which is why two players remain and not one.
  EXPECT_TRUE(access(
      kKey, [](ScrapbookCache& c) { return c.rows.at("Done").idents.empty(); }, clock));
  // Three calls give exactly these two messages: the first call and the early one log nothing at
  // this level.
  EXPECT_EQ(
      logs.messages(kScrapbookLog, Level::Info),
      (std::vector<std::string>{
          "Scrapbook: dropped 1 player(s) last seen over 2h ago: the crawler will read them again",
          "Scrapbook: forgot the gear of 1 cached player(s) who have nothing left we need. They stay listed so we do not look them up again"}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook_cache
