// No account gains another's rights through a pass: links on the paths of
// the run are followed only when the running account or root made them;
// what the settings check walked is what the pass uses, whatever is swapped
// in later; and nothing that is no regular file is ever opened. Tried as the
// uploader, nobody and an account the test makes would try it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/driver.h"
#include "console/console.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kSecret[] = "ROOT ONLY\r\n";
constexpr char kChangeable[] =
    " can be changed by another account than root : give the board's home to the board's "
    "account (chown -R ACCOUNT HOME) !\n";

// A link owned by the given account.
void LinkOf(uid_t owner, const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  ASSERT_EQ(lchown(link.c_str(), owner, owner == 0 ? 0 : kNogroup), 0) << link;
}

// An account made for one test and removed after it: another local user,
// neither the running account nor root.
class ScratchAccount {
 public:
  ScratchAccount() : name_("shelv" + std::to_string(getpid() % 100000)) {
    std::string add = "useradd -M -N -s /usr/sbin/nologin " + name_ + " > /dev/null 2>&1";
    if (system(add.c_str()) != 0) return;
    if (const passwd* entry = getpwnam(name_.c_str())) uid_ = entry->pw_uid;
  }
  ~ScratchAccount() {
    if (uid_ != 0) system(("userdel " + name_ + " > /dev/null 2>&1").c_str());
  }
  ScratchAccount(const ScratchAccount&) = delete;
  ScratchAccount& operator=(const ScratchAccount&) = delete;
  bool made() const { return uid_ != 0; }
  uid_t uid() const { return uid_; }

 private:
  std::string name_;
  uid_t uid_ = 0;
};

// A process blocked opening a FIFO for writing until a reader opens it,
// when it writes a mark beside the FIFO.
class BlockedWriter {
 public:
  explicit BlockedWriter(const std::string& fifo) : mark_(fifo + ".opened") {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) close(open(mark_.c_str(), O_WRONLY | O_CREAT, 0600));
      _exit(0);
    }
  }
  ~BlockedWriter() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    unlink(mark_.c_str());
  }
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;
  // True while nobody opened the FIFO for reading.
  bool StillBlocked() const {
    return waitpid(pid_, nullptr, WNOHANG) == 0 && access(mark_.c_str(), F_OK) != 0;
  }

 private:
  std::string mark_;
  pid_t pid_;
};

class SharedHostRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !getpwuid(kNobody))
      GTEST_SKIP() << "needs root and the account nobody (65534)";
    chmod(area_.root().c_str(), 0755);
    area_.Write("src/game.zip", "game bytes");
    area_.Write("src/tool.arj", "tool bytes");
    area_.Write("src.dsc", HeadLine("GAME.ZIP", "a game") + HeadLine("TOOL.ARJ", "a tool"));
    area_.Write("dst/files.dsc", old_list_);
    area_.Write("secret/mail", kSecret);
    chmod(area_.Path("secret").c_str(), 0700);
    chmod(area_.Path("secret/mail").c_str(), 0600);
    // The command records who ran it and with which environment.
    area_.Write("rec.sh", "#!/bin/sh\necho \"$(id -u) $(id -g) $HOME $USER $LOGNAME\" >> " +
                              area_.Path("ran") + "\n");
    chmod(area_.Path("rec.sh").c_str(), 0755);
    Configure();
  }
  // The settings file; empty values take the area's own.
  void Configure(std::string source_dir = "", std::string dest_list = "",
                 std::string command = "") {
    if (source_dir.empty()) source_dir = area_.Path("src");
    if (dest_list.empty()) dest_list = area_.Path("dst/files.dsc");
    if (command.empty()) command = area_.Path("rec.sh");
    area_.Write("board/SHELVER.CFG", source_dir + "\n" + area_.Path("src.dsc") + "\n" +
                                         area_.Path("dst") + "\n" + dest_list + "\n" + command +
                                         "\n");
    chmod(Home("SHELVER.CFG").c_str(), 0644);
  }
  RunResult Shelver(bool as_nobody = false) {
    RunOptions options;
    options.program = program_;
    options.columns = 250;
    options.as_nobody = as_nobody;
    options.kill_after_seconds = 60;
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.stdout_text, "");
    return result;
  }
  // Gives the board's tree to nobody: the home, its settings, the area and
  // its list, as the board's own account would have them.
  void GiveBoardToNobody() {
    for (const char* path : {"board", "board/SHELVER.CFG", "dst", "dst/files.dsc"})
      ASSERT_EQ(chown(area_.Path(path).c_str(), kNobody, kNogroup), 0) << path;
    area_.Write("ran", "");
    chmod(area_.Path("ran").c_str(), 0666);
  }
  // The run stopped before anything was copied or run, saying why.
  void ExpectRefused(const RunResult& result, const std::string& says) {
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_THAT(result.ScreenText(), HasSubstr(says));
    EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
    EXPECT_TRUE(!area_.Exists("ran") || area_.Read("ran").empty());
    EXPECT_EQ(area_.Read("dst/files.dsc"), old_list_);
    EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
    EXPECT_EQ(area_.Read("secret/mail"), kSecret);
    EXPECT_EQ(Snapshot(area_.Path("secret")).size(), 1u);
  }
  std::string Home(const std::string& leaf) const { return area_.Path("board/" + leaf); }

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
  const std::string old_list_ = HeadLine("OLD.ZIP", "listed before");
};

TEST_F(SharedHostRightsTest, LinksAreFollowedOnlyWhenTheRunOrRootMadeThem) {
  if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  ScratchAccount other;
  if (!other.made()) GTEST_SKIP() << "cannot make a second account with useradd";
  // The board's own account runs; the uploader is the other account.
  GiveBoardToNobody();
  fs::rename(area_.Path("src"), area_.Path("uploads"));
  fs::create_directories(area_.Path("links"));
  struct Case {
    const char* name;
    uid_t link_owner;
    std::string source_dir;
    std::string says;  // empty where the link is followed
  } cases[] = {
      {"a link of the running account", kNobody, area_.Path("links/src"), ""},
      {"a link of root", 0, area_.Path("links/src"), ""},
      {"a link of another account", other.uid(), area_.Path("links/src"),
       area_.Path("links/src") +
           " is a symbolic link of another account : the program follows only links of this "
           "account or of root !\nSystem Report :    Symbolic link of another account\n"},
      {"a link of another account left behind by a lexical \"..\"", other.uid(),
       area_.Path("links/src/../../uploads"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(area_.Path("links/src").c_str());
    LinkOf(c.link_owner, area_.Path("uploads"), area_.Path("links/src"));
    for (const char* copy : {"dst/GAME.ZIP", "dst/TOOL.ARJ"}) unlink(area_.Path(copy).c_str());
    area_.Write("dst/files.dsc", old_list_);
    chown(area_.Path("dst/files.dsc").c_str(), kNobody, kNogroup);
    area_.Write("ran", "");
    Configure(c.source_dir);
    chown(Home("SHELVER.CFG").c_str(), kNobody, kNogroup);
    RunResult result = Shelver(true);
    if (c.says.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
      EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game bytes");
      continue;
    }
    ExpectRefused(result, c.says);
  }
  // The settings file through another account's link is refused as well.
  for (const char* copy : {"dst/GAME.ZIP", "dst/TOOL.ARJ"}) unlink(area_.Path(copy).c_str());
  area_.Write("dst/files.dsc", old_list_);
  area_.Write("ran", "");
  fs::rename(Home("SHELVER.CFG"), area_.Path("board.cfg"));
  LinkOf(other.uid(), area_.Path("board.cfg"), Home("SHELVER.CFG"));
  ExpectRefused(Shelver(true), Home("SHELVER.CFG") +
                                   " is a symbolic link of another account : put the file "
                                   "itself there, or a link of this account or of root !\n");
}

TEST_F(SharedHostRightsTest, MoreThanFortyLinksOnAPathAreRefused) {
  std::string target = area_.Path("src");
  for (int i = 0; i < 41; ++i) {
    std::string link = area_.Path("l" + std::to_string(i));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    target = link;
  }
  Configure(target);
  ExpectRefused(Shelver(), "Invalid Source Directory " + Upper(target) + "\n");
  Configure(area_.Path("l39"));
  EXPECT_EQ(Shelver().exit_code, 0);
}

// A pass in this process over the double, which swaps a directory of the
// walked paths for one of the attacker's before the nth call of a kind.
TEST_F(SharedHostRightsTest, DirectoriesSwappedAfterTheWalkGetNothing) {
  struct Case {
    const char* name;
    const char* swapped;  // renamed aside, and a link to the secret put in its place
    Call at;
  } cases[] = {
      {"the area, while the command runs", "dst", Call::kRunProgram},
      {"the upload directory, while the command runs", "src", Call::kRunProgram},
      {"the area, when the copy is named", "dst", Call::kPublish},
      {"the list's directory, before the list is opened", "dst", Call::kSyncDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(area_.Path("dst"));
    fs::remove_all(area_.Path("held"));
    fs::remove_all(area_.Path("board"));
    area_.Write("dst/files.dsc", old_list_);
    program_ = area_.LinkProgram("board/shelver");
    Configure();
    TestOs os;
    bool swapped = false;
    os.on_call = [&](Call call, int) {
      if (swapped || call != c.at) return;
      swapped = true;
      fs::rename(area_.Path(c.swapped), area_.Path("held"));
      fs::create_directory_symlink(area_.Path("secret"), area_.Path(c.swapped));
    };
    Console console(os);
    shelver::Run(os, console, {}, program_);
    EXPECT_TRUE(swapped);
    // The held directory got what the pass made, or nothing at all.
    EXPECT_EQ(area_.Read("secret/mail"), kSecret);
    EXPECT_EQ(Snapshot(area_.Path("secret")).size(), 1u) << os.console;
    fs::remove(area_.Path(c.swapped));
    fs::rename(area_.Path("held"), area_.Path(c.swapped));
  }
}

TEST_F(SharedHostRightsTest, NothingButARegularFileIsEverOpened) {
  struct Case {
    const char* name;
    std::string fifo;     // made a FIFO with a writer waiting on it
    std::string link_to;  // a link of another account to the FIFO, where not empty
    std::string says;
  } cases[] = {
      {"the destination list", area_.Path("dst/files.dsc"), "",
       "System Report :    No such device\n"},
      {"the destination list behind another account's link", area_.Path("dst/pipe"),
       area_.Path("dst/files.dsc"), area_.Path("dst/files.dsc") + kChangeable},
      {"the source list", area_.Path("src.dsc"), "",
       "Unable to open description file " + Upper(area_.Path("src.dsc")) +
           "\nSystem Report :    No such device\n"},
      {"the temp file", Home("SHELVER.TMP"), "",
       Home("SHELVER.TMP") + " is not a regular file : remove it !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(c.fifo.c_str());
    ASSERT_EQ(mkfifo(c.fifo.c_str(), 0666), 0);
    if (!c.link_to.empty()) {
      unlink(c.link_to.c_str());
      LinkOf(kNobody, c.fifo, c.link_to);
    }
    {
      BlockedWriter writer(c.fifo);
      usleep(100 * 1000);  // the writer waits in its open
      RunResult result = Shelver();
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_THAT(result.ScreenText(), HasSubstr(c.says));
      EXPECT_TRUE(writer.StillBlocked());
    }
    for (const std::string& path : {c.fifo, c.link_to})
      if (!path.empty()) unlink(path.c_str());
    area_.Write("src.dsc", HeadLine("GAME.ZIP", "a game") + HeadLine("TOOL.ARJ", "a tool"));
    area_.Write("dst/files.dsc", old_list_);
    for (const char* left : {"board/SHELVER.WAI", "board/SHELVER.TMP", "ran"})
      unlink(area_.Path(left).c_str());
  }
}

}  // namespace
}  // namespace shelver::testing
