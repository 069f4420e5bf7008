// Entries that wait for their list, night after night: each reaches its own
// list, exactly once, whatever ended the runs before, and no failure is
// reported as success. The real program where no waiting is involved; the
// double of the host where a busy list would make a run wait.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/driver.h"
#include "console/console.h"
#include "lists/waiting.h"
#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Holds a list the way another program would, until released.
class Holder {
 public:
  explicit Holder(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    flock(fd_, LOCK_EX);
  }
  ~Holder() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Areas of a board, each with its uploads, its source list, its file
// directory and its list, served by one program directory.
class WaitingEntriesTest : public ::testing::Test {
 protected:
  // An area whose uploads all have entries.
  void LayOut(const std::string& area, std::initializer_list<const char*> uploads) {
    std::string list = "  Uploads\r\n";
    for (const char* name : uploads) {
      area_.Write(area + "/src/" + name, std::string("bytes of ") + name);
      area_.SetModified(area + "/src/" + name, 760000000);
      std::string upper = name;
      for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
      list += HeadLine(upper, "about " + upper) + std::string(31, ' ') + "| more\r\n";
    }
    area_.Write(area + "/src.dsc", list);
    area_.MakeDir(area + "/dst");
  }
  std::vector<std::string> Words(const std::string& area, const std::string& list = "") const {
    return {area_.Path(area + "/src"), area_.Path(area + "/src.dsc"), area_.Path(area + "/dst"),
            list.empty() ? ListOf(area) : list};
  }
  std::string ListOf(const std::string& area) const { return area_.Path(area + "/dst/files.dsc"); }
  // A pass in this process, over the double of the host.
  int Pass(TestOs& os, const std::vector<std::string>& words) {
    Console console(os);
    return shelver::Run(os, console, words, area_.Path("board/shelver"));
  }
  // A pass of the real program.
  RunResult Shelver(const std::vector<std::string>& words, RunOptions options = {}) {
    options.program = program_;
    options.args = words;
    options.columns = 200;
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.stdout_text, "");
    return result;
  }
  bool Leftover(const std::string& name) const { return area_.Exists("board/" + name); }

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
};

TEST_F(WaitingEntriesTest, EntriesWaitForTheirOwnListAndComeOnANightWithoutUploads) {
  LayOut("one", {"a.zip"});
  LayOut("two", {"b.zip"});
  {
    Holder busy(ListOf("one"));
    TestOs first;
    EXPECT_EQ(Pass(first, Words("one")), 255);
    EXPECT_EQ(first.sleeps, 18);
    EXPECT_THAT(first.console,
                HasSubstr("Comments remaining in " + area_.Path("board/SHELVER.WAI") + ".\n"));
    const std::string waiting = area_.Read("board/SHELVER.WAI");

    // The next run names another area's list: it delivers its own entries
    // only, says what waits for the first list, and leaves that untouched.
    TestOs second;
    EXPECT_EQ(Pass(second, Words("two")), 0) << second.console;
    EXPECT_THAT(second.console, HasSubstr("1 entry waits for " + ListOf("one") +
                                          ", which this run does not update.\n"));
    EXPECT_THAT(second.console, HasSubstr("Update Sucessfull.\n"));
    EXPECT_EQ(HeaderNames(area_.Read("two/dst/files.dsc")), std::vector<std::string>{"B.ZIP"});
    EXPECT_EQ(area_.Read("one/dst/files.dsc"), "");
    WaitingRecord before, after;
    ASSERT_EQ(ParseWaiting(waiting, before), RecordFormat::kCurrent);
    ASSERT_EQ(ParseWaiting(area_.Read("board/SHELVER.WAI"), after), RecordFormat::kCurrent);
    ASSERT_EQ(after.batches.size(), 1u);
    EXPECT_EQ(after.batches[0].entries, before.batches[0].entries);
    EXPECT_EQ(after.batches[0].list.path, ListOf("one"));
  }
  // A night without uploads for the first area: its entries go in all the
  // same, before the run ends for want of files.
  unlink(area_.Path("one/src/a.zip").c_str());
  TestOs third;
  EXPECT_EQ(Pass(third, Words("one")), 255);
  EXPECT_THAT(third.console, HasSubstr("1 entry waiting since an earlier run.\n"
                                       "Updating file " +
                                       ListOf("one") + "...\n" + area_.Path("one/src") +
                                       "/*.* : No file found.\n"));
  EXPECT_EQ(HeaderCount(area_.Read("one/dst/files.dsc"), "A.ZIP"), 1);
  EXPECT_EQ(HeaderCount(area_.Read("two/dst/files.dsc"), "A.ZIP"), 0);
  EXPECT_FALSE(Leftover("SHELVER.WAI"));
  EXPECT_FALSE(Leftover("SHELVER.TMP"));
}

// Unmounts a file system mounted for a test.
struct Mounted {
  std::string path;
  ~Mounted() { umount2(path.c_str(), MNT_DETACH); }
};

// Entries that wait for a list the sysop gave up on are dropped on demand,
// under the run lock, and only those: nothing else happens in that run.
TEST_F(WaitingEntriesTest, DropWaitingRemovesOnlyTheEntriesForTheNamedList) {
  LayOut("one", {"a.zip", "b.zip"});
  LayOut("two", {"c.zip"});
  for (const char* area : {"one", "two"}) {
    Holder busy(ListOf(area));
    TestOs os;
    EXPECT_EQ(Pass(os, Words(area)), 255);
  }
  // The screen after the banner, and the exit value.
  auto drop = [&](const std::string& list) {
    RunResult result = Shelver({"--drop-waiting", list});
    return result.AfterBanner() + "exit " + std::to_string(result.exit_code);
  };
  // Another pass at work keeps the record as it is.
  int lock = open(area_.Path("board/SHELVER.LCK").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  flock(lock, LOCK_EX);
  EXPECT_EQ(drop(ListOf("one")), "Another pass is running with " + area_.Path("board/SHELVER.LCK") +
                                     ", try again later !\nexit 255");
  close(lock);
  const std::string list_one = area_.Read("one/dst/files.dsc");
  EXPECT_EQ(drop(ListOf("one")), "2 entries waiting for " + ListOf("one") + " dropped.\nexit 0");
  EXPECT_EQ(drop(ListOf("one")),
            "No entry waits for " + ListOf("one") + " : nothing dropped.\nexit 0");
  // Nothing else happened: no settings sample, no list touched, no copy.
  EXPECT_FALSE(Leftover("SHELVER.CFG"));
  EXPECT_EQ(area_.Read("one/dst/files.dsc"), list_one);
  WaitingRecord record;
  ASSERT_EQ(ParseWaiting(area_.Read("board/SHELVER.WAI"), record), RecordFormat::kCurrent);
  ASSERT_EQ(record.batches.size(), 1u);
  EXPECT_EQ(record.batches[0].list.path, ListOf("two"));
  // The next pass for the first list delivers only its own new entries.
  unlink(area_.Path("one/src/b.zip").c_str());
  TestOs next;
  EXPECT_EQ(Pass(next, Words("one")), 0) << next.console;
  EXPECT_THAT(next.console, Not(HasSubstr("waiting since an earlier run")));
  EXPECT_EQ(HeaderCount(area_.Read("one/dst/files.dsc"), "A.ZIP"), 1);
  EXPECT_EQ(HeaderCount(area_.Read("one/dst/files.dsc"), "B.ZIP"), 0);
  // The last batch dropped takes the record with it.
  EXPECT_EQ(drop(ListOf("two")), "1 entry waiting for " + ListOf("two") + " dropped.\nexit 0");
  EXPECT_FALSE(Leftover("SHELVER.WAI"));
}

TEST_F(WaitingEntriesTest, BusyListFullDiskAndSignalThenEveryEntryOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  LayOut("one", {"a.zip", "b.zip", "c.zip"});
  area_.MakeDir("one/full");
  ASSERT_EQ(mount("tmpfs", area_.Path("one/full").c_str(), "tmpfs", 0, "size=64k"), 0);
  Mounted full{area_.Path("one/full")};
  const std::string list = area_.Path("one/full/files.dsc");
  // A list that fills its pages, so that any append needs a new one.
  const std::string head = HeadLine("OLD.ZIP", "listed before");
  const std::string old = head + std::string(4096 - head.size() - 2, 'x') + "\r\n";
  area_.Write("one/full/files.dsc", old);
  AreaLayout layout{"one/src", "one/src.dsc", "one/dst", "one/full/files.dsc"};
  Invariant invariant(area_, layout);
  {
    Holder busy(list);
    TestOs os;
    EXPECT_EQ(Pass(os, Words("one", list)), 255);
  }
  // The disk fills up: the append fails and the list stays as it was.
  area_.Write("one/full/filler", std::string(64 << 10, 'f'));
  RunResult full_disk = Shelver(Words("one", list));
  EXPECT_EQ(full_disk.exit_code, 255);
  EXPECT_THAT(full_disk.ScreenText(), HasSubstr("Error Writing file " + list + " !\n"));
  EXPECT_EQ(area_.Read("one/full/files.dsc"), old);
  unlink(area_.Path("one/full/filler").c_str());
  // A signal ends the run while it waits for the list.
  {
    Holder busy(list);
    RunOptions options;
    options.kill_after_seconds = 1.0;
    options.kill_signal = SIGTERM;
    RunResult ended = Shelver(Words("one", list), options);
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_THAT(ended.terminal, HasSubstr("File busy...?  Try 1\r"));
  }
  EXPECT_THAT(invariant.Violations(), IsEmpty());
  EXPECT_EQ(invariant.PendingTwice(), 0);
  RunResult last = Shelver(Words("one", list));
  EXPECT_EQ(last.exit_code, 0) << last.ScreenText();
  const std::string now = area_.Read("one/full/files.dsc");
  EXPECT_EQ(now.substr(0, old.size()), old);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) EXPECT_EQ(HeaderCount(now, name), 1) << name;
  EXPECT_THAT(invariant.Violations(), IsEmpty());
  EXPECT_FALSE(Leftover("SHELVER.WAI"));
}

// A board where a pass has everything to take up: a list that ends in an
// end mark after a last line without its line end, so that the append has
// to cut and rewrite it, or none yet; entries an earlier run kept for it in
// the record, and for another board's list; entries a run cut short left in
// the temp file; three uploads with entries, one without, and an entry
// without an upload. Every run reads the settings, as a board's runs do;
// the pass of the board's own uploads runs the command.
class CrashedPass {
 public:
  CrashedPass(const Scratch& area, bool list_exists) : area_(area), list_exists_(list_exists) {}

  void LayOut() const {
    const std::pair<const char*, size_t> uploads[] = {
        {"a.zip", 3000}, {"b.zip", 150000}, {"c.zip", 0}, {"extra.zip", 10}};
    for (const auto& [name, size] : uploads) {
      area_.Write(std::string("src/") + name, std::string(size, name[0]));
      area_.SetModified(std::string("src/") + name, 770000000);
    }
    area_.Write("src.dsc", HeadLine("A.ZIP", "first") + HeadLine("B.ZIP", "second") +
                               std::string(31, ' ') + "| more\r\n" +
                               HeadLine("GHOST.ZIP", "never came") + HeadLine("C.ZIP", "third"));
    area_.Write("scan.sh", "#!/bin/sh\n");
    chmod(area_.Path("scan.sh").c_str(), 0755);
    // Entries that wait for this list, which another program holds, or
    // which cannot be made yet where a directory stands at its name.
    Upload("old1", "OLD1.ZIP");
    if (list_exists_) {
      area_.Write("dst/files.dsc", OldList() + "\x1A");
      Holder busy(area_.Path("dst/files.dsc"));
      Pass("old1", "dst");
    } else {
      area_.MakeDir(List());
      Pass("old1", "dst");
      rmdir(area_.Path(List()).c_str());
    }
    // Entries that wait for another board's list, which is a directory.
    Upload("other", "OTHER.ZIP");
    area_.MakeDir("elsewhere/files.dsc");
    Pass("other", "elsewhere");
    // A run ended once its copy took its name, its entry in the temp file.
    Upload("old2", "OLD2.ZIP");
    Configure("old2", "dst");
    pid_t child = fork();
    if (child == 0) {
      TestOs os;
      bool published = false;
      os.on_call = [&](Call call, int) {
        if (published && call == Call::kRename) os.Crash(Loss::kNothing);
        published |= call == Call::kPublish;
      };
      Pass(os);
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Configure("src", "dst");
  }
  // The pass of the board's own uploads, with the command; the disk is
  // modelled, so that no pass waits for a real flush.
  int Pass(TestOs& os) const {
    os.ModelDisk();
    Console console(os);
    return shelver::Run(os, console, {}, area_.Path("board/shelver"));
  }
  // The list, where a run creates it under its name as the settings spell
  // it, upper-cased.
  std::string List() const { return list_exists_ ? "dst/files.dsc" : "dst/FILES.DSC"; }
  // What the list held before the pass.
  std::string OldList() const {
    return list_exists_ ? HeadLine("OLD.ZIP", "listed before") + "LAST LINE" : "";
  }

 private:
  // Uploads of their own, with entries, for the runs before the pass.
  void Upload(const std::string& dir, const std::string& name) const {
    std::string lower = name;
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    area_.Write(dir + "/" + lower, "shelved before as " + name);
    area_.Write(dir + ".dsc", HeadLine(name, "waiting"));
  }
  void Configure(const std::string& source, const std::string& dest_dir) const {
    std::string text;
    for (const std::string& value :
         {area_.Path(source), area_.Path(source + ".dsc"), area_.Path(dest_dir),
          area_.Path(dest_dir + "/files.dsc"), source == "src" ? area_.Path("scan.sh") : ""})
      if (!value.empty()) text += value + "\r\n";
    area_.Write("board/SHELVER.CFG", text);
  }
  void Pass(const std::string& source, const std::string& dest_dir) const {
    Configure(source, dest_dir);
    TestOs os;
    Pass(os);
  }

  const Scratch& area_;
  const bool list_exists_;
};

struct Crash {
  Loss loss;
  bool list_exists;
};

void PrintTo(const Crash& crash, std::ostream* out) {
  *out << LossName(crash.loss) << (crash.list_exists ? ", a list" : ", no list yet");
}

// The pass crashes before any one of its calls, or once it is over, as a
// kill, as a power loss that throws away what was not flushed, and as one
// that throws away the data but keeps the names. What stood waiting is never
// lost; a copy whose entry is in the list is whole; the next run delivers
// every entry once (twice only the entries of a pass that was complete).
class CrashedPassTest : public ::testing::TestWithParam<Crash> {};

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashedPassTest,
    ::testing::Values(Crash{Loss::kNothing, true}, Crash{Loss::kUnflushed, true},
                      Crash{Loss::kUnflushedData, true}, Crash{Loss::kNothing, false},
                      Crash{Loss::kUnflushed, false}, Crash{Loss::kUnflushedData, false}),
    [](const ::testing::TestParamInfo<Crash>& info) {
      return std::string(LossTag(info.param.loss)) +
             (info.param.list_exists ? "IntoAList" : "IntoANewList");
    });

TEST_P(CrashedPassTest, AtAnyCallThenTheNextRunAppendsEachEntryOnce) {
  const auto [loss, list_exists] = GetParam();
  std::map<Call, int> calls;
  {
    Scratch area;
    CrashedPass board(area, list_exists);
    board.LayOut();
    TestOs os;
    ASSERT_EQ(board.Pass(os), 0) << os.console;
    for (Call call : kAllCalls) calls[call] = os.Calls(call);
  }
  std::vector<std::pair<Call, int>> points;
  for (Call call : kAllCalls)
    for (int nth = 1; nth <= calls[call]; ++nth) points.push_back({call, nth});
  points.push_back({Call::kHoldPath, 0});  // none: the crash comes once the pass is over
  int crashes = 0, landed_unrecorded = 0, completed = 0;
  for (const auto& [call, nth] : points) {
    Scratch area;
    CrashedPass board(area, list_exists);
    board.LayOut();
    AreaLayout layout;
    layout.dest_list = board.List();
    Invariant invariant(area, layout);
    pid_t child = fork();
    if (child == 0) {
      TestOs os;
      if (nth > 0) os.CrashAt(call, nth, loss);
      board.Pass(os);
      os.Crash(loss);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ++crashes;
    std::string where = std::string(LossName(loss)) + " at " +
                        (nth > 0 ? CallName(call) + (" #" + std::to_string(nth)) : "the end");
    EXPECT_THAT(
        loss == Loss::kNothing ? invariant.Violations() : invariant.ViolationsAfterPowerLoss(),
        IsEmpty())
        << where;
    EXPECT_EQ(invariant.PendingTwice(), 0) << where;
    std::string list = area.Read(board.List());
    bool all_in = true;
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "OLD1.ZIP", "OLD2.ZIP"})
      all_in &= HeaderCount(list, name) == 1;
    bool still_waiting = invariant.WaitingNames() != std::vector<std::string>{"OTHER.ZIP"};
    landed_unrecorded += all_in && still_waiting;
    completed += all_in && !still_waiting;
    // A pass whose record no longer holds the entries it appended was
    // complete; the run after it is a new pass over the same uploads,
    // which appends their entries again.
    const int expected = all_in && !still_waiting ? 2 : 1;
    TestOs clean;
    ASSERT_EQ(board.Pass(clean), 0) << where << clean.console;
    list = area.Read(board.List());
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"})
      EXPECT_EQ(HeaderCount(list, name), expected) << where << " " << name;
    for (const char* name : {"OLD1.ZIP", "OLD2.ZIP"})
      EXPECT_EQ(HeaderCount(list, name), 1) << where << " " << name;
    EXPECT_EQ(HeaderCount(list, "OTHER.ZIP"), 0) << where;
    const std::string old = board.OldList();
    if (!old.empty()) {
      EXPECT_EQ(list.substr(0, old.size() + 2), old + "\r\n") << where;
      EXPECT_EQ(std::count(list.begin(), list.end(), '\x1A'), 1) << where;
      EXPECT_EQ(list.back(), '\x1A') << where;
    }
    EXPECT_THAT(invariant.Violations(), IsEmpty()) << where;
    EXPECT_FALSE(area.Exists("board/SHELVER.TMP")) << where;
    EXPECT_EQ(invariant.WaitingNames(), std::vector<std::string>{"OTHER.ZIP"}) << where;
    EXPECT_THAT(invariant.Leftovers(), IsEmpty()) << where;
  }
  std::printf(
      "crashes: %d; appended but not yet recorded: %d; complete but for the closing lines: %d\n",
      crashes, landed_unrecorded, completed);
  EXPECT_GT(crashes, 100);
  EXPECT_GT(landed_unrecorded, 0);
}

TEST_F(WaitingEntriesTest, EntriesGoBeforeTheEndMarkAndAfterTheLastLine) {
  const std::string last = HeadLine("OLD.ZIP", "listed before") + "OLD LAST LINE";
  struct Case {
    const char* name;
    std::string list;
    std::string text_before;  // what stands before the new entries
    std::string after;        // what follows them
  } cases[] = {
      {"end mark after the last line", last + "\x1A", last + "\r\n", "\x1A"},
      {"no line end after the last line", last, last + "\r\n", ""},
      {"end mark after a line end", last + "\r\n\x1A", last + "\r\n", "\x1A"},
  };
  for (const Case& c : cases) {
    Scratch area;
    area.Write("src/a.zip", "a");
    area.Write("src.dsc", HeadLine("A.ZIP", "new"));
    area.Write("dst/files.dsc", c.list);
    area.SetModified("src/a.zip", 760000000);
    RunOptions options;
    options.program = area.LinkProgram();
    options.cwd = area.root();
    options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    char header[81];
    snprintf(header, sizeof header, "%-12s  %7d  %s  new\r\n", "A.ZIP", 1, "01-31-94");
    EXPECT_EQ(area.Read("dst/files.dsc"), c.text_before + header + c.after) << c.name;
  }
}

TEST_F(WaitingEntriesTest, SourceListThatCannotBeReadFailsYetWaitingEntriesAreDelivered) {
  LayOut("one", {"a.zip"});
  {
    Holder busy(ListOf("one"));
    TestOs os;
    EXPECT_EQ(Pass(os, Words("one")), 255);
  }
  area_.MakeDir("one/list-dir");
  std::vector<std::string> words = Words("one");
  words[1] = area_.Path("one/list-dir");
  RunResult result = Shelver(words);
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = result.ScreenText();
  EXPECT_THAT(screen, HasSubstr("Unable to open description file " + words[1] +
                                "\nSystem Report :    Permission denied\n"));
  EXPECT_THAT(screen, HasSubstr("No file added.\n"));
  EXPECT_THAT(screen, Not(HasSubstr("successfully")));
  EXPECT_EQ(HeaderCount(area_.Read("one/dst/files.dsc"), "A.ZIP"), 1);
}

TEST_F(WaitingEntriesTest, UploadDirectoryThatCannotBeSearchedSaysWhy) {
  LayOut("one", {"a.zip"});
  area_.Write("not-a-dir", "x");
  std::vector<std::string> words = Words("one");
  words[0] = area_.Path("not-a-dir");
  RunResult result = Shelver(words);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(), HasSubstr("System Report :    No such file or directory\n" +
                                             words[0] + "/*.* : No file found.\n"));
  // An upload directory that is only empty has nothing to report.
  unlink(area_.Path("one/src/a.zip").c_str());
  RunResult empty = Shelver(Words("one"));
  EXPECT_EQ(empty.exit_code, 255);
  EXPECT_THAT(empty.ScreenText(), Not(HasSubstr("System Report")));
}

TEST_F(WaitingEntriesTest, ProgramPathIsShownPlain) {
  int lock = open(area_.Path("board/SHELVER.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  LayOut("one", {"a.zip"});
  for (const char* started : {"./shelver", ".//shelver", "././/shelver"}) {
    RunOptions options;
    options.program = started;
    options.cwd = area_.Path("board");
    options.args = Words("one");
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.exit_code, 255) << started;
    // The message is wider than the screen: its rows are read as one text.
    std::string text = result.ScreenText();
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    EXPECT_THAT(text, HasSubstr("Another pass is running with " + area_.Path("board/SHELVER.LCK") +
                                ", try again later !"))
        << started;
  }
  close(lock);
}

}  // namespace
}  // namespace shelver::testing
