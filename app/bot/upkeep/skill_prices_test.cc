// The prices seen of skill points, on disk: a change appends only the rows it changed to the file's
// journal, the journal is folded into the file's own form once it has grown to the file's size, a journal
// cut short by a crash loses only its torn line, a writer killed at any moment loses no change it finished,
// and the guard refuses while a write did not land until the next cycle lands it.
#include "app/bot/upkeep/skill_prices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "app/records/store_file.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::skill_prices {
namespace {

namespace fs = std::filesystem;
using store::Call;

const std::string kAlpha = "https://s1.example.net/|Alpha";
const std::string kBeta = "https://s1.example.net/|Beta";

std::string hero(int n) {
  return "https://s" + std::to_string(n % 3) + ".example.net/|Hero " + std::to_string(n);
}

// A point of the attribute in `slot` bought for `price`, as the Skills module notes it.
void pay(std::string_view key, std::size_t slot, std::uint64_t price) {
  update(key, [&](CharacterPrices& all) {
    SeenPrice& s = all[slot];
    s.rise = s.last != 0 && price >= s.last ? std::optional(price - s.last) : std::nullopt;
    s.last = price;
    s.at_least = 0;
  });
}

class SkillPricesTest : public ::testing::Test {
 protected:
  SkillPricesTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    reset_for_tests();
  }
  ~SkillPricesTest() override {
    store::set_call_fault_hook_for_tests(nullptr);
    reset_for_tests();
  }
  static fs::path file() { return *path(); }
  static fs::path journal() { return store::Journal::journal_of(file()); }
  // What the journal holds after the file, record by record, as a new process finds it.
  static std::vector<std::string> records() {
    return store::Journal(store::Kind::Guard, file()).peek().records;
  }
  static std::string bytes(const fs::path& p) { return fs::exists(p) ? korva_testing::read_file(p) : ""; }
  // What a restarted node knows of these characters.
  static std::vector<std::optional<CharacterPrices>> restarted(const std::vector<std::string>& keys) {
    reset_for_tests();
    std::vector<std::optional<CharacterPrices>> out;
    for (const auto& k : keys)
      out.push_back(get(k));
    return out;
  }
  static std::vector<std::optional<CharacterPrices>> known(const std::vector<std::string>& keys) {
    std::vector<std::optional<CharacterPrices>> out;
    for (const auto& k : keys)
      out.push_back(get(k));
    return out;
  }
  korva_testing::TempDir home;
};

// The first change writes the file (there is none to read yet); later ones append their own rows only,
// whatever else the file holds. A change that changes nothing writes nothing, and a restart reads file and
// journal as memory held them without writing.
TEST_F(SkillPricesTest, ASaveAfterOneChangeAppendsOnlyThatChange) {
  pay(kAlpha, 0, 100);
  EXPECT_EQ(bytes(file()), kAlpha + "|1|100||0\n");
  EXPECT_TRUE(records().empty());

  std::vector<std::string> keys = {kAlpha};
  for (int n = 0; n < 6; ++n) {
    keys.push_back(hero(n));
    pay(hero(n), n % 5, 200 + n);
  }
  EXPECT_EQ(records().size(), 6u);
  EXPECT_EQ(bytes(file()), kAlpha + "|1|100||0\n");  // not written again

  // One change of one attribute: one row more, that attribute's.
  const std::string file_was = bytes(file());
  update(hero(2), [](CharacterPrices& all) { all[3].at_least = 7'000; });
  std::vector<std::string> want = records();
  ASSERT_EQ(want.size(), 7u);
  EXPECT_EQ(want.back(), hero(2) + "|4|0||7000");
  // Two attributes of one character changed together: their two rows.
  update(kAlpha, [](CharacterPrices& all) {
    all[0].at_least = 150;
    all[4].last = 90;
  });
  want = records();
  ASSERT_EQ(want.size(), 9u);
  EXPECT_EQ(want[7], kAlpha + "|1|100||150");
  EXPECT_EQ(want[8], kAlpha + "|5|90||0");
  EXPECT_EQ(bytes(file()), file_was);

  // Nothing changed: nothing written.
  const std::string journal_was = bytes(journal());
  update(kAlpha, [](CharacterPrices& all) { all[4].last = 90; });
  update(hero(9), [](CharacterPrices&) {});
  EXPECT_EQ(bytes(journal()), journal_was);

  const auto before = known(keys);
  EXPECT_EQ((*before[0])[0], (SeenPrice{100, std::nullopt, 150}));
  EXPECT_EQ(restarted(keys), before);
  EXPECT_EQ(bytes(journal()), journal_was);
  EXPECT_EQ(bytes(file()), file_was);
  pay(hero(4), 4, 260);
  EXPECT_EQ(records().size(), 10u);
  EXPECT_EQ(restarted(keys), known(keys));
}

// Once the journal has grown to the file's size (and to the journal's least fold) the file is written
// whole again, in the one form it has always had, and the journal starts over; a change costs a row, not
// the file, and a restart at any step reads what memory held.
TEST_F(SkillPricesTest, TheJournalIsFoldedIntoTheFileInItsOwnForm) {
  update(kBeta, [](CharacterPrices& all) {
    all[4].last = 7;
    all[4].at_least = 9;
  });
  pay(kAlpha, 0, 100);
  int folds = 0;
  int changes = 0;
  std::string file_was = bytes(file());
  for (int i = 1; folds < 2; ++i) {
    ASSERT_LT(i, 1000);
    pay(kAlpha, 0, 100 + i);
    ++changes;
    if (bytes(file()) == file_was) {
      EXPECT_EQ(records().back(), kAlpha + "|1|" + std::to_string(100 + i) + "|1|0");
      continue;
    }
    ++folds;
    EXPECT_EQ(bytes(file()), kAlpha + "|1|" + std::to_string(100 + i) + "|1|0\n" + kBeta + "|5|7||9\n");
    EXPECT_TRUE(records().empty());
    file_was = bytes(file());
    const auto before = known({kAlpha, kBeta});
    EXPECT_EQ(restarted({kAlpha, kBeta}), before);
  }
  // A row is some 45 bytes, the least fold 4 KiB.
  EXPECT_GT(changes, 2 * 60);
}

// A journal whose last append a crash cut short: the torn line is dropped, nothing before it is lost, and
// the next append ends it before its own row.
TEST_F(SkillPricesTest, ATornLastLineOfTheJournalIsDroppedAndNothingBeforeIt) {
  pay(kAlpha, 0, 100);
  pay(kAlpha, 1, 200);
  pay(kBeta, 2, 300);
  ASSERT_EQ(records().size(), 2u);
  {
    std::FILE* out = std::fopen(journal().c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("0badc0de https://s1.example.net/|Beta|3|9", out);
    std::fclose(out);
  }
  const auto read = restarted({kAlpha, kBeta});
  EXPECT_EQ((*read[0])[1].last, 200u);
  EXPECT_EQ((*read[1])[2].last, 300u);
  pay(kBeta, 3, 400);
  const auto again = restarted({kAlpha, kBeta});
  EXPECT_EQ((*again[0])[1].last, 200u);
  EXPECT_EQ((*again[1])[2].last, 300u);
  EXPECT_EQ((*again[1])[3].last, 400u);
  EXPECT_EQ(records().size(), 3u);
}

// Where a write of the prices fails, at each of its steps: an append that did not land is followed at once
// by the whole file, which holds it; a whole file that did not land makes the guard refuse every
// character's prices until the next cycle writes it; either way a restart then finds every change, also
// one made after the cycle landed it.
TEST_F(SkillPricesTest, AWriteThatDidNotLandRefusesUntilTheNextCycleLandsIt) {
  struct Case {
    const char* what;
    bool file_first;  // the file is there (and the journal is not) before the change
    std::vector<std::pair<Call, std::function<fs::path()>>> fail;
    bool refused;
  };
  const Case cases[] = {
      {"the first change's file", false, {{Call::Rename, file}}, true},
      {"an append", true, {{Call::Write, journal}}, false},
      {"a new journal after the file", true, {{Call::Rename, journal}}, false},
      {"an append and then the file", true, {{Call::Write, journal}, {Call::Rename, file}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_for_tests();
    fs::remove_all(home / "korva-sf");
    if (c.file_first) {
      pay(kBeta, 0, 50);
      pay(kBeta, 1, 60);
      reset_for_tests();
      fs::remove(journal());
      ASSERT_TRUE(get(kBeta));
      if (c.fail.front().first == Call::Write) pay(kBeta, 2, 70);  // the journal is there: the next appends
    }
    {
      store::StoreFaults faults;
      for (const auto& [call, where] : c.fail)
        faults.fail(call, where(), EIO);
      pay(kAlpha, 0, 120);
      EXPECT_EQ(faults.left(), 0);
    }
    EXPECT_EQ(!get(kBeta), c.refused);
    EXPECT_EQ(!get(kAlpha), c.refused);
    store::write_again_due();  // the next cycle, on a disk that works
    ASSERT_TRUE(get(kAlpha));
    EXPECT_EQ((*get(kAlpha))[0].last, 120u);
    pay(kAlpha, 1, 130);
    const auto read = restarted({kAlpha, kBeta});
    ASSERT_TRUE(read[0] && read[1]);
    EXPECT_EQ((*read[0])[0].last, 120u);
    EXPECT_EQ((*read[0])[1].last, 130u);
    EXPECT_EQ((*read[1])[0].last, c.file_first ? 50u : 0u);
  }
}

// A writer changing prices, killed at a seeded store call (inside an append or a fold) or inside a fold's
// two whole writes: a new process finds every change whose update returned before the kill, and at most the
// one on its way after it.
int g_calls_left = 0;
int kill_at_call(Call, const fs::path&) {
  if (--g_calls_left == 0) ::raise(SIGKILL);
  return 0;
}
int g_writes_left = 0;
void kill_at_write(const fs::path&) {
  if (--g_writes_left == 0) ::raise(SIGKILL);
}

TEST_F(SkillPricesTest, AWriterKilledAtAnyMomentLosesNoChangeItFinished) {
  constexpr int kCharacters = 5;
  // Long keys, so that folds come often.
  auto key = [](int k) { return "https://s1.example.net/|" + std::string(60, 'x') + std::to_string(k); };
  std::mt19937 rng(110);
  int next = 1;
  std::array<int, kCharacters> newest{};  // each character's newest change acknowledged, 0 for none
  int lives_with_a_fold = 0;
  for (int life = 0; life < 30; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const int calls = std::uniform_int_distribution<int>(1, 160)(rng);
    reset_for_tests();
    const std::string file_was = bytes(file());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      (void)get(key(0));  // read before the calls are counted
      if (life % 3 == 2) {
        // Inside a fold: before the file's rename, or between it and the journal's new start.
        g_writes_left = life % 2 + 1;
        store::set_write_hook_for_tests(&kill_at_write);
      } else {
        g_calls_left = calls;
        store::set_call_fault_hook_for_tests(&kill_at_call);
      }
      for (int n = next;; ++n) {
        update(key(n % kCharacters),
               [&](CharacterPrices& all) { all[0].last = static_cast<std::uint64_t>(n); });
        (void)!::write(acks[1], &n, sizeof n);
      }
    }
    ::close(acks[1]);
    int n = 0;
    int last_acknowledged = 0;
    while (::read(acks[0], &n, sizeof n) == sizeof n) {
      newest[static_cast<std::size_t>(n % kCharacters)] = n;
      last_acknowledged = n;
    }
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The change on its way when the kill came may have landed too.
    const int on_its_way = last_acknowledged != 0 ? last_acknowledged + 1 : next;
    reset_for_tests();
    if (bytes(file()) != file_was) ++lives_with_a_fold;
    for (int k = 0; k < kCharacters; ++k) {
      const auto seen = get(key(k));
      ASSERT_TRUE(seen);
      const std::uint64_t last = (*seen)[0].last;
      EXPECT_GE(last, static_cast<std::uint64_t>(newest[static_cast<std::size_t>(k)])) << k;
      EXPECT_LE(last, static_cast<std::uint64_t>(on_its_way)) << k;
      if (last != 0) EXPECT_EQ(last % kCharacters, static_cast<std::uint64_t>(k));
    }
    next = on_its_way + 1;
  }
  EXPECT_GT(next, 300);
  EXPECT_GE(lives_with_a_fold, 3);
}

}  // namespace
}  // namespace korva_sf_lib::bot::skill_prices
