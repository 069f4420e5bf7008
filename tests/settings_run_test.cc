// Runs without arguments: the settings file beside the program or in the
// home that SHELVER_HOME names, its sample, and the external command at work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/driver.h"
#include "console/console.h"
#include "tests/board.h"
#include "tests/invariant.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SettingsRunTest : public ::testing::Test {
 protected:
  RunResult Shelver(RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = "/";
    options.columns = 200;  // the messages hold long scratch paths
    return RunProgram(program_, options);
  }
  // Settings written in lower case; they are upper-cased when read.
  void Configure(const std::string& command) {
    WriteBoardSettings(area_, area_.Path("dst/files.dsc"), command);
  }
  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    area_.Write(name, body);
    chmod(area_.Path(name).c_str(), mode);
  }

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
};

TEST_F(SettingsRunTest, FirstRunWritesTheSample) {
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  std::string settings_path = area_.Path("board/SHELVER.CFG");
  EXPECT_EQ(AfterBanner(result), "Unable to open Config File : " + settings_path + "\n" +
                                     "You must create this file before using this program...\n"
                                     "\n"
                                     "A sample one has been created for you.\n"
                                     "Look at the file : " +
                                     settings_path + "  with  your favourite text editor  !\n");
  std::string sample = area_.Read("board/SHELVER.CFG");
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 51);
  EXPECT_THAT(sample, HasSubstr("\r\n#\r\n\r\nTESTFILE.BAT\r\n\r\n#\r\n"));
  EXPECT_THAT(sample, HasSubstr("# This is a sample configuration file for SHELVER.EXE.     \r\n"));

  // Run again: its own values are read, and none of its paths exist here.
  result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(AfterBanner(result),
            "Invalid Source Directory C:\\FILE2MOV\n"
            "Invalid Filename C:\\FIL2MOVE\\INPUT.DSC\n"
            "Invalid External Command File TESTFILE.BAT\n"
            "Invalid Destination Directory C:\\FILMOVED\n"
            "Invalid Destination List C:\\FIL2MOVE\\OUTPUT.DSC !!!\n"
            "System Report :    No such file or directory\n");
}

TEST_F(SettingsRunTest, SampleThatCannotBeWrittenIsNotReportedAsWritten) {
  // The settings file's name is a link into a directory that does not exist,
  // so nothing can be created under it.
  symlink(area_.Path("gone/SHELVER.CFG").c_str(), area_.Path("board/SHELVER.CFG").c_str());
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Unable to create file " + area_.Path("board/SHELVER.CFG") +
                                "\nSystem Report :    File exists\n"));
  EXPECT_THAT(screen, Not(HasSubstr("A sample one has been created")));
}

TEST_F(SettingsRunTest, PassRunsTheCommandOnAStagedCopyOfEachFile) {
  area_.Write("src/good.zip", "good");
  area_.Write("src/virus.zip", "bad");
  area_.Write("src/renamed.zip", "moves");
  area_.Write("src/a;b$(x)'.z", "hostile");
  area_.Write("src.dsc", Head("GOOD.ZIP", "clean") + "\r\n" + Head("VIRUS.ZIP", "infected") +
                             "\r\n" + Head("RENAMED.ZIP", "renamed away") + "\r\n" +
                             Head("A;B$(X)'.Z", "odd name") + "\r\n");
  area_.MakeDir("dst");
  // The scanner logs what it was given, deletes a virus and renames one
  // file; without a "#!" line and an execute bit it runs through sh.
  Script("scan.sh",
         "printf '%s|%s\\n' \"$#\" \"$1\" >> \"" + area_.Path("scan.log") +
             "\"\n"
             "case \"$1\" in *virus*) rm -f \"$1\";; *renamed*) mv \"$1\" \"$1.old\";; esac\n",
         0644);
  Configure(area_.Path("SCAN.SH"));
  RunResult result = Shelver();
  // The two files the command took away are its verdict, not a failure.
  EXPECT_EQ(result.exit_code, 0);
  // One argument each, in the order of the list, the staged copy's path
  // with the names untouched.
  const std::string staged =
      "1|" + std::filesystem::canonical(area_.Path("dst")).string() + "/.shelver-*/";
  EXPECT_EQ(MaskStaging(area_.Read("scan.log")), staged + "good.zip\n" + staged + "virus.zip\n" +
                                                     staged + "renamed.zip\n" + staged +
                                                     "a;b$(x)'.z\n");
  EXPECT_EQ(area_.Read("dst/GOOD.ZIP"), "good");
  EXPECT_EQ(area_.Read("dst/A;B$(X)'.Z"), "hostile");
  EXPECT_FALSE(area_.Exists("dst/VIRUS.ZIP"));
  EXPECT_FALSE(area_.Exists("dst/RENAMED.ZIP"));
  // A missing list is created under its name upper-cased, as every value
  // of the settings is.
  std::string list = area_.Read("dst/FILES.DSC");
  EXPECT_THAT(list, HasSubstr("clean"));
  EXPECT_THAT(list, HasSubstr("odd name"));
  EXPECT_THAT(list, Not(HasSubstr("infected")));
  EXPECT_THAT(list, Not(HasSubstr("renamed away")));
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Calling External Command for " + Upper(area_.Path("src/")) +
                                "good.zip...\n"));
  EXPECT_THAT(screen, HasSubstr("renamed.zip    virus.zip\n"));  // not transferred, lower case
  for (const char* name : {"virus.zip", "renamed.zip"})
    EXPECT_THAT(screen, HasSubstr("Calling External Command for " + Upper(area_.Path("src/")) +
                                  name + "...\n" + Upper(area_.Path("src/")) + name +
                                  " : removed by the external command, not transferred\n"));
  EXPECT_THAT(screen, Not(HasSubstr("could not be added")));
  EXPECT_THAT(screen, HasSubstr("All new files successfully added.\n"));
}

// Relative values are taken from the working directory; a command whose
// path starts with "-" reaches sh as a path, never as an option, and the
// command is given the staged copy's full path.
// With --command-verdict a scanner's exit value refuses a file, or its
// signal; without it the exit value is not looked at, as a scanner that
// only reports wants.
TEST_F(SettingsRunTest, CommandVerdictRefusesTheFilesTheScannerFails) {
  for (const char* name : {"clean.zip", "virus.zip", "killed.zip"})
    area_.Write(std::string("src/") + name, name);
  area_.Write("src.dsc", HeadLine("CLEAN.ZIP", "clean") + HeadLine("VIRUS.ZIP", "infected") +
                             HeadLine("KILLED.ZIP", "the scanner died on it"));
  area_.MakeDir("dst");
  Script("scan.sh",
         "#!/bin/sh\ncase \"$1\" in *virus*) exit 1;; *killed*) kill -9 $$;; esac\nexit 0\n");
  Configure(area_.Path("scan.sh"));
  RunOptions verdict;
  verdict.args = {"--command-verdict"};
  RunResult result = Shelver(verdict);
  EXPECT_EQ(result.exit_code, 0) << AfterBanner(result);
  const std::string screen = AfterBanner(result);
  const std::string src = Upper(area_.Path("src/"));
  EXPECT_THAT(screen, HasSubstr(src + "virus.zip : refused by the external command (exit 1), "
                                      "not transferred\n"));
  EXPECT_THAT(screen, HasSubstr(src + "killed.zip : refused by the external command (signal 9), "
                                      "not transferred\n"));
  EXPECT_THAT(screen, Not(HasSubstr("could not be added")));
  EXPECT_EQ(area_.Read("dst/CLEAN.ZIP"), "clean.zip");
  EXPECT_FALSE(area_.Exists("dst/VIRUS.ZIP") || area_.Exists("dst/KILLED.ZIP"));
  EXPECT_EQ(HeaderNames(area_.Read("dst/FILES.DSC")), std::vector<std::string>{"CLEAN.ZIP"});
  // No staged copy stays in the area.
  for (const auto& entry : std::filesystem::directory_iterator(area_.Path("dst")))
    EXPECT_NE(entry.path().filename().string().rfind(".shelver-", 0), 0u) << entry.path();

  // Without the option every file is shelved, whatever the scanner said.
  std::filesystem::remove(area_.Path("dst/FILES.DSC"));
  result = Shelver();
  EXPECT_EQ(result.exit_code, 0) << AfterBanner(result);
  EXPECT_EQ(HeaderNames(area_.Read("dst/FILES.DSC")),
            (std::vector<std::string>{"CLEAN.ZIP", "VIRUS.ZIP", "KILLED.ZIP"}));
}

TEST_F(SettingsRunTest, RelativeCommandAndDirectoryStartingWithADashAreNoOptions) {
  area_.Write("-up/a.zip", "a");
  area_.Write("-up.dsc", HeadLine("A.ZIP", "dashed"));
  area_.MakeDir("dst");
  // Without a "#!" line the command runs through sh.
  Script("-scan", "printf '%s|%s\\n' \"$0\" \"$1\" >> \"" + area_.Path("scan.log") + "\"\n", 0644);
  area_.Write("board/SHELVER.CFG", CrLf({"-up", "-up.dsc", "dst", "dst/files.dsc", "-scan"}));
  RunOptions options;
  options.cwd = area_.root();
  options.kill_after_seconds = 30;  // an sh that took the path for options could wait on input
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_EQ(
      MaskStaging(area_.Read("scan.log")),
      "./-scan|" + std::filesystem::canonical(area_.Path("dst")).string() + "/.shelver-*/a.zip\n");
  EXPECT_EQ(area_.Read("dst/A.ZIP"), "a");
}

TEST_F(SettingsRunTest, FourValueLinesMeanNoCommand) {
  area_.Write("src/good.zip", "good");
  area_.Write("src.dsc", Head("GOOD.ZIP", "clean") + "\r\n");
  area_.MakeDir("dst");
  Configure("");
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(AfterBanner(result), Not(HasSubstr("Calling External Command")));
  EXPECT_THAT(AfterBanner(result), HasSubstr("Update Sucessfull.\n"));
}

// Files saved by an editor that marks them as UTF-8: the mark is no part of
// their first line, which is still a comment or a header line.
TEST_F(SettingsRunTest, ByteOrderMarksOfSettingsAndSourceListAreNoText) {
  const std::string mark = "\xEF\xBB\xBF";
  area_.Write("src/first.zip", "first");
  area_.Write("src.dsc", mark + HeadLine("FIRST.ZIP", "on the first line"));
  area_.MakeDir("dst");
  Configure("/bin/true");
  area_.Write("board/SHELVER.CFG", mark + area_.Read("board/SHELVER.CFG"));
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_THAT(AfterBanner(result), HasSubstr("Update Sucessfull.\n"));
  EXPECT_EQ(HeaderNames(area_.Read("dst/FILES.DSC")), std::vector<std::string>{"FIRST.ZIP"});
}

TEST_F(SettingsRunTest, SixthValueLineFailsTheFile) {
  Configure("/bin/true");
  area_.Write("board/SHELVER.CFG", area_.Read("board/SHELVER.CFG") + "# comment\r\nextra\r\n");
  area_.Write("src/a.zip", "a");
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.terminal, HasSubstr("Reading Config...\r"));
  EXPECT_EQ(AfterBanner(result), "Too many config lines !!! Invalid file...\n");
}

// The home that SHELVER_HOME names holds the settings, the temp file and the
// run lock; nothing is written beside the program.
TEST_F(SettingsRunTest, NamedHomeHoldsTheSettingsTempFileAndLock) {
  area_.MakeDir("home");
  RunOptions options;
  options.environment = {"SHELVER_HOME=" + area_.Path("home")};
  RunResult result = Shelver(options);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(AfterBanner(result),
              HasSubstr("Unable to open Config File : " + area_.Path("home/SHELVER.CFG") + "\n"));
  EXPECT_TRUE(area_.Exists("home/SHELVER.CFG"));  // the sample

  area_.Write("src/good.zip", "good");
  area_.Write("src.dsc", HeadLine("GOOD.ZIP", "clean"));
  area_.MakeDir("dst");
  Configure("");
  area_.Write("home/SHELVER.CFG", area_.Read("board/SHELVER.CFG"));
  area_.Write("board/SHELVER.CFG", "not the home's settings\n");
  result = Shelver(options);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_EQ(area_.Read("dst/GOOD.ZIP"), "good");
  EXPECT_THAT(area_.Read("dst/FILES.DSC"), HasSubstr("clean"));
  EXPECT_TRUE(area_.Exists("home/SHELVER.LCK"));
  EXPECT_FALSE(area_.Exists("board/SHELVER.LCK"));
  EXPECT_FALSE(area_.Exists("board/SHELVER.TMP"));
  EXPECT_FALSE(area_.Exists("home/SHELVER.TMP"));
}

// A home that cannot be written ends the run before anything is copied.
TEST_F(SettingsRunTest, HomeThatCannotBeWrittenStopsTheRunBeforeAnyCopy) {
  if (std::string why = WhyNobodyCannotRunProgram(); !why.empty()) GTEST_SKIP() << why;
  area_.Write("src/good.zip", "good");
  area_.Write("src.dsc", HeadLine("GOOD.ZIP", "clean"));
  area_.MakeDir("dst");
  area_.MakeDir("read-only");
  // The run drops root's rights, so the area must be open to it.
  chmod(area_.root().c_str(), 0755);
  chmod(area_.Path("dst").c_str(), 0777);
  chmod(area_.Path("read-only").c_str(), 0555);
  struct Case {
    const char* home;
    std::string message;
  } cases[] = {
      {"read-only",
       "SHELVER may not write in " + area_.Path("read-only") + "/ : its home must be writable.\n"},
      {"missing", "Unable to open the home " + area_.Path("missing") +
                      "/ !\nSystem Report :    No such file or directory\n"},
  };
  for (const auto& [home, message] : cases) {
    RunOptions options;
    options.environment = {std::string("SHELVER_HOME=") + area_.Path(home)};
    options.args = {area_.Path("src"), area_.Path("src.dsc"), area_.Path("dst"),
                    area_.Path("dst/files.dsc")};
    options.as_nobody = true;
    RunResult result = Shelver(options);
    EXPECT_EQ(result.exit_code, 255) << home;
    EXPECT_THAT(AfterBanner(result), HasSubstr(message)) << home;
    EXPECT_THAT(AfterBanner(result), Not(HasSubstr("Found"))) << home;
    EXPECT_FALSE(area_.Exists("dst/GOOD.ZIP")) << home;
    EXPECT_FALSE(area_.Exists("dst/files.dsc")) << home;
  }
}

// An installed program runs on the home the start found for it.
RunResult RunInstalled(TestOs& os, const std::vector<std::string>& words, const ProgramHome& home) {
  os.width = 200;
  Console console(os);
  RunResult result;
  result.columns = 200;
  result.exit_code = shelver::Run(os, console, words, "/usr/bin/shelver", home);
  result.terminal = os.console;
  return result;
}

// Without a HOME to find the state directory by, an installed program that
// every board shares does nothing at all, and names the way out.
TEST(InstalledProgram, RefusesToRunWithoutAnAbsoluteHome) {
  for (const char* user_home : {"", "home/bbs"}) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{"src", "src.dsc", "dst", "x.dsc"}}) {
      TestOs os;
      RunResult result = RunInstalled(os, words, Findhome("", true, "", user_home));
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_EQ(AfterBanner(result),
                std::string("HOME is ") + (*user_home ? "not an absolute path" : "not set") +
                    " : an installed SHELVER keeps its files in the directory that\n"
                    "SHELVER_HOME names, one for each board, else in "
                    "$HOME/.local/state/shelver.\n"
                    "Set SHELVER_HOME to the board's home !\n");
      for (Call call : kAllCalls) EXPECT_EQ(os.Calls(call), 0) << CallName(call);
    }
  }
}

// Without SHELVER_HOME, the state directory is made with its missing
// parents, private, and the first run writes the sample there.
TEST(InstalledProgram, MakesItsStateHomeAndWritesTheSampleThere) {
  Scratch area;
  area.MakeDir("home");
  TestOs os;
  RunResult result = RunInstalled(os, {}, Findhome("", true, "", area.Path("home")));
  EXPECT_EQ(result.exit_code, 255);
  const std::string home = area.Path("home/.local/state/shelver");
  EXPECT_THAT(AfterBanner(result), HasSubstr("Look at the file : " + home + "/SHELVER.CFG"));
  for (const char* dir : {"home/.local", "home/.local/state", "home/.local/state/shelver"}) {
    struct stat st {};
    ASSERT_EQ(stat(area.Path(dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  EXPECT_TRUE(area.Exists("home/.local/state/shelver/SHELVER.CFG"));

  // A home that cannot be made is said, with the host's reason.
  area.Write("plain", "a file where the home would go");
  TestOs again;
  result = RunInstalled(again, {}, Findhome("", true, area.Path("plain"), ""));
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(AfterBanner(result), "Unable to create the home " + area.Path("plain/shelver") +
                                     " !\nSystem Report :    No such file or directory\n");
}

}  // namespace
}  // namespace shelver::testing
