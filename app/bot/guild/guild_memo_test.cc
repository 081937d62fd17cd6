// The guild fight memo: its file lines, the one-day cut-off, when the file is written, and the comparison
// of the memo with the game's own `battles_joined`.
#include "app/bot/guild/guild_memo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/store_test_util.h"
#include "app/records/journal.h"
#include "app/records/keyed_table.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace fs = std::filesystem;
namespace gs = korva_sf_core::gamestate;
// The memo takes its time from the caller, so expiry can be tested to the exact second by adding
// to or subtracting from this value.
constexpr std::int64_t kMemoNow = 1'700'000'000;
// Must equal the target kMemoLog is made with, since the captured messages are picked out by it.
constexpr std::string_view kMemoTarget = "korva_sf_lib::bot::guild";

// The digits are gathered as a negative number, which is why the minimum reads. The same digits
// without a sign reach that minimum too, but it has no positive counterpart, so they give none.
TEST(GuildMemoText, SignedDecimals) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-7", -7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parse_i64(text), want) << text;
}

TEST(GuildMemoText, LinesSplitFromTheRightAndSkippedOneByOne) {
  // `old` lies exactly on the cut-off passed below, and a first-seen time equal to the cut-off is
  // already dropped.
  const std::int64_t fresh = kMemoNow - 100, old = kMemoNow - 86400;
  const std::string text = fmt::format(
      "https://s1.x|Hero|attack|1700003600|{0}|-\n"
      "https://s1.x|Hero|defense|1700007200|{0}|{0}\r\n"
      "only|{0}\n"
      "k1||-\n"
      "k2|+|-\n"
      "k3|12a|-\n"
      "k4|{1}|-\n"
      "k5|{0}|junk\n"
      "k6|{0}|",
      fresh, old);
  const MemoTables t = parse_memo(text, kMemoNow - 86400);
  // The two Hero lines, k5 and k6 remain. "only" has a single bar, k1 an empty time, k2 a bare
  // sign, k3 a stray letter and k4 the expired time; each costs its own line and no other.
  EXPECT_EQ(t.first_seen.size(), 4u);
  EXPECT_EQ(t.first_seen.at("https://s1.x|Hero|attack|1700003600"), fresh);
  EXPECT_EQ(t.first_seen.at("https://s1.x|Hero|defense|1700007200"), fresh);
  EXPECT_EQ(t.first_seen.at("k5"), fresh);
  EXPECT_EQ(t.first_seen.at("k6"), fresh);
  // "-", "junk" and an empty last field all mean no joined time, without costing the entry its
  // first-seen time.
  ASSERT_EQ(t.joined.size(), 1u);
  EXPECT_EQ(t.joined.at("https://s1.x|Hero|defense|1700007200"), fresh);
}

TEST(GuildMemoText, CrlfAndLfLoadAlike) {
  EXPECT_EQ(parse_memo("a|b|5|6\r\n", 0).first_seen, parse_memo("a|b|5|6\n", 0).first_seen);
  // The joined time is the last field of the line, so a carriage return left on it would make "6"
  // unreadable and lose the join without a word.
  EXPECT_EQ(parse_memo("a|b|5|6\r\n", 0).joined, parse_memo("a|b|5|6\n", 0).joined);
  const MemoTables t{{{"k|attack|1", 5}}, {{"k|attack|1", 6}}};
  EXPECT_EQ(encode_memo(t), "k|attack|1|5|6\n");
  // The key holds bars of its own and still survives the round trip, because parsing takes the
  // last two bars as the separators.
  EXPECT_EQ(parse_memo(encode_memo(t), 0).joined, t.joined);
}

// Gives each test a data directory of its own and an empty memo. The memo's tables are
// process-wide, so without the resets the entries, the loaded flag and the journal of one test
// would reach into the next.
class GuildMemo : public ::testing::Test {
 protected:
  // The path is worked out anew at each use, so setting the variable is enough to move the memo.
  // The module memories go as well, because they hold the hourly gates of join_needed, and a gate
  // already used would silence the log another test expects.
  GuildMemo() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    GuildFightMemo::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  ~GuildMemo() override {
    store::set_write_hook_for_tests(nullptr);
    GuildFightMemo::reset_for_tests();
  }
  fs::path file() const { return dir / "korva-sf/guild_fights.txt"; }
  fs::path journal() const { return store::Journal::journal_of(file()); }
  std::string file_text() const { return korva_testing::read_file(file()); }
  // The entries a restarted node reads from the file and its journal, one line each in key order;
  // first-seen times at or before `cutoff` left out.
  std::string contents(std::int64_t cutoff = std::numeric_limits<std::int64_t>::min()) const {
    // Asks the disk and not the tables, so a test can tell what was saved from what is merely
    // remembered. The cut-off is needed because an append leaves expired lines where they are.
    return encode_memo(parse_memo(GuildFightMemo::stored_text(), cutoff));
  }
  std::vector<std::string> journal_records() const {
    // A Journal object made for this one look, apart from the one the memo holds for its saves.
    return store::Journal(store::Kind::Record, file()).peek().records;
  }

  // As a member it exists before the constructor's body asks for its path, and it outlives the
  // destructor's body.
  korva_testing::TempDir dir;
};

TEST_F(GuildMemo, FirstQueryWritesTheFileTheSecondDoesNot) {
  const FirstSeen a = GuildFightMemo::first_seen("c|attack|1700003600", kMemoNow);
  EXPECT_EQ(a.at, kMemoNow);
  EXPECT_TRUE(a.is_new);
  EXPECT_EQ(contents(), fmt::format("c|attack|1700003600|{}|-\n", kMemoNow));
  struct stat st {};
  // The journal is the one checked because a first save only appends; guild_fights.txt does not
  // exist yet at this point.
  ASSERT_EQ(::stat(journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // With the journal gone, a write by the second query would bring a file back, so the two absent
  // files below prove that nothing was written.
  fs::remove(journal());
  const FirstSeen b = GuildFightMemo::first_seen("c|attack|1700003600", kMemoNow + 50);
  // The time of the first sighting stays, although this query came 50 seconds later.
  EXPECT_EQ(b.at, kMemoNow);
  EXPECT_FALSE(b.is_new);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_FALSE(fs::exists(file()));
}

// Of many characters' entries, a change appends its one line; the file is written only by a fold, once
// the journal has grown to the file's size, and holds the live entries in its own form.
TEST_F(GuildMemo, ASaveAfterOneChangeAppendsOnlyThatChange) {
  // Each sighting is saved on its own. The lines are about 40 bytes long, so 300 of them come to
  // some 12 KB and the journal has been folded into the file on the way.
  for (int c = 0; c < 300; ++c)
    GuildFightMemo::first_seen(memo_key("s1|Hero" + std::to_string(c), Battle::Attack, 1700003600), kMemoNow);
  const std::string file_before = file_text();
  ASSERT_GT(file_before.size(), 4096u);
  const auto records_before = journal_records();
  GuildFightMemo::remember_joined(memo_key("s1|Hero7", Battle::Attack, 1700003600), kMemoNow + 3);
  EXPECT_EQ(file_text(), file_before);
  auto records = journal_records();
  ASSERT_EQ(records.size(), records_before.size() + 1);
  // A record is the entry's whole line, not just the changed field, so the later line can replace
  // the earlier one and still carry the first-seen time.
  EXPECT_EQ(records.back(), fmt::format("s1|Hero7|attack|1700003600|{}|{}", kMemoNow, kMemoNow + 3));
  // A first sighting appends its line; a known one writes nothing.
  GuildFightMemo::first_seen(memo_key("s1|Hero7", Battle::Defense, 1700007200), kMemoNow + 4);
  GuildFightMemo::first_seen(memo_key("s1|Hero8", Battle::Attack, 1700003600), kMemoNow + 5);
  records = journal_records();
  // Two more than at the start: Hero7's join and its defense sighting. Hero8 was already known and
  // added none.
  ASSERT_EQ(records.size(), records_before.size() + 2);
  EXPECT_EQ(records.back(), fmt::format("s1|Hero7|defense|1700007200|{}|-", kMemoNow + 4));

  // Changes go on until the journal reaches the file's size: then one fold, with every entry.
  int folds = 0;
  for (int c = 0; c < 300; ++c) {
    const std::string was = file_text();
    GuildFightMemo::remember_joined(memo_key("s1|Hero" + std::to_string(c), Battle::Attack, 1700003600),
                                    kMemoNow + 10);
    // A fold is the only save that touches the file, so a changed text marks one; its entries are
    // then all in the file and the journal must be empty.
    if (file_text() != was) {
      ++folds;
      EXPECT_TRUE(journal_records().empty());
    }
  }
  // After the fold the journal starts from nothing against a file that has grown by the joined
  // times, and the rest of the 300 changes do not fill it a second time.
  EXPECT_EQ(folds, 1);
  const std::string seen = contents();
  GuildFightMemo::reset_for_tests();
  // Hero0 and Hero299 were the first and the last to change in the loop. After the reset both
  // answers can come only from disk.
  EXPECT_TRUE(GuildFightMemo::joined(memo_key("s1|Hero299", Battle::Attack, 1700003600), kMemoNow + 20));
  EXPECT_TRUE(GuildFightMemo::joined(memo_key("s1|Hero0", Battle::Attack, 1700003600), kMemoNow + 20));
  EXPECT_FALSE(
      GuildFightMemo::first_seen(memo_key("s1|Hero7", Battle::Defense, 1700007200), kMemoNow + 20).is_new);
  // Loading and asking for known entries must leave the stored content as it was.
  EXPECT_EQ(contents(), seen);
  // The fold writes the file's own form: the live entries in key order, one line each.
  GuildFightMemo::reset_for_tests();
  EXPECT_EQ(encode_memo(parse_memo(file_text(), 0)), file_text());
}

// A kill -9 at any system call of an append or a fold leaves what a restarted node reads as before the
// change or after it; a journal whose last line was cut short reads without it, nothing before it lost.
TEST_F(GuildMemo, AKillAtAnyCallOfAnAppendOrAFoldLosesNothingSaved) {
  for (const bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "fold" : "append");
    // The memo is emptied before its files are removed, so neither the tables nor the journal
    // object of the previous round lives on.
    GuildFightMemo::reset_for_tests();
    fs::remove(file());
    fs::remove(journal());
    for (int i = 0; i < 300; ++i)
      GuildFightMemo::first_seen(memo_key("k" + std::to_string(i), Battle::Attack, 9), kMemoNow);
    // The bytes the journal can still take before a save folds: the larger of the file's size and
    // 4096, less what the journal already holds.
    const auto room = [&] {
      return static_cast<std::int64_t>(std::max<std::uintmax_t>(fs::file_size(file()), 4096)) -
             static_cast<std::int64_t>(fs::file_size(journal()));
    };
    // Each join shrinks the room until one of them folds and empties the journal. The loop then
    // ends with at least 100 bytes of room, enough for the short line to be appended without a
    // fold.
    for (int i = 0; room() < 100; ++i)
      GuildFightMemo::remember_joined(memo_key("k" + std::to_string(i), Battle::Attack, 9), kMemoNow + 1);
    // The new entry's line with the journal's check and line end: short, or as long as the room left.
    const std::string plain = memo_key("new", Battle::Defense, 77);
    // The text "new|defense|77|1700000002|-" has 27 characters, so with the 9 added a record takes
    // 36 bytes.
    const std::int64_t line =
        static_cast<std::int64_t>(fmt::format("{}|{}|-", plain, kMemoNow + 2).size()) + 9;
    // The padding makes the record exactly as long as the room: with 100 bytes left, 64 times 'x'
    // and the 36 bytes above. Reaching the limit is enough for a fold.
    const std::string key = fold ? memo_key("new" + std::string(static_cast<std::size_t>(room() - line), 'x'),
                                            Battle::Defense, 77)
                                 : plain;
    const std::string before = contents();
    // Parsing and encoding again puts the new line at its place in key order, as contents() gives
    // it.
    const std::string after =
        encode_memo(parse_memo(before + fmt::format("{}|{}|-\n", key, kMemoNow + 2), 0));
    const std::string file_before = file_text();
    int kills = 0;
    // n moves the kill one store call further each round; the loop ends once the change no longer
    // reaches call n.
    for (int n = 1;
         bot::testing::killed_at_store_call(n, [&] { GuildFightMemo::first_seen(key, kMemoNow + 2); }); ++n) {
      ++kills;
      const std::string seen = contents();
      // Both outcomes are allowed, because a kill may fall before or after the moment the change
      // counts as stored. A mixture or a lost entry matches neither.
      EXPECT_TRUE(seen == before || seen == after) << "killed at call " << n << ":\n" << seen;
      if (!fold) EXPECT_EQ(file_text(), file_before) << "an append leaves the file as it was";
    }
    // Without a lower bound the test would also pass if no kill ever took place.
    EXPECT_GE(kills, fold ? 4 : 2);
    GuildFightMemo::first_seen(key, kMemoNow + 2);
    EXPECT_EQ(contents(), after);
    // Confirms that each round took the path it was set up for: the fold rewrote the file, the
    // append did not.
    EXPECT_EQ(file_text() != file_before, fold);
  }
  const std::string before = contents();
  // The tail has no line end, as after a write that broke off.
  dir.write("korva-sf/guild_fights.txt.journal",
            korva_testing::read_file(journal()) + "0123abcd torn|attack|1|1700000000|-");
  EXPECT_EQ(contents(), before);
  GuildFightMemo::reset_for_tests();
  // An entry added after the torn tail must be readable as well, so the tail may not swallow the
  // record that follows it.
  EXPECT_TRUE(GuildFightMemo::first_seen("later|attack|1", kMemoNow + 3).is_new);
  EXPECT_EQ(contents(),
            encode_memo(parse_memo(before + fmt::format("later|attack|1|{}|-\n", kMemoNow + 3), 0)));
}

TEST_F(GuildMemo, LoadsOnceAndExpiresAfterADay) {
  // k was seen 10 seconds ago but joined more than a day ago; old was seen exactly 86400 seconds
  // ago, which already counts as expired.
  dir.write("korva-sf/guild_fights.txt", fmt::format("k|attack|9|{}|{}\nold|attack|9|{}|-\n", kMemoNow - 10,
                                                     kMemoNow - 100000, kMemoNow - 86400));
  EXPECT_TRUE(GuildFightMemo::joined("old|attack|9", kMemoNow) == false);
  // The two times of an entry expire independently: k's sighting is still live although its join
  // is not.
  EXPECT_FALSE(GuildFightMemo::first_seen("k|attack|9", kMemoNow).is_new);
  // The joined entry loaded from the file is a day old: the first joined query drops it.
  EXPECT_FALSE(GuildFightMemo::joined("k|attack|9", kMemoNow));
  // A day after the first sighting the battle is seen anew.
  const FirstSeen again = GuildFightMemo::first_seen("k|attack|9", kMemoNow - 10 + 86400);
  EXPECT_TRUE(again.is_new);
  EXPECT_EQ(again.at, kMemoNow - 10 + 86400);
}

TEST_F(GuildMemo, AFightsDateReadUpToAMinuteOffKeepsItsKey) {
  const std::string key = memo_key("c", Battle::Attack, 1700003600);
  GuildFightMemo::first_seen(key, kMemoNow);
  GuildFightMemo::remember_joined(key, kMemoNow);
  // The window includes both ends, so 60 seconds off in either direction still finds the fight;
  // the two checks after the loop try 61 and get their own reading back.
  for (const std::int64_t drift : {-60, -25, -2, -1, 0, 1, 2, 25, 60})
    EXPECT_EQ(GuildFightMemo::key_for("c", Battle::Attack, 1700003600 + drift, kMemoNow + 5), key) << drift;
  EXPECT_EQ(GuildFightMemo::key_for("c", Battle::Attack, 1700003661, kMemoNow), "c|attack|1700003661");
  EXPECT_EQ(GuildFightMemo::key_for("c", Battle::Attack, 1700003539, kMemoNow), "c|attack|1700003539");
  EXPECT_EQ(GuildFightMemo::key_for("c", Battle::Defense, 1700003601, kMemoNow), "c|defense|1700003601");
  EXPECT_EQ(GuildFightMemo::key_for("d", Battle::Attack, 1700003601, kMemoNow), "d|attack|1700003601");
  // Fights are indexed by the key up to its last bar. Here that is "c|attack|attack", which must
  // not meet the entries under "c|attack".
  EXPECT_EQ(GuildFightMemo::key_for("c|attack", Battle::Attack, 1700003601, kMemoNow),
            "c|attack|attack|1700003601");
  // Of two remembered within reach the nearer, the earlier of two as near.
  GuildFightMemo::first_seen(memo_key("c", Battle::Attack, 1700003680), kMemoNow);
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700003639, kMemoNow), 1700003600);
  // 1700003640 is 40 seconds from both fights. The search goes upward and replaces its find only
  // for a smaller distance, so the earlier one stays; a second either way makes it 39 against 41.
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700003640, kMemoNow), 1700003600);
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700003641, kMemoNow), 1700003680);
  // A joined-only entry (a controller's button) counts as well; an expired one does not.
  GuildFightMemo::remember_joined("e|attack|50", kMemoNow);
  EXPECT_EQ(GuildFightMemo::key_for("e", Battle::Attack, 51, kMemoNow), "e|attack|50");
  // A day later both times of the remembered fight have expired, so the reading stands as it is,
  // though it lies one second away.
  EXPECT_EQ(GuildFightMemo::key_for("c", Battle::Attack, 1700003601, kMemoNow + 86400),
            "c|attack|1700003601");
}

TEST_F(GuildMemo, WhatIsPastItsDayLeavesTheFileAndTheLookupWithTheNextSave) {
  GuildFightMemo::first_seen("c|attack|1700003600", kMemoNow);
  GuildFightMemo::remember_joined("c|attack|1700003600", kMemoNow + 10);
  GuildFightMemo::first_seen("c|attack|1700090000", kMemoNow + 86000);
  // Puts the cut-off at kMemoNow + 11, just past the first fight's join at + 10 and its sighting
  // at + 0, while the second fight, seen at + 86000, is still live.
  const std::int64_t later = kMemoNow + 86400 + 11;
  EXPECT_TRUE(GuildFightMemo::first_seen("c|attack|1700100000", later).is_new);
  // The journal still holds the first fight's lines, because an append removes nothing; the
  // cut-off leaves them out here as a load would.
  EXPECT_EQ(contents(later - 86400),
            fmt::format("c|attack|1700090000|{}|-\nc|attack|1700100000|{}|-\n", kMemoNow + 86000, later));
  // The last sweep ran at + 86000 and the next is due at + 86600, so the expired entry is still in
  // the tables. The lookup has to check the times itself and pass over it.
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700003610, later), 1700003610);
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700090010, later), 1700090000);
  // Seen again, the same fight is new and found again.
  EXPECT_TRUE(GuildFightMemo::first_seen("c|attack|1700003600", later).is_new);
  // The sighting just made revives the entry, so a reading 10 seconds off leads to it again.
  EXPECT_EQ(GuildFightMemo::fight_time("c", Battle::Attack, 1700003610, later), 1700003600);
}

TEST_F(GuildMemo, ButtonJoinsAreAnsweredButNotWritten) {
  GuildFightMemo::first_seen("seen|attack|1", kMemoNow);
  // This key has no first-seen time. A stored line needs one, so the entry gets no line and is not
  // queued for the save.
  GuildFightMemo::remember_joined("button|attack|1", kMemoNow);
  EXPECT_TRUE(GuildFightMemo::joined("button|attack|1", kMemoNow + 10));
  EXPECT_EQ(contents(), fmt::format("seen|attack|1|{}|-\n", kMemoNow));
  GuildFightMemo::remember_joined("seen|attack|1", kMemoNow + 5);
  EXPECT_EQ(contents(), fmt::format("seen|attack|1|{}|{}\n", kMemoNow, kMemoNow + 5));
  GuildFightMemo::reset_for_tests();
  // What was never written is forgotten by a restart, while the join of a sighted fight comes back
  // from disk.
  EXPECT_FALSE(GuildFightMemo::joined("button|attack|1", kMemoNow + 10));
  EXPECT_TRUE(GuildFightMemo::joined("seen|attack|1", kMemoNow + 10));
}

TEST_F(GuildMemo, AFileThatIsNotUtf8IsKeptAsideBeforeTheFirstSave) {
  // The byte 0xff cannot occur in UTF-8. The line before it is well formed, yet the file is set
  // aside as a whole and nothing of it is loaded.
  dir.write("korva-sf/guild_fights.txt", fmt::format("k|attack|9|{}|-\n\xff\n", kMemoNow - 10));
  EXPECT_TRUE(GuildFightMemo::first_seen("k|attack|9", kMemoNow).is_new);
  EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/guild_fights.txt.bad"),
            fmt::format("k|attack|9|{}|-\n\xff\n", kMemoNow - 10));
  // The time is the new sighting's, not the one 10 seconds older from the file that went aside.
  EXPECT_EQ(contents(), fmt::format("k|attack|9|{}|-\n", kMemoNow));
}

TEST_F(GuildMemo, AFileThatCouldNotBeReadIsKeptAndJoinsTheMemoOnceItReads) {
  store::StoreFaults faults;
  // Both ways a read can fail for the moment, at opening and at reading, must be treated alike.
  for (const auto& [call, err] : {std::pair{store::Call::Read, EIO}, std::pair{store::Call::Open, EMFILE}}) {
    GuildFightMemo::reset_for_tests();
    const std::string stored = fmt::format("old|attack|9|{}|{}\n", kMemoNow - 10, kMemoNow - 5);
    dir.write("korva-sf/guild_fights.txt", stored);
    dir.write("korva-sf/guild_fights.txt.bad", "an earlier damaged file");
    korva_testing::LogCapture logs;
    // The first read and the read again before the first save both fail.
    faults.fail(call, file(), err, 2);
    EXPECT_TRUE(GuildFightMemo::first_seen("new|attack|1", kMemoNow).is_new);
    // While the file cannot be read the save gives up, so the new entry lives in memory only and
    // the stored line is untouched.
    EXPECT_EQ(contents(), stored);
    EXPECT_TRUE(GuildFightMemo::first_seen("new|attack|2", kMemoNow + 1).is_new);
    // The second save can read again. It takes the stored entry into the tables and folds, which
    // also writes the sighting the first save could not.
    EXPECT_EQ(contents(),
              fmt::format("new|attack|1|{}|-\nnew|attack|2|{}|-\n", kMemoNow, kMemoNow + 1) + stored)
        << err;
    EXPECT_TRUE(GuildFightMemo::joined("old|attack|9", kMemoNow + 2));
    // Two reads failed, but the trouble is reported once.
    EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
              std::vector<std::string>{"Store: could not read " + file().string() + ": " +
                                       std::generic_category().message(err)});
    // Failing to read is not damage: nothing may be set aside, and the copy already there must not
    // be replaced.
    EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/guild_fights.txt.bad"), "an earlier damaged file");
    EXPECT_FALSE(fs::exists(dir / "korva-sf/guild_fights.txt.bad.1"));
  }
}

TEST_F(GuildMemo, AFileThatIsNotUtf8WhenItReadsAgainGoesAsideOnce) {
  const std::string stored = fmt::format("k|attack|9|{}|-\n\xff\n", kMemoNow - 10);
  dir.write("korva-sf/guild_fights.txt", stored);
  store::StoreFaults faults;
  faults.fail(store::Call::Read, file(), EIO, 2);
  EXPECT_TRUE(GuildFightMemo::first_seen("new|attack|1", kMemoNow).is_new);
  // Until the file has been read nobody knows what it holds, so neither it nor a journal is
  // written.
  EXPECT_EQ(file_text(), stored);
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(GuildFightMemo::first_seen("new|attack|2", kMemoNow + 1).is_new);
  // Both planned failures are used up, so it was a later read that found the bad byte, this time
  // inside save() and not during the load.
  EXPECT_EQ(faults.left(), 0);
  EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/guild_fights.txt.bad"), stored);
  EXPECT_EQ(contents(), fmt::format("new|attack|1|{}|-\nnew|attack|2|{}|-\n", kMemoNow, kMemoNow + 1));
  EXPECT_TRUE(GuildFightMemo::first_seen("k|attack|9", kMemoNow + 2).is_new) << "nothing of it joined";
  // The third save adds k and keeps the other two with their own first-seen times.
  EXPECT_EQ(contents(), fmt::format("k|attack|9|{}|-\nnew|attack|1|{}|-\nnew|attack|2|{}|-\n", kMemoNow + 2,
                                    kMemoNow, kMemoNow + 1));
  EXPECT_FALSE(fs::exists(dir / "korva-sf/guild_fights.txt.bad.1"));
}

// The names differ in the case of an umlaut, so lower-casing ASCII alone would not match them. The
// row of "other" comes first and says Both, so taking the wrong row would show as a Yes.
gs::GameState state_with(std::optional<gs::BattlesJoined> joined, std::string row_name = "Jörg") {
  gs::GameState st;
  st.character.name = "JÖRG";
  gs::Guild g;
  g.name = "G";
  g.members.push_back({.name = "other", .battles_joined = gs::BattlesJoined::Both});
  g.members.push_back({.name = std::move(row_name), .battles_joined = joined});
  st.guild = g;
  return st;
}

TEST(GuildOwnRow, BattlesJoinedTable) {
  using J = gs::BattlesJoined;
  // A row without a value is a No for both battles: the row was found, it just reports no join.
  // Unknown is kept for a missing guild or a missing row.
  const std::tuple<std::optional<J>, RowAnswer, RowAnswer> cases[] = {
      {std::nullopt, RowAnswer::No, RowAnswer::No},
      {J::Defense, RowAnswer::No, RowAnswer::Yes},
      {J::Attack, RowAnswer::Yes, RowAnswer::No},
      {J::Both, RowAnswer::Yes, RowAnswer::Yes},
  };
  for (const auto& [joined, attack, defence] : cases) {
    const gs::GameState st = state_with(joined);
    EXPECT_EQ(own_battles_joined(st, Battle::Attack), attack);
    EXPECT_EQ(own_battles_joined(st, Battle::Defense), defence);
  }
  // "Jorg" lacks the umlaut; case is folded but accents are not, so no row matches.
  EXPECT_EQ(own_battles_joined(state_with(J::Both, "Jorg"), Battle::Attack), RowAnswer::Unknown);
  EXPECT_EQ(own_battles_joined(gs::GameState{}, Battle::Attack), RowAnswer::Unknown);
}

TEST_F(GuildMemo, TheObservationIsLoggedOnceAnHourAndNeverDecides) {
  korva_testing::FakeClock clock;
  korva_testing::LogCapture logs;
  const gs::GameState st = state_with(gs::BattlesJoined::Attack);
  // The row says the attack is joined and the memo does not. The answer follows the memo, so
  // joining is still needed.
  EXPECT_TRUE(join_needed(st, Battle::Attack, "k|attack|1", kMemoNow, clock));
  // The same question inside the hour gets the same answer but no second log line.
  EXPECT_TRUE(join_needed(st, Battle::Attack, "k|attack|1", kMemoNow, clock));
  EXPECT_EQ(
      logs.messages(kMemoTarget),
      std::vector<std::string>{
          "Guild: battles_joined sagt true fuer den Angriff, die Erinnerung sagt false. Entschieden wird nach der Erinnerung; das Feld wird nur beobachtet."});
  GuildFightMemo::remember_joined("k|attack|1", kMemoNow);
  // Exactly 60 minutes open the gate again. It runs on the clock object, apart from the Unix
  // seconds given to the memo, which stay the same here.
  clock.advance(std::chrono::minutes(60));
  logs.clear();
  EXPECT_FALSE(join_needed(st, Battle::Attack, "k|attack|1", kMemoNow, clock));
  EXPECT_EQ(logs.messages(kMemoTarget, korva_sf_core::log::Level::Debug),
            std::vector<std::string>{"Guild: battles_joined und die Erinnerung stimmen ueberein (true)"});
}

TEST_F(GuildMemo, TheObservationGateIsUsedUpWhenTheLevelDropsTheLine) {
  korva_testing::FakeClock clock;
  const gs::GameState st = state_with(gs::BattlesJoined::Attack);
  {
    // A capture at level "error" drops the info line, but the gate is asked before the level and
    // is spent all the same.
    korva_testing::LogCapture quiet("error");
    EXPECT_TRUE(join_needed(st, Battle::Attack, "k|attack|1", kMemoNow, clock));
  }
  korva_testing::LogCapture logs;
  EXPECT_TRUE(join_needed(st, Battle::Attack, "k|attack|1", kMemoNow, clock));
  EXPECT_TRUE(logs.messages(kMemoTarget).empty());
  // Each fight has its gate, kept with its character: another fight logs at once, and no memory is made
  // for a fight's key as if it were a character.
  EXPECT_TRUE(join_needed(st, Battle::Attack, "k|attack|2", kMemoNow, clock));
  EXPECT_EQ(logs.messages(kMemoTarget).size(), 1u);
  // The key "k|attack|1" is split at its last two bars into the character "k" and the fight
  // "attack|1"; only the first part names a memory.
  EXPECT_NE(module::find_memory("k"), nullptr);
  EXPECT_EQ(module::find_memory("k|attack|1"), nullptr);
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
