// A dry run over a real board: it decides as a pass does and changes
// nothing, and what it prints on standard output is what the pass that
// follows appends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/driver.h"
#include "console/console.h"
#include "tests/board.h"
#include "tests/invariant.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every name under the root with what it holds: a file's bytes and mode, a
// link's target, a directory as such.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string& held = names[name] = std::to_string(st.st_mode) + " ";
    if (entry.is_symlink())
      held += fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      held += Scratch::ReadFile(entry.path().string());
  }
  return names;
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.zip", "b.zip", "c.zip", "twin.zip"})
      area_.Write(std::string("src/") + name, std::string("bytes of ") + name);
    ASSERT_EQ(link(area_.Path("src/twin.zip").c_str(), area_.Path("twin").c_str()), 0);
    area_.Write("src/nolist.zip", "no entry");
    area_.Write("src.dsc", HeadLine("A.ZIP", "first") + HeadLine("B.ZIP", "second") +
                               "                               | more of b\r\n" +
                               HeadLine("C.ZIP", "third") + HeadLine("TWIN.ZIP", "two names"));
    area_.MakeDir("dst");
    // The command would leave a mark of its own.
    area_.Write("scan.sh", "#!/bin/sh\necho \"$1\" >> " + area_.Path("ran") + "\n");
    chmod(area_.Path("scan.sh").c_str(), 0755);
    WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scan.sh"));
  }
  RunResult Shelver(std::vector<std::string> args) {
    RunOptions options;
    options.program = program_;
    options.args = std::move(args);
    options.columns = 250;
    return RunShelver(options);
  }

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
};

TEST_F(DryRunTest, ChangesNothingAndShowsWhatThePassThenAppends) {
  // A first pass whose list another program holds: its entries wait.
  {
    int held = open(area_.Path("dst/files.dsc").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    flock(held, LOCK_EX);
    TestOs os;
    Console console(os);
    EXPECT_EQ(shelver::Run(os, console, {}, program_), 255);
    close(held);
  }
  ASSERT_TRUE(area_.Exists("board/SHELVER.WAI"));
  // Tonight a.zip is gone, so its waiting entry stays; b.zip and c.zip come
  // again, and their new entries take the place of the waiting ones.
  unlink(area_.Path("src/a.zip").c_str());
  unlink(area_.Path("ran").c_str());
  const std::map<std::string, std::string> before = Snapshot(area_.root());

  RunResult dry = Shelver({"--dry-run"});
  EXPECT_EQ(dry.exit_code, 255) << dry.ScreenText();  // twin.zip would be refused
  EXPECT_EQ(Snapshot(area_.root()), before);
  const std::string screen = dry.ScreenText();
  EXPECT_THAT(screen, HasSubstr("Dry run : nothing is copied, run or changed, not even by the "
                                "external command " +
                                Upper(area_.Path("scan.sh")) + ".\n"));
  EXPECT_THAT(screen, HasSubstr(Upper(area_.Path("src/")) + "b.zip : would be shelved as " +
                                Upper(area_.Path("dst/")) + "B.ZIP\n"));
  EXPECT_THAT(screen, HasSubstr("It has 2 links : a hard link may show a file its uploader "
                                "cannot read !\n"));
  EXPECT_THAT(screen, HasSubstr("3 entries waiting since an earlier run.\n"));
  EXPECT_THAT(screen, HasSubstr("Dry run : 2 would be shelved, 1 refused, 0 unreadable, 0 gone, "
                                "1 without an entry, 0 passed over ; nothing was changed.\n"));
  EXPECT_THAT(dry.stdout_text, HasSubstr("A.ZIP"));

  // The real pass appends exactly those bytes, and runs the command.
  const std::string list_before = area_.Read("dst/files.dsc");
  RunResult real = Shelver({});
  EXPECT_EQ(real.exit_code, 255) << real.ScreenText();
  EXPECT_EQ(real.stdout_text, "");
  const std::string list_after = area_.Read("dst/files.dsc");
  ASSERT_EQ(list_after.substr(0, list_before.size()), list_before);
  EXPECT_EQ(list_after.substr(list_before.size()), dry.stdout_text);
  EXPECT_TRUE(area_.Exists("ran"));
}

// The list is judged as the append judges it: one the append would refuse
// (here a FIFO at its name) makes the dry run end 255 too, and its reader
// never blocks.
TEST_F(DryRunTest, ListTheAppendWouldRefuseFailsTheDryRun) {
  unlink(area_.Path("src/twin.zip").c_str());
  ASSERT_EQ(mkfifo(area_.Path("dst/files.dsc").c_str(), 0644), 0);
  const std::map<std::string, std::string> before = Snapshot(area_.root());
  RunResult dry = Shelver({"-n"});
  EXPECT_EQ(dry.exit_code, 255) << dry.ScreenText();
  EXPECT_THAT(dry.ScreenText(), HasSubstr("System Report :    No such device\n"));
  EXPECT_EQ(Snapshot(area_.root()), before);
}

// Without a home, settings or anything waiting, a dry run makes none of
// them, and a board whose every upload would be shelved ends 0.
TEST_F(DryRunTest, MakesNoHomeNoSampleAndNoLock) {
  unlink(area_.Path("src/twin.zip").c_str());
  unlink(area_.Path("board/SHELVER.CFG").c_str());
  const std::map<std::string, std::string> before = Snapshot(area_.root());
  RunResult no_settings = Shelver({"-n"});
  EXPECT_EQ(no_settings.exit_code, 255);
  EXPECT_THAT(no_settings.ScreenText(),
              HasSubstr("A pass would write a sample one there; a dry run writes nothing.\n"));
  RunResult words = Shelver({"-n", area_.Path("src"), area_.Path("src.dsc"), area_.Path("dst"),
                             area_.Path("dst/files.dsc")});
  EXPECT_EQ(words.exit_code, 0) << words.ScreenText();
  EXPECT_EQ(Snapshot(area_.root()), before);
  EXPECT_EQ(HeaderNames(words.stdout_text), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));

  // An installed copy's state home is not made either.
  TestOs os;
  Console console(os);
  ProgramHome home = Findhome("", true, "", area_.Path("user"));
  EXPECT_EQ(shelver::Run(os, console, {"-n"}, "/usr/bin/shelver", home), 255);
  EXPECT_THAT(os.console, HasSubstr("The home " + area_.Path("user/.local/state/shelver") +
                                    " does not exist : a pass would make it.\n"));
  EXPECT_FALSE(area_.Exists("user"));
}

// What a dry run can tell by reading: a list the append would refuse ends
// it 255; entries that --drop-waiting would drop are counted, not dropped.
TEST_F(DryRunTest, TellsWhatReadingCanTell) {
  unlink(area_.Path("src/twin.zip").c_str());
  area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed") + "\x1A" + "text after the mark");
  {
    int held = open(area_.Path("dst/files.dsc").c_str(), O_RDWR | O_CLOEXEC);
    flock(held, LOCK_EX);
    TestOs os;
    Console console(os);
    EXPECT_EQ(shelver::Run(os, console, {}, program_), 255);
    close(held);
  }
  const std::map<std::string, std::string> before = Snapshot(area_.root());
  RunResult dry = Shelver({"-n"});
  EXPECT_EQ(dry.exit_code, 255);
  EXPECT_THAT(dry.ScreenText(), HasSubstr("Text follows the end mark of " +
                                          Upper(area_.Path("dst/files.dsc")) + " at byte "));
  RunResult drop = Shelver({"-n", "--drop-waiting", Upper(area_.Path("dst/files.dsc"))});
  EXPECT_EQ(drop.exit_code, 0);
  EXPECT_THAT(drop.ScreenText(),
              HasSubstr("3 entries waiting for " + Upper(area_.Path("dst/files.dsc")) +
                        " would be dropped ; nothing was changed.\n"));
  EXPECT_EQ(Snapshot(area_.root()), before);
}

}  // namespace
}  // namespace shelver::testing
