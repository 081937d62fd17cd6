/*
 * Tests for the battle records and their store, in two groups. The first checks the JSON forms:
 * what is written, what the decoder accepts and what it refuses. The second drives the store
 * through a StoreFixture, which gives each test an empty data directory and resets the
 * process-wide state. There battles go in with push_pending, and flush_pending hands them to the
 * sink, the cached list and the disk. The tests then compare records, the cached view, with
 * on_disk, which reads the file and its journal again. Disk failures and slow writes are brought
 * about with fault hooks and held calls.
 */
#include "app/records/battle_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::battle_history {
namespace {

namespace fs = std::filesystem;
using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using korva_testing::TempDir;
using korva_testing::utc_date;
using ::testing::HasSubstr;
using ::testing::Not;

// The log target by which captured messages are picked out; it has to match the target the store
// logs under, or the expected lists of messages would come back empty.
constexpr std::string_view kTarget = "korva_sf_lib::battle_history";
// Holds just the seven required members, in the order and spacing the encoder writes. The round
// trip compares bytes, so reordering a key here breaks it.
constexpr const char* kMinimal =
    R"({"id":7,"timestamp":"2026-12-13T10:00:00Z","kind":"arena","source":"Pool","is_player":true,)"
    R"("enemy_name":"Bob","won":false})";

// The decoder takes only a list, so the text is wrapped in brackets and the one record taken out
// again. The result is dereferenced unchecked: kMinimal has to stay decodable.
BattleRecord minimal() {
  return *decode_records(std::string("[") + kMinimal + "]").map([](auto v) { return v.at(0); });
}

TEST(BattleRecordTest, KindTable) {
  EXPECT_EQ(kind_text(BattleKind::PetArena), "pet_arena");
  EXPECT_EQ(kind_name(BattleKind::LegendaryDungeon), "LegendaryDungeon");
  // Casting the index works because the enum counts up from 0 without gaps. A new kind needs
  // kBattleKindCount raised with it, or this loop never reaches the last one.
  for (std::size_t i = 0; i < kBattleKindCount; ++i) {
    auto k = static_cast<BattleKind>(i);
    EXPECT_EQ(kind_from_text(kind_text(k)), k);
  }
  // The match is case-sensitive: "Arena" is the kind_name form, and only the kind_text form
  // "arena" is read back.
  EXPECT_EQ(kind_from_text("Arena"), std::nullopt);
}

TEST(BattleRecordTest, MinimalRecordRoundTrip) {
  BattleRecord r = minimal();
  EXPECT_EQ(r.id, 7u);
  EXPECT_FALSE(r.enemy_level || r.xp || r.silver || r.note || r.enemy_portrait);
  EXPECT_TRUE(r.items.empty());
  EXPECT_EQ(r.scrapbook_items, 0u);
  EXPECT_EQ(encode_records({r}), std::string("[") + kMinimal + "]");
  // Present zeros are written; empty items and zero scrapbook items are not.
  r.silver = 0;
  // The closing brace in the expected text matters: it shows that silver follows won directly and
  // that nothing comes after it, neither an empty items list nor a zero scrapbook_items.
  EXPECT_THAT(encode_records({r}), HasSubstr(R"("won":false,"silver":0})"));
}

TEST(BattleRecordTest, FullRecordInDeclarationOrder) {
  BattleRecord r = minimal();
  // The largest 64-bit value shows that the id passes through neither a signed integer nor a
  // double on its way to the text and back.
  r.id = UINT64_MAX;
  r.enemy_level = 65535;
  r.enemy_class = "Warrior";
  r.enemy_race = "Human";
  // Twelve different values, so that two members swapped in the encoder or the decoder would show
  // up in the text below.
  r.enemy_portrait = PortraitDto{korva_sf_core::gamestate::Gender{1}, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -5};
  r.xp = 1;
  r.gold = 2;
  r.silver = -250;
  r.honor = -3;
  r.mushrooms = 4;
  r.items = {"Weapon", "+2 scrapbook items"};
  r.scrapbook_items = 2;
  r.note = "n\"q";
  std::string text = encode_records({r});
  EXPECT_EQ(
      text,
      R"([{"id":18446744073709551615,"timestamp":"2026-12-13T10:00:00Z","kind":"arena","source":"Pool",)"
      R"("is_player":true,"enemy_name":"Bob","won":false,"enemy_level":65535,"enemy_class":"Warrior",)"
      R"("enemy_race":"Human","enemy_portrait":{"gender":1,"hair_color":2,"hair":3,"mouth":4,"brows":5,)"
      R"("eyes":6,"beards":7,"nose":8,"ears":9,"extra":10,"horns":11,"special_portrait":-5},"xp":1,)"
      R"("gold":2,"silver":-250,"honor":-3,"mushrooms":4,"items":["Weapon","+2 scrapbook items"],)"
      R"("scrapbook_items":2,"note":"n\"q"}])");
  auto back = decode_records(text);
  ASSERT_TRUE(back) << back.error();
  // The defaulted operator== compares every member, so a new field that is not written or not read
  // back fails here once this test gives it a value.
  EXPECT_EQ(back->at(0), r);
  // The in-memory form sorts the portrait's members.
  EXPECT_EQ(
      to_value(r)["enemy_portrait"].dump(),
      R"({"beards":7,"brows":5,"ears":9,"extra":10,"eyes":6,"gender":1,"hair":3,"hair_color":2,"horns":11,)"
      R"("mouth":4,"nose":8,"special_portrait":-5})");
  // The answer form writes every member: absent values as null, no items as an empty list.
  const auto bare = to_value(minimal());
  EXPECT_EQ(bare.size(), 19u);
  EXPECT_TRUE(bare.at("enemy_portrait").is_null());
  EXPECT_TRUE(bare.at("note").is_null());
  EXPECT_EQ(bare.at("items"), nlohmann::json::array());
  EXPECT_EQ(bare.at("scrapbook_items"), 0);
  // The file form leaves absent members out altogether, unlike the answer form checked above,
  // which writes them as null.
  EXPECT_THAT(encode_records({minimal()}), Not(HasSubstr("null")));
}

TEST(BattleRecordTest, Timestamps) {
  using namespace std::chrono;
  auto base = utc_date(2026, 12, 13, 8, 0, 0);
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 500 ms gives
  // .500, 1 us gives .000001 and 1 ns gives .000000001.
  struct Case {
    korva_sf_core::clock::UtcTime t;
    std::string_view want;
  } cases[] = {
      {base, "2026-12-13T08:00:00Z"},
      {base + 500ms, "2026-12-13T08:00:00.500Z"},
      {base + 1us, "2026-12-13T08:00:00.000001Z"},
      {base + 1ns, "2026-12-13T08:00:00.000000001Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store::format_rfc3339(c.t), c.want);
  // An offset is accepted and converted: 10:00 at +02:00 is 08:00 UTC. The offset itself is not
  // kept, so encoding the record again writes the time with Z.
  auto r = decode_records(std::string(R"([{"id":1,"timestamp":"2026-12-13T10:00:00+02:00","kind":"quest",)"
                                      R"("source":"Quest","is_player":false,"enemy_name":"M","won":true}])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at(0).timestamp, base);
  EXPECT_THAT(encode_records(*r), HasSubstr(R"("timestamp":"2026-12-13T08:00:00Z")"));
}

TEST(BattleRecordTest, DecodeTable) {
  // The required members without the surrounding braces, so that a case can append one more member
  // and then close the object itself.
  const std::string req = R"("id":1,"timestamp":"2026-12-13T10:00:00Z","kind":"arena","source":"s",)"
                          R"("is_player":false,"enemy_name":"e","won":true)";
  // The positional form of a record, values in declaration order, left open so that a case can add
  // further values before the closing bracket.
  const std::string arr7 = R"([1,"2026-12-13T10:00:00Z","arena","s",false,"e",true)";
  std::string portrait12 = "[1,2,3,4,5,6,7,8,9,10,11,-1]";
  // The numbers sit just outside their types: 65536 for a 16-bit level, 2147483648 for a 32-bit
  // honor. Null stands for an absent optional but is refused for items and scrapbook_items. A
  // positional record needs at least the 7 required values and takes at most 19: 7 + 3 nulls +
  // portrait + 5 rewards + items + count + note is 19, and the extra 5 makes 20. One bad record
  // refuses the whole list, as the valid record followed by kind "boss" shows.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"[]", true},
      {" [ \n ] ", true},
      {"{}", false},
      {"null", false},
      {"[] x", false},
      {"[{" + req + R"(,"enemy_level":null,"unknown":{"deep":[1,2]}}])", true},
      {"[{" + req + R"(,"items":null}])", false},
      {"[{" + req + R"(,"scrapbook_items":null}])", false},
      {"[{" + req + R"(,"kind":"arena"}])", false},  // repeated key
      {"[{" + req + R"(,"enemy_level":65536}])", false},
      {"[{" + req + R"(,"honor":2147483648}])", false},
      {"[{" + req + R"(,"xp":1.0}])", false},
      {R"([{"id":-1,"timestamp":"2026-12-13T10:00:00Z","kind":"arena","source":"s","is_player":false,"enemy_name":"e","won":true}])",
       false},
      {R"([{"id":1,"timestamp":"2026-12-13T10:00:00Z","kind":"Arena","source":"s","is_player":false,"enemy_name":"e","won":true}])",
       false},
      {R"([{"id":1,"timestamp":"2026-12-13T10:00:00Z","kind":{"arena":null},"source":"s","is_player":false,"enemy_name":"e","won":true}])",
       true},
      {R"([{"id":1,"timestamp":"yesterday","kind":"arena","source":"s","is_player":false,"enemy_name":"e","won":true}])",
       false},
      {"[{" + req + "}," +
           R"({"id":2,"timestamp":"2026-12-13T10:00:00Z","kind":"boss","source":"s","is_player":false,"enemy_name":"e","won":true}])",
       false},
      {"[" + arr7 + "]]", true},
      {R"([[1,"2026-12-13T10:00:00Z","arena","s",false,"e"]])", false},
      {"[" + arr7 + ",null,null,null," + portrait12 + ",1,1,1,1,1,[],0,null,5]]", false},  // 20 values
      {"[" + arr7 + ",null,null,null," + portrait12 + ",1,1,1,1,1,[],0,null]]", true},
      {"[" + arr7 + ",null,null,null,[1,2,3,4,5,6,7,8,9,10,11]]]", false},
      {"[" + arr7 + ",null,null,null,[256,2,3,4,5,6,7,8,9,10,11,0]]]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_records(c.text).has_value(), c.ok) << c.text;
  // A portrait given as an object needs all 12 members. This one lacks only horns, and the error
  // has to name it.
  auto no_horns = decode_records(
      "[{" + req +
      R"(,"enemy_portrait":{"gender":1,"hair_color":2,"hair":3,"mouth":4,"brows":5,"eyes":6,"beards":7,"nose":8,"ears":9,"extra":10,"special_portrait":0}}])");
  ASSERT_FALSE(no_horns);
  EXPECT_THAT(no_horns.error(), HasSubstr("horns"));
  // Several required members are missing here; the error names timestamp, the first of them in
  // declaration order.
  auto missing = decode_records(R"([{"id":1,"kind":"arena"}])");
  EXPECT_THAT(missing.error(), HasSubstr("missing field `timestamp`"));
}

// A data directory in a temporary directory and a clean store.
struct StoreFixture {
  TempDir dir;
  // A clock that stands still: records made by the fixture and the 900 s window of the scrapbook
  // credits are measured against the same instant.
  FakeClock clock{utc_date(2026, 12, 13, 12, 0, 0)};
  StoreFixture() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The cache, the pending records and the sink live in the process, not in the directory.
    // Without the reset a test would see the battles of the one before, and its own set_sink would
    // be refused.
    reset_for_tests();
  }
  // Runs before the members are destroyed, so the store forgets its state while the temporary
  // directory still exists. It also drops a sink that captured a test's local variables by
  // reference.
  ~StoreFixture() { reset_for_tests(); }
  // The name the store derives from kUrl and kName: each ':', '/' and '.' of the URL becomes '_',
  // and one more '_' joins the character's name. Change the constants and this path together.
  fs::path file() const { return dir / "korva-sf/battle_history/https___s1_x__Hero.json"; }
  // Two calls with the same id and kind give equal records, as the clock does not move. Tests use
  // this to build the expected record anew instead of keeping the pushed one.
  BattleRecord record(std::uint64_t id, BattleKind kind = BattleKind::Arena) const {
    BattleRecord r;
    r.id = id;
    r.timestamp = clock.utc();
    r.kind = kind;
    r.source = "Arena";
    r.enemy_name = "E";
    return r;
  }
};

constexpr std::string_view kUrl = "https://s1.x/";
constexpr std::string_view kName = "Hero";

// What the file and its journal hold, as the history's reader reads them.
std::optional<std::vector<BattleRecord>> on_disk() {
  // Reads the disk and not the cache, so it may lag behind records() after a failed write. A
  // missing or unusable file shows as an empty list, not as nullopt.
  return load_file(kUrl, kName);
}

TEST(BattleStoreTest, FlushMergesKeepsTheNewest400AndCallsTheSink) {
  // With 399 stored and 2 fresh the list would hold 401, so id 0 drops out and id 1 comes first.
  // With 398 and 2 it holds exactly 400 and keeps id 0. With nothing stored the first battle is
  // the fresh one, id 1000.
  struct Case {
    std::size_t stored, fresh, want, want_first;
  } cases[] = {{399, 2, 400, 1}, {398, 2, 400, 0}, {0, 1, 1, 1000}};
  for (const auto& c : cases) {
    StoreFixture f;
    std::vector<BattleRecord> stored;
    for (std::size_t i = 0; i < c.stored; ++i)
      stored.push_back(f.record(i));
    ASSERT_TRUE(store::write_atomic(f.file(), encode_records(stored)));
    std::vector<std::pair<std::string, std::size_t>> seen;
    set_sink(
        [&](const std::string& id, const std::vector<BattleRecord>& r) { seen.emplace_back(id, r.size()); });
    std::string key = cache_key(kUrl, kName);
    // Fresh ids start at 1000, clear of the stored ones, so the first and last id tell which end
    // of the list was cut.
    for (std::size_t i = 0; i < c.fresh; ++i)
      push_pending(key, f.record(1000 + i));
    flush_pending(kUrl, kName, "c1");
    auto list = on_disk();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), c.want);
    EXPECT_EQ(list->front().id, c.want_first);
    EXPECT_EQ(list->back().id, 1000 + c.fresh - 1);
    // The sink is called once and gets only the fresh battles, not the merged list.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"c1", c.fresh}}));
    EXPECT_EQ(records(kUrl, kName).size(), c.want);
  }
}

// The raw journal entries in the order they were appended, before they are merged with the file.
std::vector<std::string> journal_records(const StoreFixture& f) {
  return store::Journal(store::Kind::Record, f.file()).peek().records;
}

std::string encoded(const BattleRecord& r) {
  std::string out;
  encode_record_to(out, r);
  return out;
}

// A flush appends its new battles to the journal beside the file, a credit the credited record; the file is
// left as it is until the journal has grown to its size.
TEST(BattleStoreTest, AFlushAfterOneBattleAppendsOnlyThatBattle) {
  StoreFixture f;
  const std::string key = cache_key(kUrl, kName);
  std::vector<BattleRecord> stored;
  // Thirty stored records make the file much larger than the few entries appended below, so the
  // journal is not folded and the file's bytes can be expected to stay the same.
  for (std::uint64_t i = 0; i < 30; ++i)
    stored.push_back(f.record(i));
  ASSERT_TRUE(store::write_atomic(f.file(), encode_records(stored)));
  const std::string file = korva_testing::read_file(f.file());

  push_pending(key, f.record(100, BattleKind::Scrapbook));
  flush_pending(kUrl, kName, "c");
  EXPECT_EQ(journal_records(f), std::vector<std::string>{encoded(f.record(100, BattleKind::Scrapbook))});
  push_pending(key, f.record(101));
  push_pending(key, f.record(102));
  flush_pending(kUrl, kName, "c");
  // Battles 101 and 102 are newer but of kind Arena, so the credit passes over them and lands on
  // the Scrapbook battle 100, which is already in the journal.
  credit_scrapbook_items(key, 2, f.clock);
  BattleRecord credited = f.record(100, BattleKind::Scrapbook);
  credited.scrapbook_items = 2;
  credited.items = {"+2 scrapbook items"};
  EXPECT_EQ(journal_records(f),
            (std::vector<std::string>{encoded(f.record(100, BattleKind::Scrapbook)), encoded(f.record(101)),
                                      encoded(f.record(102)), "credited " + encoded(credited)}));
  EXPECT_EQ(korva_testing::read_file(f.file()), file);
  // On reading, the "credited" entry takes the place of the record with the same id. Battle 100
  // therefore appears once, at its old position and with the credit, and not a second time at the
  // end.
  stored.insert(stored.end(), {credited, f.record(101), f.record(102)});
  EXPECT_EQ(on_disk(), stored);
  EXPECT_EQ(records(kUrl, kName), stored);

  // A restart reads the file and the journal and writes nothing.
  const std::string journal = korva_testing::read_file(store::Journal::journal_of(f.file()));
  // Stands in for a restart: memory is forgotten while the file and the journal stay.
  reset_for_tests();
  EXPECT_EQ(records(kUrl, kName), stored);
  flush_pending(kUrl, kName, "c");
  EXPECT_EQ(korva_testing::read_file(f.file()), file);
  EXPECT_EQ(korva_testing::read_file(store::Journal::journal_of(f.file())), journal);

  // The clear takes both away.
  EXPECT_TRUE(clear(kUrl, kName));
  EXPECT_FALSE(fs::exists(f.file()));
  EXPECT_FALSE(fs::exists(store::Journal::journal_of(f.file())));
  EXPECT_TRUE(on_disk()->empty());
}

// Battle after battle the reader gives from the file and its journal the list the cache holds, which is
// what the whole file was written as before; each fold writes exactly that list in the file's form (the
// newest 400) and starts the journal over.
TEST(BattleStoreTest, TheJournalIsFoldedIntoTheFileOnceItHasGrownToTheFilesSize) {
  StoreFixture f;
  const std::string key = cache_key(kUrl, kName);
  int folds = 0;
  std::string last_file;
  // Three times the 400 the list may hold, so the run covers the growing list as well as the full
  // one that drops its oldest battles.
  for (std::uint64_t id = 1; id <= 1200; ++id) {
    // The credit below is given at flushed multiples of 10. These are multiples of 5 too, so the
    // newest battle is then a Scrapbook one and the credit has a record to land on.
    push_pending(key, f.record(id, id % 5 == 0 ? BattleKind::Scrapbook : BattleKind::Arena));
    // Battle 3 stays pending and goes out together with battle 4, so the journal gets appends of
    // one battle and of two.
    if (id % 3 == 0) continue;  // some flushes take two battles
    flush_pending(kUrl, kName, "c");
    if (id % 10 == 0) credit_scrapbook_items(key, 1, f.clock);
    const std::string file = fs::exists(f.file()) ? korva_testing::read_file(f.file()) : "";
    // A fold is the only thing here that rewrites the file, so changed bytes reveal one; an append
    // leaves them alone.
    const bool folded = file != last_file;
    // Reading and comparing the whole list is done at every fold, and otherwise only at flushed
    // ids divisible by 29.
    if (!folded && id % 29 != 0) continue;
    const auto cached = records(kUrl, kName);
    ASSERT_EQ(on_disk(), cached) << id;
    ASSERT_EQ(cached.size(), std::min<std::size_t>(id, 400)) << id;
    if (folded) {
      ++folds;
      EXPECT_EQ(file, encode_records(cached)) << id;
      EXPECT_TRUE(journal_records(f).empty()) << id;
      last_file = file;
    }
  }
  // A fold when the journal reached the file's size: the file doubles until it holds 400 battles (some
  // 60 KB here), then one fold per 400 or so; never one a flush.
  EXPECT_GE(folds, 5);
  EXPECT_LE(folds, 12);
}

// A clear that removes one of the two files and fails on the other leaves no battle to come back: with a
// file, the file goes first and the journal left behind follows content that is gone; with a journal
// only, the journal goes first and a failure leaves everything as it was.
TEST(BattleStoreTest, AClearThatFailsHalfWayBringsNoBattleBack) {
  // Static because the hook's lambda captures nothing and can still reach it. The hook answers
  // with an error number for this one path and with 0, no fault, for the others.
  static std::string failing;
  store::set_fault_hook_for_tests([](const fs::path& p) { return p.string() == failing ? EROFS : 0; });
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "file and journal" : "journal only");
    StoreFixture f;
    if (with_file) ASSERT_TRUE(store::write_atomic(f.file(), encode_records({f.record(1)})));
    push_pending(cache_key(kUrl, kName), f.record(2));
    flush_pending(kUrl, kName, "c");
    ASSERT_TRUE(fs::exists(store::Journal::journal_of(f.file())));
    // Only the removal of the journal is made to fail; the file itself can still be removed.
    failing = store::Journal::journal_of(f.file()).string();
    EXPECT_FALSE(clear(kUrl, kName));
    failing.clear();
    // With a file, the failed clear has already removed it, and the reader ignores the journal
    // left behind, so battle 2 does not return. With the journal only, nothing was removed and its
    // one battle still reads back.
    if (with_file) {
      EXPECT_FALSE(fs::exists(f.file()));
      EXPECT_TRUE(on_disk()->empty());
    } else {
      EXPECT_EQ(on_disk()->size(), 1u);
    }
    // A failed clear can be repeated: once the fault is gone, the second call removes what the
    // first one left.
    EXPECT_TRUE(clear(kUrl, kName));
    EXPECT_TRUE(on_disk()->empty());
    EXPECT_FALSE(fs::exists(store::Journal::journal_of(f.file())));
  }
  // The hook belongs to the process, so it has to be taken out before the next test touches the
  // store.
  store::set_fault_hook_for_tests(nullptr);
}

// Battles whose append did not land are written by the next flush, also one with nothing new (the stop's).
TEST(BattleStoreTest, AFlushWritesWhatALastAppendLeft) {
  StoreFixture f;
  static std::string failing;
  store::set_fault_hook_for_tests([](const fs::path& p) { return p.string() == failing ? ENOSPC : 0; });
  const std::string key = cache_key(kUrl, kName);
  push_pending(key, f.record(1));
  flush_pending(kUrl, kName, "c");
  // Set only after the first flush, so battle 1 lands and just the append of battle 2 fails.
  failing = store::Journal::journal_of(f.file()).string();
  push_pending(key, f.record(2));
  flush_pending(kUrl, kName, "c");
  failing.clear();
  store::set_fault_hook_for_tests(nullptr);
  EXPECT_EQ(on_disk()->size(), 1u);
  // Nothing is pending now. The flush still writes, because the cached list holds battle 2 and the
  // disk does not.
  flush_pending(kUrl, kName, "c");
  EXPECT_EQ(on_disk(), records(kUrl, kName));
  EXPECT_EQ(on_disk()->size(), 2u);
  // The repeated write does not append again: it writes the whole cached list into the file.
  EXPECT_EQ(korva_testing::read_file(f.file()), encode_records(records(kUrl, kName)));
}

// A flush whose write waits on the disk holds no lock the character's next change needs: a battle flushed
// meanwhile is in the list at once, a clear waits for the write's turn only, and each lands in its order.
TEST(BattleStoreTest, AFlushWaitingOnTheDiskHoldsNoLockTheNextChangeNeeds) {
  StoreFixture f;
  const std::string key = cache_key(kUrl, kName);
  push_pending(key, f.record(1));
  flush_pending(kUrl, kName, "c");
  store::HeldCalls disk;
  const auto plan = disk.hold(store::Call::Write, store::Journal::journal_of(f.file()));
  push_pending(key, f.record(2));
  std::thread first([&] { flush_pending(kUrl, kName, "c"); });
  // Makes sure the first flush is inside its write before the second one starts; otherwise the
  // second could overtake it and the test would prove nothing.
  ASSERT_TRUE(disk.wait_held(plan));
  push_pending(key, f.record(3, BattleKind::Scrapbook));
  std::thread second([&] { flush_pending(kUrl, kName, "c"); });
  // Polls the cached list up to 2000 times, 1 ms apart. The limit turns a change that is stuck
  // behind the held write into a failed expectation after some two seconds.
  const auto until = [&](auto seen) {
    for (int i = 0; i < 2000; ++i) {
      if (seen(records(kUrl, kName))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  // Battle 3 is in the cached list while the write of battle 2 is still held, so the list is
  // updated before the disk is and without waiting for it.
  EXPECT_TRUE(until([](const auto& list) { return list.size() == 3; }))
      << "the second flush waited for the first one's write";
  std::thread third([&] { credit_scrapbook_items(key, 1, f.clock); });
  EXPECT_TRUE(until([](const auto& list) { return !list.empty() && list.back().scrapbook_items == 1; }))
      << "the credit waited for the first flush's write";
  // The first flush cannot end while its write is held, so the release has to come before the
  // joins.
  disk.release(plan);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(on_disk(), records(kUrl, kName));
  EXPECT_EQ(journal_records(f).size(), 4u);  // three battles and the credit, none twice
  EXPECT_TRUE(clear(kUrl, kName));
  EXPECT_TRUE(on_disk()->empty());
}

// A write that did not land is made by the stop's `write_pending`.
TEST(BattleStoreTest, WhatAWriteLeftIsWrittenByTheStop) {
  StoreFixture f;
  const std::string key = cache_key(kUrl, kName);
  push_pending(key, f.record(1));
  flush_pending(kUrl, kName, "c");
  {
    // The fault is confined to this block, so the later write_pending finds a disk that works
    // again.
    store::StoreFaults faults;
    faults.fail(store::Call::Write, store::Journal::journal_of(f.file()), ENOSPC);
    push_pending(key, f.record(2));
    flush_pending(kUrl, kName, "c");
  }
  EXPECT_EQ(on_disk()->size(), 1u);
  // Takes no server or name: it finds the list that is ahead of its file in the cache by itself.
  write_pending();
  EXPECT_EQ(on_disk(), records(kUrl, kName));
  EXPECT_EQ(on_disk()->size(), 2u);
}

TEST(BattleStoreTest, EmptyFlushTouchesNothing) {
  StoreFixture f;
  int calls = 0;
  set_sink([&](const std::string&, const std::vector<BattleRecord>&) { ++calls; });
  flush_pending(kUrl, kName, "c1");
  // With nothing pending the sink is not called at all, not even with an empty list.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(f.file()));
}

TEST(BattleStoreTest, RecordFightTable) {
  StoreFixture f;
  LogCapture logs;
  std::string key = cache_key(kUrl, kName);
  // Gold is whole hundreds of silver and not below 0: 250 gives 2, 199 gives 1 and -250 gives 0,
  // while silver keeps the signed amount. A change of 0 in xp, honor or mushrooms is stored as
  // absent. A lost fight is recorded like a won one.
  struct Case {
    FightOutcome fight;
    std::optional<std::int64_t> gold, xp;
    std::optional<std::int32_t> honor, mushrooms;
  } cases[] = {
      {{true, true, -250, 0, 0, 0, std::nullopt}, 0, std::nullopt, std::nullopt, std::nullopt},
      {{true, true, 250, 5, -2, 1, "Weapon { class: 1 }"}, 2, 5, -2, 1},
      {{true, false, 199, 0, 0, 0, std::nullopt}, 1, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    record_fight(c.fight, key, BattleKind::Quest, "Quest", std::nullopt, f.clock);
  // A fight without a result is not recorded but leaves a debug line; the call after it, with no
  // last fight at all, leaves neither. Of the five calls three become records.
  record_fight(FightOutcome{}, key, BattleKind::LegendaryDungeon, "Legendary Dungeon", "Legendary Monster",
               f.clock);
  record_fight(std::nullopt, key, BattleKind::Quest, "Quest", "X", f.clock);
  EXPECT_EQ(logs.messages(kTarget, Level::Debug),
            std::vector<std::string>{
                "LegendaryDungeon (Legendary Dungeon): no fight result in response, not recording"});
  std::vector<BattleRecord> got;
  set_sink([&](const std::string&, const std::vector<BattleRecord>& r) { got = r; });
  flush_pending(kUrl, kName, "c");
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].silver, cases[i].fight.silver_change);
    EXPECT_EQ(got[i].gold, cases[i].gold) << i;
    EXPECT_EQ(got[i].xp, cases[i].xp) << i;
    EXPECT_EQ(got[i].honor, cases[i].honor) << i;
    EXPECT_EQ(got[i].mushrooms, cases[i].mushrooms) << i;
    // The name used when the caller passes no enemy name.
    EXPECT_EQ(got[i].enemy_name, "Enemy");
    EXPECT_FALSE(got[i].is_player);
  }
  EXPECT_EQ(got[1].items, std::vector<std::string>{"Weapon"});
  // Ids start at the millisecond time of the first use and count up.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.utc().time_since_epoch()).count();
  EXPECT_EQ(got[0].id, static_cast<std::uint64_t>(ms));
  // The clock has not moved between the fights, so the step of 1 comes from the counter and not
  // from the time.
  EXPECT_EQ(got[1].id, got[0].id + 1);
}

TEST(BattleStoreTest, LastFightFromTheGameState) {
  namespace gs = korva_sf_core::gamestate;
  EXPECT_EQ(last_fight_of(nullptr), std::nullopt);
  gs::GameState state;
  // A state without a last fight gives the same answer as no state at all, so callers need not
  // tell the two apart.
  EXPECT_EQ(last_fight_of(&state), std::nullopt);
  state.last_fight.emplace();
  state.last_fight->has_result = true;
  state.last_fight->silver_change = 300;
  state.last_fight->item_won.emplace();
  state.last_fight->item_won->typ = gs::ItemType::of(gs::ItemType::Kind::Talisman);
  auto o = last_fight_of(&state);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->silver_change, 300);
  EXPECT_EQ(o->item_won_type, "Talisman");
}

TEST(BattleStoreTest, VariantName) {
  // Without any of the three delimiters the whole text is the name.
  EXPECT_EQ(variant_name("Talisman"), "Talisman");
  EXPECT_EQ(variant_name("Weapon { damage: 3 }"), "Weapon");
  EXPECT_EQ(variant_name("Gem(Legendary)"), "Gem");
  EXPECT_EQ(variant_name("Shield{x}"), "Shield");
}

TEST(BattleStoreTest, ClearThenFlushStartsANewFile) {
  StoreFixture f;
  std::string key = cache_key(kUrl, kName);
  push_pending(key, f.record(1));
  flush_pending(kUrl, kName, "c");
  // Still pending when the clear runs. The clear drops the stored battle 1 but not this one, which
  // the next flush writes as the only battle of a new file.
  push_pending(key, f.record(2));
  clear(kUrl, kName);
  EXPECT_FALSE(fs::exists(f.file()));
  EXPECT_TRUE(records(kUrl, kName).empty());
  flush_pending(kUrl, kName, "c");
  auto list = on_disk();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, 2u);
}

TEST(BattleStoreTest, ScrapbookCredits) {
  using namespace std::chrono;
  StoreFixture f;
  std::string key = cache_key(kUrl, kName);
  BattleRecord old = f.record(1, BattleKind::Scrapbook);
  // One second past the 900 s window, so this record is too old for a credit although its kind
  // fits.
  old.timestamp -= seconds(901);
  BattleRecord stored = f.record(2, BattleKind::Scrapbook);
  ASSERT_TRUE(store::write_atomic(f.file(), encode_records({old, stored})));
  // Stored: only the record within 900 s qualifies.
  credit_scrapbook_items(key, 3, f.clock);
  auto list = records(kUrl, kName);
  EXPECT_EQ(list[0].scrapbook_items, 0u);
  EXPECT_EQ(list[1].scrapbook_items, 3u);
  EXPECT_EQ(list[1].items, std::vector<std::string>{"+3 scrapbook items"});
  // A credit to a stored record reaches the disk at once, without waiting for a flush.
  EXPECT_EQ(on_disk()->at(1).scrapbook_items, 3u);
  // Pending records are preferred, and only the newest qualifying one is credited.
  push_pending(key, f.record(3, BattleKind::Scrapbook));
  push_pending(key, f.record(4, BattleKind::Scrapbook));
  push_pending(key, f.record(5, BattleKind::Arena));
  // Searched from the newest: battle 5 is of kind Arena, battle 4 fits and takes the credit,
  // battle 3 stays at 0. The stored battle 2 would fit as well but is not touched, because a
  // pending one was found.
  credit_scrapbook_items(key, 1, f.clock);
  std::vector<BattleRecord> got;
  set_sink([&](const std::string&, const std::vector<BattleRecord>& r) { got = r; });
  flush_pending(kUrl, kName, "c");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].scrapbook_items, 0u);
  // A credit of one uses the singular "item", where the credit of 3 above wrote "items".
  EXPECT_EQ(got[1].items, std::vector<std::string>{"+1 scrapbook item"});
  EXPECT_EQ(records(kUrl, kName)[1].scrapbook_items, 3u);
}

TEST(BattleStoreTest, SecondSinkIsRefused) {
  StoreFixture f;
  LogCapture logs;
  int first = 0, second = 0;
  set_sink([&](const std::string&, const std::vector<BattleRecord>&) { ++first; });
  set_sink([&](const std::string&, const std::vector<BattleRecord>&) { ++second; });
  push_pending(cache_key(kUrl, kName), f.record(1));
  flush_pending(kUrl, kName, "c");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            std::vector<std::string>{"battle_history: sink already installed; ignoring the second one"});
}

TEST(BattleStoreTest, FailingSinkIsLoggedAndRecordsAreStored) {
  StoreFixture f;
  LogCapture logs;
  // The exception must not leave the flush: it is logged with the character's id, and the battle
  // is stored all the same.
  set_sink([](const std::string&, const std::vector<BattleRecord>&) { throw std::runtime_error("boom"); });
  push_pending(cache_key(kUrl, kName), f.record(1));
  flush_pending(kUrl, kName, "c9");
  EXPECT_EQ(logs.messages(kTarget, Level::Error),
            std::vector<std::string>{"battle_history: observation sink panicked on c9"});
  EXPECT_EQ(records(kUrl, kName).size(), 1u);
}

TEST(BattleStoreTest, UnusableFilesReadEmptyAndAreMovedAsideBeforeAWrite) {
  // Two kinds of unusable content: valid JSON that is not a list, and a byte that cannot occur in
  // UTF-8.
  for (std::string_view content : {std::string_view(R"({"not":"an array"})"), std::string_view("[\xff]")}) {
    StoreFixture f;
    f.dir.write("korva-sf/battle_history/https___s1_x__Hero.json", content);
    EXPECT_TRUE(records(kUrl, kName).empty());
    EXPECT_TRUE(load_file(kUrl, kName).empty());
    push_pending(cache_key(kUrl, kName), f.record(1));
    flush_pending(kUrl, kName, "c");
    // The old content is kept byte for byte under ".bad", and the new battle goes into a fresh
    // file.
    EXPECT_EQ(korva_testing::read_file(f.file().string() + ".bad"), content);
    EXPECT_EQ(on_disk()->size(), 1u);
  }
}

// An unusable file goes aside once, before the first write over it, whichever writer makes that write; the
// writes after it and a removal leave nothing to go aside, a removal that failed leaves the file its turn.
TEST(BattleStoreTest, AnUnusableFileGoesAsideOnceBeforeTheFirstWriteOverIt) {
  constexpr std::string_view kUnusable = R"({"not":"an array"})";
  static std::atomic<int> removal_fails{0};
  const std::string key = cache_key(kUrl, kName);
  struct Case {
    const char* name;
    bool viewed_first;  // a view's look found the file unusable first, else the first writer's did
    std::function<void(StoreFixture&)> first;
    bool aside;
    std::vector<std::uint64_t> ids;  // in the file after the first step and two flushes
  };
  const Case cases[] = {
      {"a flush",
       false,
       [&](StoreFixture& f) {
         push_pending(key, f.record(1));
         flush_pending(kUrl, kName, "c");
       },
       true,
       {1, 100, 101}},
      {"a credit",
       true,
       [&](StoreFixture& f) {
         // Puts a Scrapbook battle into the cache alone, so that the credit, and not a flush,
         // makes the first write over the unusable file.
         cache_insert(key, {f.record(1, BattleKind::Scrapbook)});
         credit_scrapbook_items(key, 2, f.clock);
         EXPECT_EQ(on_disk()->at(0).scrapbook_items, 2u);
       },
       true,
       {1, 100, 101}},
      {"a clear",
       true,
       [&](StoreFixture& f) {
         // The clear removes the unusable file itself, so the flushes that follow have nothing
         // left to move aside.
         EXPECT_TRUE(clear(kUrl, kName));
         EXPECT_FALSE(fs::exists(f.file()));
       },
       false,
       {100, 101}},
      {"a clear that failed",
       true,
       [&](StoreFixture& f) {
         removal_fails = EROFS;
         // Every path fails now, so the clear removes nothing and the file still has to go aside
         // before the next write.
         store::set_fault_hook_for_tests([](const fs::path&) { return removal_fails.load(); });
         EXPECT_FALSE(clear(kUrl, kName));
         store::set_fault_hook_for_tests(nullptr);
         EXPECT_EQ(korva_testing::read_file(f.file()), kUnusable);
       },
       true,
       {100, 101}},
      {"a flush while the file could not be read",
       false,
       [&](StoreFixture& f) {
         store::StoreFaults faults;
         // A read error says nothing about the content, so the file is left in place and battle 1
         // waits. Once the file can be read and proves unusable, it goes aside and battle 1 is
         // written with the later ones.
         faults.fail(store::Call::Read, f.file(), EIO);
         push_pending(key, f.record(1));
         flush_pending(kUrl, kName, "c");
         EXPECT_EQ(korva_testing::read_file(f.file()), kUnusable);
       },
       true,
       {1, 100, 101}},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    LogCapture logs;
    f.dir.write("korva-sf/battle_history/https___s1_x__Hero.json", kUnusable);
    if (c.viewed_first) {
      EXPECT_TRUE(records(kUrl, kName).empty()) << c.name;
    }
    c.first(f);
    // Two flushes, because the second one would show a file being moved aside again after it had
    // already been replaced.
    for (std::uint64_t id : {100, 101}) {
      push_pending(key, f.record(id));
      flush_pending(kUrl, kName, "c");
    }
    auto list = on_disk();
    ASSERT_TRUE(list) << c.name;
    std::vector<std::uint64_t> ids;
    for (const auto& r : *list)
      ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.name;
    if (c.aside) {
      EXPECT_EQ(korva_testing::read_file(f.file().string() + ".bad"), kUnusable) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(f.file().string() + ".bad")) << c.name;
    }
    EXPECT_FALSE(fs::exists(f.file().string() + ".bad.1")) << c.name;
  }
}

TEST(BattleStoreTest, NamesThatLeaveTheDirectoryGetNoFile) {
  StoreFixture f;
  EXPECT_EQ(file_path(kUrl, "../evil"), std::nullopt);
  push_pending(cache_key(kUrl, "../evil"), f.record(1));
  // Without a path there is nowhere to store the battle; the flush has to get through this and
  // write nothing outside the history's directory.
  flush_pending(kUrl, "../evil", "c");
  EXPECT_FALSE(fs::exists(f.dir / "korva-sf/evil.json"));
}

TEST(BattleStoreTest, AFileThatCouldNotBeReadIsKeptAndTheFightsWaitForIt) {
  store::StoreFaults faults;
  // The two steps at which reading can fail: the read itself, and the open when the process has no
  // file descriptor left.
  for (const auto& [call, err] : {std::pair{store::Call::Read, EIO}, std::pair{store::Call::Open, EMFILE}}) {
    StoreFixture f;
    const std::vector<BattleRecord> stored = {f.record(1), f.record(2), f.record(3)};
    ASSERT_TRUE(store::write_atomic(f.file(), encode_records(stored)));
    // An earlier ".bad" file: if the unreadable file were wrongly taken for a damaged one, this
    // file would be overwritten or a ".bad.1" would appear beside it.
    f.dir.write("korva-sf/battle_history/https___s1_x__Hero.json.bad", "an earlier damaged file");
    const std::string before = korva_testing::read_file(f.file());
    std::vector<std::size_t> told;
    set_sink([&](const std::string&, const std::vector<BattleRecord>& r) { told.push_back(r.size()); });
    LogCapture logs;
    // The fault holds for two calls: the flushes of battles 10 and 11 cannot read the file, the
    // one of battle 12 can.
    faults.fail(call, f.file(), err, 2);
    const std::string key = cache_key(kUrl, kName);
    for (std::uint64_t id : {10, 11, 12}) {
      push_pending(key, f.record(id));
      flush_pending(kUrl, kName, "c1");
      if (id < 12) {
        EXPECT_EQ(korva_testing::read_file(f.file()), before);
      }
    }
    auto list = on_disk();
    ASSERT_TRUE(list);
    std::vector<std::uint64_t> ids;
    for (const auto& r : *list)
      ids.push_back(r.id);
    // The waiting battles 10 and 11 are merged behind the stored ones together with 12, so nothing
    // is lost and the order is kept.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 10, 11, 12})) << err;
    EXPECT_EQ(told, (std::vector<std::size_t>{1, 1, 1}));  // each fight went out once
    // The file failed to be read twice, but the warning is expected only once.
    EXPECT_EQ(logs.messages("korva_sf_lib::store", Level::Warn),
              std::vector<std::string>{"Store: could not read " + f.file().string() + ": " +
                                       std::generic_category().message(err)});
    EXPECT_EQ(f.dir.read("korva-sf/battle_history/https___s1_x__Hero.json.bad"), "an earlier damaged file");
    EXPECT_FALSE(fs::exists(f.file().string() + ".bad.1"));
  }
}

}  // namespace
}  // namespace korva_sf_lib::battle_history
