// The external command's staged copies, tried as an uploader or another
// account of the host would: the real program on real files, its command a
// shell script that tells the test what it saw.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Waits up to ten seconds for a file to appear.
bool AppearsIn10s(const std::string& path) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.Write("src/game.zip", kUpload);
    area_.Write("src.dsc", HeadLine("GAME.ZIP", "a game"));
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed before"));
    area_.Write("outside/secret", "not the board's");
  }
  // A run from the settings file, the command a shell script; in the
  // test's own process on the double where one is given.
  RunResult PassWithCommand(const std::string& script, RunOptions options = {},
                            TestOs* in_process = nullptr) {
    area_.Write("cmd.sh", "#!/bin/sh\n" + script);
    chmod(area_.Path("cmd.sh").c_str(), 0755);
    area_.Write("SHELVER.CFG", area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                                   area_.Path("dst") + "\r\n" + area_.Path("dst/files.dsc") +
                                   "\r\n" + area_.Path("cmd.sh") + "\r\n");
    options.program = program_;
    options.cwd = area_.root();
    options.columns = 250;
    if (options.kill_after_seconds == 0) options.kill_after_seconds = 60;
    return in_process ? RunInProcess(*in_process, program_, options) : RunShelver(options);
  }
  int Listed(const std::string& name) const {
    return HeaderCount(area_.Read("dst/files.dsc"), name);
  }
  // The names in the staging directories that stand in dst.
  std::vector<std::string> Staged() const {
    std::vector<std::string> names;
    for (const std::string& staging : Staging())
      for (const std::string& name : area_.Names("dst/" + staging)) names.push_back(name);
    return names;
  }
  // The staging directories that stand in dst.
  std::vector<std::string> Staging() const {
    std::vector<std::string> names;
    for (const std::string& name : area_.Names("dst"))
      if (name.rfind(".shelver-", 0) == 0) names.push_back(name);
    return names;
  }

  static constexpr char kUpload[] = "the upload as it was scanned";
  Scratch area_;
  std::string program_ = area_.LinkProgram();
};

// The uploader rewrites the upload in place as soon as the scanner has read
// it, and the scanner waits for that before it ends: what is published is
// always what the scanner read.
TEST_F(StagingTest, PublishedBytesAreTheScannedOnesWhateverTheUploaderWritesAfter) {
  const std::string unscanned = "rewritten by the uploader after the scan";
  const std::string read = area_.Path("read"), rewritten = area_.Path("rewritten");
  const std::string scanner = "cat \"$1\" > " + area_.Path("scanned") + "; touch " + read +
                              "\ni=0; while [ ! -e " + rewritten +
                              " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n";
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    area_.Write("src/game.zip", kUpload);
    area_.Write("dst/files.dsc", "");
    for (const std::string& gone : {read, rewritten, area_.Path("dst/GAME.ZIP")}) fs::remove(gone);
    std::thread uploader([&] {
      if (!AppearsIn10s(read)) return;
      // In place: the same file, opened for writing as an uploader would.
      int fd = open(area_.Path("src/game.zip").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (write(fd, unscanned.data(), unscanned.size()) != ssize_t(unscanned.size())) ADD_FAILURE();
      close(fd);
      area_.Write("rewritten", "");
    });
    RunResult result = PassWithCommand(scanner);
    uploader.join();
    EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
    EXPECT_EQ(area_.Read("scanned"), kUpload);
    EXPECT_EQ(area_.Read("dst/GAME.ZIP"), kUpload);
    EXPECT_EQ(area_.Read("src/game.zip"), unscanned);  // the upload is the uploader's
    EXPECT_EQ(Listed("GAME.ZIP"), 1);
  }
}

// A run killed while its command works on the staged copy leaves its
// staging directory; the next run removes it and publishes the file once.
TEST_F(StagingTest, RunKilledWhileTheCommandRunsIsFollowedByACleanRun) {
  RunOptions killed;
  killed.kill_after_seconds = 1;
  RunResult first = PassWithCommand("touch " + area_.Path("started") + "; sleep 3\n", killed);
  ASSERT_EQ(first.signal, SIGKILL) << first.ScreenText();
  ASSERT_TRUE(area_.Exists("started"));
  EXPECT_EQ(Staging().size(), 1u);  // left with the copy the command had
  EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
  Invariant invariant(area_,
                      {"src", "src.dsc", "dst", "dst/files.dsc", "SHELVER.TMP", "SHELVER.WAI"});
  RunResult again = PassWithCommand("exit 0\n");
  EXPECT_EQ(again.exit_code, 0) << again.ScreenText();
  EXPECT_THAT(Staging(), IsEmpty());
  EXPECT_THAT(invariant.Leftovers(), IsEmpty());
  EXPECT_THAT(invariant.Violations(), IsEmpty());
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), kUpload);
  EXPECT_EQ(Listed("GAME.ZIP"), 1);
}

// A staged copy that is not published goes as soon as its file is settled:
// one the command could not be started on, and one the command's verdict
// refused, with what the command left beside it. The staging directory is
// looked at before each later copy is staged there.
TEST_F(StagingTest, CopyThatIsNotPublishedLeavesTheStagingDirectoryAtOnce) {
  area_.Write("src/notrun.zip", "the command never saw it");
  area_.Write("src/virus.zip", "infected");
  area_.Write("src.dsc", HeadLine("NOTRUN.ZIP", "not started") + HeadLine("VIRUS.ZIP", "refused") +
                             HeadLine("GAME.ZIP", "a game"));
  TestOs os;
  os.FailCall(Call::kRunProgram, 1, 21);  // on notrun.zip
  std::vector<std::vector<std::string>> seen;
  os.on_call = [&](Call call, int nth) {
    if (call == Call::kStage && nth > 1) seen.push_back(Staged());
  };
  RunOptions verdict;
  verdict.args = {"--command-verdict"};
  RunResult result = PassWithCommand(
      "case \"$1\" in *virus.zip) echo found > \"$1.report\"; exit 1;; esac\n", verdict, &os);
  EXPECT_EQ(result.exit_code, 255) << result.ScreenText();  // notrun.zip was not added
  const std::string screen = result.ScreenText();
  EXPECT_THAT(screen, HasSubstr("Unable to start External Command "));
  EXPECT_THAT(screen, HasSubstr("virus.zip : refused by the external command (exit 1)"));
  EXPECT_EQ(seen, std::vector<std::vector<std::string>>(2));
  EXPECT_THAT(Staging(), IsEmpty());
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP"}));
}

// Of what looks like a staging directory, a run removes only one of the
// running account that no run holds, entry by entry: a link in it goes as
// itself, and a link or another account's directory at such a name stays.
TEST_F(StagingTest, OnlyUnheldStagingDirectoriesOfTheRunningAccountAreRemoved) {
  const std::string left = "dst/.shelver-LeftByAKill1";
  area_.Write(left + "/game.zip", "a copy left behind");
  area_.Write(left + "/unpacked/deep/readme.txt", "what a scanner unpacked");
  fs::create_symlink(area_.Path("outside"), area_.Path(left + "/outside"));
  fs::create_symlink(area_.Path("outside/secret"), area_.Path(left + "/secret"));
  const std::string held = "dst/.shelver-HeldByARun02";
  area_.Write(held + "/game.zip", "another run's copy");
  int holder = open(area_.Path(held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  fs::create_directory_symlink(area_.Path("outside"), area_.Path("dst/.shelver-ALinkNotADir"));
  const std::string odd = "dst/.shelver-not-our-name";
  area_.Write(odd + "/kept", "kept");
  const std::string foreign = "dst/.shelver-OfAnotherOne";
  area_.Write(foreign + "/kept", "kept");
  bool root = geteuid() == 0;
  if (root) chown(area_.Path(foreign).c_str(), kNobody, kNogroup);

  RunResult result = PassWithCommand("exit 0\n");
  close(holder);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(area_.Path(left))));
  EXPECT_EQ(area_.Read(held + "/game.zip"), "another run's copy");
  EXPECT_TRUE(fs::is_symlink(area_.Path("dst/.shelver-ALinkNotADir")));
  EXPECT_EQ(area_.Read(odd + "/kept"), "kept");
  EXPECT_EQ(area_.Read("outside/secret"), "not the board's");
  if (root) {
    EXPECT_EQ(area_.Read(foreign + "/kept"), "kept");
  }
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), kUpload);
}

// The command is given a path only where no account but the running one
// and root could rename a directory on it and put other bytes there; else
// the run stops before it copies or runs anything. As root, the board's
// account is nobody: a root run in a home of root's refuses such a
// directory before it gets that far.
TEST_F(StagingTest, CommandRunsOnlyWhereNoOtherAccountMayRenameTheStagedPath) {
  const bool root = geteuid() == 0;
  if (root) {
    if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  }
  const uid_t board = root ? kNobody : geteuid();
  uid_t stranger = 4000000;
  while (getpwuid(stranger)) ++stranger;
  if (root) {
    for (const std::string& own : {area_.root(), area_.Path("src"), area_.Path("dst/files.dsc")})
      ASSERT_EQ(chown(own.c_str(), kNobody, kNogroup), 0);
  }
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;  // -1: unchanged
    bool runs;
  } cases[] = {
      {"writable by others", 0777, board, gid_t(-1), false},
      {"writable by others, sticky", 01777, board, gid_t(-1), true},
      {"writable by another group", 0775, board, kNogroup, false},
      {"sticky, of another account", 01777, stranger, gid_t(-1), false},
      {"writable by root's group", 0775, board, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!root && (c.owner != board || c.group != gid_t(-1))) {
      std::printf("%s: skipped, needs root to give the directory away\n", c.what);
      continue;
    }
    fs::remove(area_.Path("ran"));
    fs::remove(area_.Path("dst/GAME.ZIP"));
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed before"));
    ASSERT_EQ(chown(area_.Path("dst").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(area_.Path("dst").c_str(), c.mode), 0);
    RunOptions options;
    options.as_nobody = root;
    RunResult result = PassWithCommand("touch " + area_.Path("ran") + "\n", options);
    std::string screen = MaskStaging(result.ScreenText());
    EXPECT_EQ(area_.Exists("ran"), c.runs) << screen;
    EXPECT_EQ(area_.Exists("dst/GAME.ZIP"), c.runs);
    if (c.runs) {
      EXPECT_EQ(result.exit_code, 0) << screen;
      EXPECT_EQ(Listed("GAME.ZIP"), 1);
    } else {
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_THAT(screen, HasSubstr("External Command not called : another account may rename " +
                                    fs::canonical(area_.Path("dst")).string() + "/.shelver-* !\n"));
      EXPECT_EQ(area_.Read("dst/files.dsc"), HeadLine("OLD.ZIP", "listed before"));
    }
    EXPECT_THAT(Staging(), IsEmpty());
  }
}

}  // namespace
}  // namespace shelver::testing
