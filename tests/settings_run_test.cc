// Runs without arguments: the settings file beside the program, its sample,
// and the external command at work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SettingsRunTest : public ::testing::Test {
 protected:
  RunResult Shelver() {
    RunOptions options;
    options.program = program_;
    options.cwd = "/";
    options.columns = 200;  // the messages hold long scratch paths
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.stdout_text, "");
    return result;
  }
  static std::string AfterBanner(const RunResult& result) {
    std::vector<std::string> rows = result.Screen();
    std::string text;
    for (size_t i = 12; i < rows.size(); ++i) text += rows[i] + "\n";
    return text;
  }
  // Settings written in lower case; they are upper-cased when read.
  void Configure(const std::string& command) {
    std::string text = "# board one\r\n" + area_.Path("src") + "\r\n" + area_.Path("src.dsc") +
                       "\r\n" + area_.Path("dst") + "\r\n" + area_.Path("dst/files.dsc") + "\r\n";
    if (!command.empty()) text += command + "\r\n";
    area_.Write("board/SHELVER.CFG", text);
  }
  std::string UpperSrc() const {
    std::string path = area_.Path("src/");
    for (char& c : path) c = char(toupper(c));
    return path;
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
            "Invalid Destination Directory C:\\FILMOVED\n");
}

TEST_F(SettingsRunTest, SampleThatCannotBeWrittenIsNotReportedAsWritten) {
  // The settings file's name is a link into a directory that does not exist,
  // so nothing can be created under it.
  symlink(area_.Path("gone/SHELVER.CFG").c_str(), area_.Path("board/SHELVER.CFG").c_str());
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Unable to create file " + area_.Path("board/SHELVER.CFG") +
                                "\nSystem Report :    Unknown error\n"));
  EXPECT_THAT(screen, Not(HasSubstr("A sample one has been created")));
}

TEST_F(SettingsRunTest, PassRunsTheCommandOnEachFileBeforeItIsCopied) {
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
  // The two files the command took away could not be added.
  EXPECT_EQ(result.exit_code, 255);
  // One argument each, in the order of the list, names untouched.
  EXPECT_EQ(area_.Read("scan.log"), "1|" + area_.Path("src/good.zip") + "\n" + "1|" +
                                        area_.Path("src/virus.zip") + "\n" + "1|" +
                                        area_.Path("src/renamed.zip") + "\n" + "1|" +
                                        area_.Path("src/a;b$(x)'.z") + "\n");
  EXPECT_EQ(area_.Read("dst/GOOD.ZIP"), "good");
  EXPECT_EQ(area_.Read("dst/A;B$(X)'.Z"), "hostile");
  EXPECT_FALSE(area_.Exists("dst/VIRUS.ZIP"));
  EXPECT_FALSE(area_.Exists("dst/RENAMED.ZIP"));
  // A missing list is created under its name as the settings spell it.
  std::string list = area_.Read("dst/FILES.DSC");
  EXPECT_THAT(list, HasSubstr("clean"));
  EXPECT_THAT(list, HasSubstr("odd name"));
  EXPECT_THAT(list, Not(HasSubstr("infected")));
  EXPECT_THAT(list, Not(HasSubstr("renamed away")));
  std::string screen = AfterBanner(result);
  EXPECT_THAT(screen, HasSubstr("Calling External Command for " + UpperSrc() + "good.zip...\n"));
  EXPECT_THAT(screen, HasSubstr("renamed.zip    virus.zip\n"));  // not transferred, lower case
  EXPECT_THAT(screen, HasSubstr("2 file(s) could not be added : see above !\n"));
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

TEST_F(SettingsRunTest, SixthValueLineFailsTheFile) {
  Configure("/bin/true");
  area_.Write("board/SHELVER.CFG", area_.Read("board/SHELVER.CFG") + "# comment\r\nextra\r\n");
  area_.Write("src/a.zip", "a");
  RunResult result = Shelver();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.terminal, HasSubstr("Reading Config...\r"));
  EXPECT_EQ(AfterBanner(result), "Too many config lines !!! Invalid file...\n");
}

}  // namespace
}  // namespace shelver::testing
