/*
 * Checks the odds book, the calibration samples and the fit through their public functions,
 * against real files in a temporary directory. Each fight or sample goes through the process-wide
 * table to the disk, and the checks compare three views of it: the `load_` functions answer from
 * the table, the `stored_` ones from file and journal, and `book_file` and `samples_file` give the
 * bare file. Clearing the tables stands for a new process, so a load after it must come from disk.
 * Later cases make reads and writes fail, hold them or kill the writer, and check what survives.
 * The arithmetic of chances, Brier scores and the fit needs no files and runs without the fixture.
 */
#include "app/bot/arena/arena_odds.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::arena_odds {
namespace {

namespace fs = std::filesystem;
using korva_testing::TempDir;

// Gives a test its own data directory and empty process state. The table and the characters'
// memories outlive a single test, so what one test left under `kKey` would otherwise be seen by
// the next one using the same key.
class OddsStore : public ::testing::Test {
 protected:
  OddsStore() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The table holds books and samples, while the last fit lives in the character's memory. Both
    // have to go: a fit left behind would be reused by a test whose sample count falls within ten
    // above it.
    clear_tables_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // The body runs before `dir` is destroyed, so the tables are emptied while their directory still
  // exists.
  ~OddsStore() override {
    clear_tables_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // The bytes of the main file without its journal. A change that was only appended does not show
  // here, so tests that want the whole state use `stored_book` or `stored_calibration`.
  std::string book_file() const { return store::read_file(*book_path(kKey)).bytes; }
  std::string samples_file() const { return store::read_file(*calibration_path(kKey)).bytes; }

  static constexpr std::string_view kKey = "s1|Bob Smith";
  TempDir dir;
};

// The other features stay zero, as the fit's tests need the two class bytes alone.
Features features_of(std::uint8_t their_class, std::uint8_t our_class = 0) {
  Features f;
  f.our_class = our_class;
  f.their_class = their_class;
  return f;
}

TEST(OddsFiles, NamesAndPaths) {
  EXPECT_EQ(account_file_name("s1|Bob Smith"), "s1_Bob_Smith");
  // One underscore stands for '|' and one for 'é': the replacement counts characters, not the two
  // UTF-8 bytes of the 'é'.
  EXPECT_EQ(account_file_name("s1|é"), "s1__");
  // Slashes and dots are replaced too, so a key holding a URL or ".." yields a single file name
  // within the directory and no path of its own.
  EXPECT_EQ(account_file_name("https://w9.x/|.."), "https___w9_x____");
  TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(*book_path("s1|Bob Smith"), dir.path() / "korva-sf/arena-odds/s1_Bob_Smith.json");
  EXPECT_EQ(*calibration_path("s1|Bob Smith"), dir.path() / "korva-sf/fight-calibration/s1_Bob_Smith.json");
}

TEST_F(OddsStore, FirstFightAndItsFile) {
  record_fight(kKey, "Alice", true, true, 17);
  Buch book = load_book(kKey);
  EXPECT_EQ(book.gegner, (std::map<std::string, Bilanz>{{"alice", {1, 1}}}));
  // A fight against a higher-ranked opponent lands in tally 0, with its honour on the winning
  // side. The lost one below goes to tally 1, where the honour sum keeps its sign: -9, not 9.
  EXPECT_EQ(book.ehre[0], (EhreLage{1, 17, 0, 0}));
  EXPECT_EQ(book.ehre[1], EhreLage{});
  record_fight(kKey, "ALICE", false, false, -9);
  EXPECT_EQ(
      encode_book(stored_book(kKey)),
      R"({"gegner":{"alice":{"siege":1,"kaempfe":2}},"ehre":[{"siege":1,"ehre_siege":17,"niederlagen":0,)"
      R"("ehre_niederlagen":0},{"siege":0,"ehre_siege":0,"niederlagen":1,"ehre_niederlagen":-9}]})");
  EXPECT_EQ(bilanz_of(load_book(kKey).gegner, "Alice"), (Bilanz{1, 2})) << "upper case reaches the record";
  EXPECT_EQ(bilanz_of(load_book(kKey).gegner, "Nobody"), Bilanz{});

  // A new process reads the file.
  clear_tables_for_tests();
  // The table was just emptied, so both fights must have reached the disk under the one
  // lower-cased name.
  EXPECT_EQ(load_book(kKey).gegner.at("alice"), (Bilanz{1, 2}));
}

TEST_F(OddsStore, LoadingFoldsNamesThatLowerCaseAlike) {
  ASSERT_TRUE(store::write_atomic(
      *book_path(kKey), R"({"gegner":{"Ärger":{"siege":1,"kaempfe":2},"ärger":{"siege":3,"kaempfe":4},)"
                        R"("Bob":{"siege":0,"kaempfe":1}},"ehre":[{"siege":0,"ehre_siege":0,)"
                        R"("niederlagen":0,"ehre_niederlagen":0},{"siege":0,"ehre_siege":0,)"
                        R"("niederlagen":0,"ehre_niederlagen":0}]})"));
  auto book = load_book(kKey);
  // Wins and fights are added separately: 1 + 3 = 4 and 2 + 4 = 6. 'Ä' folds to 'ä' as well, so
  // lower-casing is not limited to ASCII.
  EXPECT_EQ(book.gegner, (std::map<std::string, Bilanz>{{"bob", {0, 1}}, {"ärger", {4, 6}}}));
}

TEST_F(OddsStore, UnreadableBooksReadEmptyAndAreKeptAside) {
  const std::string ehre2 = R"([{"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0},)"
                            R"({"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0}])";
  // Each text breaks one rule of the format: exactly two honour tallies, a "gegner" key, no
  // negative count, counts that fit 32 bits (4294967296 is one above the largest), whole honour
  // sums, valid JSON. One broken value makes the whole book unusable; nothing is salvaged from the
  // rest.
  const std::string cases[] = {
      R"({"gegner":{},"ehre":[{"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0},)"
      R"({"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0},)"
      R"({"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0}]})",  // three honour tallies
      R"({"ehre":)" + ehre2 + "}",
      R"({"gegner":{"a":{"siege":-1,"kaempfe":1}},"ehre":)" + ehre2 + "}",
      R"({"gegner":{"a":{"siege":1,"kaempfe":4294967296}},"ehre":)" + ehre2 + "}",
      R"({"gegner":{},"ehre":[{"siege":0,"ehre_siege":0.5,"niederlagen":0,"ehre_niederlagen":0},)"
      R"({"siege":0,"ehre_siege":0,"niederlagen":0,"ehre_niederlagen":0}]})",
      "{not json",
  };
  for (const auto& text : cases) {
    // Without this the book of the previous case would still be in the table and the new text
    // would not be loaded.
    clear_tables_for_tests();
    fs::path bad = *book_path(kKey);
    bad += ".bad";
    fs::remove(bad);  // an earlier one is never replaced
    ASSERT_TRUE(store::write_atomic(*book_path(kKey), text));
    EXPECT_EQ(load_book(kKey), Buch{}) << text;
    record_fight(kKey, "Bob", false, true, 3);
    // The unusable text is still there after the first fight was recorded, moved to the ".bad"
    // file byte for byte.
    EXPECT_EQ(store::read_file(bad).bytes, text);
    // Decoding the bare file shows that the first change after an unusable book writes the whole
    // value there, rather than appending to a journal beside broken content.
    EXPECT_EQ(decode_book(book_file())->gegner.at("bob"), (Bilanz{1, 1}));
  }
  // An unknown key is tolerated, unlike a missing or malformed one.
  EXPECT_TRUE(decode_book(R"({"gegner":{},"ehre":)" + ehre2 + R"(,"extra":1})"));
}

// Pruning starts when a new name takes the book past `kMaxOpponents`, and it drops the opponents
// fought once, not just enough of them to get back to the limit.
TEST_F(OddsStore, FiveThousandOpponentsArePrunedToTheRepeatedOnes) {
  Buch book;
  // p0 to p2999 have one fight each, p3000 to p4999 two, so 2000 opponents would outlive a
  // pruning.
  for (int i = 0; i < 5000; ++i)
    book.gegner["p" + std::to_string(i)] = {0, i < 3000 ? 1u : 2u};
  ASSERT_TRUE(store::write_atomic(*book_path(kKey), encode_book(book)));
  // This is p1's second fight. It adds no name, so nothing is pruned yet, but it lifts p1 into the
  // group that stays.
  record_fight(kKey, "p1", false, false, 0);  // a known one: still 5000
  EXPECT_EQ(load_book(kKey).gegner.size(), 5000u);
  record_fight(kKey, "newcomer", false, true, 0);
  auto after = load_book(kKey).gegner;
  EXPECT_EQ(after.size(), 2001u) << "the 2000 fought twice and p1, now fought twice";
  // The newcomer has a single fight itself, so the pruning that its arrival sets off removes it
  // too.
  EXPECT_FALSE(after.contains("newcomer"));
}

TEST(Odds, BlendAndCorrection) {
  CalibrationModel fitted;
  fitted.samples = 20;
  fitted.brier_before = 0.25;
  fitted.brier_after = 0.2;
  // The shift is added to the logit: 0.5 has logit 0, and log 3 leads back to 1 / (1 + 1/3) =
  // 0.75. The Mage bias below is the exact opposite, so both together return the prior.
  fitted.shift = std::log(3.0);  // 0.5 becomes 0.75
  fitted.class_bias = {{Class::Mage, -std::log(3.0)}};
  CalibrationModel few = fitted;
  // One below the 20 points the correction asks for, with everything else left as in the model
  // that is applied.
  few.samples = 19;
  CalibrationModel worse = fitted;
  // Equal to `brier_before`: a fit that merely ties does not count as having helped.
  worse.brier_after = 0.25;
  struct Case {
    std::string what;
    const CalibrationModel* model;
    std::uint32_t wins, fights;
    bool bias;
    Class c;
    double prior, chance;
  };
  const CalibrationModel none;
  const Case cases[] = {
      {"one of two, no shift", &none, 1, 2, false, Class::Warrior, 0.5, 0.5},
      {"two of two", &none, 2, 2, false, Class::Warrior, 0.5, 0.6},
      {"prior 1.0 counts as 0.9999", &none, 0, 0, false, Class::Warrior, 1.0, 0.9999},
      {"prior 0 counts as 0.0001", &none, 0, 0, false, Class::Warrior, 0.0, 0.0001},
      {"fitted shift", &fitted, 0, 0, false, Class::Mage, 0.5, 0.75},
      {"shift and class bias", &fitted, 0, 0, true, Class::Mage, 0.5, 0.5},
      {"class without bias", &fitted, 0, 0, true, Class::Scout, 0.5, 0.75},
      {"19 samples: not applied", &few, 0, 0, false, Class::Mage, 0.5, 0.5},
      {"no better Brier: not applied", &worse, 0, 0, false, Class::Mage, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    auto o = odds(*c.model, c.wins, c.fights, c.bias, c.c, c.prior);
    EXPECT_NEAR(o.chance, c.chance, 1e-12) << c.what;
    // The weight is the 8 fights of the prior plus the real ones, whereas wins and fights are
    // handed back as they came in.
    EXPECT_EQ(o.weight, c.fights + 8.0);
    EXPECT_EQ(o.wins, c.wins);
    EXPECT_EQ(o.fights, c.fights);
  }
}

TEST(Odds, BrierWithShift) {
  std::vector<CalibrationPoint> points = {{0, Class::Mage, 1}, {0, Class::Scout, 0}};
  // A divisor of 0 answers 0 and not the NaN or infinity a division would give.
  EXPECT_EQ(brier_with_shift(0, points, {}, 0), 0);
  // Both points sit at chance 0.5, one won and one lost: (0.25 + 0.25) / 2 = 0.25.
  EXPECT_DOUBLE_EQ(brier_with_shift(2, points, {}, 0), 0.25);
  // The bias of the point's own class only; the divisor is the caller's.
  double up = 1 / (1 + std::exp(-1.0));
  // Only the Mage point moves, from 0.5 to about 0.731. Its squared error falls to about 0.072,
  // the Scout's stays 0.25, and the sum is divided by 4 although there are two points.
  EXPECT_DOUBLE_EQ(brier_with_shift(4, points, {{Class::Mage, 1.0}}, 0), ((up - 1) * (up - 1) + 0.25) / 4);
}

TEST_F(OddsStore, SamplesClampCapAndRoundTrip) {
  record_calibration_sample(kKey, true, std::nullopt, 0.0);
  record_calibration_sample(kKey, false, std::nullopt, 1.0);
  auto s = load_calibration(kKey);
  ASSERT_EQ(s.size(), 2u);
  // Certain predictions are pulled just inside 0 and 1, which keeps their logit finite.
  EXPECT_EQ(s[0].predicted, 0.000001);
  EXPECT_EQ(s[1].predicted, 0.999999);
  EXPECT_EQ(s[0].sim, kSimMarker);
  // A sample without features is written without the key, not with a null.
  EXPECT_EQ(
      encode_samples(stored_calibration(kKey)),
      R"({"samples":[{"predicted":1e-6,"won":true,"sim":2},{"predicted":0.999999,"won":false,"sim":2}]})");

  // Float features come back bit for bit, integers exactly, through a new process's read.
  Features f;
  // The values are picked to expose rounding on the way through text: fractions without an exact
  // binary form, a tiny negative number, and the limits of what a shortened decimal would keep.
  f.level_diff = -12;
  f.strength_ratio = 1.0f / 3;
  f.damage_ratio = 1.0f / 151;
  // 2^24 + 1 has no float of its own; the literal is already rounded to 16777216, and that is the
  // value that must come back.
  f.rune_edge = 16777217.0f;
  f.portal_diff = -2.5e-7f;
  f.our_class = 12;
  f.their_class = 6;
  f.reaction_edge = -1;
  f.companion = 1;
  f.gladiator_diff = -2147483647;
  // The smallest float above 1, about 1.00000012. Written with too few digits it would be read
  // back as 1.
  f.crit_ratio = std::nextafter(1.0f, 2.0f);
  record_calibration_sample(kKey, true, f, 0.37);
  clear_tables_for_tests();
  s = load_calibration(kKey);
  ASSERT_EQ(s.size(), 3u);
  ASSERT_TRUE(s[2].features);
  EXPECT_EQ(*s[2].features, f);
  EXPECT_EQ(s[2].predicted, 0.37);
  EXPECT_FALSE(s[0].features) << "no features key, none read back";
}

TEST_F(OddsStore, NotFiniteSamplesAreNotRecorded) {
  Features f;
  f.health_ratio = std::numeric_limits<float>::infinity();
  record_calibration_sample(kKey, true, std::nullopt, 0.5);
  // Neither a NaN chance nor the infinite ratio of the next call may reach the file. Of the three
  // calls, just the first leaves a sample.
  record_calibration_sample(kKey, true, std::nullopt, std::nan(""));
  record_calibration_sample(kKey, true, f, 0.5);
  clear_tables_for_tests();
  EXPECT_EQ(load_calibration(kKey).size(), 1u);
}

TEST_F(OddsStore, TheNewest500AreKept) {
  // Chances rise from 0.001 to 0.6 in order, so a sample's value tells its place in the list.
  std::vector<Sample> many(600);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i].predicted = 0.001 * double(i + 1);
  store_calibration(kKey, many);
  clear_tables_for_tests();
  record_calibration_sample(kKey, true, std::nullopt, 0.9);
  auto s = load_calibration(kKey);
  ASSERT_EQ(s.size(), 500u);
  // Index 101 of the 600 is the first one kept: 499 old samples, 101 to 599, and the new one make
  // 500.
  EXPECT_DOUBLE_EQ(s.front().predicted, 0.001 * 102) << "the newest 499 of the file";
  EXPECT_EQ(s.back().predicted, 0.9);

  std::vector<Sample> full(500);
  // Two marked values at the head show which one is dropped: after one more sample the list must
  // start with the second.
  full[0].predicted = 0.25;
  full[1].predicted = 0.75;
  store_calibration(kKey, full);
  record_calibration_sample(kKey, false, std::nullopt, 0.5);
  s = load_calibration(kKey);
  ASSERT_EQ(s.size(), 500u);
  EXPECT_EQ(s.front().predicted, 0.75) << "the 501st pushes out the oldest";
}

TEST_F(OddsStore, ResetWritesAnEmptyListAndBadFilesAreKeptAside) {
  // A null chance makes the whole list unusable, so the load gives an empty one.
  ASSERT_TRUE(store::write_atomic(*calibration_path(kKey), R"({"samples":[{"predicted":null,"won":true}]})"));
  EXPECT_TRUE(load_calibration(kKey).empty());
  store_calibration(kKey, {});
  EXPECT_EQ(samples_file(), R"({"samples":[]})");
  fs::path bad = *calibration_path(kKey);
  bad += ".bad";
  // Even storing an empty list first moved the unusable file aside.
  EXPECT_TRUE(fs::exists(bad));

  // In turn: no "samples" key, no chance, features with just one of their fields, a `sim` beyond 8
  // bits, and text after the closing brace.
  const char* unreadable[] = {
      R"({})",
      R"({"samples":[{"won":true}]})",
      R"({"samples":[{"predicted":0.5,"won":true,"features":{"level_diff":1}}]})",
      R"({"samples":[{"predicted":0.5,"won":true,"sim":256}]})",
      R"({"samples":[]} x)",
  };
  for (const char* text : unreadable)
    EXPECT_FALSE(decode_samples(text)) << text;
  // Unknown keys are accepted at both levels, and the order of the keys does not matter.
  EXPECT_EQ(decode_samples(R"({"other":1,"samples":[{"won":false,"predicted":0.5,"x":[1]}]})")->size(), 1u);
}

// A file that could not be read at the load and at the read again before the first write: that write
// leaves it as it is, the next one, once it reads, joins what memory gathered into it, and later ones write
// from memory, the file's content joined only once. Content the read again finds unusable goes aside once.
TEST_F(OddsStore, AFileThatCouldNotBeReadIsJoinedOnceWhenItReads) {
  // One row for each store, so that book and samples go through the same steps. `run` makes one
  // change, and `count` reads the disk without touching the table.
  struct Table {
    const char* what;
    fs::path file;
    std::string seed;  // one fight, one sample
    std::function<store::Written()> run;
    bool tells = false;                  // the run answers that the file could not be read
    std::function<std::size_t()> count;  // fights, samples in the file
  };
  const Table tables[] = {
      {"book", *book_path(kKey), encode_book(Buch{{{"foe", {1, 1}}}, {}}),
       [] {
         // `record_fight` returns nothing, so this row cannot report the failed read and has
         // `tells` set to false.
         record_fight(kKey, "Foe", true, true, 5);
         return store::Written{};
       },
       false, [&] { return std::size_t{bilanz_of(stored_book(kKey).gegner, "Foe").kaempfe}; }},
      {"samples", *calibration_path(kKey), encode_samples({{0.25, true, std::nullopt, kSimMarker}}),
       [] {
         // Stores the list that memory holds plus one sample, as a caller would. After the failed
         // load that list is empty, so the seed can come back only by being joined from the file.
         auto samples = load_calibration(kKey);
         samples.push_back({0.5, false, std::nullopt, kSimMarker});
         return store_calibration(kKey, samples);
       },
       true, [&] { return stored_calibration(kKey).size(); }},
  };
  for (const auto& t : tables) {
    for (const bool usable : {true, false}) {
      SCOPED_TRACE(std::string(t.what) + (usable ? ", usable" : ", unusable"));
      clear_tables_for_tests();
      fs::path bad = t.file;
      bad += ".bad";
      fs::remove(bad);
      const std::string content = usable ? t.seed : "{not json";
      ASSERT_TRUE(store::write_atomic(t.file, content));
      store::StoreFaults faults;
      // Two failures cover the load and the read again before the write, both within the first
      // run. The second run then finds the file readable.
      faults.fail(store::Call::Read, t.file, EIO, 2);
      const store::Written first = t.run();
      EXPECT_EQ(korva_testing::read_file(t.file), content);
      if (t.tells) {
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().to_string(),
                  "could not read " + t.file.string() + ": " + std::generic_category().message(EIO));
      }
      EXPECT_TRUE(t.run());
      EXPECT_EQ(faults.left(), 0);
      // The seed and two runs make 3. An unusable file adds nothing, which leaves the 2 gathered
      // in memory.
      EXPECT_EQ(t.count(), usable ? 3u : 2u);
      EXPECT_EQ(fs::exists(bad), !usable);
      if (!usable) {
        EXPECT_EQ(korva_testing::read_file(bad), content);
      }
      EXPECT_TRUE(t.run());
      // One more run adds exactly one. Had the file's content been joined a second time, the count
      // would be higher.
      EXPECT_EQ(t.count(), usable ? 4u : 3u);
      // A second move aside would have left a numbered file next to the first.
      EXPECT_FALSE(fs::exists(bad.string() + ".1"));
      clear_tables_for_tests();
      EXPECT_EQ(t.count(), usable ? 4u : 3u);
    }
  }
}

// The calibration's view answers why while the samples' file cannot be read, not the empty list memory holds
// then; once it reads, the file's samples with what the run gathered meanwhile, and the file as it was.
TEST_F(OddsStore, TheCalibrationsViewSaysWhyWhileItsFileCannotBeReadNow) {
  const fs::path file = *calibration_path(kKey);
  const std::string content =
      encode_samples({{0.25, true, std::nullopt, kSimMarker}, {0.75, false, std::nullopt, kSimMarker}});
  ASSERT_TRUE(store::write_atomic(file, content));
  store::StoreFaults faults;
  // The load, the view's look again, the sample's read again before its write.
  faults.fail(store::Call::Read, file, EIO, 3);
  const auto refused = calibration_for_view(kKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file.string() + " cannot be read now: " + std::generic_category().message(EIO));
  // The read again fails here too, so the sample stays in memory and the file keeps its two.
  record_calibration_sample(kKey, true, std::nullopt, 0.5);
  EXPECT_EQ(faults.left(), 0);
  EXPECT_EQ(korva_testing::read_file(file), content);
  const auto shown = calibration_for_view(kKey);
  ASSERT_TRUE(shown);
  // Two samples from the file and the one gathered while it could not be read.
  EXPECT_EQ(shown->size(), 3u);
  EXPECT_EQ(korva_testing::read_file(file), content) << "a view writes nothing";
}

// The controller's reset writes over a file that could not be read (the reset is what was asked for) and
// over an unusable one, which is kept aside first; the bot's next sample is written from memory, without a
// read again.
TEST_F(OddsStore, AResetTakesTheFileOverWhateverItsLoadFound) {
  const fs::path file = *calibration_path(kKey);
  fs::path bad = file;
  bad += ".bad";
  const std::string samples = encode_samples({{0.25, true, std::nullopt, kSimMarker}});
  for (const bool unusable : {false, true}) {
    SCOPED_TRACE(unusable ? "unusable" : "not readable now");
    clear_tables_for_tests();
    fs::remove(bad);
    const std::string content = unusable ? "{not json" : samples;
    ASSERT_TRUE(store::write_atomic(file, content));
    {
      store::StoreFaults faults;
      // The fault covers the load alone. The samples look empty afterwards, although the file
      // still holds one.
      if (!unusable) faults.fail(store::Call::Read, file, EIO);
      EXPECT_TRUE(load_calibration(kKey).empty());
    }
    ASSERT_TRUE(reset_calibration(kKey));
    EXPECT_EQ(samples_file(), R"({"samples":[]})");
    EXPECT_EQ(fs::exists(bad), unusable);
    if (unusable) {
      EXPECT_EQ(korva_testing::read_file(bad), content);
    }
    {
      store::StoreFaults again;
      // This fault is meant to stay unused. After the reset the table knows what the file holds,
      // so a read here would mean it still distrusts its load.
      again.fail(store::Call::Read, file, EIO);
      record_calibration_sample(kKey, true, std::nullopt, 0.5);
      EXPECT_EQ(again.left(), 1) << "no read again";
    }
    // The sample from before the reset is gone: what the failed load left unread is not joined in
    // later.
    EXPECT_EQ(encode_samples(stored_calibration(kKey)),
              R"({"samples":[{"predicted":0.5,"won":true,"sim":2}]})");
    EXPECT_FALSE(fs::exists(bad.string() + ".1"));
  }
}

// ---- the fit

std::vector<Sample> won_at_half(std::size_t n, std::uint8_t their_class = 1) {
  // Each prediction is 0.5 and each fight is won, so the error points one way and a fit has to
  // shift upwards.
  std::vector<Sample> s(n);
  for (auto& x : s) {
    x.predicted = 0.5;
    x.won = true;
    x.features = features_of(their_class);
    x.sim = kSimMarker;
  }
  return s;
}

TEST(CalibrationFit, AllWonAtHalfShiftsUpAndIsApplied) {
  auto m = fit_model(calibration_points(won_at_half(25)));
  EXPECT_EQ(m.samples, 25u);
  EXPECT_GT(m.shift, 0);
  EXPECT_GT(m.class_bias.at(Class::Mage), 0);
  // A class gets a bias only when it occurs among the points.
  EXPECT_EQ(m.class_bias.size(), 1u);
  // Each point misses by 0.5, and 0.5 squared is 0.25.
  EXPECT_DOUBLE_EQ(m.brier_before, 0.25);
  EXPECT_LT(m.brier_after, m.brier_before);
  EXPECT_LE(m.shift, 3.0);
  EXPECT_GT(odds(m, 0, 0, true, Class::Mage, 0.5).chance, 0.5);

  auto few = fit_model(calibration_points(won_at_half(19)));
  // Below 20 points the model stays neutral: no shift, no bias and equal Brier scores, so `odds`
  // returns the prior unchanged.
  EXPECT_EQ(few.shift, 0);
  EXPECT_TRUE(few.class_bias.empty());
  EXPECT_EQ(few.brier_after, few.brier_before);
  EXPECT_EQ(odds(few, 0, 0, true, Class::Mage, 0.5).chance, 0.5);
  EXPECT_GT(fit_model(calibration_points(won_at_half(20))).shift, 0) << "20 points: the descent runs";
}

// A sample needs features to become a point. One from another simulator than `kSimMarker` is also
// left out when a Demon Hunter stands on either side; between other classes it still counts.
TEST(CalibrationFit, WhichSamplesBecomePoints) {
  constexpr std::uint8_t kDemonHunter = 6;
  struct Case {
    std::string what;
    Sample s;
    bool point;
  };
  auto with = [](std::uint8_t sim, std::uint8_t theirs, std::uint8_t ours) {
    Sample s;
    s.features = features_of(theirs, ours);
    s.sim = sim;
    return s;
  };
  const Case cases[] = {
      {"no features", Sample{}, false},
      {"sim 1 against a Demon Hunter", with(1, kDemonHunter, 0), false},
      {"sim 0 as a Demon Hunter", with(0, 2, kDemonHunter), false},
      {"sim 2 against a Demon Hunter", with(2, kDemonHunter, 0), true},
      {"sim 1 elsewhere", with(1, 2, 3), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calibration_points({c.s}).size(), c.point ? 1u : 0u) << c.what;

  Sample certain = with(2, 1, 0);
  certain.predicted = 1.0;
  // The chance is held within 0.0001 and 0.9999 before its logit is taken, so a certain prediction
  // gives log(9999), about 9.21, and not infinity.
  EXPECT_NEAR(calibration_points({certain})[0].logit, std::log(0.9999 / 0.0001), 1e-9);
  certain.predicted = 0.0;
  EXPECT_NEAR(calibration_points({certain})[0].logit, -9.21, 0.01);
}

TEST_F(OddsStore, FitIsReusedInsideTenSamples) {
  auto settings = config::BotConfig::defaults();
  EXPECT_EQ(calibration_model(kKey, settings), CalibrationModel{}) << "setting off";
  settings.combat_calibration_enabled = true;
  // Stores n samples and tells how many the model in use was fitted on, which shows whether the
  // earlier fit was reused.
  auto fitted_from = [&](std::size_t n) {
    store_calibration(kKey, won_at_half(n));
    return calibration_model(kKey, settings).samples;
  };
  EXPECT_EQ(fitted_from(100), 100u);
  // The fit from 100 samples serves for 100 to 109; the 110th calls for a new one.
  EXPECT_EQ(fitted_from(109), 100u);
  EXPECT_EQ(fitted_from(110), 110u);
  // The kept fit is now the one from 110, and 109 lies below it. The same count reused the older
  // fit two lines above.
  EXPECT_EQ(fitted_from(109), 109u) << "fewer than the fit: fitted again";
  store_calibration(kKey, {});
  EXPECT_EQ(calibration_model(kKey, settings).samples, 0u) << "a reset forces a new fit";
}

// ---- crash consistency

// A fight appends only that fight to the book's journal, a sample only that sample; once the journal has
// grown to the file's size the whole value is folded into the file in its own form and the journal starts
// over. A new process reads the same from the file and the journal as the table holds, and writes nothing.
TEST_F(OddsStore, AChangeAppendsOnlyItselfUntilTheFold) {
  const fs::path journals[] = {store::Journal::journal_of(*book_path(kKey)),
                               store::Journal::journal_of(*calibration_path(kKey))};
  // What the journal beside the file holds now; an empty list right after a fold means that it
  // started over.
  const auto records = [](const fs::path& file) {
    return store::Journal(store::Kind::Record, file).peek().records;
  };
  record_fight(kKey, "Alice", true, true, 17);
  record_calibration_sample(kKey, true, std::nullopt, 0.25);
  // The record is the change alone, with the name already lower-cased, and not the book it leads
  // to.
  EXPECT_EQ(records(*book_path(kKey)),
            std::vector<std::string>{R"({"gegner":"alice","oben":true,"sieg":true,"ehre":17})"});
  EXPECT_EQ(records(*calibration_path(kKey)),
            std::vector<std::string>{R"({"predicted":0.25,"won":true,"sim":2})"});
  // Until the first fold the journal is all there is on disk, so a missing main file does not mean
  // that nothing was recorded.
  EXPECT_FALSE(fs::exists(*book_path(kKey)));
  EXPECT_FALSE(fs::exists(*calibration_path(kKey)));

  Features f = features_of(3, 1);
  f.strength_ratio = 1.25f;
  std::size_t book_folds = 0, sample_folds = 0;
  std::string book_was, samples_was;
  for (int i = 0; i < 700; ++i) {
    record_fight(kKey, "Foe" + std::to_string(i % 40), i % 3 == 0, i % 2 == 0, i % 2 == 0 ? 20 : -10);
    record_calibration_sample(kKey, i % 2 == 0, f, 0.5);
    // Appends leave the main file's bytes alone, so a difference here marks a fold.
    if (book_file() != book_was) {
      ++book_folds;
      EXPECT_EQ(book_file(), encode_book(load_book(kKey))) << i;
      EXPECT_TRUE(records(*book_path(kKey)).empty()) << i;
      book_was = book_file();
    }
    if (samples_file() != samples_was) {
      ++sample_folds;
      EXPECT_EQ(samples_file(), encode_samples(load_calibration(kKey))) << i;
      EXPECT_TRUE(records(*calibration_path(kKey)).empty()) << i;
      samples_was = samples_file();
    }
  }
  // The files double until the book holds its 40 opponents and the list its 500 samples, then a fold
  // comes once the journal has grown to the file's size: never one a change.
  EXPECT_GE(book_folds, 1u);
  EXPECT_LE(book_folds, 10u);
  EXPECT_GE(sample_folds, 4u);
  EXPECT_LE(sample_folds, 10u);
  EXPECT_EQ(stored_book(kKey), load_book(kKey));
  EXPECT_EQ(stored_calibration(kKey), load_calibration(kKey));
  // 701 samples were recorded, and the cap holds across appends and folds alike.
  EXPECT_EQ(load_calibration(kKey).size(), 500u);

  const std::string book_journal = korva_testing::read_file(journals[0]);
  const std::string samples_journal = korva_testing::read_file(journals[1]);
  const Buch book = load_book(kKey);
  const auto samples = load_calibration(kKey);
  clear_tables_for_tests();
  EXPECT_EQ(load_book(kKey), book);
  EXPECT_EQ(load_calibration(kKey), samples);
  EXPECT_EQ(book_file(), book_was);
  EXPECT_EQ(samples_file(), samples_was);
  // Loading replays the journal but does not fold it, so a start alone changes no file.
  EXPECT_EQ(korva_testing::read_file(journals[0]), book_journal);
  EXPECT_EQ(korva_testing::read_file(journals[1]), samples_journal);

  // The reset drops the journal with the file's content.
  ASSERT_TRUE(reset_calibration(kKey));
  EXPECT_EQ(samples_file(), R"({"samples":[]})");
  EXPECT_TRUE(stored_calibration(kKey).empty());
}

// A writer killed at any moment of an append or a fold: what a new process reads is what the last
// completed change left, or the one after it, never less.
// A fight whose write waits on the disk holds no lock the next fight needs: that one is in the book at once
// and lands after it, in its order, once the disk goes on; none is written twice.
TEST_F(OddsStore, AWriteWaitingOnTheDiskHoldsNoLockTheNextFightNeeds) {
  record_fight(kKey, "Alice", false, true, 1);
  const fs::path journal = store::Journal::journal_of(*book_path(kKey));
  store::HeldCalls disk;
  const auto plan = disk.hold(store::Call::Write, journal);
  std::thread first([&] { record_fight(kKey, "Bob", false, true, 2); });
  // The second fight may start only once the first is stuck in its write; otherwise Carol could
  // come before Bob and the order would prove nothing.
  ASSERT_TRUE(disk.wait_held(plan));
  std::thread second([&] { record_fight(kKey, "Carol", false, false, -3); });
  bool seen = false;
  // Waits two seconds or a little more at most, so a second fight that is blocked makes the check
  // fail instead of hanging the run.
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = bilanz_of(load_book(kKey).gegner, "Carol").kaempfe == 1;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seen) << "the second fight waited for the first one's write";
  // Has to come before the joins, as the first thread cannot finish while its write is held.
  disk.release(plan);
  first.join();
  second.join();
  EXPECT_EQ(encode_book(stored_book(kKey)), encode_book(load_book(kKey)));
  // Alice, Bob and Carol, one record each: the second fight's write did not repeat the one that
  // was waiting.
  EXPECT_EQ(store::Journal(store::Kind::Record, *book_path(kKey)).peek().records.size(), 3u);
}

// A write that did not land is made by the stop's `write_pending`, not only at the account's next fight.
TEST_F(OddsStore, WhatAWriteLeftIsWrittenByTheStop) {
  record_fight(kKey, "Alice", false, true, 1);
  record_calibration_sample(kKey, true, std::nullopt, 0.5);
  {
    store::StoreFaults faults;
    // The first fight and sample have landed already; the disk is full only for the second pair.
    // The faults end with this block, so `write_pending` finds a working disk.
    faults.fail(store::Call::Write, store::Journal::journal_of(*book_path(kKey)), ENOSPC);
    faults.fail(store::Call::Write, store::Journal::journal_of(*calibration_path(kKey)), ENOSPC);
    record_fight(kKey, "Bob", false, false, -1);
    record_calibration_sample(kKey, false, std::nullopt, 0.25);
  }
  EXPECT_NE(encode_book(stored_book(kKey)), encode_book(load_book(kKey)));
  EXPECT_EQ(stored_calibration(kKey).size(), 1u);
  write_pending();
  EXPECT_EQ(encode_book(stored_book(kKey)), encode_book(load_book(kKey)));
  EXPECT_EQ(stored_calibration(kKey), load_calibration(kKey));
  EXPECT_EQ(stored_calibration(kKey).size(), 2u);
}

TEST_F(OddsStore, WritesKilledMidwayLeaveEveryCompletedChange) {
  for (int round = 0; round < 6; ++round) {
    // The child inherits the parent's memory through the fork. With an empty table it has to start
    // from what the previous round left on disk.
    clear_tables_for_tests();
    // The child's fights are all lost against opponents not ranked above, so this one counter
    // equals the number of fights on disk.
    const std::size_t fights_before = stored_book(kKey).ehre[1].niederlagen;
    const std::size_t samples_before = stored_calibration(kKey).size();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Killed at a fold's temporary file in even rounds, after some appends in odd ones.
      if (round % 2 == 0) store::set_write_hook_for_tests([](const fs::path&) { ::raise(SIGKILL); });
      // Has no end of its own: the child leaves by SIGKILL and does not return into the test
      // framework.
      for (int i = 0;; ++i) {
        record_fight(kKey, "Foe", false, false, -1);
        record_calibration_sample(kKey, false, std::nullopt, 0.5);
        if (round % 2 == 1 && i == 37 * round) ::raise(SIGKILL);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself would mean that the kill did not happen and the round proved
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::size_t fights = stored_book(kKey).ehre[1].niederlagen;
    const std::size_t samples = stored_calibration(kKey).size();
    EXPECT_GE(fights, fights_before) << round;
    // The list stops growing at `kMaxSamples`, so a full list stays at 500 and is not expected to
    // exceed it.
    EXPECT_GE(samples, std::min<std::size_t>(samples_before, kMaxSamples)) << round;
    if (round % 2 == 1) {
      // In odd rounds the kill falls between two changes, so the count is exact: i runs from 0 to
      // 37 * round, which makes 38 fights in round 1 and 112 in round 3.
      EXPECT_EQ(fights, fights_before + 37 * round + 1) << round;
    }
    EXPECT_EQ(load_book(kKey), stored_book(kKey));
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::arena_odds
