// The real program under real faults, killed in the middle of a pass, run
// twice at once, and fed hostile uploads and lists: nothing may be lost,
// nothing outside the destination written, nothing else run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/board.h"
#include "tests/invariant.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A board in settings mode in a scratch directory of its own.
class Board {
 public:
  // A board in settings mode over uploads of the given sizes, each with an
  // entry; the command waits a little on each file when asked to.
  void LayOut(int files, size_t size, double command_seconds = 0) {
    std::string list = "  Uploads\r\n";
    for (int i = 0; i < files; ++i) {
      char name[32];
      snprintf(name, sizeof name, "file%03d.zip", i);
      area_.Write(std::string("src/") + name, std::string(size + size_t(i), char('a' + i % 26)));
      area_.SetModified(std::string("src/") + name, 750000000 + i);
      list += HeadLine(Upper(name), "upload " + std::to_string(i)) + std::string(31, ' ') +
              "| more\r\n";
    }
    area_.Write("src.dsc", list);
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed before"));
    char command[128];
    snprintf(command, sizeof command, "#!/bin/sh\nsleep %.3f\n", command_seconds);
    area_.Write("scan.sh", command);
    chmod(area_.Path("scan.sh").c_str(), 0755);
    Configure(area_.Path("dst/files.dsc"));
  }
  void Configure(const std::string& dest_list) {
    WriteBoardSettings(area_, dest_list, area_.Path("scan.sh"));
  }
  RunResult Shelver(RunOptions options = {}) {
    options.columns = kColumns;
    return RunProgram(program_, options);
  }
  // The run on the double of the operating system, whose waits are counted.
  RunResult ShelverInProcess(TestOs& os) {
    RunOptions options;
    options.columns = kColumns;
    return RunInProcess(os, program_, options);
  }

  static constexpr int kColumns = 250;  // the messages hold long scratch paths

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
};

class ReliabilityTest : public ::testing::Test, public Board {};
// The tests that take their time for real: runs killed after a while, runs
// that race each other.
class ReliabilityRealTimeTest : public ReliabilityTest {};

TEST_F(ReliabilityTest, FileSizeLimitFailsOneCopyAndLosesNothing) {
  LayOut(3, 1000);
  area_.Write("src/big.zip", std::string(300000, 'B'));
  area_.Write("src.dsc", area_.Read("src.dsc") + HeadLine("BIG.ZIP", "too big for the limit"));
  Invariant invariant(area_);
  RunOptions options;
  options.file_size_limit = 100000;
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(),
              HasSubstr("Error Writing file " + Upper(area_.Path("dst/")) + "BIG.ZIP !\n"));
  EXPECT_THAT(result.ScreenText(), HasSubstr("1 file(s) could not be added : see above !\n"));
  EXPECT_THAT(invariant.Violations(), IsEmpty());
  EXPECT_FALSE(area_.Exists("dst/BIG.ZIP"));
  EXPECT_TRUE(area_.Exists("dst/FILE002.ZIP"));
}

TEST_F(ReliabilityTest, ListThatCannotGrowKeepsItsEntriesForLater) {
  LayOut(3, 100);
  // The list is near the file-size limit: the append fails part way.
  area_.Write("dst/files.dsc", std::string(99900, 'x') + "\r\n");
  Invariant invariant(area_);
  RunOptions options;
  options.file_size_limit = 100000;
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = result.ScreenText();
  EXPECT_THAT(screen,
              HasSubstr("Error Writing file " + Upper(area_.Path("dst/files.dsc")) + " !\n"));
  EXPECT_THAT(screen,
              HasSubstr("Comments remaining in " + area_.Path("board/SHELVER.WAI") + ".\n"));
  EXPECT_EQ(area_.Read("dst/files.dsc"), std::string(99900, 'x') + "\r\n");  // as it was
  EXPECT_THAT(invariant.Violations(), IsEmpty());
}

TEST_F(ReliabilityTest, DeviceAsListIsRefused) {
  LayOut(2, 100);
  Configure("/dev/full");
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(), HasSubstr("Unable to update  file /DEV/FULL !\n"));
  EXPECT_EQ(Invariant(area_).WaitingNames(),
            (std::vector<std::string>{"FILE000.ZIP", "FILE001.ZIP"}));
}

// A list the run may not write is no busy list: the run says so at once,
// in the order the update and the driver give, and the entries wait.
TEST_F(ReliabilityTest, RefusedListStopsAtOnceAndKeepsItsEntriesForLater) {
  struct Case {
    const char* what;
    const char* list;
    bool as_nobody;  // the board's account is not root, for whom modes do not hold
  } cases[] = {
      {"a directory", "dst/list-dir", false},
      {"a list of mode 0444", "dst/files.dsc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody) {
      if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) {
        std::printf("%s: skipped, %s\n", c.what, why.c_str());
        continue;
      }
    }
    Board board;
    board.LayOut(2, 100);
    if (c.list == std::string("dst/list-dir")) board.area_.MakeDir(c.list);
    board.Configure(board.area_.Path(c.list));
    chmod(board.area_.root().c_str(), 0755);
    // The board's directories are nobody's; the list stays root's.
    if (c.as_nobody)
      for (const char* dir : {"board", "dst"}) chown(board.area_.Path(dir).c_str(), kNobody, kNogroup);
    chmod(board.area_.Path("dst/files.dsc").c_str(), 0444);
    Invariant invariant(board.area_);
    RunOptions options;
    options.as_nobody = c.as_nobody;
    RunResult result = board.Shelver(options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_THAT(result.terminal, Not(HasSubstr("File busy")));
    EXPECT_THAT(result.ScreenText(),
                HasSubstr("System Report :    Permission denied\nUnable to update  file " +
                          Upper(board.area_.Path(c.list)) + " !\nComments remaining in " +
                          board.area_.Path("board/SHELVER.WAI") + ".\n"));
    EXPECT_THAT(invariant.Violations(), IsEmpty());
    EXPECT_EQ(invariant.WaitingNames(),
              (std::vector<std::string>{"FILE000.ZIP", "FILE001.ZIP"}));
    EXPECT_EQ(board.area_.Read("dst/files.dsc"), HeadLine("OLD.ZIP", "listed before"));
  }
}

TEST_F(ReliabilityTest, ClosedStandardErrorNeverReceivesTheConsole) {
  // Without a terminal and with standard error closed, the first file the
  // run opens (the run lock) would take the place of standard error.
  LayOut(3, 100, 0.05);
  Invariant invariant(area_);
  RunOptions options;
  options.terminal = false;
  options.closed_stderr = true;
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(invariant.Violations(), IsEmpty());
  EXPECT_EQ(area_.Read("board/SHELVER.LCK"), "");
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"OLD.ZIP", "FILE000.ZIP", "FILE001.ZIP", "FILE002.ZIP"}));
}

// Each copy is refused; with a command, already the staging directory is,
// and the pass stops before it copies or runs anything.
TEST_F(ReliabilityTest, ReadOnlyDestinationDirectoryCopiesNothing) {
  if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  LayOut(2, 100);
  chmod(area_.root().c_str(), 0755);
  chmod(area_.Path("board").c_str(), 0777);
  chmod(area_.Path("dst/files.dsc").c_str(), 0666);
  chmod(area_.Path("dst").c_str(), 0555);
  const std::string dest = Upper(area_.Path("dst/"));
  struct Case {
    std::string command;
    std::string told;
  } cases[] = {
      {"", "Unable to create file " + dest + "FILE000.ZIP\nSystem Report :    Permission denied\n"},
      {area_.Path("scan.sh"), "Unable to make a staging directory in " + dest +
                                  " !\nSystem Report :    Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WriteBoardSettings(area_, area_.Path("dst/files.dsc"), c.command);
    Invariant invariant(area_);
    RunOptions options;
    options.as_nobody = true;
    RunResult result = Shelver(options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_THAT(result.ScreenText(), HasSubstr(c.told));
    EXPECT_THAT(invariant.Violations(), IsEmpty());
    EXPECT_EQ(invariant.AppendedNames(), std::vector<std::string>());
  }
}

// A copy that the file system refuses says why, in the host's own words: a
// full disk fails the copy's writes, a read-only one its creation.
TEST_F(ReliabilityTest, CopyRefusedByTheFileSystemSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string dst = Upper(area_.Path("dst/"));
  struct Case {
    const char* options;
    unsigned long flags;
    std::string report;
    std::string closing;
  } cases[] = {
      {"size=64k", 0,
       "Error Writing file " + dst + "BIG.ZIP !\nSystem Report :    No space left on device\n",
       "file(s) could not be added : see above !\n"},
      // The command's copies are staged in the area first: the pass stops
      // there, before any upload is copied.
      {"size=1m", MS_RDONLY,
       "Unable to make a staging directory in " + dst +
           " !\nSystem Report :    Read-only file system\n",
       ""},
  };
  for (const Case& c : cases) {
    LayOut(1, 100);
    area_.Write("src/big.zip", std::string(300000, 'B'));
    area_.Write("src.dsc", area_.Read("src.dsc") + HeadLine("BIG.ZIP", "too big for the disk"));
    Configure(area_.Path("files.dsc"));
    ASSERT_EQ(mount("tmpfs", area_.Path("dst").c_str(), "tmpfs", c.flags, c.options), 0);
    RunResult result = Shelver();
    umount2(area_.Path("dst").c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_code, 255) << c.options;
    EXPECT_THAT(result.ScreenText(), HasSubstr(c.report)) << c.options;
    EXPECT_THAT(result.ScreenText(), HasSubstr(c.closing)) << c.options;
  }
}

TEST_F(ReliabilityRealTimeTest, KilledAnywhereThenRunAgainLosesNothing) {
  std::mt19937 random(20261222);
  int kills = 0, twice = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Board board;
    board.LayOut(12, 20000 * size_t(attempt % 4), 0.03);
    Invariant invariant(board.area_);
    RunOptions options;
    options.kill_after_seconds = std::uniform_real_distribution<double>(0.0, 0.45)(random);
    RunResult killed = board.Shelver(options);
    if (killed.signal == SIGKILL) ++kills;
    std::string where = "killed after " + std::to_string(options.kill_after_seconds) + " s";
    EXPECT_THAT(invariant.Violations(), IsEmpty()) << where;
    twice += invariant.PendingTwice();
    RunResult again = board.Shelver();
    EXPECT_EQ(again.exit_code, 0) << where << again.ScreenText();
    EXPECT_THAT(invariant.Violations(), IsEmpty()) << where;
    EXPECT_FALSE(board.area_.Exists("board/SHELVER.TMP")) << where;
    EXPECT_THAT(invariant.Leftovers(), IsEmpty()) << where;
  }
  std::printf("crash points tried: 16 (%d killed mid-pass); entries delivered twice: %d\n", kills,
              twice);
  EXPECT_GT(kills, 8);
  // Only a kill between the append to the list and the deletion of the temp
  // file could leave an entry for a second delivery; none may come of any
  // other moment.
  EXPECT_EQ(twice, 0);
}

TEST_F(ReliabilityRealTimeTest, TwoPassesAtOnceDeliverEveryEntryOnce) {
  int refused = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Board board;
    board.LayOut(4, 1000, 0.1);
    Invariant invariant(board.area_);
    RunResult first, second;
    std::thread one([&] { first = board.Shelver(); });
    std::thread two([&] { second = board.Shelver(); });
    one.join();
    two.join();
    EXPECT_THAT(invariant.Violations(), IsEmpty());
    std::vector<std::string> names = invariant.AppendedNames();
    EXPECT_EQ(names, (std::vector<std::string>{"FILE000.ZIP", "FILE001.ZIP", "FILE002.ZIP",
                                               "FILE003.ZIP"}));
    // The run that lost the race says so, and copied nothing.
    const RunResult& loser = first.exit_code == 255 ? first : second;
    EXPECT_EQ(first.exit_code + second.exit_code, 255);
    EXPECT_THAT(loser.ScreenText(),
                HasSubstr("Another pass is running with " + board.area_.Path("board/SHELVER.LCK") +
                          ", try again later !\n"));
    EXPECT_THAT(loser.ScreenText(), Not(HasSubstr("Found")));
    refused += loser.exit_code == 255;
  }
  std::printf("concurrent runs: 16 pairs, %d refused by the run lock\n", refused);
}

TEST_F(ReliabilityTest, HostileUploadsReachOnlyTheDestination) {
  const std::vector<std::string> hostile = {
      "a;touch P.z", "$(touch P).z", "`touch P`.z",           "a;id>P.z", "$(id>P).z", "q'\"x.zip",
      "new\nline.z", "-rf.zip",      "\xC3\xA9t\xC3\xA9.zip", "CON",      "NUL.ZIP",   "AUX.Z"};
  std::string list;
  for (const std::string& name : hostile) {
    area_.Write("src/" + name, "bytes of " + name);
    list += HeadLine(Upper(name), "hostile");
  }
  area_.Write("src/a-name-longer-than-twelve.zip", "long");
  area_.Write("outside/secret.txt", "outside the area");
  area_.MakeDir("outside/dir");
  symlink(area_.Path("outside/secret.txt").c_str(), area_.Path("src/link.zip").c_str());
  symlink(area_.Path("outside/dir").c_str(), area_.Path("src/dirlink.zip").c_str());
  mkfifo(area_.Path("src/fifo.zip").c_str(), 0644);
  list += HeadLine("LINK.ZIP", "a link") + HeadLine("DIRLINK.ZIP", "a link") +
          HeadLine("FIFO.ZIP", "a fifo");
  area_.Write("src.dsc", list);
  area_.MakeDir("dst");
  area_.Write("scan.sh",
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + area_.Path("scan.log") + "\"\n");
  chmod(area_.Path("scan.sh").c_str(), 0755);
  Configure(area_.Path("dst/files.dsc"));
  std::map<std::string, std::string> outside = Snapshot(area_.Path("outside"));

  RunOptions options;
  options.cwd = area_.Path("src");  // where a pasted "touch P" would land
  options.kill_after_seconds = 30;  // a FIFO that blocked would hang the run
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();

  // No other program ran: nothing named P anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(area_.root()))
    EXPECT_NE(entry.path().filename(), "P") << entry.path();
  EXPECT_EQ(Snapshot(area_.Path("outside")), outside);
  // Only the uploads a header line can name were copied, only into dst;
  // names with a blank are never found, and names Windows reads as devices
  // are passed over on every host.
  std::map<std::string, std::string> copied = Snapshot(area_.Path("dst"));
  copied.erase("FILES.DSC");
  std::vector<std::string> copied_names;
  for (const auto& [name, bytes] : copied) copied_names.push_back(name);
  EXPECT_THAT(copied_names,
              ::testing::UnorderedElementsAre("A;ID>P.Z", "$(ID>P).Z", "Q'\"X.ZIP", "-RF.ZIP"));
  std::string log = MaskStaging(area_.Read("scan.log"));
  // The command got the path of each copied upload's staged copy, named as
  // the host spells the upload.
  const std::string staged = fs::canonical(area_.Path("dst")).string() + "/.shelver-*/";
  for (const std::string& name : hostile) {
    if (copied.count(Upper(name))) {
      EXPECT_THAT(log, HasSubstr(staged + name + "\n"));
    }
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  for (const char* device : {"AUX.Z", "CON", "NUL.ZIP"})
    EXPECT_THAT(result.ScreenText(),
                HasSubstr(std::string(device) + " : passed over, a device name\n"));
}

TEST_F(ReliabilityTest, HostileListsEndInTimeWithBoundedMemory) {
  area_.Write("src/a.zip", "a");
  area_.MakeDir("dst");
  Configure(area_.Path("dst/files.dsc"));
  area_.Write("scan.sh", "#!/bin/sh\n");
  chmod(area_.Path("scan.sh").c_str(), 0755);
  std::mt19937 random(7);
  std::string garbage(4 << 20, '\0');
  for (char& c : garbage) c = char(random());
  std::string long_entry = HeadLine("A.ZIP", "ten thousand lines");
  for (int i = 0; i < 10000; ++i) long_entry += std::string(31, ' ') + "| line\r\n";
  struct Case {
    const char* name;
    std::string list;
  } cases[] = {
      {"NUL bytes", std::string("A.ZIP\0\0\0", 8) + std::string(40, '\0') + "\r\n"},
      {"a line of 32 MiB without a line end", "A.ZIP " + std::string(32 << 20, 'x')},
      {"an entry of 10,000 lines", long_entry},
      {"binary garbage", garbage},
  };
  RunOptions usage;
  usage.args = {"one"};
  const long baseline_kb = Shelver(usage).max_rss_kb;
  for (const Case& c : cases) {
    area_.Write("src.dsc", c.list);
    RunOptions options;
    options.kill_after_seconds = 60;
    RunResult result = Shelver(options);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_LT(result.max_rss_kb, baseline_kb + 16 * 1024) << c.name;
    std::string list = area_.Read("dst/FILES.DSC");
    area_.Write("dst/FILES.DSC", "");
    for (size_t start = 0, end; (end = list.find("\r\n", start)) != std::string::npos;
         start = end + 2)
      EXPECT_LE(end - start, 80u) << c.name;
    EXPECT_LE(std::count(list.begin(), list.end(), '\n'), 25 * 2) << c.name;
  }
}

}  // namespace
}  // namespace shelver::testing
