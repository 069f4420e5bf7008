// The real program on real files, read through a real pseudo-terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kUsage[] =
    "Usage : SHELVER source_dir source_list dest_dir dest_list\n"
    "\n"
    "        Configuration file is used if no argument.\n";

class RunTest : public ::testing::Test {
 protected:
  RunResult Shelver(std::vector<std::string> args, RunOptions options = {}) {
    options.cwd = area_.root();
    options.args = std::move(args);
    return RunProgram(program_, options);
  }
  RunResult Pass(RunOptions options = {}) {
    return Shelver({"src", "src.dsc", "dst", "dst/files.dsc"}, std::move(options));
  }
  // The same pass on the double of the operating system, whose waits are
  // counted, not slept.
  RunResult PassInProcess(TestOs& os) {
    RunOptions options;
    options.cwd = area_.root();
    options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
    return RunInProcess(os, program_, options);
  }

  Scratch area_;
  std::string program_ = area_.LinkProgram();
};

TEST_F(RunTest, BannerStandsInColumnsThreeToFortyFive) {
  RunResult result = Shelver({"only-one"});
  std::vector<std::string> rows = result.Screen();
  ASSERT_GE(rows.size(), 12u);
  EXPECT_EQ(rows[0], "○○╒═════════════════════════════════════════╕");
  EXPECT_EQ(rows[1], "○○│                                         │");
  EXPECT_EQ(rows[9], "○○│ MOD: Keeps ALL original Source files    │");
  // The credits say what the program is, its licence and where its manual is.
  EXPECT_EQ(rows[2], "○○│ SHELVER - puts new uploads on the shelf │");
  EXPECT_EQ(rows[5], "○○│ Free software under the MIT licence     │");
  EXPECT_EQ(rows[6], "○○│ Manual page: shelver(1)                 │");
  EXPECT_EQ(rows[10], "○○╘═══════════════════════════════════[1.1]═╛");
  EXPECT_EQ(rows[11], "");
  for (int row = 1; row < 10; ++row) {
    EXPECT_EQ(rows[row].substr(0, 9), "○○│") << row;  // two tab glyphs, then the border
    EXPECT_EQ(rows[row].substr(rows[row].size() - 3), "│") << row;
    // 2 glyphs of 3 bytes, 2 borders of 3 bytes, 41 ASCII characters between.
    EXPECT_EQ(rows[row].size(), 2 * 3 + 3 + 41 + 3) << row;
  }
}

// The same screen on a real terminal: tmux draws what the program sent.
TEST_F(RunTest, RealTerminalShowsTheBannerAndUsage) {
  if (system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  std::string session = "shelver-test-" + std::to_string(getpid());
  std::string socket = area_.Path("tmux.socket");
  std::string start = "tmux -S " + socket + " new-session -d -s " + session + " -x 80 -y 25 '" +
                      program_ + " one two; sleep 30'";
  ASSERT_EQ(system(start.c_str()), 0);
  std::string screen;
  for (int tries = 0; tries < 100 && screen.find("Configuration file") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string capture =
        "tmux -S " + socket + " capture-pane -p -t " + session + " > " + area_.Path("screen.txt");
    if (system(capture.c_str()) == 0) screen = area_.Read("screen.txt");
  }
  EXPECT_EQ(system(("tmux -S " + socket + " kill-server").c_str()), 0);
  RunResult drawn = Shelver({"one", "two"});
  std::string expected;
  for (const std::string& row : drawn.Screen()) expected += row + "\n";
  EXPECT_EQ(screen.substr(0, expected.size()), expected);
}

TEST_F(RunTest, WrongNumberOfWordsShowsUsageAndEnds255) {
  for (size_t count : {1, 2, 3, 5, 6}) {
    std::vector<std::string> words(count, "src");
    RunResult result = Shelver(words);
    EXPECT_EQ(result.exit_code, 255) << count;
    EXPECT_EQ(AfterBanner(result), kUsage) << count;
  }
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
  EXPECT_FALSE(area_.Exists("SHELVER.CFG"));
}

TEST_F(RunTest, WordWithBlanksIsOneWordAndTakenAsTyped) {
  area_.MakeDir("my uploads");
  area_.Write("my uploads/a.zip", "a");
  area_.MakeDir("dst");
  RunResult result = Shelver({"my uploads", "missing list.dsc", "Dst", "x.dsc"});
  EXPECT_EQ(result.exit_code, 255);
  // Only the list fails: "Dst" reaches dst whatever its case, and the
  // values keep their case in the messages.
  EXPECT_EQ(AfterBanner(result), "Invalid Filename missing list.dsc\n");
}

TEST_F(RunTest, EveryFailingSettingIsReportedInOrder) {
  RunResult result = Shelver({"nosrc", "nolist", "nodst", "x.dsc"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(AfterBanner(result),
            "Invalid Source Directory nosrc\n"
            "Invalid Filename nolist\n"
            "Invalid Destination Directory nodst\n");
}

TEST_F(RunTest, EmptySourceDirectoryEndsTheRun) {
  area_.MakeDir("src/subdir");
  area_.Write("src/.hidden", "h");
  area_.Write("src/much-too-long-name.zip", "x");
  area_.Write("src.dsc", "");
  area_.MakeDir("dst");
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(AfterBanner(result),
            "src/much-too-long-name.zip : passed over, its name is longer than 12 characters\n"
            "src/*.* : No file found.\n");
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
}

TEST_F(RunTest, ListsOrdinaryFilesFiveToARowInLowerCase) {
  for (const char* name : {"G.ZIP", "b.zip", "Alpha.Txt", "d.arj", "e.lzh", "f.exe", "c.doc"})
    area_.Write(std::string("src/") + name, "x");
  area_.MakeDir("src/sub1");
  area_.MakeDir("src/sub2");
  area_.Write("src/.hidden", "x");
  area_.Write("src/much-too-long-name.zip", "x");
  area_.Write("src/a b.zip", "x");
  area_.Write("src/a\\b.zip", "x");
  area_.Write("src/bell\a\n.zip", "x");
  symlink("/etc/passwd", area_.Path("src/link.zip").c_str());
  mkfifo(area_.Path("src/fifo.zip").c_str(), 0644);
  area_.Write("src.dsc", "");
  area_.MakeDir("dst");
  RunResult result = Pass();
  std::string screen = AfterBanner(result);
  // The names no header line could carry as themselves follow, each with
  // its reason; a control character is shown as "?".
  EXPECT_THAT(screen,
              HasSubstr("──────> Files found in src/*.* <──────────────\n"
                        "\n"
                        "alpha.txt      b.zip          c.doc          d.arj          e.lzh\n"
                        "f.exe          g.zip\n"
                        "\n"
                        "─────> 7 Files.\n"
                        "\n"
                        "src/a b.zip : passed over, its name holds a blank or a control character\n"
                        "src/a\\b.zip : passed over, its name holds a \"\\\"\n"
                        "src/bell??.zip : passed over, its name holds a blank or a control "
                        "character\n"
                        "src/much-too-long-name.zip : passed over, its name is longer than 12 "
                        "characters\n"));
  // Passed over is no failure: nothing matched, so nothing was added.
  EXPECT_EQ(result.exit_code, 0) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("could not be added")));
}

TEST_F(RunTest, MessagesGoToStandardErrorWithoutATerminal) {
  RunOptions options;
  options.terminal = false;
  RunResult result = Shelver({"a", "b"}, options);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.terminal, "");
  EXPECT_THAT(result.stderr_text, HasSubstr(kUsage));
  EXPECT_THAT(result.stderr_text, HasSubstr("[1.1]═╛\n\n"));
}

// A small upload area: three files with entries, one without.
class PassTest : public RunTest {
 protected:
  void SetUp() override {
    area_.Write("src/readme.txt", std::string(1234, 'r'));
    area_.Write("src/GAME.ZIP", "game bytes");
    area_.Write("src/tool.arj", "");
    area_.Write("src/extra.zip", "no entry for me");
    for (const char* name : {"readme.txt", "GAME.ZIP", "tool.arj", "extra.zip"})
      area_.SetModified(std::string("src/") + name, March5th1994());
    list_ = CrLf({
        "  Uploads of the week",
        "Name          Size     Date    Description",
        "============  =======  ======  ==========================",
        Header("Readme.txt", "999", "01-01-90", "Read this before you call"),
        "                                  second line of readme",
        "                               | third line",
        "GAME.ZIP  10  01-01-90",  // too short to hold a description
        Header("TOOL.ARJ", "0", "01-01-90", "An empty tool"),
        Header("GHOST.ZIP", "100", "01-01-90", "A file that never came"),
    });
    area_.Write("src.dsc", list_);
    area_.MakeDir("dst");
  }
  std::string list_;
};

TEST_F(PassTest, CopiesMatchedFilesAndAppendsRewrittenEntries) {
  area_.Write("dst/files.dsc", CrLf({Header("OLD.ZIP", "1", "01-01-90", "Already here")}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(area_.Read("dst/README.TXT"), std::string(1234, 'r'));
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game bytes");
  EXPECT_EQ(area_.Read("dst/TOOL.ARJ"), "");
  EXPECT_FALSE(area_.Exists("dst/EXTRA.ZIP"));
  EXPECT_EQ(area_.Modified("dst/README.TXT"), March5th1994());
  EXPECT_EQ(area_.Modified("dst/TOOL.ARJ"), March5th1994());
  EXPECT_EQ(
      area_.Read("dst/files.dsc"),
      CrLf({Header("OLD.ZIP", "1", "01-01-90", "Already here"),
            Header("README.TXT", "1234", "03-05-94", "Read this before you call"),
            "                               |  second line of readme",
            "                               | third line", Header("GAME.ZIP", "10", "03-05-94", ""),
            Header("TOOL.ARJ", "0", "03-05-94", "An empty tool")}));
  // Sources and the source list are never changed.
  EXPECT_EQ(area_.Read("src.dsc"), list_);
  EXPECT_EQ(area_.Read("src/extra.zip"), "no entry for me");
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));

  std::string screen = AfterBanner(result);
  EXPECT_THAT(
      screen,
      HasSubstr("───── Found : README.TXT ───────────────────────\n" +
                Header("README.TXT", "1234", "03-05-94", "Read this before you call\n") +
                "                               |  second line of readme\n"
                "                               | third line\n"
                "─────■ File moved. ■──────────────────────────────────────────────────────────\n"
                "\n"));
  EXPECT_THAT(screen, HasSubstr("──────> Files not found in src.dsc <──────────────\n"
                                "\n"
                                "extra.zip\n"
                                "\n"
                                "─────> 1 Files.\n"));
  EXPECT_THAT(screen, HasSubstr("Updating file dst/files.dsc...\n"
                                "All new files successfully added.\n"
                                "Temp file deleted.\n"));
}

TEST_F(PassTest, EveryFileMatchedIsAnUpdateSuccessfulWithoutListingOfMissingFiles) {
  area_.Write("src.dsc", list_ + CrLf({"EXTRA.ZIP        1  01-01-90  now it has one"}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, Not(HasSubstr("Files not found")));
  EXPECT_THAT(screen, HasSubstr("Update Sucessfull.\nTemp file deleted.\n"));
  EXPECT_TRUE(area_.Exists("dst/files.dsc"));  // created when missing
}

TEST_F(PassTest, NothingMatchedAddsNothing) {
  area_.Write("src.dsc", CrLf({"NOTHERE.ZIP    1  01-01-90  x"}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Files not found in src.dsc"));
  EXPECT_THAT(screen, HasSubstr("─────> 4 Files.\n\nNo file added.\n"));
  EXPECT_FALSE(area_.Exists("dst/files.dsc"));
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
}

TEST_F(PassTest, UnreadableSourceListAddsNothingAndFails) {
  area_.MakeDir("list-dir");
  RunResult result = Shelver({"src", "list-dir", "dst", "dst/files.dsc"});
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Unable to open description file list-dir\n"
                                "System Report :    Permission denied\n"));
  EXPECT_THAT(screen, HasSubstr("No file added.\n"));
  EXPECT_FALSE(area_.Exists("dst/files.dsc"));
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
}

TEST_F(PassTest, TwoEntriesForOneFileDoNotHideAnUntransferredFile) {
  // Four entries name files, as many as there are files, yet two name the
  // same file: each file is shelved once, with its first entry, and the run
  // still says that two files were not transferred.
  area_.Write("src.dsc", CrLf({Header("README.TXT", "1", "01-01-90", "first entry"),
                               Header("readme.txt", "1", "01-01-90", "second entry"),
                               Header("GAME.ZIP", "1", "01-01-90", "game"),
                               Header("GAME.ZIP", "1", "01-01-90", "game again")}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("extra.zip      tool.arj\n"));
  EXPECT_THAT(screen, HasSubstr("All new files successfully added.\n"));
  EXPECT_THAT(screen, Not(HasSubstr("Update Sucessfull.")));
  std::string list = area_.Read("dst/files.dsc");
  EXPECT_THAT(list, HasSubstr("first entry"));
  EXPECT_THAT(list, Not(HasSubstr("second entry")));
  EXPECT_THAT(list, Not(HasSubstr("game again")));
  EXPECT_EQ(HeaderNames(list), (std::vector<std::string>{"README.TXT", "GAME.ZIP"}));
}

TEST_F(PassTest, FailedCopyIsReportedAndItsEntryKeptOut) {
  area_.MakeDir("dst/GAME.ZIP");  // a directory where the copy should go
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Unable to create file dst/GAME.ZIP\n"
                                "System Report :    Permission denied\n"
                                "Unable to move src/game.zip to dst/GAME.ZIP !\n"));
  // The header was built before the copy failed: the name shows in upper case.
  EXPECT_THAT(screen, HasSubstr("extra.zip      GAME.ZIP\n"));
  EXPECT_THAT(screen, HasSubstr("1 file(s) could not be added : see above !\n"));
  EXPECT_THAT(screen, Not(HasSubstr("successfully")));
  // The files that were copied still have their entries delivered.
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"README.TXT", "TOOL.ARJ"}));
}

TEST_F(PassTest, CopyOntoItselfKeepsTheFile) {
  RunResult result = Shelver({"src", "src.dsc", "SRC", "dst/files.dsc"});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(area_.Read("src/GAME.ZIP"), "game bytes");
  EXPECT_EQ(area_.Read("src/readme.txt"), std::string(1234, 'r'));
  EXPECT_THAT(AfterBanner(result), HasSubstr("Unable to create file SRC/GAME.ZIP\n"));
}

// Holds the destination list the way another program would: a process of
// its own takes the lock (a POSIX lock of this process would not keep this
// process out) and keeps it until released, or for the given seconds.
class ListHolder {
 public:
  enum Kind { kFlock, kLockf };
  ListHolder(const std::string& path, Kind kind, double seconds = 600) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      bool held = kind == kFlock ? flock(fd, LOCK_EX) == 0 : lockf(fd, F_LOCK, 0) == 0;
      if (!held || write(ready[1], "!", 1) != 1) _exit(1);
      struct pollfd wait_for_release = {release[0], POLLIN, 0};
      close(release[1]);
      poll(&wait_for_release, 1, int(seconds * 1000));
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char held;
    EXPECT_EQ(read(ready[0], &held, 1), 1) << "the list could not be locked";
    close(ready[0]);
  }
  ~ListHolder() { Release(); }
  // Ends the holder, and with it its lock.
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (child_ > 0) waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
};

// The one test of a pass that waits for real: the built program on a list
// that another process holds for a few seconds.
class PassRealTimeTest : public PassTest {};

TEST_F(PassRealTimeTest, BusyListIsRetriedForRealUntilReleased) {
  area_.Write("dst/files.dsc", "");
  // Held long enough that the run meets it however slowly it starts (its
  // flush of the area can take a while on a busy host), and freed well
  // before its ten tries end.
  ListHolder holder(area_.Path("dst/files.dsc"), ListHolder::kFlock, 4.0);
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.terminal, HasSubstr("File busy...?  Try 1\r"));
  EXPECT_THAT(result.terminal, Not(HasSubstr("Try 5")));
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"README.TXT", "GAME.ZIP", "TOOL.ARJ"}));
}

TEST_F(PassTest, UploadThatChangesWhileCopiedWaitsForTheNextPass) {
  // Another program writes to the upload while its bytes are copied.
  TestOs os;
  os.on_call = [&](Call call, int) {
    if (call == Call::kCopyData && os.Calls(Call::kCopyData) == 2)
      std::ofstream(area_.Path("src/GAME.ZIP"), std::ios::app) << " and more";
  };
  RunResult result = PassInProcess(os);
  EXPECT_EQ(result.exit_code, 0);  // not a file that could not be added
  EXPECT_THAT(AfterBanner(result),
              HasSubstr("src/game.zip : changed while it was copied, not transferred\n"));
  EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"README.TXT", "TOOL.ARJ"}));
  // The next pass takes it whole.
  RunResult next = Pass();
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game bytes and more");
  EXPECT_EQ(
      HeaderNames(area_.Read("dst/files.dsc")),
      (std::vector<std::string>{"README.TXT", "TOOL.ARJ", "README.TXT", "GAME.ZIP", "TOOL.ARJ"}));
}

TEST_F(PassTest, BusyListIsRetriedUntilReleased) {
  for (ListHolder::Kind kind : {ListHolder::kFlock, ListHolder::kLockf}) {
    area_.Write("dst/files.dsc", "");
    ListHolder holder(area_.Path("dst/files.dsc"), kind);
    TestOs os;
    os.on_sleep = [&] {
      if (os.sleeps == 4) holder.Release();  // after the second try
    };
    RunResult result = PassInProcess(os);
    EXPECT_EQ(result.exit_code, 0) << kind;
    EXPECT_THAT(result.terminal, HasSubstr("File busy...?  Try 1\r")) << kind;
    EXPECT_THAT(result.terminal, HasSubstr("File busy...?  Try 2\r")) << kind;
    EXPECT_THAT(result.terminal, Not(HasSubstr("Try 3"))) << kind;
    EXPECT_THAT(area_.Read("dst/files.dsc"), HasSubstr("GAME.ZIP"));
  }
}

TEST_F(PassTest, ListBusyAllTheTimeKeepsEntriesForTheNextRun) {
  {
    ListHolder holder(area_.Path("dst/files.dsc"), ListHolder::kFlock);
    TestOs os;
    RunResult result = PassInProcess(os);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(os.sleeps, 18);
    std::string screen = AfterBanner(result);
    // Nine tries share one row, which the next message overwrites.
    EXPECT_THAT(result.terminal, HasSubstr("File busy...?  Try 9\r"));
    EXPECT_THAT(result.terminal, Not(HasSubstr("Try 10")));
    EXPECT_THAT(screen, HasSubstr("Unable to update  file dst/files.dsc !\n"
                                  "Comments remaining in " +
                                  area_.Path("SHELVER.WAI") + ".\n"));
    EXPECT_THAT(area_.Read("SHELVER.WAI"), HasSubstr("GAME.ZIP"));
    EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
  }
  // The next run delivers the older entries first, then its own.
  area_.Write("src.dsc", CrLf({"EXTRA.ZIP   1  01-01-90  the late one"}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  std::string list = area_.Read("dst/files.dsc");
  size_t old_entry = list.find("GAME.ZIP");
  size_t new_entry = list.find("EXTRA.ZIP");
  EXPECT_NE(old_entry, std::string::npos);
  EXPECT_NE(new_entry, std::string::npos);
  EXPECT_LT(old_entry, new_entry);
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
  EXPECT_FALSE(area_.Exists("SHELVER.WAI"));
}

TEST_F(PassTest, LeftoverEntriesAreDeliveredWhenNothingMatches) {
  // A temp file from before there was a record of waiting entries holds
  // entries for the list of the run that finds it.
  area_.Write("SHELVER.TMP", CrLf({"LEFT.ZIP   1  01-01-90  from a failed run"}));
  area_.Write("src.dsc", CrLf({"NOTHERE.ZIP    1  01-01-90  x"}));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(area_.Read("dst/files.dsc"), CrLf({"LEFT.ZIP   1  01-01-90  from a failed run"}));
  EXPECT_THAT(AfterBanner(result), HasSubstr("1 entry waiting since an earlier run.\n"
                                             "Updating file dst/files.dsc...\n"
                                             "No file added.\n"));
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));
  EXPECT_FALSE(area_.Exists("SHELVER.WAI"));
}

// A typo in the list's directory is found with the settings, before any
// upload is copied into the area; nothing waits for that list either.
TEST_F(PassTest, ListInMissingDirectoryIsRefusedBeforeAnythingIsCopied) {
  area_.Write("plain", "a file, no directory");
  for (const char* list : {"nodir/files.dsc", "plain/files.dsc"}) {
    RunResult result = Shelver({"src", "src.dsc", "dst", list});
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(AfterBanner(result), std::string("Invalid Destination List ") + list +
                                       " !!!\nSystem Report :    No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_empty(area_.Path("dst"))) << list;
    EXPECT_FALSE(area_.Exists("SHELVER.LCK") || area_.Exists("SHELVER.WAI")) << list;
  }
}

TEST_F(PassTest, SecondRunAtTheSameTimeIsRefused) {
  int lock = open(area_.Path("SHELVER.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  flock(lock, LOCK_EX);
  RunOptions wide;
  wide.columns = 200;
  RunResult result = Pass(wide);
  close(lock);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(AfterBanner(result), HasSubstr("Another pass is running with " +
                                             area_.Path("SHELVER.LCK") + ", try again later !\n"));
  EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
}

}  // namespace
}  // namespace shelver::testing
