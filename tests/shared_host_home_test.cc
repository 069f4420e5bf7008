// The program's home and its two lists on a host shared with other
// accounts, tried as such an account would: files and links planted in the
// home, lists linked elsewhere, names spelled like the program's own files,
// over-long lines, a careless umask, a failing append and a root run in a
// home of the board's own account.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "app/driver.h"
#include "console/console.h"
#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/test_os.h"
#include "tests/traced_run.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An account that owns nothing of the board, and needs no entry in passwd.
constexpr uid_t kThirdAccount = 4242;

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

class SharedHostHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !getpwuid(kNobody))
      GTEST_SKIP() << "needs root and the account nobody (65534)";
    LayOut();
  }
  // The board afresh: whatever stood in the area is gone.
  void LayOut() {
    for (const auto& entry : std::filesystem::directory_iterator(area_.root()))
      std::filesystem::remove_all(entry.path());
    program_ = area_.LinkProgram("board/shelver");
    chmod(area_.root().c_str(), 0755);
    area_.Write("src/game.zip", "game bytes");
    area_.Write("src/tool.arj", "tool bytes");
    area_.Write("src.dsc", HeadLine("GAME.ZIP", "a game") + HeadLine("TOOL.ARJ", "a tool"));
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed before"));
    // The command records who ran it, so a run that must run nothing shows.
    area_.Write("rec.sh", "#!/bin/sh\nid -u >> " + area_.Path("ran") + "\n");
    chmod(area_.Path("rec.sh").c_str(), 0755);
    Configure(area_.Path("dst/files.dsc"));
  }
  // Settings in the home, the last value the command; dest_list "" leaves
  // three values.
  void Configure(const std::string& dest_list, const std::string& fourth_line = "") {
    std::string text = "# board\n" + area_.Path("src") + "\n" + area_.Path("src.dsc") + "\n" +
                       area_.Path("dst") + "\n";
    if (!fourth_line.empty()) text += fourth_line + "\n";
    if (!dest_list.empty()) text += dest_list + "\n" + area_.Path("rec.sh") + "\n";
    area_.Write("board/SHELVER.CFG", text);
    chmod(area_.Path("board/SHELVER.CFG").c_str(), 0644);
  }
  RunResult Shelver(bool as_nobody = false) {
    RunOptions options;
    options.program = program_;
    options.columns = 250;
    options.as_nobody = as_nobody;
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.stdout_text, "");
    return result;
  }
  // A pass in this process with the double, so that waits are only counted.
  int PassHere(TestOs& os) {
    Console console(os);
    return shelver::Run(os, console, {}, area_.Path("board/shelver"));
  }
  // Nothing of the pass happened: no copy, no entry, no command run.
  void ExpectNothingDone(const RunResult& result, const std::string& old_list) {
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
    EXPECT_FALSE(area_.Exists("ran"));
    EXPECT_EQ(area_.Read("dst/files.dsc"), old_list);
  }
  std::string Home(const std::string& leaf) const { return area_.Path("board/" + leaf); }
  // The names of the entries that wait in the home, for any list.
  std::vector<std::string> Waiting() const { return Invariant(area_).WaitingNames(); }

  Scratch area_;
  std::string program_;
  const std::string old_list_ = HeadLine("OLD.ZIP", "listed before");
};

TEST_F(SharedHostHomeTest, FilesPlantedInAGroupWritableHomeAreNeverTrusted) {
  struct Planting {
    const char* name;
    std::function<void()> plant;
    std::string message;  // empty where the pass goes on
  };
  auto foreign_link = [&](const std::string& target, const std::string& leaf) {
    symlink(target.c_str(), Home(leaf).c_str());
    lchown(Home(leaf).c_str(), kNobody, kNogroup);
  };
  const std::string forged = HeadLine("FORGED.ZIP", "an entry nobody made");
  Planting plantings[] = {
      {"a temp file link to a root-only file",
       [&] {
         area_.Write("secret", "ROOT ONLY\r\n");
         chmod(area_.Path("secret").c_str(), 0600);
         foreign_link(area_.Path("secret"), "SHELVER.TMP");
       },
       Home("SHELVER.TMP") + " is a symbolic link, which the program never follows : remove the "
                             "link !\n"},
      {"a lock link to a new path",
       [&] { foreign_link(area_.Path("made-by-root"), "SHELVER.LCK"); },
       Home("SHELVER.LCK") + " is a symbolic link, which the program never follows : remove the "
                             "link !\n"},
      {"a temp file of another account",
       [&] {
         area_.Write("board/SHELVER.TMP", forged);
         chown(Home("SHELVER.TMP").c_str(), kNobody, kNogroup);
       },
       Home("SHELVER.TMP") + " belongs to another account : remove it, or give it to this "
                             "account or the home's owner !\n"},
      {"a temp file the group may write",
       [&] {
         area_.Write("board/SHELVER.TMP", forged);
         chmod(Home("SHELVER.TMP").c_str(), 0664);
       },
       Home("SHELVER.TMP") + " is writable by group or others : chmod g-w,o-w it !\n"},
      {"a temp file with a second name",
       [&] {
         area_.Write("twin", forged);
         chmod(area_.Path("twin").c_str(), 0600);
         link(area_.Path("twin").c_str(), Home("SHELVER.TMP").c_str());
       },
       Home("SHELVER.TMP") + " has more than one link : remove the twin (its other name) !\n"},
      {"settings of another account",
       [&] { chown(Home("SHELVER.CFG").c_str(), kNobody, kNogroup); },
       Home("SHELVER.CFG") + " belongs to another account : remove it, or give it to this "
                             "account or the home's owner !\n"},
      {"settings through a link of another account",
       [&] {
         rename(Home("SHELVER.CFG").c_str(), area_.Path("board.cfg").c_str());
         foreign_link(area_.Path("board.cfg"), "SHELVER.CFG");
       },
       Home("SHELVER.CFG") + " is a symbolic link of another account : put the file itself "
                             "there, or a link of this account or of root !\n"},
      {"a temp file's twin in another case, of another account",
       [&] {
         area_.Write("board/shelver.tmp", forged);
         chown(Home("shelver.tmp").c_str(), kNobody, kNogroup);
       },
       ""},
      {"settings through a link of root",
       [&] {
         rename(Home("SHELVER.CFG").c_str(), area_.Path("board.cfg").c_str());
         symlink(area_.Path("board.cfg").c_str(), Home("SHELVER.CFG").c_str());
       },
       ""},
  };
  for (const Planting& p : plantings) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove_all(area_.Path("board"));
    unlink(area_.Path("ran").c_str());
    unlink(area_.Path("dst/GAME.ZIP").c_str());
    unlink(area_.Path("dst/TOOL.ARJ").c_str());
    area_.Write("dst/files.dsc", old_list_);
    program_ = area_.LinkProgram("board/shelver");
    chmod(area_.Path("board").c_str(), 0775);  // a board group may write the home
    Configure(area_.Path("dst/files.dsc"));
    p.plant();
    std::map<std::string, std::string> home_before = Snapshot(area_.Path("board"));
    RunResult result = Shelver();
    std::map<std::string, std::string> home_after = Snapshot(area_.Path("board"));
    home_before.erase("SHELVER.LCK");  // the lock a refused run may have made
    home_after.erase("SHELVER.LCK");
    if (p.message.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
      EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
                (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
      EXPECT_EQ(area_.Read("ran"), "0\n0\n");
      EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
      if (area_.Exists("board/shelver.tmp")) {
        EXPECT_EQ(area_.Read("board/shelver.tmp"), forged);
      }
      continue;
    }
    ExpectNothingDone(result, old_list_);
    EXPECT_THAT(result.ScreenText(),
                HasSubstr(p.message + "Nothing done : the file is left as it is.\n"));
    // What was planted stands as it was; nothing was made through a link.
    EXPECT_EQ(home_after, home_before);
    EXPECT_FALSE(area_.Exists("made-by-root"));
    if (area_.Exists("secret")) {
      EXPECT_EQ(area_.Read("secret"), "ROOT ONLY\r\n");
    }
  }
}

// An account that runs the board from a home another account owns trusts
// its own files, root's and the home owner's, and no one else's.
TEST_F(SharedHostHomeTest, InAHomeOfAnotherAccountOnlyItsOwnersFilesAreTrusted) {
  if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    uid_t temp_owner;
    std::string message;  // empty where the pass goes on
  } cases[] = {
      {"a temp file of a third account", kThirdAccount + 1,
       Home("SHELVER.TMP") + " belongs to another account : remove it, or give it to this "
                             "account or the home's owner !\nNothing done : the file is left as "
                             "it is.\n"},
      {"a temp file of the home's owner", kThirdAccount, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The area is the running account's: one that all may write would keep
    // the command from running.
    chmod(area_.Path("board").c_str(), 0777);
    chown(area_.Path("dst").c_str(), kNobody, kNogroup);
    chown(area_.Path("board").c_str(), kThirdAccount, kThirdAccount);
    area_.Write("dst/files.dsc", old_list_);
    chmod(area_.Path("dst/files.dsc").c_str(), 0666);
    area_.Write("ran", "");
    chmod(area_.Path("ran").c_str(), 0666);
    // Readable by the run, so that only its owner tells.
    area_.Write("board/SHELVER.TMP", "");
    chmod(Home("SHELVER.TMP").c_str(), 0644);
    chown(Home("SHELVER.TMP").c_str(), c.temp_owner, c.temp_owner);
    RunResult result = Shelver(true);
    if (!c.message.empty()) {
      EXPECT_THAT(result.ScreenText(), HasSubstr(c.message));
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_EQ(area_.Read("ran"), "");
      EXPECT_EQ(Lstat(Home("SHELVER.TMP")).st_uid, c.temp_owner);
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
    EXPECT_EQ(area_.Read("ran"), "65534\n65534\n");
    EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
              (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
  }
}

TEST_F(SharedHostHomeTest, SourceListIsNeverReadThroughTheUploadersLinkOrSecondName) {
  // The uploader owns the upload directory and points the list at a
  // private one whose entry would be published.
  chown(area_.Path("src").c_str(), kNobody, kNogroup);
  area_.Write("private.dsc", HeadLine("GAME.ZIP", "BANK ACCOUNT 1234-5678"));
  chmod(area_.Path("private.dsc").c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      // A root run refuses the uploader's link before it opens anything.
      {"a link of the uploader",
       [&] {
         symlink(area_.Path("private.dsc").c_str(), area_.Path("src.dsc").c_str());
         lchown(area_.Path("src.dsc").c_str(), kNobody, kNogroup);
       },
       area_.Path("src.dsc") + " can be changed by another account than root : give the board's "
                               "home to the board's account (chown -R ACCOUNT HOME) !\n"},
      {"a second name of the private list",
       [&] { link(area_.Path("private.dsc").c_str(), area_.Path("src.dsc").c_str()); },
       "Unable to open description file " + Upper(area_.Path("src.dsc")) +
           "\nSystem Report :    More than one link\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(area_.Path("src.dsc").c_str());
    c.plant();
    RunResult result = Shelver();
    ExpectNothingDone(result, old_list_);
    EXPECT_THAT(result.ScreenText(), HasSubstr(c.message));
    EXPECT_THAT(result.ScreenText(), Not(HasSubstr("BANK")));
    EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
    EXPECT_EQ(Lstat(area_.Path("private.dsc")).st_mode & 07777, 0600u);
  }
}

TEST_F(SharedHostHomeTest, DestinationListFollowsOnlyLinksOfItsDirectorysOwnerOrTheRun) {
  area_.Write("root-only", "ROOT ONLY\r\n");
  chmod(area_.Path("root-only").c_str(), 0600);
  area_.Write("elsewhere.dsc", old_list_);
  struct Case {
    const char* name;
    std::string target;
    uid_t link_owner;
    // nullptr where the link is followed; none for another account's link,
    // which a root run refuses before it copies anything
    const char* report;
  } cases[] = {
      {"another account's link to a root-only file", area_.Path("root-only"), kNobody, ""},
      {"another account's dangling link", area_.Path("made-by-root"), kNobody, ""},
      {"a dangling link of the run's own", area_.Path("made-by-root"), 0,
       "No such file or directory"},
      {"a link of the run's own to its list", area_.Path("elsewhere.dsc"), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(area_.Path("dst/files.dsc").c_str());
    symlink(c.target.c_str(), area_.Path("dst/files.dsc").c_str());
    lchown(area_.Path("dst/files.dsc").c_str(), c.link_owner, c.link_owner ? kNogroup : 0);
    RunResult result = Shelver();
    std::string list = Upper(area_.Path("dst/files.dsc"));
    if (c.link_owner != 0) {
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
      EXPECT_FALSE(area_.Exists("ran"));
      EXPECT_THAT(result.ScreenText(),
                  HasSubstr(area_.Path("dst/files.dsc") + " can be changed by another account "
                                                          "than root : "));
      EXPECT_EQ(Waiting(), std::vector<std::string>());
      EXPECT_EQ(area_.Read("root-only"), "ROOT ONLY\r\n");
      EXPECT_FALSE(area_.Exists("made-by-root"));
      continue;
    }
    if (!c.report) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(HeaderNames(area_.Read("elsewhere.dsc")),
                (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
      continue;
    }
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_THAT(result.ScreenText(),
                HasSubstr("Updating file " + list + "...\nSystem Report :    " + c.report +
                          "\nUnable to update  file " + list + " !\nComments remaining in " +
                          Home("SHELVER.WAI") + ".\n"));
    EXPECT_EQ(Waiting(), (std::vector<std::string>{"GAME.ZIP", "TOOL.ARJ"}));
    EXPECT_EQ(area_.Read("root-only"), "ROOT ONLY\r\n");
    EXPECT_FALSE(area_.Exists("made-by-root"));
    unlink(Home("SHELVER.WAI").c_str());
  }
}

TEST_F(SharedHostHomeTest, ListNamedLikeAnOwnFileOrTheSourceListStopsTheRunFirst) {
  struct Case {
    std::string dest_list;
    std::string message;
  } cases[] = {
      {Home("shelver.tmp"), "it is " + Home("SHELVER.TMP")},
      {area_.Path("SRC.dsc"), "it is " + Upper(area_.Path("src.dsc"))},
      {Home("Shelver.Cfg"), "it is " + Home("SHELVER.CFG")},
      {Home("shelver.lck"), "it is " + Home("SHELVER.LCK")},
  };
  const std::string source_list = area_.Read("src.dsc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest_list);
    Configure(c.dest_list);
    RunResult result = Shelver();
    ExpectNothingDone(result, old_list_);
    EXPECT_THAT(result.ScreenText(), HasSubstr("Invalid Destination List " + Upper(c.dest_list) +
                                               " : " + c.message + " !!!\n"));
    EXPECT_EQ(area_.Read("src.dsc"), source_list);
    EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
  }
  // Three values: no destination list at all.
  Configure("");
  RunResult result = Shelver();
  ExpectNothingDone(result, old_list_);
  EXPECT_THAT(result.ScreenText(),
              HasSubstr("No Destination List : its value is empty !!! Invalid settings...\n"));
}

TEST_F(SharedHostHomeTest, TailsOfOverlongLinesNeverBecomeInput) {
  // A settings line whose tail would have been the command.
  Configure(area_.Path("dst/files.dsc"), std::string(254, 'Z') + area_.Path("rec.sh"));
  RunResult result = Shelver();
  ExpectNothingDone(result, old_list_);
  EXPECT_THAT(result.ScreenText(),
              HasSubstr("Config line 5 is longer than 254 characters !!! Invalid file...\n"));

  // A list line whose tail would have been a header of its own.
  Configure(area_.Path("dst/files.dsc"));
  area_.Write("src.dsc",
              std::string(255, 'x') + "GAME.ZIP   smuggled\r\n" + HeadLine("TOOL.ARJ", "a tool"));
  result = Shelver();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"OLD.ZIP", "TOOL.ARJ"}));
  EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
  EXPECT_THAT(area_.Read("dst/files.dsc"), Not(HasSubstr("smuggled")));
}

TEST_F(SharedHostHomeTest, LockLocksRunsNotAccounts) {
  if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  // Root's run left its lock; the board's own account runs next.
  for (const char* dir : {"board", "dst"}) chown(area_.Path(dir).c_str(), kNobody, kNogroup);
  chown(area_.Path("dst/files.dsc").c_str(), kNobody, kNogroup);
  area_.Write("board/SHELVER.LCK", "");
  chmod(Home("SHELVER.LCK").c_str(), 0644);
  RunResult result = Shelver(true);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
  struct stat lock = Lstat(Home("SHELVER.LCK"));
  EXPECT_EQ(lock.st_uid, 0u);
  EXPECT_EQ(lock.st_mode & 07777, 0644u);  // another account's: only locked
  EXPECT_EQ(lock.st_size, 0);
  // The run says once who else may hold it, and the way out.
  const std::string told = Home("SHELVER.LCK") +
                           " belongs to another account : other accounts may hold it and keep "
                           "passes out.\nRemove it while no pass runs, and the next pass makes "
                           "one of its own.\n";
  std::string screen = result.ScreenText();
  ASSERT_THAT(screen, HasSubstr(told));
  EXPECT_EQ(screen.find(told), screen.rfind(told));

  // Another pass really holds it: its pending entries stay untouched.
  const std::string pending = HeadLine("LEFT.ZIP", "the other pass's entry");
  area_.Write("board/SHELVER.TMP", pending);
  chown(Home("SHELVER.TMP").c_str(), kNobody, kNogroup);
  chmod(Home("SHELVER.TMP").c_str(), 0600);
  int holder = open(Home("SHELVER.LCK").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  std::string list = area_.Read("dst/files.dsc");
  result = Shelver(true);
  close(holder);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(), HasSubstr("Another pass is running with " + Home("SHELVER.LCK") +
                                             ", try again later !\n"));
  EXPECT_THAT(result.ScreenText(), Not(HasSubstr("Unable to open file")));
  EXPECT_EQ(area_.Read("board/SHELVER.TMP"), pending);
  EXPECT_EQ(area_.Read("dst/files.dsc"), list);
}

// Whoever may open the run lock can hold it and keep every pass out: the
// board's lock is for the board's account alone, an old one narrowed.
TEST_F(SharedHostHomeTest, RunLockIsTheBoardsAlone) {
  // nobody tries a shared flock, which is all a reader needs to lock out.
  auto nobody_holds = [&] {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(2);
      int fd = open(Home("SHELVER.LCK").c_str(), O_RDONLY | O_CLOEXEC);
      _exit(fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot become nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  struct Case {
    const char* what;
    mode_t before;  // 0: no lock yet
  } cases[] = {{"a new lock", 0}, {"an old 0644 lock of the board's", 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(Home("SHELVER.LCK").c_str());
    unlink(area_.Path("dst/GAME.ZIP").c_str());
    area_.Write("dst/files.dsc", old_list_);
    if (c.before != 0) {
      area_.Write("board/SHELVER.LCK", "");
      chmod(Home("SHELVER.LCK").c_str(), c.before);
      ASSERT_TRUE(nobody_holds());  // so it could, before the run
    }
    RunResult result = Shelver();
    EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
    EXPECT_THAT(result.ScreenText(), Not(HasSubstr("belongs to another account")));
    EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
              (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
    struct stat lock = Lstat(Home("SHELVER.LCK"));
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_EQ(lock.st_size, 0);
    EXPECT_FALSE(nobody_holds());
  }
}

TEST_F(SharedHostHomeTest, CarelessUmaskOpensUpNothingTheRunMakes) {
  mode_t old_umask = umask(0);
  unlink(area_.Path("ran").c_str());
  // A new list.
  unlink(area_.Path("dst/files.dsc").c_str());
  TestOs fresh;
  EXPECT_EQ(PassHere(fresh), 0) << fresh.console;
  EXPECT_EQ(Lstat(area_.Path("dst/FILES.DSC")).st_mode & 07777, 0664u);
  EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
  // A busy list: the run keeps its entries in the record until the list
  // is free.
  int holder = open(area_.Path("dst/FILES.DSC").c_str(), O_RDWR | O_CLOEXEC);
  flock(holder, LOCK_EX);
  TestOs busy;
  EXPECT_EQ(PassHere(busy), 255);
  EXPECT_EQ(busy.sleeps, 18);
  close(holder);
  EXPECT_EQ(Lstat(Home("SHELVER.WAI")).st_mode & 07777, 0600u);
  EXPECT_EQ(Lstat(Home("SHELVER.LCK")).st_mode & 07777, 0600u);
  TestOs freed;
  EXPECT_EQ(PassHere(freed), 0) << freed.console;
  // The sample settings file.
  unlink(Home("SHELVER.CFG").c_str());
  TestOs first;
  EXPECT_EQ(PassHere(first), 255);
  EXPECT_EQ(Lstat(Home("SHELVER.CFG")).st_mode & 07777, 0644u);
  umask(old_umask);
  // Nothing is waiting: the lock and the sample are all the home holds.
  EXPECT_EQ(area_.Names("board"),
            (std::vector<std::string>{"SHELVER.CFG", "SHELVER.LCK", "shelver"}));
}

TEST_F(SharedHostHomeTest, FailedAppendCutsBackOnlyWhatItWrote) {
  if (std::string why = WhyCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  // Entries worth more than one write, so that the second write to the
  // list can fail after a part of them stands in it.
  std::string list;
  for (int i = 0; i < 40; ++i) {
    std::string name = "up" + std::to_string(100 + i) + ".zip";
    area_.Write("src/" + name, name);
    list += HeadLine(Upper(name), "upload " + std::to_string(i));
    for (int k = 0; k < 24; ++k)
      list += std::string(31, ' ') + "| " + std::string(45, 'd') + "\r\n";
  }
  area_.Write("src.dsc", list);
  for (int failing_write : {1, 2}) {
    SCOPED_TRACE(failing_write);
    RunOptions options;
    options.program = program_;
    options.columns = 250;
    // The nth write to the list fails.
    RunResult result =
        RunTraced(options, "write", area_.Path("calls.log"),
                  {"-P", area_.Path("dst/files.dsc"), "-e",
                   "inject=write:error=ENOSPC:when=" + std::to_string(failing_write)})
            .result;
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_THAT(result.ScreenText(), HasSubstr("Error Writing file "));
    EXPECT_THAT(result.ScreenText(), Not(HasSubstr("changed while it was written")));
    EXPECT_EQ(area_.Read("dst/files.dsc"), old_list_);
    // The entries wait, each file's at most as the append and as
    // collected anew; the next append delivers each file once.
    std::vector<std::string> waiting = Waiting();
    EXPECT_EQ(std::set<std::string>(waiting.begin(), waiting.end()).size(), 40u);
  }
  // The next run delivers each entry once.
  unlink(area_.Path("ran").c_str());
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::string> names = HeaderNames(area_.Read("dst/files.dsc"));
  EXPECT_EQ(names.size(), 1u + 40u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "UP100.ZIP"), 1);
}

// Root's run in the home of the board's account is that account's run: the
// command runs as it, what the run makes is its own, and what only root may
// read is not published.
TEST_F(SharedHostHomeTest, RootRunInTheBoardsHomeWorksAsTheBoardsAccount) {
  const struct passwd* nobody = getpwuid(kNobody);
  const std::string nobody_home = nobody->pw_dir;
  for (const char* dir : {"board", "dst"}) chown(area_.Path(dir).c_str(), kNobody, kNogroup);
  chown(area_.Path("dst/files.dsc").c_str(), kNobody, kNogroup);
  area_.Write("ran", "");
  chown(area_.Path("ran").c_str(), kNobody, kNogroup);
  area_.Write("rec.sh", "#!/bin/sh\necho \"$(id -u) $(id -G) $HOME $USER $LOGNAME\" >> " +
                            area_.Path("ran") + "\n");
  // An upload that only root may read.
  area_.Write("src/secret.txt", "root's mail");
  chmod(area_.Path("src/secret.txt").c_str(), 0600);
  area_.Write("src.dsc", area_.Read("src.dsc") + HeadLine("SECRET.TXT", "a secret"));

  // A first run writes the sample as the board's account.
  std::string settings = area_.Read("board/SHELVER.CFG");
  unlink(Home("SHELVER.CFG").c_str());
  EXPECT_EQ(Shelver().exit_code, 255);
  EXPECT_EQ(Lstat(Home("SHELVER.CFG")).st_uid, kNobody);
  unlink(Home("SHELVER.CFG").c_str());
  area_.Write("board/SHELVER.CFG", settings);

  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255) << result.ScreenText();
  EXPECT_THAT(result.ScreenText(), HasSubstr("1 file(s) could not be added : see above !\n"));
  // The command ran as the board's account on the two uploads it could
  // read; the one only root may read is not copied, so not scanned either.
  const std::string nobody_ran = "65534 65534 " + nobody_home + " nobody nobody\n";
  EXPECT_EQ(area_.Read("ran"), nobody_ran + nobody_ran);
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"OLD.ZIP", "GAME.ZIP", "TOOL.ARJ"}));
  EXPECT_FALSE(area_.Exists("dst/SECRET.TXT"));
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game bytes");
  for (const std::string& made : {area_.Path("dst/GAME.ZIP"), area_.Path("dst/TOOL.ARJ"),
                                  area_.Path("dst/files.dsc"), Home("SHELVER.LCK")}) {
    struct stat st = Lstat(made);
    EXPECT_EQ(st.st_uid, kNobody) << made;
    EXPECT_EQ(st.st_gid, kNogroup) << made;
  }
}

TEST_F(SharedHostHomeTest, RootRunInAHomeOfNoKnownAccountDoesNothing) {
  uid_t stranger = 4000000;
  while (getpwuid(stranger)) ++stranger;
  chown(area_.Path("board").c_str(), stranger, stranger);
  RunResult result = Shelver();
  ExpectNothingDone(result, old_list_);
  EXPECT_THAT(result.ScreenText(),
              HasSubstr(Home("") + " belongs to user number " + std::to_string(stranger) +
                        ", who has no account on this host : give the board's home to the "
                        "board's account (chown -R ACCOUNT HOME) !\n"));
  EXPECT_FALSE(area_.Exists("board/SHELVER.LCK"));
}

// Root's run in a home of root's works only on paths that root alone can
// change: above each configured path, and the command itself.
TEST_F(SharedHostHomeTest, RootRunInRootsHomeRefusesPathsOthersCanChange) {
  struct Case {
    const char* name;
    std::function<void()> lay_out;
    std::string refused;  // the component named; empty where the pass goes on
  };
  // The board's tree moved under one directory, which the case sets up.
  auto under = [&](const std::string& dir, mode_t mode, uid_t owner, gid_t group) {
    area_.MakeDir(dir);
    for (const char* part : {"src", "src.dsc", "dst"})
      rename(area_.Path(part).c_str(), area_.Path(dir + "/" + part).c_str());
    chmod(area_.Path(dir).c_str(), mode);
    chown(area_.Path(dir).c_str(), owner, group);
    std::string text = "# board\n";
    for (const char* part : {"src", "src.dsc", "dst", "dst/files.dsc"})
      text += area_.Path(dir + "/" + part) + "\n";
    area_.Write("board/SHELVER.CFG", text + area_.Path("rec.sh") + "\n");
  };
  Case cases[] = {
      {"a directory above the uploads that a group may write",
       [&] { under("tree", 0775, 0, kNogroup); }, area_.Path("tree")},
      {"a directory above the lists of another account",
       [&] { under("tree", 0755, kNobody, kNogroup); }, area_.Path("tree")},
      {"a directory above the home that others may write",
       [&] {
         area_.MakeDir("open");
         rename(area_.Path("board").c_str(), area_.Path("open/board").c_str());
         chmod(area_.Path("open").c_str(), 0777);
         program_ = area_.Path("open/board/shelver");
       },
       area_.Path("open")},
      {"the destination directory reached through another account's link",
       [&] {
         rename(area_.Path("dst").c_str(), area_.Path("real-dst").c_str());
         symlink(area_.Path("real-dst").c_str(), area_.Path("dst").c_str());
         lchown(area_.Path("dst").c_str(), kNobody, kNogroup);
       },
       area_.Path("dst")},
      {"a command that root's group may write", [&] { chmod(area_.Path("rec.sh").c_str(), 0775); },
       area_.Path("rec.sh")},
      {"a command of another account",
       [&] { chown(area_.Path("rec.sh").c_str(), kNobody, kNogroup); }, area_.Path("rec.sh")},
      {"the board under a sticky directory of root's, as /tmp", [&] { under("tree", 01777, 0, 0); },
       ""},
      {"a directory above the uploads that root's group may write",
       [&] { under("tree", 0775, 0, 0); }, ""},
      // What a path names is not above it: the uploads' directory is the
      // uploaders' to write in.
      {"an upload directory of another account",
       [&] { chown(area_.Path("src").c_str(), kNobody, kNogroup); }, ""},
      {"the destination directory through root's link",
       [&] {
         rename(area_.Path("dst").c_str(), area_.Path("real-dst").c_str());
         symlink(area_.Path("real-dst").c_str(), area_.Path("dst").c_str());
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayOut();
    c.lay_out();
    RunResult result = Shelver();
    if (c.refused.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
      EXPECT_EQ(area_.Read("ran"), "0\n0\n");
      continue;
    }
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(AfterBanner(result),
              c.refused +
                  " can be changed by another account than root : give the board's home "
                  "to the board's account (chown -R ACCOUNT HOME) !\n");
    EXPECT_FALSE(area_.Exists("ran"));
    // Nothing copied, no list changed, not even the lock made.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(area_.root())) {
      std::string name = entry.path().filename().string();
      EXPECT_NE(name, "GAME.ZIP");
      EXPECT_NE(name, "SHELVER.LCK");
      if (name == "files.dsc") {
        EXPECT_EQ(Scratch::ReadFile(entry.path().string()), old_list_);
      }
    }
  }
}

}  // namespace
}  // namespace shelver::testing
