/*
 * Checks how the Out writers turn values into JSON. A test passes a callback to write_both_with,
 * which runs it through TextOut, ValueOut and SortedTextOut in turn, so a callback must write the
 * same thing on each run. The dump keeps the order of writing while the view has its object keys
 * sorted, which is why many tests expect two different texts. HashOut is driven on its own, and
 * the offset and time stamp helpers are also called directly.
 */
#include "core/gamestate_json/out.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace std::chrono;
using clock::Nanos;
using korva_testing::FakeClock;
using testing::both;
using testing::local;
using testing::write_both_with;

// The limits catch a detour through a narrower or floating type: as a double, 18446744073709551615
// would round to 18446744073709551616. The uint8_t must come out as the number 255, not as a
// character, and the bool as true, not 1.
TEST(GamestateJsonOut, IntegersAreExactInBothTargets) {
  FakeClock clock;
  auto b = write_both_with(clock, [](Out& out) {
    out.begin_array();
    write(out, std::numeric_limits<std::uint64_t>::max());
    write(out, std::numeric_limits<std::int32_t>::min());
    write(out, std::numeric_limits<std::int64_t>::min());
    write(out, std::int64_t{7});
    write(out, std::uint8_t{255});
    write(out, true);
    out.end_array();
  });
  const char* want = "[18446744073709551615,-2147483648,-9223372036854775808,7,255,true]";
  EXPECT_EQ(b.dump, want);
  EXPECT_EQ(b.view, want);
  // A non-negative signed number is held as unsigned in the value.
  EXPECT_TRUE(b.value[3].is_number_unsigned());
  EXPECT_TRUE(b.value[0].is_number_unsigned());
}

TEST(GamestateJsonOut, TextIsEscapedMinimally) {
  FakeClock clock;
  std::string text = "q\"b\\n\nt\t\x01/\xc3\xa9\x1f\x7f";
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_object();
    // The same text serves as key and value, so the escaping of keys is held to the same result.
    field(out, text, text);
    out.end_object();
  });
  // The raw pieces spell the JSON escapes as they appear in the output, while the ordinary pieces
  // hold real bytes. Inside a raw literal \xc3 would be four characters instead of one byte.
  std::string s = R"("q\"b\\n\nt\t\u0001/)"
                  "\xc3\xa9"
                  R"(\u001f)"
                  "\x7f\"";
  EXPECT_EQ(b.dump, "{" + s + ":" + s + "}");
  EXPECT_EQ(b.view, b.dump);
}

// The fraction takes no digits or a group of 3, 6 or 9, whichever is the shortest that loses
// nothing: 1500 microseconds need six digits and give .001500. Half a minute of offset rounds away
// from zero, so -3630 seconds, which is -60.5 minutes, becomes -01:01, while 3629 seconds stay at
// +01:00. The 1969 reading lies before the epoch, where the second must be rounded down for the
// fraction to stay positive.
TEST(GamestateJsonOut, TimeStampText) {
  struct Case {
    clock::LocalTime at;
    seconds offset;
    const char* want;
  };
  const Case cases[] = {
      {local(2025, 3, 7, 13, 5, 9), seconds(0), "2025-03-07T13:05:09Z"},
      {local(2025, 3, 7, 14, 5, 9, milliseconds(250)), hours(1), "2025-03-07T14:05:09.250+01:00"},
      {local(2025, 3, 7, 8, 35, 9, microseconds(1)), -(hours(5) + minutes(30)),
       "2025-03-07T08:35:09.000001-05:30"},
      {local(2025, 3, 7, 8, 35, 9, Nanos(1)), seconds(0), "2025-03-07T08:35:09.000000001Z"},
      {local(2025, 3, 7, 8, 35, 9, microseconds(1500)), seconds(0), "2025-03-07T08:35:09.001500Z"},
      // The offset is rounded to whole minutes.
      {local(1900, 1, 1, 0, 0, 0), seconds(3600 + 29), "1900-01-01T00:00:00+01:00"},
      {local(1900, 1, 1, 0, 0, 0), seconds(-(3600 + 30)), "1900-01-01T00:00:00-01:01"},
      {local(1969, 12, 31, 23, 59, 59, milliseconds(999)), seconds(0), "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_stamp_text(c.at, c.offset), c.want);
  // With false as the last argument a zero offset is written as +00:00 instead of Z.
  EXPECT_EQ(time_stamp_text(local(2025, 3, 7, 13, 5, 9), seconds(0), false), "2025-03-07T13:05:09+00:00");
}

// The reading is already local, so its 08:35:09 is printed unshifted and the clock only supplies
// the suffix. An empty optional becomes null, with no offset.
TEST(GamestateJsonOut, TimeStampsTakeTheClocksLocalOffset) {
  FakeClock clock;
  clock.set_local_offset(-(hours(5) + minutes(30)));
  std::optional<clock::LocalTime> none;
  std::optional<clock::LocalTime> some = local(2025, 3, 7, 8, 35, 9);
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_array();
    write(out, none);
    write(out, some);
    out.end_array();
  });
  EXPECT_EQ(b.dump, R"([null,"2025-03-07T08:35:09-05:30"])");
  EXPECT_EQ(b.view, b.dump);
}

TEST(GamestateJsonOut, LocalOffsetFollowsTheSystemZoneAcrossAChange) {
  // Berlin: +01:00 in winter, +02:00 in summer; the offset is the one of the reading's own instant.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // The C library picks up the changed TZ here. In that notation the sign counts west of UTC, so
  // CET-1 means one hour ahead.
  tzset();
  FakeClock clock;
  clock.use_system_zone(true);
  EXPECT_EQ(local_offset(clock, local(2025, 1, 15, 12, 0, 0)), hours(1));
  EXPECT_EQ(local_offset(clock, local(2025, 7, 15, 12, 0, 0)), hours(2));
  // One hour after the spring change (02:00 local becomes 03:00).
  EXPECT_EQ(local_offset(clock, local(2025, 3, 30, 4, 0, 0)), hours(2));
  // TZ belongs to the whole process, so the test leaves it at UTC for whatever runs next instead
  // of the Berlin rules.
  setenv("TZ", "UTC", 1);
  tzset();
}

// A reading inside the repeated hour names two instants. 01:30 in New York is 05:30 UTC at -04:00
// and 06:30 UTC at -05:00, and the later offset, -05:00, is expected. The rows around it pin the
// edges: 00:59:59 still has -04:00, 01:00:00 already has -05:00. Berlin repeats the check with
// positive offsets.
TEST(GamestateJsonOut, ARepeatedHourTakesTheLaterOffsetOnEitherSideOfUtc) {
  struct Case {
    const char* zone;
    clock::LocalTime reading;
    seconds offset;
  };
  const Case cases[] = {
      // New York, clocks back at 02:00 EDT on 2026-11-01: 01:00 to 02:00 comes twice.
      {"EST5EDT", local(2026, 11, 1, 0, 59, 59), -hours(4)},
      {"EST5EDT", local(2026, 11, 1, 1, 0, 0), -hours(5)},
      {"EST5EDT", local(2026, 11, 1, 1, 30, 0), -hours(5)},
      {"EST5EDT", local(2026, 11, 1, 2, 0, 0), -hours(5)},
      {"EST5EDT", local(2026, 11, 1, 2, 30, 0), -hours(5)},
      // Berlin, clocks back at 03:00 CEST on 2026-10-25: 02:00 to 03:00 comes twice.
      {"Europe/Berlin", local(2026, 10, 25, 1, 30, 0), hours(2)},
      {"Europe/Berlin", local(2026, 10, 25, 2, 30, 0), hours(1)},
      {"Europe/Berlin", local(2026, 10, 25, 3, 30, 0), hours(1)},
      // Far from a change the day's own offset.
      {"EST5EDT", local(2026, 7, 1, 12, 0, 0), -hours(4)},
      {"Asia/Kathmandu", local(2026, 11, 1, 1, 30, 0), hours(5) + minutes(45)},
  };
  FakeClock clock;
  clock.use_system_zone(true);
  for (const auto& c : cases) {
    // The zone has to be in place before local_offset runs, since the clock follows the system
    // zone here.
    korva_testing::ZoneScope zone(c.zone);
    EXPECT_EQ(local_offset(clock, c.reading), c.offset)
        << c.zone << " " << c.reading.time_since_epoch().count();
  }
  // The ambiguous reading once more, this time through the full write path, so the written time
  // stamp must agree with local_offset.
  korva_testing::ZoneScope zone("EST5EDT");
  auto b = write_both_with(clock, [&](Out& out) { write(out, std::optional(local(2026, 11, 1, 1, 30, 0))); });
  EXPECT_EQ(b.dump, R"("2026-11-01T01:30:00-05:00")");
  EXPECT_EQ(b.view, b.dump);
}

// The same instant is written twice. At offset zero it ends in +00:00 rather than Z, and after the
// offset moves to one hour the wall clock moves along, from 13:05:09 to 14:05:09.
TEST(GamestateJsonOut, ServerTimeAlwaysWritesItsOffset) {
  FakeClock clock(korva_testing::utc_date(2025, 3, 7, 13, 5, 9) + milliseconds(250));
  EXPECT_EQ(server_time_text(clock), "2025-03-07T13:05:09.250+00:00");
  clock.set_local_offset(hours(1));
  EXPECT_EQ(server_time_text(clock), "2025-03-07T14:05:09.250+01:00");
}

// 1'500'000'000 ns split into 1 whole second and 500000000 ns left over. The dump keeps secs first
// as written, while the view sorts nanos ahead of it.
TEST(GamestateJsonOut, DurationKeysInEachTargetsOrder) {
  FakeClock clock;
  auto b = both(clock, Nanos(1'500'000'000));
  EXPECT_EQ(b.dump, R"({"secs":1,"nanos":500000000})");
  EXPECT_EQ(b.view, R"({"nanos":500000000,"secs":1})");
}

TEST(GamestateJsonOut, OptionalsListsAndMaps) {
  FakeClock clock;
  std::map<std::uint32_t, std::vector<std::uint32_t>> m{{9, {}}, {10, {1, 2}}};
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_object();
    field(out, "none", std::optional<std::uint32_t>{});
    field(out, "some", std::optional<std::uint32_t>{3});
    field(out, "empty", std::vector<std::uint32_t>{});
    // Number keys become strings, and the two targets then disagree on order. The map iterates by
    // number, 9 before 10, but the view compares key bytes, and "10" sorts before "9" because '1'
    // is less than '9'.
    field(out, "map", m);
    field(out, "texts", std::map<std::string, bool>{{"b", true}, {"a", false}});
    out.end_object();
  });
  EXPECT_EQ(b.dump,
            R"({"none":null,"some":3,"empty":[],"map":{"9":[],"10":[1,2]},"texts":{"a":false,"b":true}})");
  EXPECT_EQ(b.view,
            R"({"empty":[],"map":{"10":[1,2],"9":[]},"none":null,"some":3,"texts":{"a":false,"b":true}})");
}

TEST(GamestateJsonOut, EnumerationsByName) {
  FakeClock clock;
  using gamestate::HabitatType;
  std::map<HabitatType, bool> by_habitat{{HabitatType::Shadow, true}, {HabitatType::Fire, false}};
  std::array<std::uint8_t, 5> row{1, 2, 3, 4, 5};
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_object();
    field(out, "value", HabitatType::Fire);
    field(out, "map", by_habitat);
    field(out, "row", row);
    out.key("named_row");
    // enum_row writes only the object, so the key has to be written first. It pairs each position
    // with a variant name: the fourth entry, 4, lands under "Fire", where the plain row above
    // stays an array.
    enum_row<HabitatType>(out, row);
    // A number outside the table: the catch-all variant, else null.
    field(out, "catch_all", static_cast<gamestate::Relationship>(7));
    field(out, "no_catch_all", static_cast<gamestate::Class>(99));
    out.end_object();
  });
  EXPECT_EQ(b.dump, R"({"value":"Fire","map":{"Shadow":true,"Fire":false},"row":[1,2,3,4,5],)"
                    R"("named_row":{"Shadow":1,"Light":2,"Earth":3,"Fire":4,"Water":5},)"
                    R"("catch_all":"Ignored","no_catch_all":null})");
  EXPECT_EQ(b.view, R"({"catch_all":"Ignored","map":{"Fire":false,"Shadow":true},)"
                    R"("named_row":{"Earth":3,"Fire":4,"Light":2,"Shadow":1,"Water":5},)"
                    R"("no_catch_all":null,"row":[1,2,3,4,5],"value":"Fire"})");
}

// A variant without a payload is a bare string, and one with a payload is an object whose single
// key is the variant's name.
TEST(GamestateJsonOut, TaggedEnumerations) {
  FakeClock clock;
  using gamestate::RewardType;
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_array();
    write(out, RewardType::of(RewardType::Kind::Fruit, gamestate::HabitatType::Light));
    write(out, RewardType::of(RewardType::Kind::Silver));
    tag(out, "Idle");
    // Opens {"Quest": and leaves the value to the caller. Exactly one value must follow before
    // end_tagged closes the wrapper.
    begin_tagged(out, "Quest");
    out.begin_object();
    field(out, "quest_idx", 2);
    field(out, "busy_until", std::optional<clock::LocalTime>{});
    out.end_object();
    end_tagged(out);
    out.end_array();
  });
  EXPECT_EQ(b.dump, R"([{"Fruit":"Light"},"Silver","Idle",{"Quest":{"quest_idx":2,"busy_until":null}}])");
  EXPECT_EQ(b.view, R"([{"Fruit":"Light"},"Silver","Idle",{"Quest":{"busy_until":null,"quest_idx":2}}])");
}

// The order is that of unsigned bytes: 'B' 0x42, '_' 0x5f, 'a' 0x61, with "a" before the longer
// "ab". The last key starts with 0xc3, which would sort first if bytes were compared as signed.
TEST(GamestateJsonOut, ValueOutKeysSortByBytes) {
  FakeClock clock;
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_object();
    for (const char* k : {"b", "a", "ab", "B", "\xc3\xa9", "_"})
      field(out, k, 1);
    out.end_object();
  });
  EXPECT_EQ(b.view, "{\"B\":1,\"_\":1,\"a\":1,\"ab\":1,\"b\":1,\"\xc3\xa9\":1}");
}

// The view's text written straight (SortedTextOut, checked against the value's text in write_both_with)
// where sorting is hardest: a key given twice keeps its last value, objects nest in objects and arrays,
// and keys whose escaped forms sort otherwise than their bytes ('"' is 0x22, its escape starts with 0x5c).
TEST(GamestateJsonOut, SortedTextMatchesTheValueAtEveryLevel) {
  FakeClock clock;
  auto b = write_both_with(clock, [&](Out& out) {
    out.begin_object();
    field(out, "z", 1);
    out.key("list");
    out.begin_array();
    // Each element writes y, inner, x and, inside inner, q before p, so both levels need sorting
    // in every round.
    for (int i = 0; i < 3; ++i) {
      out.begin_object();
      field(out, "y", i);
      out.key("inner");
      out.begin_object();
      field(out, "q", "x");
      field(out, "p", std::vector<int>{i, i});
      out.end_object();
      field(out, "x", true);
      out.end_object();
    }
    out.end_array();
    field(out, "dup", 1);
    field(out, "#", 0);
    field(out, "\"", 2);
    field(out, "\x01", 3);
    // The second "dup" replaces the number 1 with an object, so the earlier value must vanish
    // whole and the new one must still have its own keys sorted.
    out.key("dup");
    out.begin_object();
    field(out, "b", 2);
    field(out, "a", 1);
    out.end_object();
    out.key("empty");
    out.begin_object();
    out.end_object();
    out.end_object();
  });
  EXPECT_EQ(b.view,
            "{\"\\u0001\":3,\"\\\"\":2,\"#\":0,\"dup\":{\"a\":1,\"b\":2},\"empty\":{},"
            "\"list\":[{\"inner\":{\"p\":[0,0],\"q\":\"x\"},\"x\":true,\"y\":0},"
            "{\"inner\":{\"p\":[1,1],\"q\":\"x\"},\"x\":true,\"y\":1},"
            "{\"inner\":{\"p\":[2,2],\"q\":\"x\"},\"x\":true,\"y\":2}],\"z\":1}");
  // Several values one after another into one text, as the view's line writes its parts.
  std::string text;
  SortedTextOut out(text, clock);
  for (int i = 0; i < 2; ++i) {
    out.begin_object();
    field(out, "b", i);
    field(out, "a", i);
    out.end_object();
  }
  // The writer is still alive here, so a text must be complete as soon as its outermost object
  // ends. Each object is sorted by itself and no separator comes between them.
  EXPECT_EQ(text, R"({"a":0,"b":0}{"a":1,"b":1})");
}

// Each case changes one thing in the base values, and every resulting hash must differ from the
// base and from all the others.
TEST(GamestateJsonOut, HashTellsWritingsApart) {
  FakeClock clock;
  struct Values {
    std::uint64_t number = 7;
    std::int64_t below = -3;
    bool flag = true;
    std::string short_text = "abc";
    std::string long_text = "twelve bytes";
    std::string key = "k";
    std::vector<std::string> parts{"ab", "c"};
    bool absent = false;
    clock::LocalTime at{seconds(1'700'000'000)};
  };
  // A new HashOut for each call keeps one writing from leaking into the next. The key "k" is taken
  // from the values as well, so a change of key can be tested like a change of value.
  const auto hash = [&](const Values& v) {
    HashOut out(clock);
    out.begin_object();
    field(out, "number", v.number);
    field(out, "below", v.below);
    field(out, "flag", v.flag);
    field(out, "short", v.short_text);
    field(out, "long", v.long_text);
    field(out, v.key, 1u);
    field(out, "parts", v.parts);
    if (v.absent)
      field(out, "maybe", std::optional<std::uint32_t>{});
    else
      field(out, "maybe", std::optional<std::uint32_t>{0});
    field(out, "at", v.at);
    out.end_object();
    return out.hash();
  };
  const std::uint64_t base = hash(Values{});
  EXPECT_EQ(hash(Values{}), base) << "the same values, the same hash";
  struct Case {
    const char* name;
    void (*change)(Values&);
  };
  // In the longer short text the explicit length of 4 keeps the trailing zero byte. Without it the
  // string would end at "abc" and equal the base.
  const Case cases[] = {
      {"a number one up", [](Values& v) { ++v.number; }},
      {"a negative number", [](Values& v) { v.below = -4; }},
      {"a flag", [](Values& v) { v.flag = false; }},
      {"the last byte of a short text", [](Values& v) { v.short_text = "abd"; }},
      {"a short text one byte longer", [](Values& v) { v.short_text = std::string("abc\0", 4); }},
      {"the last byte of a long text", [](Values& v) { v.long_text = "twelve bytez"; }},
      {"the first byte of a long text", [](Values& v) { v.long_text = "Twelve bytes"; }},
      {"a key", [](Values& v) { v.key = "j"; }},
      {"texts split elsewhere",
       [](Values& v) {
         // Joined, both lists read "abc", so only the boundary between the texts can tell them
         // apart.
         v.parts = {"a", "bc"};
       }},
      {"one text instead of two", [](Values& v) { v.parts = {"abc"}; }},
      {"null instead of zero", [](Values& v) { v.absent = true; }},
      {"a time stamp a nanosecond later", [](Values& v) { v.at += Nanos(1); }},
  };
  // Starting with the base makes a change that the hash ignores fail like a clash between two
  // cases.
  std::map<std::uint64_t, const char*> seen{{base, "unchanged"}};
  for (const Case& c : cases) {
    // Fresh values for each case, so changes do not pile up.
    Values v;
    c.change(v);
    // On a clash emplace keeps the earlier entry and returns it, which lets the message name both
    // cases.
    const auto [at, fresh] = seen.emplace(hash(v), c.name);
    EXPECT_TRUE(fresh) << c.name << " hashes as " << at->second;
  }
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
