// The decision traces: record lines, pseudonym and salt, rotation, the sequence, redaction and file modes.
#include "app/bot/dungeons/legendary_dungeon/traces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/store_fault_test_util.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/legendary_dungeon.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_testing::TempDir;

// A character key; tests that need a second character use "s8|Hero", which has the same name part.
constexpr std::string_view kHero = "s7|Hero";
constexpr std::string_view kSalt = "0123456789abcdef";
// SipHash-1-3 with zero keys over "0123456789abcdef" 0xFF "s7|Hero" 0xFF, from an independent implementation.
constexpr std::string_view kHeroPseudonym = "284e170727405a65";

// Gives each test a data directory of its own. The salt and the character memories belong to the
// process, so they are dropped both before and after a test; otherwise a test would go on with the
// salt of an earlier one's directory.
class TraceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The salt is read at its first use, so it has to be forgotten before the test body asks for
    // one in the new directory.
    reset_salt_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  void TearDown() override {
    reset_salt_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  std::filesystem::path traces() const { return dir / "korva-sf/ld-traces"; }
  void write_salt(std::string_view text) const { dir.write("korva-sf/ld-traces/salt", text); }
  // The lines without their line ends; a file that cannot be opened gives an empty list, so a size
  // check catches a missing file.
  std::vector<std::string> lines(const std::filesystem::path& file) const {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  // Outlives TearDown, as members are destroyed after it has run.
  TempDir dir;
};

TEST_F(TraceFilesTest, ThePseudonymComesFromTheTrimmedSalt) {
  // Blanks on both sides, with a carriage return among them, must not reach the hash.
  write_salt(" \t0123456789abcdef\r\n ");
  EXPECT_EQ(trace_salt(korva_sf_core::clock::system_clock()), kSalt);
  EXPECT_EQ(trace_pseudonym(kHero), kHeroPseudonym);
  // The same name under another key prefix gets an unrelated pseudonym.
  EXPECT_EQ(pseudonym_with_salt(kSalt, "s8|Hero"), "9b5583af3f55b204");
  EXPECT_EQ(korva_testing::read_file(traces() / "salt"), " \t0123456789abcdef\r\n ");  // left as it was
  LdTraceRecord r;
  r.cmd = "Other";
  // The record's own `floor` stays 0 here, so the 7 found in the line below must have been copied
  // from the snapshot by write_trace.
  r.before.floor = 7;
  write_trace(kHero, r);
  const auto written = lines(traces() / (std::string(kHeroPseudonym) + ".ndjson"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find(R"("char":"284e170727405a65","floor":7,"cmd":"Other")"), std::string::npos);
  EXPECT_EQ(written[0].find("Hero"), std::string::npos);
}

TEST_F(TraceFilesTest, ABlankOrMissingSaltIsReplacedByOneFromTheClock) {
  for (bool blank : {true, false}) {
    // Needed in each round, since a salt is made once and the second round would otherwise get the
    // first one's.
    reset_salt_for_tests();
    // Removing a file that is not there is no error, which the first round relies on.
    std::filesystem::remove(traces() / "salt");
    if (blank) write_salt("  \n\t ");
    const std::string& salt = trace_salt(korva_sf_core::clock::system_clock());
    EXPECT_TRUE(std::regex_match(salt, std::regex("[0-9a-f]{16}"))) << salt;
    // All zeros would mean that the clock value had been lost or clamped.
    EXPECT_NE(salt, "0000000000000000");
    EXPECT_EQ(korva_testing::read_file(traces() / "salt"), salt);
    // Compares addresses: the second call returns the same string object, not an equal new one.
    EXPECT_EQ(&trace_salt(korva_sf_core::clock::system_clock()), &salt);  // made once
  }
}

TEST_F(TraceFilesTest, ASaltWhoseWriteFailedIsWrittenAtTheNextUse) {
  store::StoreFaults faults;
  // Lets the first rename onto the salt file fail, so the salt exists in memory but not on disk.
  faults.fail(store::Call::Rename, traces() / "salt", ENOSPC);
  // A copy and not a reference, because the reset further down destroys the original.
  const std::string salt = trace_salt(korva_sf_core::clock::system_clock());
  EXPECT_FALSE(std::filesystem::exists(traces() / "salt"));
  // This call is the "next use": it computes the pseudonym from the unchanged salt and writes the
  // file on the way, which the next line checks.
  EXPECT_EQ(trace_pseudonym(kHero), pseudonym_with_salt(salt, kHero));
  EXPECT_EQ(korva_testing::read_file(traces() / "salt"), salt);
  // The next start reads the same salt, so the character keeps its pseudonym.
  reset_salt_for_tests();
  EXPECT_EQ(trace_salt(korva_sf_core::clock::system_clock()), salt);
}

TEST_F(TraceFilesTest, ASaltFileThatCannotBeReadNowIsNotReplaced) {
  write_salt(kSalt);
  store::StoreFaults faults;
  // The file exists and holds a good salt, but the one read fails. This must be told apart from a
  // missing file, which would be filled with a new salt.
  faults.fail(store::Call::Read, traces() / "salt", EIO);
  // The process falls back to a salt from the clock for itself alone.
  EXPECT_NE(trace_salt(korva_sf_core::clock::system_clock()), kSalt);
  EXPECT_EQ(korva_testing::read_file(traces() / "salt"), kSalt);
  reset_salt_for_tests();
  // The fault is used up by now, so a fresh start finds the old salt and the earlier pseudonyms
  // again.
  EXPECT_EQ(trace_salt(korva_sf_core::clock::system_clock()), kSalt);
}

// A module run holds its writes back: a salt write that fails when the run's scope makes it is made again
// at the next use, as one that failed at once.
TEST_F(TraceFilesTest, AHeldBackSaltWriteThatFailedIsWrittenAtTheNextUse) {
  store::StoreFaults faults;
  faults.fail(store::Call::Rename, traces() / "salt", ENOSPC);
  std::string salt;
  {
    store::WriteBehind run;
    // Inside the scope the write is merely queued: trace_salt returns before anyone knows whether
    // it will land. The failure comes when the scope ends.
    salt = trace_salt(korva_sf_core::clock::system_clock());
  }
  // Shows that the planned failure did take place; without it the checks below could pass for the
  // wrong reason.
  EXPECT_EQ(faults.left(), 0);
  EXPECT_FALSE(std::filesystem::exists(traces() / "salt"));
  // Triggers the second write, now outside a write-behind scope, so the file can be read back at
  // once.
  EXPECT_EQ(trace_pseudonym(kHero), pseudonym_with_salt(salt, kHero));
  EXPECT_EQ(korva_testing::read_file(traces() / "salt"), salt);
}

// While the process goes on with a salt of its own, no later use writes it over the file, also once the
// file reads again.
TEST_F(TraceFilesTest, ASaltFileThatCouldNotBeReadIsNotWrittenAtLaterUses) {
  write_salt(kSalt);
  {
    store::StoreFaults faults;
    // The fault lives only in this block, so the file can be read again for the calls that follow.
    faults.fail(store::Call::Read, traces() / "salt", EIO);
    EXPECT_NE(trace_salt(korva_sf_core::clock::system_clock()), kSalt);
  }
  // The salt was made in the block above, so this returns that one without another look at the
  // file, although the file would now read well.
  const std::string own = trace_salt(korva_sf_core::clock::system_clock());
  EXPECT_NE(own, kSalt);
  LdTraceRecord r;
  r.cmd = "Other";
  write_trace(kHero, r);
  // The trace goes under the pseudonym of the process's own salt, not under the one the file's
  // salt would give.
  EXPECT_TRUE(std::filesystem::exists(traces() / (pseudonym_with_salt(own, kHero) + ".ndjson")));
  EXPECT_EQ(korva_testing::read_file(traces() / "salt"), kSalt);
}

TEST_F(TraceFilesTest, AFileIsRotatedAtSixteenMebibytesAndNotOneByteBelow) {
  write_salt(kSalt);
  const std::filesystem::path file = traces() / (std::string(kHeroPseudonym) + ".ndjson");
  const std::filesystem::path old = traces() / (std::string(kHeroPseudonym) + ".ndjson.1");
  std::filesystem::create_directories(traces());
  // Marks the older generation, so a rotation that comes too early shows up as a lost text.
  dir.write("korva-sf/ld-traces/" + std::string(kHeroPseudonym) + ".ndjson.1", "older generation\n");
  { std::ofstream(file).put('x'); }
  // 16777215 bytes, one below the limit. The size is checked before the append, so this write must
  // go to the same file, even though the line takes it past the limit.
  std::filesystem::resize_file(file, (1u << 24) - 1);  // sparse
  LdTraceRecord r;
  write_trace(kHero, r);
  EXPECT_GT(std::filesystem::file_size(file), (1u << 24) - 1);
  EXPECT_EQ(korva_testing::read_file(old), "older generation\n");

  // The append has left the file over the limit, so this cuts it back to exactly 16777216 bytes,
  // the smallest size that rotates.
  std::filesystem::resize_file(file, 1u << 24);
  write_trace(kHero, r);
  // The full file has taken the place of the older generation, and the new file starts with the
  // one line just written.
  EXPECT_EQ(std::filesystem::file_size(old), 1u << 24);
  ASSERT_EQ(lines(file).size(), 1u);
  EXPECT_EQ(lines(file)[0].substr(0, 8), R"({"v":1,")");
}

TEST_F(TraceFilesTest, FilesArePrivateEvenUnderAnOpenUmask) {
  // With a umask of 0 nothing is masked out, so the modes found below are those the store asked
  // for. The umask belongs to the process and is put back before the first ASSERT could leave the
  // test.
  const mode_t before = ::umask(0);
  LdTraceRecord r;
  write_trace(kHero, r);
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat(traces().c_str(), &st), 0);
  // The mask cuts off the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((traces() / "salt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No fixed salt is written in this test, so the file name has to be asked for.
  ASSERT_EQ(::stat((traces() / (trace_pseudonym(kHero) + ".ndjson")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFilesTest, SequenceNumbersRiseAcrossCharacters) {
  write_salt(kSalt);
  LdTraceRecord r;
  write_trace(kHero, r);
  write_trace("s8|Hero", r);
  write_trace(kHero, r);
  auto seq = [](const std::string& line) {
    // Skips the six characters of "seq": with its quotes and colon, to stand on the first digit.
    const auto at = line.find(R"("seq":)") + 6;
    return std::stoull(line.substr(at, line.find(',', at) - at));
  };
  const auto hero = lines(traces() / (std::string(kHeroPseudonym) + ".ndjson"));
  const auto other = lines(traces() / "9b5583af3f55b204.ndjson");
  ASSERT_EQ(hero.size(), 2u);
  ASSERT_EQ(other.size(), 1u);
  // Compares distances, as the counter has already moved on with the records of earlier tests in
  // this process.
  EXPECT_EQ(seq(other[0]), seq(hero[0]) + 1);
  EXPECT_EQ(seq(hero[1]), seq(hero[0]) + 2);
}

// Run by the next test in a fresh process: writes one record into a file that already holds some.
TEST(TraceSequenceChild, WritesOneRecord) {
  // A plain TEST rather than one of the fixture, whose SetUp would point XDG_CONFIG_HOME away from
  // the directory the parent passes in. In an ordinary run the variable is missing and the test is
  // skipped.
  if (std::getenv("KORVA_TRACE_SEQ_CHILD") == nullptr) GTEST_SKIP() << "run by the sequence test";
  LdTraceRecord r;
  write_trace(kHero, r);
}

TEST_F(TraceFilesTest, TheFirstRecordOfAProcessHasSequenceZero) {
  write_salt(kSalt);
  const std::string name = "korva-sf/ld-traces/" + std::string(kHeroPseudonym) + ".ndjson";
  // The 41 shows that the counter is not continued from what the file holds.
  dir.write(name, R"({"v":1,"seq":41})"
                  "\n");
  // Two processes, one after the other, must both begin at 0 and append to the same file.
  for (int run = 0; run < 2; ++run) {
    korva_testing::ChildOptions options;
    options.args = {"--gtest_filter=TraceSequenceChild.WritesOneRecord"};
    options.env = {{"KORVA_TRACE_SEQ_CHILD", "1"}, {"XDG_CONFIG_HOME", dir.path().string()}};
    // Starts this same test binary again; the filter leaves it the one child test.
    korva_testing::ChildProcess child("/proc/self/exe", options);
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.stderr_text();
  }
  const auto written = lines(dir / name);
  // A child that skipped its test would also exit with 0, so the line count is what proves that
  // both wrote.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1].substr(0, 16), R"({"v":1,"seq":0,")");
  EXPECT_EQ(written[2].substr(0, 16), R"({"v":1,"seq":0,")");
}

TEST(TraceRecordTest, KeysInOrderAndAbsentOnesLeftOut) {
  LdTraceRecord r;
  // encode_trace fills in nothing, so `seq`, `char_` and `floor`, which write_trace would set, are
  // given by hand.
  r.seq = 7;
  r.at = "2026-12-15T19:04:05.25+01:00";
  r.char_ = "284e170727405a65";
  r.floor = 12;
  r.cmd = "LegendaryDungeonPickDoor";
  r.args = nlohmann::json::parse(R"({"LegendaryDungeonPickDoor":{"pos":1,"typ":"Monster1"}})");
  r.before = {.hp = 900,
              .max_hp = 1000,
              .hp_share = 90,
              .keys = 3,
              .floor = 12,
              .blessings = 1,
              .curses = 2,
              .items_found = 5};
  // One door without a trap and one with, to see the key left out and written side by side.
  r.before.doors =
      std::array<LdTraceDoor, 2>{LdTraceDoor{"Wheel", std::nullopt}, LdTraceDoor{"Monster1", "Shark"}};
  r.decision = LdTraceDecision{.taken = 1,
                               .typ = "Monster1",
                               .scores = {std::nullopt, -4},
                               .taste = {.trial_risk = 50,
                                         .keep_keys = 1,
                                         .take_sacrificial = false,
                                         .take_cursed = true,
                                         .take_hungry = true,
                                         .escape_hp_percent = 25}};
  r.raw = "floor:12&sessionid:<removed>";
  r.rtt_ms = 183;
  // Compares the whole text, so a moved, added or missing key fails here.
  EXPECT_EQ(
      encode_trace(r),
      R"({"v":1,"seq":7,"at":"2026-12-15T19:04:05.25+01:00","char":"284e170727405a65","floor":12,)"
      R"("cmd":"LegendaryDungeonPickDoor","args":{"LegendaryDungeonPickDoor":{"pos":1,"typ":"Monster1"}},)"
      R"("before":{"hp":900,"max_hp":1000,"hp_share":90,"keys":3,"floor":12,"blessings":1,"curses":2,)"
      R"("items_found":5,"doors":[{"typ":"Wheel"},{"typ":"Monster1","trap":"Shark"}]},)"
      R"("decision":{"taken":1,"typ":"Monster1","scores":[null,-4],"taste":{"trial_risk":50,"keep_keys":1,)"
      R"("take_sacrificial":false,"take_cursed":true,"take_hungry":true,"escape_hp_percent":25}},)"
      R"("raw":"floor:12&sessionid:<removed>","rtt_ms":183})");

  // A state record: no args, no decision, no raw here, healing filled, rtt 0.
  LdTraceRecord state;
  state.at = "2026-12-15T19:04:05+01:00";
  state.cmd = std::string(kStateRecord);
  state.healing = LdTraceHealing{"2026-12-15T08:00:00+01:00", 42};
  EXPECT_EQ(
      encode_trace(state),
      R"x({"v":1,"seq":0,"at":"2026-12-15T19:04:05+01:00","char":"","floor":0,"cmd":"(Zustand ohne Befehl)",)x"
      R"("before":{"hp":0,"max_hp":0,"hp_share":0,"keys":0,"floor":0,"blessings":0,"curses":0,"items_found":0},)"
      R"("healing":{"started":"2026-12-15T08:00:00+01:00","percent":42},"rtt_ms":0})");
  // Without a percentage the healing object keeps its start time alone; the key does not turn into
  // null.
  state.healing->percent.reset();
  EXPECT_NE(encode_trace(state).find(R"("healing":{"started":"2026-12-15T08:00:00+01:00"},)"),
            std::string::npos);

  // A failed command: error and no raw; the reserved snapshot sits between decision and raw.
  LdTraceRecord failed;
  failed.cmd = "LegendaryDungeonMonsterFight";
  failed.error = "server error: busy";
  failed.after = LdTraceSnapshot{};
  const std::string text = encode_trace(failed);
  EXPECT_EQ(text.find("\"raw\""), std::string::npos);
  // A missing "after" would give npos, the largest position, and fail this comparison as well.
  EXPECT_LT(text.find("\"after\""), text.find(R"("error":"server error: busy")"));
  EXPECT_EQ(text.find("\"args\""), std::string::npos);
}

TEST(TraceRecordTest, CommandNamesAndSnapshotsFromTheRun) {
  EXPECT_EQ(trace_command_name(cmd::Command(cmd::LegendaryDungeonMonsterFight{})),
            "LegendaryDungeonMonsterFight");
  EXPECT_EQ(trace_command_name(cmd::Command(cmd::LegendaryDungeonPickDoor{})), "LegendaryDungeonPickDoor");
  // This and the next one belong to the Legendary Dungeon too, but are not in the list of named
  // commands, so they fall under "Other".
  EXPECT_EQ(trace_command_name(cmd::Command(cmd::LegendaryDungeonEncounterEscape{})), "Other");
  EXPECT_EQ(trace_command_name(cmd::Command(cmd::LegendaryDungeonInteract{})), "Other");
  EXPECT_EQ(trace_command_name(cmd::Command(cmd::Update{})), "Other");

  gs::LegendaryDungeon run;
  run.current_hp = 333;
  run.max_hp = 1000;
  run.keys = 4;
  run.current_floor = 30;
  run.stats.items_found = 9;
  // The last slot is filled and the two before it are empty, so a count that stopped at the first
  // gap would give 0.
  run.blessings[2] = gs::DungeonEffect{};
  run.curses[0] = gs::DungeonEffect{};
  run.curses[1] = gs::DungeonEffect{};
  run.doors = {gs::Door{gs::DoorType::Blocked, std::nullopt},
               gs::Door{gs::DoorType::EpicDoor, gs::TrapType::Unknown}};
  const LdTraceSnapshot s = snapshot_with_doors(run);
  // 333 of 1000 is 33.3 percent, of which the whole points remain.
  EXPECT_EQ(s.hp_share, 33u);
  EXPECT_EQ(s.blessings, 1u);
  EXPECT_EQ(s.curses, 2u);
  EXPECT_EQ(s.items_found, 9u);
  ASSERT_TRUE(s.doors);
  EXPECT_EQ((*s.doors)[0], (LdTraceDoor{"Blocked", std::nullopt}));
  EXPECT_EQ((*s.doors)[1], (LdTraceDoor{"EpicDoor", "Unknown"}));
  EXPECT_FALSE(snapshot_of(run).doors);

  auto settings = config::BotConfig::defaults();
  // Above 2147483647, so a signed 32-bit step on the way would change the value.
  settings.legendary_dungeon_keep_keys = 4000000000u;
  const LdTraceTaste t = taste_of(settings);
  EXPECT_EQ(t.keep_keys, 4000000000u);
  EXPECT_EQ(t.trial_risk, 50u);
  EXPECT_EQ(t.escape_hp_percent, 25u);
  EXPECT_TRUE(t.take_hungry);
}

TEST(TraceHealingTest, StartedWithTheOffsetAndRecordsEveryTenPoints) {
  korva_testing::FakeClock zone;
  zone.set_local_offset(std::chrono::hours(1));
  using namespace std::chrono;
  const korva_sf_core::clock::LocalTime started{sys_days{2026y / 12 / 15}.time_since_epoch() + 8h};
  EXPECT_EQ(healing_of(started, 42, zone), (LdTraceHealing{"2026-12-15T08:00:00+01:00", 42}));
  // The local time of day stays as it is and the offset alone changes; zero is written as
  // "+00:00", not "Z".
  zone.set_local_offset(hours(0));
  EXPECT_EQ(healing_of(started, std::nullopt, zone).started, "2026-12-15T08:00:00+00:00");

  reset_salt_for_tests();
  // The last recorded percentage lives in the character's memory, so a value left by another test
  // would shift the steps below.
  bot::module::forget_all_memories_for_tests();
  // The mark moves from 5 to 15, 40 and 100. 14 and 24 each miss the next step by one point, 40
  // skips several steps at once and yields one record, and the second 100 is below 110.
  const std::pair<std::uint8_t, bool> steps[] = {{5, true},   {5, false}, {14, false}, {15, true},
                                                 {24, false}, {40, true}, {100, true}, {100, false}};
  for (auto [percent, due] : steps)
    EXPECT_EQ(healing_record_due("s1|A", percent), due) << int(percent);
  EXPECT_TRUE(healing_record_due("s1|B", 100));  // per character
  reset_salt_for_tests();
}

TEST(TraceRedactionTest, SecretPiecesKeepTheirKeyAsWritten) {
  struct Case {
    std::string_view in, out;
  };
  // The expected keys keep their case and blanks, although the comparison ignores both. "login
  // count x" stays whole because the trace's own words must match the entire key.
  const Case cases[] = {
      {"sessionid:abc", "sessionid:<removed>"},
      {"Login Count:17", "Login Count:<removed>"},
      {"  CryptoKey \t:a:b:c", "  CryptoKey \t:<removed>"},
      {"cryptoid", "cryptoid:<removed>"},
      {"ownplayersave:1/2/3", "ownplayersave:<removed>"},
      // the journal's families: any key holding one of its words, cut at '.' or '('
      {"cryptoidx:5", "cryptoidx:<removed>"},
      {"authtoken:xyz", "authtoken:<removed>"},
      {"Bearer:xyz", "Bearer:<removed>"},
      {"e.g.email:x@y", "e.g.email:x@y"},
      {"email.address:x@y", "email.address:<removed>"},
      {"userpassword(2):pw", "userpassword(2):<removed>"},
      {"login count x:17", "login count x:17"},
      {"floor:12", "floor:12"},
      {"iadungeon:1/2/3", "iadungeon:1/2/3"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redact_response_pair(c.in), c.out) << c.in;
  // The empty piece in the middle and the one after the last '&' both survive, so the answer's
  // structure can still be read.
  EXPECT_EQ(redact_response("a:1&sessionid:s&&b:2&"), "a:1&sessionid:<removed>&&b:2&");
  EXPECT_EQ(redact_response("&&"), "&&");
  EXPECT_EQ(redact_response("cryptoid&floor:3"), "cryptoid:<removed>&floor:3");
  // A failure text also loses a secret quoted inside its own words; answers are not searched that way.
  EXPECT_EQ(redact_error("server said: bad sessionid:abc123 here&x:1"),
            "server said: bad sessionid:<removed>&x:1");
  EXPECT_EQ(redact_response("server said: bad sessionid:abc123"), "server said: bad sessionid:abc123");
  // Here the key of the piece itself is secret, so the plain rule for answers already handles it.
  EXPECT_EQ(redact_error("token:abc"), "token:<removed>");
  EXPECT_EQ(redact_error("timed out"), "timed out");
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
