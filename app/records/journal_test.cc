#include "app/records/journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/records/store_fault_test_util.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::store {
namespace {

namespace fs = std::filesystem;
using korva_testing::TempDir;
using Records = std::vector<std::string>;

// The file's own form in these tests: the records folded so far, one a line.
std::string folded(const Records& records) {
  std::string out;
  for (const auto& r : records)
    out.append(r).push_back('\n');
  return out;
}

// What a restarted owner sees: the file's lines, then the journal's records.
Records view_of(const Journal::Read& read) {
  Records out;
  if (read.file.status == ReadStatus::Ok) {
    std::string_view bytes = read.file.bytes;
    while (!bytes.empty()) {
      auto end = bytes.find('\n');
      out.emplace_back(bytes.substr(0, end));
      bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    }
  }
  out.insert(out.end(), read.records.begin(), read.records.end());
  return out;
}

Records restarted_view(const fs::path& file) {
  return view_of(Journal(Kind::Record, file).peek());
}

TEST(JournalTest, AppendsFoldAndReadTogether) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  {
    Journal j(Kind::Record, file);
    auto first = j.read();
    EXPECT_EQ(first.file.status, ReadStatus::Missing);
    EXPECT_TRUE(first.records.empty());
    ASSERT_TRUE(j.append("one"));
    ASSERT_TRUE(j.append(Records{"two", "three"}));
    EXPECT_EQ(restarted_view(file), (Records{"one", "two", "three"}));
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(j.fold(folded({"one", "two", "three"})));
    EXPECT_EQ(tmp.read("rec.json"), "one\ntwo\nthree\n");
    ASSERT_TRUE(j.append("four"));
    EXPECT_EQ(restarted_view(file), (Records{"one", "two", "three", "four"}));
    // A record is a line: one holding a line feed is refused whole.
    EXPECT_FALSE(j.append(Records{"five", "six\nseven"}));
  }
  // A new owner in a new life reads the same, and its appends go after.
  Journal again(Kind::Record, file);
  auto read = again.read();
  EXPECT_EQ(view_of(read), (Records{"one", "two", "three", "four"}));
  EXPECT_EQ(read.records, Records{"four"});
  ASSERT_TRUE(again.append("five"));
  EXPECT_EQ(restarted_view(file), (Records{"one", "two", "three", "four", "five"}));
}

TEST(JournalTest, ALineCutShortIsDroppedAndNothingBeforeIt) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  Journal j(Kind::Record, file);
  j.read();
  ASSERT_TRUE(j.append(Records{"one", "two"}));
  // A crash in the middle of an append: half a line at the end.
  const std::string whole = tmp.read("rec.json.journal");
  tmp.write("rec.json.journal", whole + "0badc0de thr");
  {
    Journal fresh(Kind::Record, file);
    auto read = fresh.read();
    EXPECT_EQ(read.records, (Records{"one", "two"}));
    EXPECT_EQ(read.dropped, 1u);
    // The next append ends the cut line first; the cut one stays dropped.
    ASSERT_TRUE(fresh.append("four"));
  }
  Journal later(Kind::Record, file);
  auto read = later.read();
  EXPECT_EQ(read.records, (Records{"one", "two", "four"}));
  EXPECT_EQ(read.dropped, 1u);
  // A line whose bytes do not match its check (cut, then ended) is dropped wherever it stands.
  tmp.write("rec.json.journal", whole + "00000000 changed\n" + "garbage\n");
  EXPECT_EQ(restarted_view(file), (Records{"one", "two"}));
}

// A fold or a replace killed between or inside its writes: each kill point is the n-th whole-file write
// (killed after its temporary is flushed, before its rename).
std::atomic<int> g_kill_at{0};
void kill_at_nth_write(const fs::path&) {
  if (--g_kill_at == 0) ::raise(SIGKILL);
}

template <class Step>
void killed_at_write(int n, Step step) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_kill_at = n;
    set_write_hook_for_tests(&kill_at_nth_write);
    step();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST(JournalTest, AFoldKilledAtAnyWriteNeitherLosesNorDoublesARecord) {
  struct Case {
    const char* name;
    Records in_file;
    Records appended;
  };
  const Case cases[] = {
      {"first fold, no file yet", {}, {"a", "b"}},
      {"fold over a file", {"a"}, {"b", "c"}},
  };
  for (const auto& c : cases) {
    for (int kill = 1; kill <= 3; ++kill) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(kill));
      TempDir tmp;
      const fs::path file = tmp / "rec.json";
      {
        Journal j(Kind::Record, file);
        j.read();
        if (!c.in_file.empty()) ASSERT_TRUE(j.fold(folded(c.in_file)));
        ASSERT_TRUE(j.append(c.appended));
      }
      Records all = c.in_file;
      all.insert(all.end(), c.appended.begin(), c.appended.end());
      killed_at_write(kill, [&] {
        Journal j(Kind::Record, file);
        j.read();
        (void)j.fold(folded(all));
        (void)j.append("after");
      });
      Records seen = restarted_view(file);
      // Killed before the fold's file landed, after it, or not at all (the append after it landed).
      if (seen.size() == all.size() + 1) all.push_back("after");
      EXPECT_EQ(seen, all);
      // The next life goes on from there.
      Journal next(Kind::Record, file);
      next.read();
      ASSERT_TRUE(next.append("next"));
      all.push_back("next");
      EXPECT_EQ(restarted_view(file), all);
    }
  }
}

TEST(JournalTest, AReplaceDropsEveryRecordBeforeItAtAnyKill) {
  // The replaced content equal to the file's own is the case where an old journal would still follow it.
  struct Case {
    Records in_file, replacement;
  };
  const Case cases[] = {{{}, {}}, {{"fresh"}, {"fresh"}}, {{"kept"}, {}}};
  for (const auto& c : cases) {
    const Records& in_file = c.in_file;
    const Records& replacement = c.replacement;
    for (int kill = 1; kill <= 3; ++kill) {
      SCOPED_TRACE(std::to_string(in_file.size()) + " records replaced with " +
                   std::to_string(replacement.size()) + ", killed at write " + std::to_string(kill));
      TempDir tmp;
      const fs::path file = tmp / "rec.json";
      {
        Journal j(Kind::Record, file);
        j.read();
        ASSERT_TRUE(j.fold(folded(in_file)));
        ASSERT_TRUE(j.append(Records{"old1", "old2"}));
      }
      bool answered = false;
      int pipe_fd[2];
      ASSERT_EQ(::pipe(pipe_fd), 0);
      killed_at_write(kill, [&] {
        Journal j(Kind::Record, file);
        if (j.replace(folded(replacement))) (void)!::write(pipe_fd[1], "y", 1);
      });
      ::close(pipe_fd[1]);
      char c = 0;
      answered = ::read(pipe_fd[0], &c, 1) == 1;
      ::close(pipe_fd[0]);
      Records seen = restarted_view(file);
      if (answered) EXPECT_EQ(seen, replacement);
      // Killed before the answer: the old records whole, or none of them.
      else {
        Records old = in_file;
        old.insert(old.end(), {"old1", "old2"});
        EXPECT_TRUE(seen == replacement || seen == old) << seen.size();
      }
    }
  }
}

TEST(JournalTest, AReplaceAnsweredDoneDropsTheRecordsEvenWhenTheJournalCannotBeWritten) {
  struct Case {
    Records in_file, replacement;
  };
  const Case cases[] = {{{}, {}}, {{"kept"}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_file.size()) + " records replaced");
    TempDir tmp;
    const fs::path file = tmp / "rec.json";
    Journal j(Kind::Record, file);
    j.read();
    ASSERT_TRUE(j.fold(folded(c.in_file)));
    ASSERT_TRUE(j.append(Records{"old1", "old2"}));
    bool answered = false;
    {
      StoreFaults faults;
      faults.fail(Call::Open, tmp / "rec.json.journal.tmp", ENOSPC, 5);
      answered = bool(j.replace(folded(c.replacement)));
    }
    if (answered) EXPECT_EQ(restarted_view(file), c.replacement);
    // The next append follows the replaced content, whatever the journal held.
    ASSERT_TRUE(j.append("new"));
    Records after = answered ? c.replacement : restarted_view(file);
    if (answered) after.push_back("new");
    EXPECT_EQ(restarted_view(file), after);
  }
}

TEST(JournalTest, AnAppendStampedBeforeAReplaceIsNotWritten) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  Journal owner(Kind::Record, file);
  owner.read();
  const std::uint64_t before = next_write_order();
  ASSERT_TRUE(owner.append("kept?", before));
  // A clear from elsewhere: another journal of the same file, stamped later.
  ASSERT_TRUE(Journal(Kind::Record, file).replace("", next_write_order()));
  // The owner's late records of the cleared content count as done and are not written.
  EXPECT_TRUE(owner.append("late", before));
  EXPECT_TRUE(owner.fold("late fold\n", before));
  EXPECT_EQ(restarted_view(file), Records{});
  ASSERT_TRUE(owner.append("new", next_write_order()));
  EXPECT_EQ(restarted_view(file), Records{"new"});
}

TEST(JournalTest, FoldIsDueOnceTheJournalHasGrownToTheFile) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  Journal j(Kind::Record, file);
  j.read();
  const std::string big(3 * Journal::kMinFold, 'x');
  ASSERT_TRUE(j.fold(big + "\n"));
  EXPECT_FALSE(j.fold_due());
  const std::string record(100, 'r');
  // The append that would bring the journal to its fold is told before it is made, to the byte.
  while (!j.fold_due_with({record})) {
    ASSERT_TRUE(j.append(record));
    EXPECT_FALSE(j.fold_due());
  }
  const std::uint64_t before = j.journal_bytes();
  ASSERT_TRUE(j.append(record));
  EXPECT_EQ(j.journal_bytes(), before + record.size() + 10);
  EXPECT_TRUE(j.fold_due());
  EXPECT_GE(j.journal_bytes(), j.file_bytes());
  EXPECT_LT(j.journal_bytes(), j.file_bytes() + record.size() + 10);
  // Even a small file waits for a page of records.
  ASSERT_TRUE(j.fold("small\n"));
  ASSERT_TRUE(j.append(record));
  EXPECT_FALSE(j.fold_due());
}

TEST(JournalTest, UnusableContentGoesAsideAndUnreadableFilesAreKept) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  // Not a journal: kept aside at the next append, which starts a new one.
  tmp.write("rec.json.journal", "something else\nlines\n");
  {
    Journal j(Kind::Record, file);
    EXPECT_TRUE(j.read().records.empty());
    ASSERT_TRUE(j.append("one"));
  }
  EXPECT_EQ(tmp.read("rec.json.journal.bad"), "something else\nlines\n");
  EXPECT_EQ(restarted_view(file), Records{"one"});

  // A journal that cannot be read now: no append goes over it, until a read takes it up.
  const std::string before = tmp.read("rec.json.journal");
  Journal j(Kind::Record, file);
  {
    StoreFaults faults;
    faults.fail(Call::Open, tmp / "rec.json.journal", EACCES, 2);
    auto read = j.read();
    EXPECT_TRUE(read.not_now);
    EXPECT_NE(read.reason.find("rec.json.journal"), std::string::npos) << read.reason;
    EXPECT_FALSE(j.readable_now());
    EXPECT_FALSE(j.append("two"));
    EXPECT_FALSE(j.fold("lost\n"));
    // A view's failed look changes nothing the owner knows.
    EXPECT_TRUE(j.peek().not_now);
  }
  EXPECT_EQ(tmp.read("rec.json.journal"), before);
  EXPECT_FALSE(fs::exists(file));
  auto read = j.read();
  EXPECT_TRUE(j.readable_now());
  EXPECT_EQ(read.records, Records{"one"});
  ASSERT_TRUE(j.append("two"));
  EXPECT_EQ(restarted_view(file), (Records{"one", "two"}));

  // A full disk: the append fails, is told, and leaves the journal as it was.
  {
    StoreFaults faults;
    faults.fail(Call::Write, tmp / "rec.json.journal", ENOSPC);
    EXPECT_FALSE(j.append("three"));
  }
  EXPECT_EQ(restarted_view(file), (Records{"one", "two"}));
  ASSERT_TRUE(j.append("four"));
  EXPECT_EQ(restarted_view(file), (Records{"one", "two", "four"}));
}

// A writer appending numbered records and folding when due, killed at a seeded store call; every record
// whose append answered ok before the kill is seen after it, once and in order.
int g_calls_left = 0;
int kill_at_call(Call, const fs::path&) {
  if (--g_calls_left == 0) ::raise(SIGKILL);
  return 0;
}

// Lives of that writer, each killed at a seeded store call. With `scope` records per write-behind scope (a
// module run's) its appends and folds are held back and a scope's records acknowledged once it flushed.
void killed_lives(unsigned seed, int most_calls, int scope) {
  TempDir tmp;
  const fs::path file = tmp / "rec.json";
  std::mt19937 rng(seed);
  int next = 0;
  for (int life = 0; life < 30; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const int calls = std::uniform_int_distribution<int>(1, most_calls)(rng);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      Journal j(Kind::Record, file);
      Records all = view_of(j.read());
      g_calls_left = calls;
      set_call_fault_hook_for_tests(&kill_at_call);
      for (int n = next;;) {
        const int last = scope == 0 ? n : n + n % scope;
        {
          std::optional<WriteBehind> run;
          if (scope != 0) run.emplace();
          for (; n <= last; ++n) {
            const std::string record = "record " + std::to_string(n) + std::string(n % 7 * 30, '.');
            if (!j.append(record)) ::_exit(2);
            all.push_back(record);
            if (scope == 0) (void)!::write(acks[1], &n, sizeof n);
            if (j.fold_due() && !j.fold(folded(all))) ::_exit(3);
          }
        }
        if (scope != 0) (void)!::write(acks[1], &last, sizeof last);
      }
    }
    ::close(acks[1]);
    int n = 0, acknowledged = next - 1;
    while (::read(acks[0], &n, sizeof n) == sizeof n)
      acknowledged = n;
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    Records seen = restarted_view(file);
    ASSERT_GE(static_cast<int>(seen.size()), acknowledged + 1);
    // Only the one killed after it landed, for a direct writer.
    if (scope == 0) ASSERT_LE(static_cast<int>(seen.size()), acknowledged + 2);
    for (int i = 0; i < static_cast<int>(seen.size()); ++i)
      ASSERT_EQ(seen[i].substr(0, seen[i].find('.')), "record " + std::to_string(i));
    next = static_cast<int>(seen.size());
  }
  EXPECT_GT(next, 100);
  EXPECT_TRUE(fs::exists(file));
}

TEST(JournalTest, KilledAtSeededMomentsEveryAcknowledgedRecordStaysOnce) {
  killed_lives(107, 120, 0);
}

// Held back, also between a fold's file and the journal started after it, a kill keeps every acknowledged
// record once and in order.
TEST(JournalTest, HeldBackAppendsAndFoldsKilledAtSeededMomentsKeepEveryAcknowledgedRecordOnce) {
  killed_lives(110, 60, 4);
}

}  // namespace
}  // namespace korva_sf_lib::store
