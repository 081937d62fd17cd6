/*
 * Tests the readers that turn answer texts and number lists into typed values, covering the value,
 * the error and the log lines they leave. Most tests run a table of inputs with the expected
 * outcome beside each, and a LogCapture opened for a case or block keeps its messages apart from
 * the others. The list reader is also compared with a plain model that splits, trims and calls
 * parse_int, and the buffer reader is then compared with the list reader, both partly on
 * pseudo-random texts that repeat from run to run. The time tests depend on the process-wide TZ
 * setting, so they set their zone first.
 */
#include "core/base/misc.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/base/escape.h"
#include "core/base/number_lists.h"
#include "core/base/response.h"
#include "core/base/text.h"
#include "core/gamestate/arena.h"
#include "core/gamestate/dungeons.h"
#include "testing/log_capture.h"

namespace korva_sf_core {
namespace {

using korva_testing::LogCapture;
using log::Level;

// The second member is the sub key, left empty here; fmt_debug prints it beside the value.
ResponseVal val(std::string_view v) {
  return ResponseVal{v, {}};
}

TEST(ValueReaders, IntegerSyntax) {
  struct Case {
    std::string_view text;
    // Both expectations are kept in 64 bits so one table serves both types; nullopt means that the
    // conversion must fail.
    std::optional<std::uint64_t> u32;
    std::optional<std::int64_t> i64;
  };
  // The unsigned column rejects a minus sign outright, so "-0" fails there but reads as 0 when
  // signed. In parse_int the magnitude 9223372036854775808 is one above the signed maximum, which
  // is accepted after a minus sign and refused without one.
  const Case cases[] = {
      {" 42\n", 42, 42},
      {"+42", 42, 42},
      {"007", 7, 7},
      {"-0", std::nullopt, 0},
      {"-17", std::nullopt, -17},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"4 2", std::nullopt, std::nullopt},
      {"4_2", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"4294967295", 4294967295u, 4294967295},
      {"4294967296", std::nullopt, 4294967296},
      {"\u00a05\u2003", 5, 5},  // Unicode white space is trimmed too
      {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that the front message below belongs to this text and not
    // to an earlier one.
    LogCapture logs;
    auto u = val(c.text).into_u32("n");
    auto i = val(c.text).into_i64("n");
    ASSERT_EQ(u.has_value(), c.u32.has_value()) << c.text;
    if (u) {
      EXPECT_EQ(*u, *c.u32) << c.text;
    }
    ASSERT_EQ(i.has_value(), c.i64.has_value()) << c.text;
    if (i) {
      EXPECT_EQ(*i, *c.i64) << c.text;
    }
    if (!u) {
      // The error keeps the whole untrimmed value and logs it once.
      EXPECT_EQ(u.error(), CoreError::parse_failed("n", std::string(c.text)));
      // The signed conversion may have failed as well; the unsigned one ran first, so its line is
      // at the front.
      EXPECT_EQ(logs.messages("korva_sf_core::response", Level::Error).front(),
                fmt::format("Could not convert n into target type: {}", c.text));
    }
  }
  LogCapture logs;
  // For each width the last value that fits is paired with the first that does not. Going out of
  // range is an error here, unlike the indexed accessors, which fall back to a default.
  EXPECT_EQ(*val("255").into_u8("x"), 255);
  EXPECT_FALSE(val("256").into_u8("x"));
  EXPECT_EQ(*val("65535").into_u16("x"), 65535);
  EXPECT_FALSE(val("65536").into_u16("x"));
  EXPECT_EQ(*val("-2147483648").into_i32("x"), std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(val("2147483648").into_i32("x"));
  EXPECT_EQ(*val("18446744073709551615").into_u64("x"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(val("18446744073709551616").into_u64("x"));
  // The strict text readers do not trim.
  logs.clear();
  // parse_int meets the blank as a character that is no digit and gives nothing, whereas a leading
  // plus is part of the syntax.
  EXPECT_FALSE(misc::parse_or_warn_i64(" 5", "p"));
  EXPECT_EQ(misc::parse_or_warn_u32("+5", "p"), 5u);
  // The two blanks before the 5 are one from the message and one from the untrimmed value. A
  // single entry also shows that "+5" gave no warning.
  EXPECT_EQ(logs.messages("korva_sf_core::misc", Level::Warn),
            std::vector<std::string>{"Invalid value for p in server response:  5"});
}

TEST(ValueReaders, Lists) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::int64_t>> list;
    // The quoted and escaped form of the first unreadable piece, as the error carries it; empty
    // when the list reads.
    std::string failing_part;
  };
  const Case cases[] = {
      {"", std::vector<std::int64_t>{}, ""},
      {"/1/2/", std::vector<std::int64_t>{1, 2}, ""},
      {"\n 1 / -2 /\n", std::vector<std::int64_t>{1, -2}, ""},
      {"1//2", std::nullopt, "\"\""},
      {"/", std::nullopt, "\"\""},
      {"1/x/y", std::nullopt, "\"x\""},
      {"1/\"q\\", std::nullopt, "\"\\\"q\\\\\""},
      // 18 digits are read in the quick loop, 19 and more by the checked reader.
      {"999999999999999999/1", std::vector<std::int64_t>{999999999999999999, 1}, ""},
      {"9223372036854775807/-9223372036854775808", std::vector<std::int64_t>{INT64_MAX, INT64_MIN}, ""},
      {"1/9223372036854775808", std::nullopt, "\"9223372036854775808\""},
      {"00000000000000000000000042", std::vector<std::int64_t>{42}, ""},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto r = val(c.text).into_list<std::int64_t>("lst");
    ASSERT_EQ(r.has_value(), c.list.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.list);
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_EQ(r.error(), CoreError::parse_failed("lst", c.failing_part)) << c.text;
      // One line even for "1/x/y", where two pieces are unreadable: reading ends at the first.
      EXPECT_EQ(logs.messages("korva_sf_core::response", Level::Error).size(), 1u);
    }
  }
  LogCapture logs;
  (void)val("1/x").into_list<std::int64_t>("lst");
  // The log line shows the bare piece followed by the whole value, while the error holds the piece
  // in quotes.
  EXPECT_EQ(logs.messages("korva_sf_core::response").front(),
            "Could not convert lst into list because of x: 1/x");
  // One element outside the target type fails the whole list; no default takes its place.
  EXPECT_EQ(*val("1/255").into_list<std::uint8_t>("b"), (std::vector<std::uint8_t>{1, 255}));
  EXPECT_FALSE(val("1/256").into_list<std::uint8_t>("b"));
  EXPECT_FALSE(val("-1").into_list<std::uint32_t>("b"));

  // Lists long enough that the separators fall on every position of the eight-byte words counted at once;
  // the list is reserved exactly.
  for (std::size_t width = 1; width <= 9; ++width) {
    std::string text;
    std::vector<std::int64_t> want;
    for (std::int64_t k = 0; k < 40; ++k) {
      const std::string digits = std::to_string(k % 10);
      // Leading zeros pad each element to the given width without changing its value. With width 2
      // the separators fall on offsets 2, 5, 8, 11 and so on, which passes through all eight
      // remainders modulo 8; with width 7 they stay on remainder 7.
      text += (k ? "/" : "") + std::string(width - 1, '0') + digits;
      want.push_back(k % 10);
    }
    auto r = val(text).into_list<std::int64_t>("lst");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want);
    // A count of separators that came out too high would leave spare capacity behind, which
    // comparing the values alone would not reveal.
    EXPECT_EQ(r->capacity(), want.size()) << text;
  }
}

// Big numbers follow a looser syntax than the fixed-width types: an underscore between digits is
// skipped, although "4_2" fails as a 32-bit or 64-bit integer. The third element has 23 digits,
// more than 64 bits can hold.
TEST(ValueReaders, BigNumbers) {
  auto r = val("1_000/-0/+12345678901234567890123/-5").into_list<mpz_class>("big");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0], 1000);
  EXPECT_EQ(sgn((*r)[1]), 0);
  EXPECT_EQ((*r)[2].get_str(), "12345678901234567890123");
  EXPECT_EQ((*r)[3], -5);
  LogCapture logs;
  // An underscore ahead of the first digit fails, with or without a sign before it, as do a lone
  // sign, a doubled sign and a trailing letter.
  for (std::string_view bad : {"_1", "-", "+-1", "1x", "-_1"}) {
    auto b = val(bad).into_list<mpz_class>("big");
    EXPECT_FALSE(b) << bad;
  }
}

// The list reader against the plain rule, piece by piece, on lists of every shape the quick path meets:
// each element length at each distance from the end, signs, blanks, the widths of the narrow types.
template <class T>
void expect_list_as_pieces(const std::string& text) {
  // Starts as an empty list, which is the right answer for an empty text, and is reset to no value
  // at the first piece that does not read.
  std::optional<std::vector<T>> want = std::vector<T>{};
  std::string failing_part;
  std::string_view body = text;
  auto strip = [](char c) { return c == '\n' || c == ' ' || c == '/'; };
  while (!body.empty() && strip(body.front()))
    body.remove_prefix(1);
  while (!body.empty() && strip(body.back()))
    body.remove_suffix(1);
  // The test is on the text and not on the stripped body. "/" also strips down to nothing, but it
  // must fail with an empty piece, where an empty text succeeds.
  if (!text.empty()) {
    for (std::string_view part : misc::split(body, '/')) {
      auto n = misc::parse_int<T>(misc::trim_ws(part));
      if (!n) {
        want.reset();
        // The piece is quoted as it was split, before trimming, so "1/ x /2" must report x with
        // its blanks.
        failing_part = misc::quoted(part);
        break;
      }
      want->push_back(*n);
    }
  }
  LogCapture logs;
  auto got = val(text).into_list<T>("lst");
  ASSERT_EQ(got.has_value(), want.has_value()) << misc::quoted(text);
  if (got) {
    EXPECT_EQ(*got, *want) << misc::quoted(text);
    EXPECT_EQ(got->capacity(), want->size()) << misc::quoted(text);
  } else {
    EXPECT_EQ(got.error(), CoreError::parse_failed("lst", failing_part)) << misc::quoted(text);
  }
}

TEST(ValueReaders, ListsAgainstPieces) {
  // Every element length from 1 to 20 digits, with and without a sign, followed by 0 to 12 short
  // elements, so that the long element sits at every distance from the end.
  for (int digits = 1; digits <= 20; ++digits) {
    // A sign changes the outcome by type: a minus makes the element unreadable for the unsigned
    // types at any length, while a plus is accepted by all.
    for (std::string_view sign : {"", "-", "+"}) {
      for (int after = 0; after <= 12; ++after) {
        // Nines cross each type's limit at a known length: two fit uint8_t, nine fit uint32_t and
        // eighteen fit int64_t. In parse_int nineteen still fit the 64-bit magnitude and fail the
        // final range check, and twenty overflow while the digits are added.
        std::string text = "7/" + std::string(sign) + std::string(static_cast<std::size_t>(digits), '9');
        // The tail elements fit even uint8_t, so a failure can come only from the long element.
        // Four of them give "/12/1/2/12", mixing one and two digits.
        for (int k = 0; k < after; ++k)
          text += "/" + std::to_string(k % 3 == 0 ? 12 : k);
        expect_list_as_pieces<std::int64_t>(text);
        expect_list_as_pieces<std::uint32_t>(text);
        expect_list_as_pieces<std::uint8_t>(text);
      }
    }
  }
  // Each text goes through all three types, so "256" must read for two of them and fail for
  // uint8_t.
  for (std::string text : {"255/0", "256", "0/4294967295", "4294967296/1", "-0", "00000255", "099999999/1",
                           "12345678/-12345678/123456789", "1/ 2 /3", "1/2/3/4/5/6/7/8/9/x", "x", "-", "1/-",
                           "+/1", "1//2", "1/2/"}) {
    expect_list_as_pieces<std::int64_t>(text);
    expect_list_as_pieces<std::uint32_t>(text);
    expect_list_as_pieces<std::uint8_t>(text);
  }
  // Seeded random lists over the characters that matter to the reader.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // A linear congruential generator with a fixed start, so a failing round comes back on the next
  // run. The shift drops the low bits, which are the least random ones in such a generator.
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  // Repeating the slash weights the draw: 6 of the 21 characters are separators, so short elements
  // and empty pieces are frequent.
  constexpr std::string_view kChars = "0123456789//////-+ x\n";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint64_t length = next(40);
    for (std::uint64_t i = 0; i < length; ++i)
      text += kChars[next(kChars.size())];
    expect_list_as_pieces<std::int64_t>(text);
    expect_list_as_pieces<std::uint8_t>(text);
  }
}

TEST(ValueReaders, NumberListAccess) {
  const std::vector<std::int64_t> list{5, -1};
  LogCapture logs;
  // A number that does not fit is still a success that carries the default, with a warning; only a
  // bad index is an error.
  EXPECT_EQ(*misc::get_u32_at(list, 1, "n", 0), 0u);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", Level::Warn),
            std::vector<std::string>{"Invalid value for n in server response: -1"});
  auto err = misc::get_u32_at(list, 2, "n", 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), CoreError::response_too_short("n", 2, "[5, -1]"));
  EXPECT_EQ(*misc::get_at(list, 1, "n"), -1);
  EXPECT_EQ(*misc::get_u8_at(list, 0, "n", 9), 5);
  EXPECT_EQ(*misc::get_i32_at(std::vector<std::int64_t>{1ll << 40}, 0, "n"), 0);
  EXPECT_EQ(*misc::get_u64_at(list, 1, "calendar collected", 245), 245u);
  // The transform runs before narrowing: 65543 does not fit uint16_t, but its low 16 bits are 7.
  EXPECT_EQ(*misc::get_mapped_u16_at(std::vector<std::int64_t>{65536 + 7}, 0, "lvl", misc::low_16_bits), 7);
  // The remainder keeps the sign of -7, so it does not fit uint8_t and the fallback 1 is returned,
  // not 93.
  EXPECT_EQ(*misc::get_mapped_u8_at(std::vector<std::int64_t>{-7}, 0, "horns", 1, misc::remainder_100), 1);

  const std::vector<std::int64_t> three{1, 2, 3};
  // Starting exactly at the length is allowed and gives an empty rest; one further is the error
  // below.
  EXPECT_TRUE(misc::rest_from(three, 3, "r")->empty());
  EXPECT_EQ(misc::rest_from(three, 1, "r")->size(), 2u);
  EXPECT_EQ(misc::rest_from(three, 4, "r").error(), CoreError::response_too_short("r", 4, "[1, 2, 3]"));
  EXPECT_EQ(misc::list_text({}), "[]");
}

TEST(ValueReaders, Unescape) {
  struct Case {
    std::string_view in, out;
    bool warns;
  };
  // In "$$d" the second dollar starts the escape afresh, which leaves "$" with no warning. A
  // dollar at the very end is dropped silently. The last case shows that an unknown escape keeps
  // its whole character, not just one byte of it.
  const Case cases[] = {
      {"a$+b$cc$sd", "a&b:c/d", false},
      {"100$P", "100%", false},
      {"$x", "x", true},
      {"a$", "a", false},
      {"$$d", "$", false},
      {"$C$S$b$d$p$q$r", ",;\n$|\"#", false},
      {"\u00e4$\u00e9", "\u00e4\u00e9", true},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    EXPECT_EQ(misc::unescape(c.in), c.out) << c.in;
    EXPECT_EQ(logs.messages("korva_sf_core::misc", Level::Warn).size(), c.warns ? 1u : 0u) << c.in;
  }
  LogCapture logs;
  misc::unescape("$x");
  EXPECT_EQ(logs.messages("korva_sf_core::misc").front(), "Unkown escape sequence: $x");
}

TEST(ValueReaders, DungeonProgress) {
  using gamestate::DungeonProgress;
  using K = DungeonProgress::Kind;
  LogCapture logs;
  auto r = DungeonProgress::list_from_numbers(std::vector<std::int64_t>{-1, 0, 9, 10, 70000});
  // -1 means locked, 0 to 9 are open at that count and 10 is finished. 70000 causes the single
  // warning and ends up as open at 0.
  EXPECT_EQ(r, (std::vector<DungeonProgress>{
                   {K::Locked, 0}, {K::Open, 0}, {K::Open, 9}, {K::Finished, 0}, {K::Open, 0}}));
  EXPECT_EQ(logs.messages("korva_sf_core::misc", Level::Warn).size(), 1u);
}

TEST(ValueReaders, PieceReaders) {
  LogCapture logs;
  {
    misc::Pieces p("1/2/x/", '/');
    std::vector<std::int64_t> got;
    // An unreadable piece yields 0 and so does not stop the loop, which ends when the pieces run
    // out. The empty piece after the last slash counts too, hence four numbers.
    while (auto v = gamestate::next_i64_field(p))
      got.push_back(*v);
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 0, 0}));
  }
  {
    misc::Pieces p("1,2,x", ',');
    std::vector<std::int64_t> got;
    while (auto v = gamestate::next_readable_i64(p))
      got.push_back(*v);
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2}));
  }
  EXPECT_TRUE(logs.lines().empty());
  {
    misc::Pieces p("1/2/x", '/');
    std::optional<CoreError> error;
    int count = 0;
    // No value means either the end of the pieces or a failure, so the caller has to look at error
    // afterwards to tell them apart.
    while (response::next_u32_list_item(p, "1/2/x", "l", error))
      ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(error, CoreError::parse_failed("l", "x"));
    EXPECT_EQ(logs.messages("korva_sf_core::response", Level::Error).size(), 1u);
  }
  // A matching beginning is not enough, and neither is the number without its sign.
  EXPECT_TRUE(gamestate::is_special_fighter_code("-910"));
  EXPECT_FALSE(gamestate::is_special_fighter_code("-9100"));
  EXPECT_FALSE(gamestate::is_special_fighter_code("910"));
}

// The setting is process-wide and stays after the test ends; tzset makes the C library take up the
// new TZ value.
void set_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Counts seconds as if the reading were UTC, whatever TZ says, which is the naive form that
// existing_local_reading takes. For example, 1970-01-02 01:00 gives 86400 + 3600 = 90000.
std::int64_t civil(int y, unsigned m, unsigned d, int hh, int mm) {
  using namespace std::chrono;
  return duration_cast<seconds>(sys_days(year(y) / m / d).time_since_epoch()).count() + hh * 3600 + mm * 60;
}

clock::LocalTime reading(std::int64_t s) {
  return clock::LocalTime(std::chrono::seconds(s));
}

TEST(ServerTime, MarkersAndLimits) {
  set_zone("UTC");
  LogCapture logs;
  EXPECT_FALSE(gamestate::to_local_time(0, 0, "t"));
  EXPECT_FALSE(gamestate::to_local_time(0, -1, "t"));
  EXPECT_FALSE(gamestate::to_local_time(0, 999999, "t"));
  EXPECT_TRUE(logs.lines().empty());
  // Too large for a "not set" marker and too small for a plausible time, so this one warns. The
  // accepted range includes both its ends, 1000000000 and 3000000000.
  EXPECT_FALSE(gamestate::to_local_time(0, 999999999, "t"));
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", Level::Warn),
            std::vector<std::string>{"Weird time stamp: 999999999 for t"});
  EXPECT_FALSE(gamestate::to_local_time(0, 3000000001, "t"));
  EXPECT_EQ(gamestate::to_local_time(0, 3000000000, "t"), reading(3000000000));
  EXPECT_EQ(gamestate::to_local_time(0, 1000000000, "t"), reading(1000000000));
  // The offset moves the server's reading back to the local clock.
  EXPECT_EQ(gamestate::to_local_time(3600, 1700003600, "t"), reading(1700000000));
  // Taking the smallest 64-bit offset away from the stamp would overflow, so the result must be
  // none and not a wrapped time.
  EXPECT_FALSE(gamestate::to_local_time(std::numeric_limits<std::int64_t>::min(), 1700000000, "t"));
}

TEST(ServerTime, DaylightSavingZone) {
  // The rule is written out in POSIX form, where the sign is reversed: CET-1 is one hour ahead of
  // UTC. Changes fall on the last Sunday of March and of October, at 02:00 unless another hour is
  // given.
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024: clocks go forward on 31 March at 02:00 and back on 27 October at 03:00.
  EXPECT_FALSE(gamestate::existing_local_reading(civil(2024, 3, 31, 2, 30)));  // the gap
  EXPECT_EQ(gamestate::existing_local_reading(civil(2024, 3, 31, 3, 0)), reading(civil(2024, 3, 31, 3, 0)));
  EXPECT_EQ(gamestate::existing_local_reading(civil(2024, 3, 31, 1, 59)), reading(civil(2024, 3, 31, 1, 59)));
  EXPECT_EQ(gamestate::existing_local_reading(civil(2024, 10, 27, 2, 30)),
            reading(civil(2024, 10, 27, 2, 30)));  // the fold exists (twice)
  EXPECT_EQ(gamestate::existing_local_reading(civil(2024, 7, 1, 12, 0)), reading(civil(2024, 7, 1, 12, 0)));
  const std::int64_t gap = civil(2024, 3, 31, 2, 30);
  EXPECT_FALSE(gamestate::to_local_time(0, gap, "t"));
  // The gap is tested on the reading after the offset is removed: gap - 60 minus -60 lands on
  // 02:30 again. In the next line gap + 7200 minus 3600 is 03:30, which exists.
  EXPECT_FALSE(gamestate::to_local_time(-60, gap - 60, "t"));
  EXPECT_EQ(gamestate::to_local_time(3600, gap + 7200, "t"), reading(gap + 3600));
}

TEST(TextLists, Access) {
  const std::vector<std::string_view> texts{"7", "x"};
  EXPECT_EQ(*misc::get_text_i64_at(texts, 0, "a"), 7);
  EXPECT_EQ(misc::get_text_i64_at(texts, 1, "a").error(), CoreError::parse_failed("a", "x"));
  // The list in the error puts each text in quotes, unlike the number lists.
  EXPECT_EQ(misc::get_text_at(texts, 2, "a").error(),
            CoreError::response_too_short("a", 2, "[\"7\", \"x\"]"));
  EXPECT_EQ(misc::split("a//b", '/'), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(val("x\"").fmt_debug(), "ResponseVal { value: \"x\\\"\", sub_key: \"\" }");
}

// The reader into a kept buffer against into_list: the same numbers, errors and log lines, whatever the
// buffer held before (a longer list read into it first).
TEST(ValueReaders, NumbersIntoBufferAsList) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  constexpr std::string_view kChars = "0123456789//////-+ x\n";
  // Kept across the rounds on purpose, so that numbers left by an earlier list would show up in a
  // later result.
  std::vector<std::int64_t> buffer;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Every tenth round may be up to ten times as long, so the shorter rounds after it read into a
    // buffer that has held more.
    const std::uint64_t length = next(round % 10 == 0 ? 400 : 40);
    if (round % 2 == 0) {  // lists that read, with numbers of every width
      for (std::uint64_t i = 0; i < length; ++i)
        text += (i ? "/" : "") + std::to_string((next(2) ? -1 : 1) *
                                                (static_cast<std::int64_t>(next(1ull << 62)) >> next(63)));
    } else {
      for (std::uint64_t i = 0; i < length; ++i)
        text += kChars[next(kChars.size())];
    }
    LogCapture list_logs;
    const auto want = val(text).into_list<std::int64_t>("lst");
    // Copied before the second reader runs, so these are the lines of into_list alone.
    const auto want_lines = list_logs.lines();
    LogCapture buffer_logs;
    const auto got = misc::read_numbers(val(text), "lst", buffer);
    EXPECT_EQ(buffer_logs.lines(), want_lines) << misc::quoted(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << misc::quoted(text);
    if (want) {
      EXPECT_EQ(std::vector<std::int64_t>(got->begin(), got->end()), *want) << misc::quoted(text);
    } else {
      EXPECT_EQ(got.error(), want.error()) << misc::quoted(text);
    }
  }
}

}  // namespace
}  // namespace korva_sf_core
