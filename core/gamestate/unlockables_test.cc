/*
 * Checks the readers that turn the server's number lists and texts into the unlockable sections,
 * mostly by handing a hand-built list to one reader and comparing the fields it fills. Lists start
 * as zeros and a test sets just the indices it cares about, so each index doubles as a record of
 * the wire layout. Failures show up in three ways, as a returned error with name and index, as an
 * empty optional, or as a log line caught by LogCapture, and the tests pin which one applies. The
 * last two tests send whole answers through GameState::update, so they also cover how keys reach
 * the readers.
 */
#include "core/gamestate/unlockables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate/tavern.h"
#include "core/gamestate/test_answers.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using test::answer;
using namespace std::chrono_literals;

// Some readers log under this target and others under "korva_sf_core::gamestate". A check that no
// line was logged proves something only when it names the target its reader uses.
constexpr std::string_view kUnlockablesTarget = "korva_sf_core::gamestate::unlockables";

// RFC 4648 base64 of `bytes` in one of the four forms the album may come in.
std::string base64(const std::vector<std::uint8_t>& bytes, bool url_safe, bool padded) {
  // The two alphabets differ only in their last two characters, so a text shows which one it uses
  // only if it holds a 6-bit group of 62 or 63.
  const std::string alphabet = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
                               (url_safe ? "-_" : "+/");
  std::string out;
  std::size_t i = 0;
  // Whole groups of three bytes become four characters each; i stops at the first byte of an
  // incomplete group, which the code after the loop finishes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6)
      out += alphabet[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and two bytes give three, with the unused low bits zero.
  // For 0x80, v is 0x800000, the groups are 32 and 0, and the text is "gA", or "gA==" when padded.
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (padded) out += rest == 1 ? "==" : "=";
  }
  return out;
}

// An album with the given positions (1-based bits, highest bit of each byte first) set.
std::vector<std::uint8_t> album(std::initializer_list<std::uint32_t> positions, std::size_t size = 0) {
  // `size` is a minimum length: a position past it grows the vector, and the new bytes are zero.
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t p : positions) {
    // Positions start at 1, so 0 must not be passed: the unsigned subtraction would wrap to a huge
    // index. Position 801 gives b = 800, which is byte 100 with mask 0x80.
    const std::size_t b = p - 1;
    if (bytes.size() <= b / 8) bytes.resize(b / 8 + 1);
    bytes[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
  }
  return bytes;
}

EquipmentIdent ident(std::optional<Class> c, EquipmentSlot slot, std::uint16_t model, std::uint8_t color) {
  EquipmentIdent id;
  id.class_ = c;
  id.typ = slot;
  id.model_id = model;
  id.color = color;
  return id;
}

TEST(ScrapBook, FourBase64FormsDecodeTheSameAlbum) {
  // 0xFB 0xFF in the first bytes makes both '-'/'_' and '+'/'/' appear in the text; 4 bytes need padding.
  const std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0xBF, 0x01};
  // With the URL-safe alphabet the padded text is "-_-_AQ==", since the first three bytes split
  // into the groups 62, 63, 62, 63.
  for (auto [url, pad] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
    const std::string text = base64(bytes, url, pad);
    auto book = ScrapBook::decode(text);
    ASSERT_TRUE(book) << text;
    // The set bits per byte are 7, 8, 7 and 1, so 23 in all, and every position up to 32 is in the
    // monster range. Position 6 is the one zero bit of 0xFB, and 32 is the lowest bit of the last
    // byte.
    EXPECT_EQ(book->monster.size(), 23u) << text;
    EXPECT_TRUE(book->monster.count(1) && book->monster.count(32) && !book->monster.count(6)) << text;
  }
}

TEST(ScrapBook, UnreadableOrEmptyTextsGiveNoAlbum) {
  const std::vector<std::uint8_t> bytes{0x80, 0x00, 0x00, 0x00};
  // Four bytes encode to six characters and need "==", so a single "=" is wrong.
  std::string wrong_padding = base64(bytes, true, false) + "=";  // padding that does not fit the length
  // The three bytes encode to "-___"; putting '+' at index 1 leaves a text that neither alphabet
  // covers.
  std::string mixed = base64({0xFB, 0xFF, 0xFF}, true, true);
  mixed[1] = '+';  // one alphabet each
  std::string trailing_bits = base64({0x80}, true, true);
  trailing_bits[1] = 'B';  // "gB==": the unused low bits are set
  // The last three inputs fail for different reasons: no text at all, three zero bytes that decode
  // well but set no position, and a lone character, whose 6 bits cannot fill a byte.
  for (const std::string& text : {std::string("not base64!"), wrong_padding, mixed, trailing_bits,
                                  std::string(""), base64({0, 0, 0}, true, true), std::string("A")}) {
    EXPECT_FALSE(ScrapBook::decode(text)) << text;
  }
  // The reason separates a readable but empty album from a text that does not decode. The wording
  // of the second case is left open here.
  EXPECT_EQ(ScrapBook::decode_failure_reason(base64({0, 0, 0}, true, true)),
            "the bytes decoded but held nothing");
  EXPECT_NE(ScrapBook::decode_failure_reason("not base64!"), "the bytes decoded but held nothing");
}

TEST(ScrapBook, FirstBitIsMonsterOne) {
  // 0x80 sets the highest bit of the first byte, which is position 1; the zero bytes after it add
  // nothing.
  auto book = ScrapBook::decode(base64({0x80, 0, 0, 0, 0, 0}, true, true));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->monster, (std::set<std::uint16_t>{1}));
  EXPECT_TRUE(book->items.empty());
}

TEST(ScrapBook, RangesGiveItemIdents) {
  struct Case {
    std::uint32_t position;
    EquipmentIdent id;
  };
  using S = EquipmentSlot;
  // The positions sit on the edges of the ranges, where an off-by-one would show. In the first
  // Amulet range five colors share a model: 1010 is 209 past 801, and 209 = 41 * 5 + 4 gives model
  // 42, color 5. From 1011 on each position is a model of its own, so 1050 is model 50 + 39 = 89.
  // Around 1953 to 1956 the model keeps counting over the two skipped positions, from 58 to 61.
  const Case cases[] = {
      {800, {}},  // the last monster
      {801, ident(std::nullopt, S::Amulet, 1, 1)},
      {805, ident(std::nullopt, S::Amulet, 1, 5)},
      {806, ident(std::nullopt, S::Amulet, 2, 1)},
      {1010, ident(std::nullopt, S::Amulet, 42, 5)},
      {1011, ident(std::nullopt, S::Amulet, 50, 1)},  // odd rows are the epics
      {1050, ident(std::nullopt, S::Amulet, 89, 1)},
      {1251, ident(std::nullopt, S::Talisman, 1, 1)},  // even Talisman rows count one by one
      {1324, ident(std::nullopt, S::Talisman, 74, 1)},
      {1325, ident(std::nullopt, S::Talisman, 50, 1)},
      {1365, ident(Class::Warrior, S::Weapon, 1, 1)},
      {1953, ident(Class::Warrior, S::BreastPlate, 58, 1)},
      {1956, ident(Class::Warrior, S::BreastPlate, 61, 1)},
      {2545, ident(Class::Mage, S::Weapon, 1, 1)},
      {4224, ident(Class::Scout, S::Belt, 89, 1)},
  };
  for (const Case& c : cases) {
    // A new capture for each case ties a stray "not parsed" line to the position that caused it.
    LogCapture logs;
    auto book = ScrapBook::decode(base64(album({c.position}), true, true));
    ASSERT_TRUE(book) << c.position;
    // Monster positions go into the other set, so the empty ident given for 800 is just a filler
    // and is not compared.
    if (c.position <= 800) {
      EXPECT_EQ(book->monster, (std::set<std::uint16_t>{static_cast<std::uint16_t>(c.position)}));
      continue;
    }
    EXPECT_TRUE(book->monster.empty());
    ASSERT_EQ(book->items.size(), 1u) << c.position;
    EXPECT_EQ(*book->items.begin(), c.id) << c.position;
    EXPECT_TRUE(logs.messages(kUnlockablesTarget).empty()) << c.position;
  }
}

TEST(ScrapBook, ExceptionsAndPositionsPastTheTableAreLoggedAndSkipped) {
  // The first four positions are gaps inside the item ranges; 4225 is the first one past the last
  // item, 4224.
  for (std::uint32_t p : {1954u, 1955u, 2094u, 4195u, 4225u, 4300u}) {
    LogCapture logs;
    // Position 1 is set as well, so the album holds a monster whatever happens to p, and the test
    // can tell a skipped position from a failed decode.
    auto book = ScrapBook::decode(base64(album({1, p}), true, true));
    ASSERT_TRUE(book) << p;
    EXPECT_TRUE(book->items.empty()) << p;
    // Comparing the whole list also proves that the skipped position is reported once and that
    // monster 1 causes no error.
    EXPECT_EQ(logs.messages(kUnlockablesTarget, log::Level::Error),
              std::vector<std::string>{"Owned, but not parsed: " + std::to_string(p)});
  }
}

TEST(ScrapBook, UnreadableValueWarningNamesLengthTailAndReason) {
  LogCapture logs;
  warn_unreadable_scrapbook("");
  warn_unreadable_scrapbook(base64(album({3}), true, true));
  EXPECT_TRUE(logs.messages("korva_sf_core::gamestate").empty()) << "empty and readable values say nothing";
  // "AAAA" is three zero bytes: valid base64 with no position set, so it is reported with the
  // reason for an empty album.
  warn_unreadable_scrapbook("AAAA");
  const auto warns = logs.messages("korva_sf_core::gamestate", log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(
      warns[0],
      "The scrapbook arrived and could not be read: 4 characters ending in AAAA (reversed): the bytes decoded but held nothing. The book is treated as missing, which switches off hunting for album items.");
  logs.clear();
  // '!' belongs to neither alphabet. The tail is printed backwards, so "xy!z" appears as "z!yx";
  // the text after the colon is not checked.
  warn_unreadable_scrapbook("xy!z");
  ASSERT_EQ(logs.messages("korva_sf_core::gamestate").size(), 1u);
  EXPECT_TRUE(logs.contains("4 characters ending in z!yx (reversed): "));
}

TEST(Legendaries, WarnsOncePerDistinctValueThatIsNotAllA) {
  // The values already warned about are kept for the whole process. Clearing them before and after
  // keeps this test independent of the order in which tests run.
  unlockables::reset_seen_legendaries();
  LogCapture logs;
  // An empty value and one made of 'A' alone are both silent.
  note_legendaries("");
  note_legendaries("AAAA");
  EXPECT_TRUE(logs.messages("korva_sf_core::gamestate").empty());
  note_legendaries("AAAB");
  note_legendaries("AAAB");
  // The expected message has runs of 30 spaces between its parts, and the comparison is exact, so
  // they must be kept.
  const std::string blanks(30, ' ');
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Warn),
            std::vector<std::string>{"A legendaries value that is not all A: AAAB (4 characters)." + blanks +
                                     "Nothing reads this field yet; it is noted in case it starts" + blanks +
                                     "meaning something."});
  logs.clear();
  // A long value is cut to its first 64 characters while the length stays the full 70. The text
  // around the 64 letters in the check rules out a longer or shorter cut.
  note_legendaries(std::string(70, 'B'));
  EXPECT_TRUE(logs.contains(": " + std::string(64, 'B') + " (70 characters)."));
  unlockables::reset_seen_legendaries();
}

TEST(FriendList, GoodEntriesKeptBadOnesWarned) {
  LogCapture logs;
  // The old entry must be gone afterwards, because an update replaces the list instead of adding
  // to it.
  std::vector<RelationEntry> list{RelationEntry{1, "old", "", 1, Relationship::Friend}};
  // Entries end with ';' and hold id, name, guild, level and relation. A leading '+' on the id is
  // accepted, while relation 2, the id "x" and an entry with three fields are refused. The empty
  // piece after the last ';' gives no warning.
  update_relations(list, "5,Ann,Guild A,100,1;6,Bob,,20,2;+7,Cid,G,300,-1;x,Dan,G,1,1;8,Eve,G;");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 5u);
  EXPECT_EQ(list[0].name, "Ann");
  EXPECT_EQ(list[0].guild, "Guild A");
  EXPECT_EQ(list[0].level, 100);
  EXPECT_EQ(list[0].relation, Relationship::Friend);
  EXPECT_EQ(list[1].id, 7u);
  EXPECT_EQ(list[1].relation, Relationship::Ignored);
  EXPECT_EQ(
      logs.messages("korva_sf_core::gamestate", log::Level::Warn),
      (std::vector<std::string>{"bad friendslist entry: 6,Bob,,20,2", "bad friendslist entry: x,Dan,G,1,1",
                                "bad friendslist entry: 8,Eve,G"}));
  // An empty text is a valid list without friends and clears the old entries.
  update_relations(list, "");
  EXPECT_TRUE(list.empty());
}

// A witch list of 36 numbers.
std::vector<std::int64_t> witch(std::int64_t needs_more, std::int64_t required, std::int64_t current,
                                std::int64_t target) {
  // Index 35, the price, is the last one read when no enchantments are listed, so 36 is the
  // shortest list that works. Index 4 stays 0 here and holds the number of enchantments.
  std::vector<std::int64_t> n(36, 0);
  n[2] = current;
  n[3] = target;
  n[33] = needs_more;
  n[34] = required;
  n[35] = 5000;
  return n;
}

TEST(Witch, BubblingIsStickyAndProgressIsUnchangedWhileBusy) {
  Witch w;
  w.progress = 42;
  // The first argument, 1, means the witch is busy: the 1 of 3 in the list is not turned into a
  // percentage and the old 42 stays.
  ASSERT_TRUE(w.update(witch(1, 3, 1, 3)));
  EXPECT_TRUE(w.cauldron_bubbling);
  EXPECT_FALSE(w.required_item);
  EXPECT_EQ(w.progress, 42u);
  EXPECT_EQ(w.enchantment_price, 5000u);
  // Once the witch wants an item again, progress is 100 * 1 / 3 cut to 33. The bubbling flag stays
  // set from the update before, so it cannot be read as the state of the latest list.
  ASSERT_TRUE(w.update(witch(0, 3, 1, 3)));
  EXPECT_TRUE(w.cauldron_bubbling) << "never set back to false";
  EXPECT_EQ(w.required_item, EquipmentSlot::BreastPlate);
  EXPECT_EQ(w.progress, 33u);

  Witch fresh;
  // Code 11 is one past the last known item, 10. It is treated like a busy witch, not as an error,
  // so progress keeps its starting 0.
  ASSERT_TRUE(fresh.update(witch(0, 11, 1, 3)));
  EXPECT_TRUE(fresh.cauldron_bubbling) << "an unknown required item";
  EXPECT_FALSE(fresh.required_item);
  EXPECT_EQ(fresh.progress, 0u);
}

TEST(Witch, ProgressRequiredItemsAndPrice) {
  struct Case {
    std::int64_t required, current, target;
    EquipmentSlot slot;
    std::uint32_t progress;
  };
  using S = EquipmentSlot;
  // A target of 0 or less and a negative current amount give 100, so neither a division by zero
  // nor a negative percentage can come out. The ordinary cases are 1 of 3, cut to 33, and 7 of 7.
  for (const Case& c :
       {Case{1, 3, 0, S::Weapon, 100}, Case{10, 1, 3, S::Talisman, 33}, Case{8, -1, 5, S::Amulet, 100},
        Case{9, 5, -2, S::Ring, 100}, Case{2, 7, 7, S::Shield, 100}}) {
    Witch w;
    ASSERT_TRUE(w.update(witch(0, c.required, c.current, c.target)));
    EXPECT_EQ(w.required_item, c.slot) << c.required;
    EXPECT_EQ(w.progress, c.progress) << c.current << "/" << c.target;
    EXPECT_FALSE(w.cauldron_bubbling);
  }
  Witch w;
  // 2^31 is one more than a signed 32-bit number can hold; the error carries the field's name and
  // the value as text.
  auto n = witch(0, 1, 1LL << 31, 3);
  auto r = w.update(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::parse_failed("witch current", "2147483648"));
  n = witch(0, 1, 1, 3);
  // A price of -1 does not fail the update but comes out as the largest 64-bit value, so callers
  // see a price nobody can pay.
  n[35] = -1;
  ASSERT_TRUE(w.update(n));
  EXPECT_EQ(w.enchantment_price, std::numeric_limits<std::uint64_t>::max());
}

TEST(Witch, EnchantmentsSetTheirPositionsAndUnknownCodesWarn) {
  LogCapture logs;
  Witch w;
  // Set before the update to show that the map is merged into, not rebuilt.
  w.enchantments[EnchantmentType::ThirstyWanderer] = command::EnchantmentIdent::from(9);
  auto n = witch(1, 0, 0, 0);
  // Index 4 says how many codes follow. They sit at 6, 9, 12 and 15, three apart, and an
  // enchantment's position is its place in that row counted from 1, so the code at index 15 gets
  // 4.
  n[4] = 4;
  n[6] = 1;     // skipped
  n[9] = 11;    // position 2
  n[12] = 21;   // unknown
  n[15] = 101;  // position 4
  ASSERT_TRUE(w.update(n));
  EXPECT_EQ(w.enchantments[EnchantmentType::SwordOfVengeance], command::EnchantmentIdent::from(2));
  EXPECT_EQ(w.enchantments[EnchantmentType::RobberBaronRitual], command::EnchantmentIdent::from(4));
  EXPECT_EQ(w.enchantments[EnchantmentType::ThirstyWanderer], command::EnchantmentIdent::from(9))
      << "enchantments the answer does not list keep their positions";
  // The warning prints the code less one, so 21 shows up as 20. The skipped code 1 gives no
  // warning.
  EXPECT_EQ(logs.messages(kUnlockablesTarget, log::Level::Warn),
            std::vector<std::string>{"Unknown witch enchant itemtype: 20"});

  // The count must fit in one byte, so 256 is refused before any code is read.
  n[4] = 256;
  auto r = w.update(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::parse_failed("enchant count", "256"));
  // The index follows from 6 + 3 * 10 = 36, one past the last of the 36 numbers. The error names
  // that index, so an overlong count ends in an error and not in a read past the list.
  n[4] = 11;  // the eleventh code would sit at index 36
  r = w.update(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "iid");
  EXPECT_EQ(r.error().index(), 36u);
}

TEST(Witch, ShortListFailsAtTheFirstIndex) {
  Witch w;
  // Indices 0 to 34 exist, so the price at 35 is the one number that cannot be read.
  auto r = w.update(std::vector<std::int64_t>(35, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "witch price");
  EXPECT_EQ(r.error().index(), 35u);
}

TEST(Achievements, HalvesAreFlagsAndProgress) {
  LogCapture logs;
  std::vector<Achievement> list{{true, 1}};
  // The list splits in the middle: 1, 0, 2 are the flags and 7, 8, 9 the progress of the same
  // three achievements.
  update_achievements(list, std::vector<std::int64_t>{1, 0, 2, 7, 8, 9});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].achieved);
  EXPECT_FALSE(list[1].achieved);
  EXPECT_FALSE(list[2].achieved) << "only 1 counts as achieved";
  EXPECT_EQ(list[0].progress, 7);
  EXPECT_EQ(list[2].progress, 9);
  // Five numbers cannot be halved. The earlier entries are dropped with a warning, so an unusable
  // list leaves no old state behind.
  update_achievements(list, std::vector<std::int64_t>{1, 1, 1, 1, 1});
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(logs.messages(kUnlockablesTarget, log::Level::Warn),
            std::vector<std::string>{"achievement data has the wrong length: 5"});
}

TEST(DiceReward, KindAndAmount) {
  const std::vector<std::uint32_t> good{1, 100};
  EXPECT_EQ(DiceGame::reward_type_from_list(good), DiceType::ReRoll);
  // The kind is read from index 0 alone, so a list without an amount still gives one.
  EXPECT_EQ(DiceGame::reward_type_from_list(std::vector<std::uint32_t>{7}), DiceType::Hourglass);
  EXPECT_EQ(DiceGame::reward_amount_from_list(good), 100u);
  // Kinds count from 1 on the wire, and the error shows the value after 1 is taken off: 8 is
  // reported as 7, and 0 as -1.
  auto bad = DiceGame::reward_type_from_list(std::vector<std::uint32_t>{8, 100});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), CoreError::parse_failed("dice reward", "7"));
  bad = DiceGame::reward_type_from_list(std::vector<std::uint32_t>{0, 100});
  EXPECT_EQ(bad.error(), CoreError::parse_failed("dice reward", "-1"));
  bad = DiceGame::reward_type_from_list(std::vector<std::uint32_t>{});
  EXPECT_EQ(bad.error(), CoreError::response_too_short("dice reward", 0, "[]"));
  auto amount = DiceGame::reward_amount_from_list(std::vector<std::uint32_t>{3});
  ASSERT_FALSE(amount);
  EXPECT_EQ(amount.error().name(), "dice reward amount");
  EXPECT_EQ(amount.error().index(), 1u);
}

// An idle game list of `size` numbers whose required times and levels are usable.
std::vector<mpz_class> idle(std::size_t size = 118) {
  std::vector<mpz_class> n(size, 0);
  // Index 63, the time of the merchant's new goods, must be a real time; with 0 there the whole
  // parse fails. The size check lets a test ask for a shorter list.
  if (size > 63) n[63] = 1700000000;
  return n;
}

TEST(IdleGame, LengthAndRequiredNumbers) {
  // 118 numbers are the least accepted, since the last building's 100x cost sits at index 117.
  EXPECT_FALSE(IdleGame::parse(idle(117), 0));
  ASSERT_TRUE(IdleGame::parse(idle(118), 0));

  struct Case {
    std::size_t index;
    mpz_class value;
  };
  // 2^64 fits neither a signed nor an unsigned 64-bit number, so it spoils fields that must be a
  // plain number or a time.
  const mpz_class two_64("18446744073709551616");
  // One bad number loses the whole idle game. Index 2 is the reset count and 3 to 12 are the
  // building levels, which must fit 32 unsigned bits; the rest are merchant items, prices and
  // times.
  for (const Case& c : {Case{63, 0}, Case{2, -1}, Case{2, mpz_class("4294967296")},
                        Case{3, mpz_class("4294967296")}, Case{12, -1}, Case{65, two_64}, Case{70, two_64},
                        Case{64, two_64}, Case{23, two_64}, Case{42, two_64}}) {
    auto n = idle();
    n[c.index] = c.value;
    EXPECT_FALSE(IdleGame::parse(n, 0)) << c.index << " = " << c.value.get_str();
  }
}

TEST(IdleGame, FieldsBigNumbersMerchantAndGolden) {
  auto n = idle();
  const mpz_class big("10000000000000000000000000000000000000000");  // 10^40
  // Building values come in blocks of ten, one place per building. Seat is first and Toilet last,
  // so levels run from index 3 to 12 and the 25x costs end at 107.
  n[2] = 3;
  n[3] = 4294967295ul;
  n[12] = 7;
  n[13] = 11;
  n[23] = 1700000100;
  n[33] = 500;  // no time
  n[53] = 1;
  n[54] = 2;
  n[64] = 1700000200;
  // Items are at 65 to 67 and their prices at 68 to 70, so each offer is put together from two
  // numbers three apart. The slots try a price of 0, a good pair and a negative item.
  n[65] = 5;
  n[68] = 0;
  n[66] = 5;
  n[69] = 100;
  n[67] = -5;
  n[70] = 100;
  n[72] = big;
  n[73] = -big;
  n[75] = 9;
  n[76] = 10;
  n[78] = 12;
  n[107] = 13;
  n[117] = 14;
  // The offset of 100 seconds is taken off every server time read here: 1700000100 at index 23
  // becomes a cycle start of 1700000000.
  auto g = IdleGame::parse(n, 100);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->resets, 3u);
  EXPECT_EQ(g->current_money, big) << "10^40 is kept exactly";
  EXPECT_EQ(g->current_money.get_str(), "1" + std::string(40, '0'));
  // gmpxx gives -big as an expression and not as a number, so it is stored in an mpz_class first
  // to hand the comparison a plain value.
  const mpz_class negative = -big;
  EXPECT_EQ(g->total_gained, negative);
  EXPECT_EQ(g->sacrifice_runes, 9);
  EXPECT_EQ(g->current_runes, 10);
  EXPECT_EQ(g->merchant_new_goods, clock::LocalTime(1699999900s)) << "server time minus the offset";
  EXPECT_EQ(g->merchant_offer_valid_until, clock::LocalTime(1700000100s));
  EXPECT_FALSE(g->merchant[0]) << "price 0";
  ASSERT_TRUE(g->merchant[1]);
  EXPECT_EQ(g->merchant[1]->item, 5);
  EXPECT_EQ(g->merchant[1]->price, 100);
  EXPECT_FALSE(g->merchant[2]) << "item below 1";
  const IdleBuilding& seat = g->buildings.at(IdleBuildingType::Seat);
  EXPECT_EQ(seat.level, 4294967295u);
  EXPECT_EQ(seat.earning, 11);
  EXPECT_EQ(seat.cycle_start, clock::LocalTime(1700000000s));
  EXPECT_FALSE(seat.cycle_end);
  EXPECT_TRUE(seat.golden);
  EXPECT_EQ(seat.upgrade_cost, 12);
  EXPECT_FALSE(g->buildings.at(IdleBuildingType::PopcornStand).golden) << "2 is not golden";
  const IdleBuilding& toilet = g->buildings.at(IdleBuildingType::Toilet);
  EXPECT_EQ(toilet.level, 7u);
  EXPECT_EQ(toilet.upgrade_cost_25x, 13);
  EXPECT_EQ(toilet.upgrade_cost_100x, 14);
  EXPECT_EQ(g->buildings.size(), 10u);
}

TEST(IdleGame, BigNumberHelpers) {
  const mpz_class big("123456789012345678901234567890");
  EXPECT_EQ(big_number_to_i64(mpz_class(-5)), -5);
  // Both ends of the signed 64-bit range matter: -2^63 still converts, while 2^63 is one too many
  // and gives none instead of a wrapped value.
  EXPECT_EQ(big_number_to_i64(mpz_class("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(big_number_to_i64(mpz_class("9223372036854775808")));
  EXPECT_FALSE(big_number_to_i64(big));
  mpz_class copy = clone_big_number(big);
  EXPECT_TRUE(big_number_eq(copy, big));
  mpz_class to(7);
  assign_big_number(to, big);
  EXPECT_TRUE(big_number_eq(to, big));
  EXPECT_FALSE(big_number_eq(to, big + 1));
}

TEST(HellevatorReaders, RankMonsterRewardsAndRaidLists) {
  HellevatorActive a;
  // Blanks around both numbers are ignored. The two parts are read apart from each other, so a
  // part that is absent or unreadable becomes 0 without spoiling the other.
  a.read_rank(" 12 / 340 ");
  EXPECT_EQ(a.guild_rank, 12u);
  EXPECT_EQ(a.guild_rank_of, 340u);
  a.read_rank("7");
  EXPECT_EQ(a.guild_rank, 7u);
  EXPECT_EQ(a.guild_rank_of, 0u);
  a.read_rank("x/5");
  EXPECT_EQ(a.guild_rank, 0u);
  EXPECT_EQ(a.guild_rank_of, 5u);

  LogCapture logs;
  // A leftover reward from before, to show that reading replaces the list.
  a.monster_rewards.push_back({});
  // Groups of three hold the code, a second number and the amount: (1, 0, 500), (0, 9, 9) and (12,
  // 3, 40), with 99 left over. A second number other than 0 is logged but the reward is kept; in
  // the dropped group it is not even logged.
  ASSERT_TRUE(a.read_monster_rewards(std::vector<std::int64_t>{1, 0, 500, 0, 9, 9, 12, 3, 40, 99}));
  ASSERT_EQ(a.monster_rewards.size(), 2u) << "groups whose code is 0 are left out, the ragged tail too";
  EXPECT_EQ(a.monster_rewards[0].typ.kind, HellevatorMonsterRewardType::Kind::Points);
  EXPECT_EQ(a.monster_rewards[0].amount, 500u);
  EXPECT_EQ(a.monster_rewards[1].typ,
            (HellevatorMonsterRewardType{HellevatorMonsterRewardType::Kind::Fruit, HabitatType::Light}));
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Warn),
            std::vector<std::string>{"hellevator monster t: 3"});

  // The two start times come first, then groups of five per floor. In the first group, 9, 1, 2, 3,
  // -4, the values kept start at the second number, and the -4 becomes a silver reward of 0.
  ASSERT_TRUE(a.read_raid_fights(std::vector<std::int64_t>{0, 1700000000, 9, 1, 2, 3, -4, 9, 5, 6, 7, 8}, 0));
  EXPECT_EQ(a.guild_raid_signup_start, clock::LocalTime{}) << "no time gives the epoch";
  EXPECT_EQ(a.guild_raid_start, clock::LocalTime(1700000000s));
  ASSERT_EQ(a.guild_raid_floors.size(), 2u);
  EXPECT_EQ(a.guild_raid_floors[0].today, 1);
  EXPECT_EQ(a.guild_raid_floors[0].yesterday, 2);
  EXPECT_EQ(a.guild_raid_floors[0].point_reward, 3u);
  EXPECT_EQ(a.guild_raid_floors[0].silver_reward, 0u) << "out of range";
  EXPECT_EQ(a.guild_raid_floors[1].silver_reward, 8u);
  // A list with the times but no floor groups is valid; an empty one fails because the times
  // themselves are required.
  ASSERT_TRUE(a.read_raid_fights(std::vector<std::int64_t>{0, 0}, 0));
  EXPECT_EQ(a.guild_raid_floors.size(), 2u) << "the floor list never shrinks";
  EXPECT_FALSE(a.read_raid_fights(std::vector<std::int64_t>{}, 0));

  // The text is pairs of name and floor. Floors count from 1, so bob's 3 is index 2 and grows the
  // list from two to three. ann has no readable floor and cid has none at all, and both are
  // dropped.
  a.read_raid_participants("bob/3/ann/x/cid", false);
  ASSERT_EQ(a.guild_raid_floors.size(), 3u);
  EXPECT_EQ(a.guild_raid_floors[2].today_assigned, std::vector<std::string>{"bob"});
  EXPECT_TRUE(a.guild_raid_floors[0].today_assigned.empty());
  // The flag picks which day's lists are emptied and refilled, so reading today's participants
  // afterwards leaves dan in yesterday's.
  a.read_raid_participants("dan/1", true);
  // Floor 0 names no floor, so fay is dropped.
  a.read_raid_participants("eve/1/fay/0", false);
  EXPECT_EQ(a.guild_raid_floors[0].today_assigned, std::vector<std::string>{"eve"});
  EXPECT_TRUE(a.guild_raid_floors[2].today_assigned.empty()) << "the day's lists are emptied first";
  EXPECT_EQ(a.guild_raid_floors[0].yesterday_assigned, std::vector<std::string>{"dan"});
}

TEST(HellevatorReaders, ParticipantFloorsAreCapped) {
  LogCapture logs;
  HellevatorActive a;
  // The number fits 32 bits but is above kMaxRaidFloors. Only that pair is skipped, with one
  // warning; ann on floor 2 is still read and grows the list to two.
  a.read_raid_participants("bob/4000000000/ann/2", false);
  EXPECT_EQ(a.guild_raid_floors.size(), 2u) << "a far floor number does not grow the list";
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Warn).size(), 1u);
}

TEST(HellevatorReaders, SaveTimesMonsterAndDailyRewards) {
  Hellevator h;
  // Start, end and the end of the claim time are at 0, 1 and 3.
  ASSERT_TRUE(h.read_times(std::vector<std::int64_t>{1700000000, 1700086400, 0, 1700172800}, 0));
  EXPECT_EQ(h.start, clock::LocalTime(1700000000s));
  EXPECT_EQ(h.collect_time_end, clock::LocalTime(1700172800s));
  EXPECT_FALSE(h.active) << "the times alone do not enter the event";

  // The last number read is at index 29, so 30 is the least length; cutting the list to 29 below
  // makes the read fail.
  std::vector<std::int64_t> save(30, 0);
  save[0] = 3;
  save[3] = 12;
  save[6] = 1;
  save[8] = 1;
  save[14] = -1;
  save[23] = 2;
  save[25] = 60;
  save[29] = 77;
  ASSERT_TRUE(h.read_save(save, 0));
  ASSERT_TRUE(h.active);
  EXPECT_EQ(h.active->key_cards, 3u);
  EXPECT_EQ(h.active->current_floor, 12u);
  EXPECT_TRUE(h.active->has_final_reward);
  EXPECT_EQ(h.active->shop_items[0].price, 0xFFFFFFFFu) << "an unusable price takes the largest value";
  ASSERT_TRUE(h.active->current_treat);
  EXPECT_EQ(h.active->current_treat->duration, 60u);
  EXPECT_EQ(h.active->earned_yesterday, 77u);
  save.resize(29);
  EXPECT_FALSE(h.read_save(save, 0));

  auto m = HellevatorMonster::parse(std::vector<std::int64_t>{5, 300, 2});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->typ, MonsterElement::Cold);
  // An element outside 1 to 3 becomes Unknown and the monster is kept, while a list without the
  // element fails.
  m = HellevatorMonster::parse(std::vector<std::int64_t>{5, 300, 7});
  EXPECT_EQ(m->typ, MonsterElement::Unknown);
  EXPECT_FALSE(HellevatorMonster::parse(std::vector<std::int64_t>{5, 300}));

  EXPECT_FALSE(HellevatorDailyReward::parse(std::vector<std::int64_t>(9, 1)));
  // Each value is its index plus one, which shows the wire order: the three chest counts come
  // together at 3 to 5, before silver, and so differ from the order of the struct's fields.
  auto r = HellevatorDailyReward::parse(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start_level, 1);
  EXPECT_EQ(r->fortress_chests, 4);
  EXPECT_EQ(r->blacksmith_chests, 5);
  EXPECT_EQ(r->silver, 6u);
  EXPECT_EQ(r->metal, 10u);

  auto b = HellevatorTreatBonus::parse(std::vector<std::int64_t>{14, 25});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->typ, HellevatorTreatBonusType::ExtraDamage);
  EXPECT_EQ(b->amount, 25u);
  EXPECT_FALSE(HellevatorTreatBonus::parse(std::vector<std::int64_t>{14}));
}

TEST(HellevatorReaders, RewardCodes) {
  using K = HellevatorMonsterRewardType::Kind;
  EXPECT_EQ(gt_reward_kind(1).kind, K::Points);
  EXPECT_EQ(gt_reward_kind(10).kind, K::Souls);
  // Code 0 maps to a fruit here, although read_monster_rewards drops groups with code 0 before
  // they count as a reward.
  EXPECT_EQ(gt_reward_kind(0), (HellevatorMonsterRewardType{K::Fruit, HabitatType::Shadow}));
  EXPECT_EQ(gt_reward_kind(15).kind, K::Fruit);
  // 16 is the first code past the fruits; such codes become Unknown, not an error.
  EXPECT_EQ(gt_reward_kind(16).kind, K::Unknown);
}

TEST(WorldBossReaders, CharacterAmmoAndStores) {
  WorldBoss wb;
  // Fifteen numbers are the least accepted, because the time of the next loot is at index 14.
  std::vector<std::int64_t> c(15, 0);
  c[0] = 4;
  c[2] = 77;
  c[3] = 3;
  c[5] = 1700000000;
  // A negative number here does not make the read fail.
  c[9] = -1;
  c[14] = 1700003600;
  ASSERT_TRUE(wb.read_character(c, 0));
  EXPECT_EQ(wb.catalysts, 4u);
  EXPECT_EQ(wb.rank, 77u);
  EXPECT_EQ(wb.current_segment, WorldBossTarget::Bottom);
  EXPECT_EQ(wb.attack_timer, clock::LocalTime(1700000000s));
  EXPECT_EQ(wb.loot_per_hour, 0u);
  EXPECT_EQ(wb.next_battle_loot_issued, clock::LocalTime(1700003600s));
  // A segment code outside the known ones falls back to Top, replacing the Bottom from the read
  // before.
  c[3] = 7;
  ASSERT_TRUE(wb.read_character(c, 0));
  EXPECT_EQ(wb.current_segment, WorldBossTarget::Top);
  c.resize(14);
  EXPECT_FALSE(wb.read_character(c, 0));

  // Kinds outside 1 to 4 become 4, so a stored kind stays within the range its field promises.
  for (std::int64_t kind : {0, 9}) {
    ASSERT_TRUE(wb.read_ammo(std::vector<std::int64_t>{kind, 5, 6}));
    EXPECT_EQ(wb.ammo.kind, 4) << kind;
  }
  ASSERT_TRUE(wb.read_ammo(std::vector<std::int64_t>{2, 5, 6}));
  EXPECT_EQ(wb.ammo.kind, 2);
  EXPECT_EQ(wb.ammo.extra, 6u);

  // Offers are groups of six and the single 9 at the end is ignored. In the first, value3 is
  // signed and keeps -4, while 2^33 is too big for value5 and becomes 0. In the second, kind 7
  // falls back to 4.
  wb.read_ammo_store(std::vector<std::int64_t>{1, 2, 3, -4, 5, 1LL << 33, 7, 0, 0, 0, 0, 0, 9});
  ASSERT_EQ(wb.ammo_offers.size(), 2u);
  EXPECT_EQ(wb.ammo_offers[0].value3, -4);
  EXPECT_EQ(wb.ammo_offers[0].value5, 0u);
  EXPECT_EQ(wb.ammo_offers[1].kind, 4);

  // Groups of seven, with the last two numbers ignored. Kind 0 marks an empty place, while the
  // unknown kind 7 still counts as an offer.
  wb.read_upgrade_store(std::vector<std::int64_t>{0, 1, 1, 1, 1, 1, 1, 7, 3, -9, 1, 2, 3, 4, 2, 9});
  ASSERT_EQ(wb.upgrade_offers.size(), 1u) << "a group whose kind is 0 is skipped";
  EXPECT_EQ(wb.upgrade_offers[0].kind, CatapultUpgradeType::Unknown);
  EXPECT_EQ(wb.upgrade_offers[0].restriction, 3);
  EXPECT_EQ(wb.upgrade_offers[0].value2, -9);

  ASSERT_TRUE(wb.read_daily_chests(std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(wb.daily_chests[3], 4u);
  EXPECT_FALSE(wb.read_daily_chests(std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(WorldBoss::rank_max(-1), 0u);
  // The largest 32-bit number is kept and one more gives 0, not the largest value as some other
  // fields do.
  EXPECT_EQ(WorldBoss::rank_max(4294967295), 4294967295u);
  EXPECT_EQ(WorldBoss::rank_max(4294967296), 0u);
}

TEST(WorldBossReaders, TheBattleFromItsFourParts) {
  WorldBoss wb;
  // The parts are boss number, an unnamed value, weak point and hit flag.
  wb.read_battle("5/-7/3/1");
  ASSERT_TRUE(wb.battle);
  EXPECT_EQ(wb.battle->boss_nr, 5u);
  EXPECT_EQ(wb.battle->unknown, -7);
  EXPECT_EQ(wb.battle->weak_point, 3);
  EXPECT_TRUE(wb.battle->weak_point_hit);
  wb.battle->segments[1].max_health = 900;
  // 2^32 is too big, "x" is no number, 4 is past the three segment codes and the flag is absent.
  // Each falls back to 0 or false, so nothing from the first read survives in these four fields.
  wb.read_battle("4294967296/x/4");
  EXPECT_EQ(wb.battle->boss_nr, 0u);
  EXPECT_EQ(wb.battle->unknown, 0);
  EXPECT_EQ(wb.battle->weak_point, 0);
  EXPECT_FALSE(wb.battle->weak_point_hit);
  EXPECT_EQ(wb.battle->segments[1].max_health, 900u) << "no key carries the segments: they stay";
  // An empty text keeps the battle and resets its values; it does not end the battle.
  wb.read_battle("");
  EXPECT_EQ(wb.battle->weak_point, 0);
}

TEST(WorldBossReaders, CatapultSlots) {
  LogCapture logs;
  WorldBoss wb;
  // The break time is followed by four groups of kind, restriction, amount and effect: (1, 2, 3,
  // 4), (0, 1, 1, 1), (7, 9, 300, -5) and (5, 0, 0, 0). Numbers out of range become 0 one at a
  // time, so a slot survives as long as its kind is at least 1.
  const std::vector<std::int64_t> full{1700000000, 1, 2, 3, 4, 0, 1, 1, 1, 7, 9, 300, -5, 5, 0, 0, 0};
  ASSERT_TRUE(wb.read_catapult(full, 0));
  EXPECT_TRUE(logs.messages("korva_sf_core::gamestate").empty());
  ASSERT_TRUE(wb.catapult.slots[0]);
  EXPECT_EQ(wb.catapult.slots[0]->kind, static_cast<CatapultUpgradeType>(1));
  EXPECT_EQ(wb.catapult.slots[0]->restriction, 2);
  EXPECT_EQ(wb.catapult.slots[0]->amount, 3);
  EXPECT_EQ(wb.catapult.slots[0]->effect, 4);
  EXPECT_FALSE(wb.catapult.slots[1]) << "kind below 1";
  ASSERT_TRUE(wb.catapult.slots[2]);
  EXPECT_EQ(wb.catapult.slots[2]->kind, CatapultUpgradeType::Unknown) << "kind 7 is Unknown";
  EXPECT_EQ(wb.catapult.slots[2]->restriction, 0) << "restriction 9";
  EXPECT_EQ(wb.catapult.slots[2]->amount, 0) << "amount 300";
  EXPECT_EQ(wb.catapult.slots[2]->effect, -5);
  ASSERT_TRUE(wb.catapult.slots[3]);
  EXPECT_EQ(wb.catapult.slots[3]->kind, CatapultUpgradeType::Unknown);

  auto broken = full;
  // Without a break time the slots filled by the read before are emptied as well, even though the
  // list still carries their numbers.
  broken[0] = 0;
  ASSERT_TRUE(wb.read_catapult(broken, 0));
  for (const auto& slot : wb.catapult.slots)
    EXPECT_FALSE(slot) << "no breaks time, no slots";

  // Slot 0 gets kind 2 and restriction 1. The other slots read a kind of 0 and stay empty, so a
  // short list costs a warning and not an error.
  ASSERT_TRUE(wb.read_catapult(std::vector<std::int64_t>{1700000000, 2, 1}, 0));
  ASSERT_TRUE(wb.catapult.slots[0]);
  EXPECT_EQ(wb.catapult.slots[0]->amount, 0) << "missing numbers count as 0";
  EXPECT_FALSE(wb.catapult.slots[1]);
  const auto warns = logs.messages("korva_sf_core::gamestate", log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  // The three escaped bytes are one UTF-8 dash. The space after them must stay, because a hex
  // digit there would become part of the last escape.
  EXPECT_EQ(
      warns[0],
      "wb catapult: expected 17 fields (breaks + 4 slots x 4), got 3 \xE2\x80\x94 slots past the end will read as empty. Raw: [1700000000, 2, 1]");
  EXPECT_FALSE(wb.read_catapult(std::vector<std::int64_t>{}, 0));
}

TEST(HellevatorStatus, WindowFloorAndClaimTime) {
  using S = HellevatorStatus;
  // The times are small round numbers: the window runs from 1000 to 3000 and rewards can be
  // claimed until 5000, so 2000 is inside, 4000 between and 6000 after both.
  korva_testing::FakeClock clock(clock::UtcTime(std::chrono::seconds(2000)));
  auto at = [](std::int64_t s) { return clock::LocalTime(std::chrono::seconds(s)); };
  Hellevator h;
  EXPECT_EQ(h.status(clock), S::NotAvailable);
  h.start = at(1000);
  h.end = at(3000);
  h.collect_time_end = at(5000);
  EXPECT_EQ(h.status(clock), S::NotEntered) << "inside the window without an active part";
  // A default active part has floor 0, which still counts as not entered.
  h.active.emplace();
  EXPECT_EQ(h.status(clock), S::NotEntered) << "floor 0";
  h.active->current_floor = 3;
  EXPECT_EQ(h.status(clock), S::Climbing);

  clock.set_utc(clock::UtcTime(std::chrono::seconds(4000)));
  EXPECT_EQ(h.status(clock), S::RewardClaimable);
  // Once the final reward is taken there is nothing left to claim, although the claim time is
  // still running.
  h.active->has_final_reward = true;
  EXPECT_EQ(h.status(clock), S::NotAvailable);
  h.active->has_final_reward = false;
  clock.set_utc(clock::UtcTime(std::chrono::seconds(6000)));
  EXPECT_EQ(h.status(clock), S::NotAvailable) << "the claim time is over";

  h.active.reset();
  clock.set_utc(clock::UtcTime(std::chrono::seconds(4000)));
  EXPECT_EQ(h.status(clock), S::NotAvailable) << "without an active part the claim time does not count";
  // The window includes its start but not its end. Without an active part a time inside it would
  // give NotEntered, so NotAvailable proves that 3000 is outside.
  clock.set_utc(clock::UtcTime(std::chrono::seconds(3000)));
  EXPECT_EQ(h.status(clock), S::NotAvailable) << "the end itself is outside";
}

TEST(Pets, ExplorationAndPetsThatCanBeFound) {
  Pets p;
  std::vector<std::int64_t> n(256, 0);
  // Each habitat has its own number from index 210 on; 20 means explored to the end, and smaller
  // values count the fights won.
  n[210] = 20;        // Shadow explored
  n[211] = 3;         // Light: three fights won
  n[239] = 44;        // the next Light fight's level
  // Pet levels start at index 2 with twenty per habitat. Light is the second habitat, so its first
  // pet is at 22 and has the id 20 + 1 = 21. The counts of fruits eaten today follow the same
  // pattern from index 110.
  n[2 + 20] = 7;      // Light pet 0 owned
  n[2 + 20 + 6] = 9;  // Light pet 6 owned
  n[110 + 20] = 2;
  n[224] = 1;
  n[103] = 2;
  n[231] = 555;
  n[232] = 1700000000;
  n[233] = 9;
  n[250] = 4;
  n[254] = 8;
  ASSERT_TRUE(p.update(n, 0));
  const Habitat& shadow = p.habitats[HabitatType::Shadow];
  EXPECT_TRUE(shadow.exploration.finished);
  for (const Pet& pet : shadow.pets)
    EXPECT_TRUE(pet.can_be_found) << pet.id;
  const Habitat& light = p.habitats[HabitatType::Light];
  EXPECT_EQ(light.exploration, (HabitatExploration{false, 3, 44}));
  EXPECT_TRUE(light.battled_opponent);
  EXPECT_EQ(light.pets[0].id, 21u);
  EXPECT_EQ(light.pets[0].level, 7);
  EXPECT_EQ(light.pets[0].fruits_today, 2);
  EXPECT_EQ(light.pets[0].element, HabitatType::Light);
  EXPECT_FALSE(light.pets[0].can_be_found) << "owned";
  // With three fights won the pets at index 1 to 3 can be found and those at 4 and 5 cannot; the
  // one at 0 is left out because it is already owned.
  for (std::size_t i = 1; i <= 3; ++i)
    EXPECT_TRUE(light.pets[i].can_be_found) << i;
  EXPECT_FALSE(light.pets[4].can_be_found);
  EXPECT_FALSE(light.pets[5].can_be_found);
  EXPECT_EQ(p.total_collected, 2);
  EXPECT_EQ(p.opponent.id, 555u);
  EXPECT_EQ(p.opponent.next_free_battle, clock::LocalTime(std::chrono::seconds(1700000000)));
  EXPECT_EQ(p.rank, 9u);
  EXPECT_EQ(p.atr_bonus.values[0], 4u);
  EXPECT_EQ(p.atr_bonus.values[4], 8u);

  // The attribute bonuses start at index 250, so this cut removes them all and the rest still
  // reads.
  n.resize(250);
  EXPECT_TRUE(p.update(n, 0)) << "an attribute bonus list that is empty is no error";
  // The cut ends right after Light's fight level at 239, so the levels of later habitats are gone,
  // and unlike the bonuses they are required.
  n.resize(240);
  auto r = p.update(n, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "next exp pet lvl");
}

std::vector<std::int64_t> pet_stats(std::int64_t id, std::int64_t cls, std::int64_t element) {
  // Seventeen numbers, with the element last; attributes start at index 4 and the damage range is
  // at 14 and 15.
  std::vector<std::int64_t> n(17, 0);
  n[0] = id;
  n[1] = 30;
  n[3] = cls;
  n[4] = 100;
  n[14] = 5;
  n[15] = 9;
  n[16] = element;
  return n;
}

TEST(Pets, StatsGoToThePetOfTheirElement) {
  LogCapture logs;
  Pets p;
  // Element 0 leaves the habitat to the id: pet 20 is the last of the first twenty, so it lands in
  // Shadow at index 19.
  p.update_pet_stats(pet_stats(20, 1, 0));
  const auto& stats = p.habitats[HabitatType::Shadow].pets[19].stats;
  ASSERT_TRUE(stats) << "pet 20 with element 0 is the twentieth Shadow pet";
  EXPECT_EQ(stats->level, 30);
  EXPECT_EQ(stats->class_, Class::Mage);
  EXPECT_EQ(stats->attributes.values[0], 100u);
  EXPECT_EQ(stats->max_damage, 9);
  // By its id, 42 would be in the third group of twenty. Element 5 moves it to Water, and the id
  // still gives the place within the habitat, (42 - 1) % 20 = 1.
  p.update_pet_stats(pet_stats(42, 0, 5));
  EXPECT_TRUE(p.habitats[HabitatType::Water].pets[1].stats) << "the element decides the habitat";
  EXPECT_TRUE(logs.messages(kUnlockablesTarget).empty());

  struct Case {
    std::vector<std::int64_t> numbers;
    std::string line;
  };
  // An id above 100, an unknown class and an unknown element. The first and last share one error
  // name, since both leave the pet without a habitat.
  const Case bad[] = {
      {pet_stats(101, 0, 0),
       "Error parsing the server response because det pet typ had an unexpected value of: 101"},
      {pet_stats(5, 13, 1),
       "Error parsing the server response because pet class had an unexpected value of: 13"},
      {pet_stats(5, 0, 6),
       "Error parsing the server response because det pet typ had an unexpected value of: 6"},
  };
  for (const Case& c : bad) {
    logs.clear();
    Pets q;
    q.update_pet_stats(c.numbers);
    EXPECT_EQ(logs.messages(kUnlockablesTarget, log::Level::Error), std::vector<std::string>{c.line});
    // The bad class comes with a usable id and element, so this also shows that nothing half-read
    // is stored on a pet that was found.
    for (const auto& [type, habitat] : q.habitats)
      for (const Pet& pet : habitat.pets)
        EXPECT_FALSE(pet.stats);
  }
}

TEST(UnlockableKeys, WorldBossRankMaximaAndSections) {
  GameState s;
  // An out-of-range maximum is stored as 0, while a key the answer lacks leaves its field empty,
  // so 0 and "not sent" stay distinct.
  ASSERT_TRUE(s.update(answer("wbrankingworldmax:-1&wbrankingfightermax:4294967295&wbtower:1/2/3/1")));
  ASSERT_TRUE(s.world_boss);
  EXPECT_EQ(s.world_boss->max_world_ranks, 0u) << "present, 0 when out of range";
  EXPECT_EQ(s.world_boss->max_fighter_ranks, 4294967295u);
  EXPECT_FALSE(s.world_boss->max_international_ranks);
  // The tower key is the running battle: the character has joined.
  ASSERT_TRUE(s.world_boss->battle);
  EXPECT_EQ(s.world_boss->battle->boss_nr, 1u);
  EXPECT_EQ(s.world_boss->battle->unknown, 2);
  EXPECT_EQ(s.world_boss->battle->weak_point, 3);
  EXPECT_TRUE(s.world_boss->battle->weak_point_hit);
  // Text that is no number at all fails the update, unlike -1, and the field stays empty.
  auto r = s.update(answer("wbrankinginternationalmax:x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "wb international rank max");
  EXPECT_FALSE(s.world_boss->max_international_ranks);
}

TEST(UnlockableKeys, IdleWitchAchievementsAndScrapbook) {
  LogCapture logs;
  GameState s;
  // High enough for the witch, whose section is dropped below level 66.
  s.character.level = 70;
  std::vector<std::string> idle(118, "0");
  idle[63] = "1700000000";
  // Underscores between digits are accepted: this is 10^21, too large for 64 bits, and must come
  // through exactly.
  idle[72] = "1_000_000_000_000_000_000_000";
  std::string text = "idle:";
  for (std::size_t i = 0; i < idle.size(); ++i)
    text += (i ? "/" : "") + idle[i];
  ASSERT_TRUE(s.update(answer(text + "&witchshop:" + test::join(std::vector<std::int64_t>(36, 0)) +
                              "&achievement:1/0/5/6&scrapbook:" + base64(album({2, 801}), true, false))));
  // The album has one monster, 2, and one item, 801, the first Amulet.
  ASSERT_TRUE(s.idle_game);
  EXPECT_EQ(s.idle_game->current_money, mpz_class("1000000000000000000000"));
  ASSERT_TRUE(s.witch);
  EXPECT_EQ(s.achievements.size(), 2u);
  ASSERT_TRUE(s.character.scrapbook);
  EXPECT_EQ(s.character.scrapbook->monster, (std::set<std::uint16_t>{2}));
  EXPECT_EQ(s.character.scrapbook->items.size(), 1u);

  // Both values are unusable, yet the update succeeds and the sections from the answer before are
  // cleared, so old data does not pass for current.
  ASSERT_TRUE(s.update(answer("idle:1/2/3&scrapbook:AAAA")));
  EXPECT_FALSE(s.idle_game) << "an unusable list drops the idle game";
  EXPECT_FALSE(s.character.scrapbook);
  EXPECT_TRUE(logs.contains("The scrapbook arrived and could not be read: 4 characters"));

  // The answer has no witch key, so the witch goes because of the level check during the update
  // and not because of new data.
  s.character.level = 65;
  ASSERT_TRUE(s.update(answer("achievement:1/2")));
  EXPECT_FALSE(s.witch) << "no witch below level 66";
}

}  // namespace
}  // namespace korva_sf_core::gamestate
