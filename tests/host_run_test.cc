// The real program on real files, the same cases on every host: the screen
// it draws, the copies with their dates, the destination list byte for byte,
// and the external command given each upload's path as one word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "os/host_os.h"
#include "tests/board.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// 17 March 1994 at noon UTC: the same day in every time zone a test runs in.
constexpr long long kMarch17th1994 = 763905600;

// The separator the program adds to a directory on this host.
const std::string kSep = std::string(1, MakeHostOs()->Separator());

class HostRunTest : public ::testing::Test {
 protected:
  RunResult Shelver(std::vector<std::string> args, const std::string& program,
                    std::vector<std::string> environment = {}) {
    RunOptions options;
    options.program = program;
    options.environment = std::move(environment);
    options.cwd = area_.root();
    options.columns = 200;  // the messages hold long scratch paths
    options.args = std::move(args);
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.stdout_text, "") << "nothing may reach standard output";
    return result;
  }
  // A pass of a board whose command, a copy of the one that logs the words
  // it is given, logs them in args.log.
  RunResult LoggedBoardPass() {
    std::string command = area_.Path(std::filesystem::path(SHELVER_LOG_ARGS).filename().string());
    std::filesystem::copy_file(SHELVER_LOG_ARGS, command);
    WriteBoardSettings(area_, area_.Path("dst/files.dsc"), command);
    return Shelver({}, area_.LinkProgram("board/shelver"),
                   {"SHELVER_TEST_ARGS_LOG=" + area_.Path("args.log")});
  }

  Scratch area_;
};

TEST_F(HostRunTest, BannerAndUsageOnTheConsole) {
  RunResult result = Shelver({"one", "two"}, area_.LinkProgram());
  EXPECT_EQ(result.exit_code, 255);
  std::vector<std::string> rows = result.Screen();
  ASSERT_GE(rows.size(), 12u);
  EXPECT_EQ(rows[0], "○○╒═════════════════════════════════════════╕");
  EXPECT_EQ(rows[2], "○○│ SHELVER - puts new uploads on the shelf │");
  EXPECT_EQ(rows[10], "○○╘═══════════════════════════════════[1.1]═╛");
  EXPECT_EQ(result.AfterBanner(),
            "Usage : SHELVER source_dir source_list dest_dir dest_list\n"
            "\n"
            "        Configuration file is used if no argument.\n");
}

// The help and the version go to standard output for a script, without the
// banner; a command line the program cannot read shows the usage on the
// console.
TEST_F(HostRunTest, OptionsAnswerOnStandardOutputAndRefuseWhatTheyDoNotKnow) {
  const bool slash_help = kSep == "\\";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string stdout_starts;
    std::string console_starts;  // after the banner; "" for no console at all
  };
  const std::string help = "Usage : SHELVER [OPTION]... source_dir";
  const std::vector<Case> cases = {
      {{"--help"}, 0, help, ""},
      {{"-h", "one"}, 0, help, ""},
      {{"-V"}, 0, "shelver 1.1\n", ""},
      {{"--version"}, 0, "shelver 1.1\n", ""},
      {{"/?"},
       slash_help ? 0 : 255,
       slash_help ? help : "",
       slash_help ? "" : "Usage : SHELVER source_dir source_list dest_dir dest_list\n"},
      {{"--bogus", "a"}, 255, "", "Unknown option --bogus\n\n" + help},
      {{"-x"}, 255, "", "Unknown option -x\n\n" + help},
      {{"--log"}, 255, "", "Option --log needs its FILE\n\n" + help},
      {{"--drop-waiting", "L", "a", "b", "c", "d"},
       255,
       "",
       "Option --drop-waiting takes no other argument\n\n" + help},
  };
  const std::string program = area_.LinkProgram();
  for (const Case& c : cases) {
    RunOptions options;
    options.program = program;
    options.cwd = area_.root();
    options.args = c.args;
    RunResult result = RunShelver(options);
    const std::string named = c.args[0];
    EXPECT_EQ(result.exit_code, c.exit_code) << named;
    if (c.stdout_starts.empty()) {
      EXPECT_EQ(result.stdout_text, "") << named;
    } else {
      EXPECT_EQ(result.stdout_text.substr(0, c.stdout_starts.size()), c.stdout_starts) << named;
    }
    if (c.console_starts.empty()) {
      EXPECT_EQ(result.terminal, "") << named;
    } else {
      EXPECT_EQ(result.AfterBanner().substr(0, c.console_starts.size()), c.console_starts) << named;
    }
  }
  // Every option has its row in the help, and nothing of a home was made.
  RunOptions options;
  options.program = program;
  options.args = {"--help"};
  const std::string text = RunShelver(options).stdout_text;
  for (const char* option : {"--help", "--version", "--dry-run", "--log FILE", "--command-verdict",
                             "--describe", "--drop-waiting LIST"})
    EXPECT_THAT(text, HasSubstr(option));
  EXPECT_FALSE(area_.Exists("SHELVER.CFG"));
}

TEST_F(HostRunTest, PassCopiesWithDatesAndAppendsTheEntriesByteForByte) {
  area_.Write("src/readme.txt", std::string(10240, 'r'));
  area_.Write("src/GAME.ZIP", "game\r\n\x1a bytes");
  area_.Write("src/extra.zip", "no entry");
  for (const char* name : {"readme.txt", "GAME.ZIP", "extra.zip"})
    area_.SetModified(std::string("src/") + name, kMarch17th1994);
  const std::string list = CrLf({
      Header("README.TXT", "1", "01-01-90", "Read this first"),
      "                               | second line",
      Header("Game.zip", "1", "01-01-90", "A game"),
  });
  area_.Write("src.dsc", list);
  const std::string old = CrLf({Header("OLD.ZIP", "1", "01-01-90", "Already here")});
  area_.Write("dst/files.dsc", old);

  RunResult result = Shelver({"src", "src.dsc", "dst", "dst/files.dsc"}, area_.LinkProgram());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(area_.Read("dst/README.TXT"), std::string(10240, 'r'));
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game\r\n\x1a bytes");
  EXPECT_FALSE(area_.Exists("dst/EXTRA.ZIP"));
  EXPECT_EQ(area_.Modified("dst/README.TXT"), kMarch17th1994);
  EXPECT_EQ(area_.Modified("dst/GAME.ZIP"), kMarch17th1994);
  EXPECT_EQ(area_.Read("dst/files.dsc"),
            old + CrLf({Header("README.TXT", "10240", "03-17-94", "Read this first"),
                        "                               | second line",
                        Header("GAME.ZIP", "13", "03-17-94", "A game")}));
  EXPECT_EQ(area_.Read("src.dsc"), list);
  EXPECT_EQ(area_.Read("src/extra.zip"), "no entry");
  EXPECT_FALSE(area_.Exists("SHELVER.TMP"));

  std::string screen = result.AfterBanner();
  EXPECT_THAT(screen, HasSubstr("──────> Files found in src" + kSep +
                                "*.* <──────────────\n\n"
                                "extra.zip      game.zip       readme.txt\n"));
  EXPECT_THAT(screen, HasSubstr("───── Found : GAME.ZIP ───────────────────────\n" +
                                Header("GAME.ZIP", "13", "03-17-94", "A game\n") +
                                "─────■ File moved. ■─────"));
  EXPECT_THAT(screen, HasSubstr("Updating file dst/files.dsc...\n"
                                "All new files successfully added.\n"
                                "Temp file deleted.\n"));
}

TEST_F(HostRunTest, UploadNamedLikeTheDestinationListLeavesTheListAlone) {
  area_.Write("src/FILES.DSC", "an upload that would replace the list");
  area_.Write("src/good.zip", "good");
  for (const char* name : {"FILES.DSC", "good.zip"})
    area_.SetModified(std::string("src/") + name, kMarch17th1994);
  area_.Write("src.dsc", CrLf({Head("files.dsc", "forged"), Head("GOOD.ZIP", "good")}));
  const std::string old = CrLf({Header("OLD.ZIP", "1", "01-01-90", "Already here")});
  area_.Write("dst/Files.Dsc", old);

  RunResult result = Shelver({"src", "src.dsc", "dst", "dst/FILES.DSC"}, area_.LinkProgram());
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(area_.Read("dst/Files.Dsc"), old + CrLf({Header("GOOD.ZIP", "4", "03-17-94", "good")}));
  EXPECT_EQ(area_.Read("dst/GOOD.ZIP"), "good");
  std::string screen = result.AfterBanner();
  EXPECT_THAT(screen, HasSubstr("Unable to create file dst" + kSep +
                                "FILES.DSC\n"
                                "It is a list or one of the program's own files !\n"));
  EXPECT_THAT(screen, HasSubstr("1 file(s) could not be added : see above !\n"));
}

// Names an uploader may choose that a command interpreter would act on, of
// the characters a header line can name (a blank is never found at all).
const std::vector<std::string> kOddNames = {"a&b.zip",    "%path%.zip", "it's.zip",   "wow!.zip",
                                            "semi;c.zip", "(x)=1.zip",  "up^hat.zip", "back`q.zip"};

// The words each start of the logging command received, start by start.
std::vector<std::vector<std::string>> LoggedStarts(const std::string& log) {
  std::vector<std::vector<std::string>> starts;
  std::istringstream lines(log);
  std::string count;
  while (std::getline(lines, count)) {
    starts.emplace_back();
    for (int i = 0; i < std::stoi(count); ++i) {
      std::string word;
      std::getline(lines, word);
      starts.back().push_back(word);
    }
  }
  return starts;
}

TEST_F(HostRunTest, ExternalCommandGetsEachUploadsPathAsOneWord) {
  std::string entries;
  for (const std::string& name : kOddNames) {
    area_.Write("src/" + name, name);
    entries += HeadLine(name, "odd name");
  }
  area_.Write("src.dsc", entries);
  area_.MakeDir("dst");
  RunResult result = LoggedBoardPass();
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::string> expected, received;
  for (const std::string& name : kOddNames) expected.push_back(kSep + name);
  for (const std::vector<std::string>& words : LoggedStarts(area_.Read("args.log"))) {
    ASSERT_EQ(words.size(), 1u) << "a path given as more than one word";
    size_t separator = words[0].find_last_of(kSep);
    received.push_back(words[0].substr(separator == std::string::npos ? 0 : separator));
  }
  EXPECT_THAT(received, UnorderedElementsAreArray(expected));
  for (const std::string& name : kOddNames) {
    std::string upper = name;
    for (char& c : upper) c = char(toupper(c));
    EXPECT_EQ(area_.Read("dst/" + upper), name);
  }
}

TEST_F(HostRunTest, NamesReadAsDevicesOrAsAnotherFileArePassedOverBeforeTheScanner) {
  // Windows reads the first four as devices (a scanner opening one would
  // wait on a serial port or the console), and "a.zip." as "a.zip".
  const std::vector<std::string> passed = {"com1.txt", "AUX.ZIP", "con.zip",
                                           "lpt1.zip", "a.zip.",  "b.zip "};
  std::string entries = HeadLine("A.ZIP", "the real one");
  for (const std::string& name : passed) {
    area_.Write("src/" + name, "hostile " + name);
    entries += HeadLine(Upper(name), "hostile");
  }
  area_.Write("src/a.zip", "good");
  area_.SetModified("src/a.zip", kMarch17th1994);
  area_.Write("src.dsc", entries);
  area_.MakeDir("dst");
  RunResult result = LoggedBoardPass();
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::vector<std::string>> starts = LoggedStarts(area_.Read("args.log"));
  ASSERT_EQ(starts.size(), 1u) << "the scanner was given a name passed over";
  ASSERT_EQ(starts[0].size(), 1u);
  EXPECT_EQ(Upper(starts[0][0].substr(starts[0][0].size() - 6)), kSep + "A.ZIP");
  EXPECT_EQ(area_.Read("dst/A.ZIP"), "good");
  // Created under the upper-cased name that the settings file gives it.
  EXPECT_EQ(area_.Read("dst/FILES.DSC"), CrLf({Header("A.ZIP", "4", "03-17-94", "the real one")}));
  std::string lines;
  for (const char* line :
       {"AUX.ZIP : passed over, a device name", "a.zip. : passed over, ends in a dot or a blank",
        "b.zip  : passed over, ends in a dot or a blank", "com1.txt : passed over, a device name",
        "con.zip : passed over, a device name", "lpt1.zip : passed over, a device name"})
    lines += Upper(area_.Path("src")) + kSep + line + "\n";
  EXPECT_THAT(result.AfterBanner(), HasSubstr("a.zip\n\n─────> 1 Files.\n\n" + lines));
}

// The header's date follows the zone's rules of the file's year, as the
// C library on Linux has them: New York began summer time on 3 April 2005,
// not yet on the second Sunday of March, and Moscow kept UTC+4 in 2012.
TEST_F(HostRunTest, HeaderDateFollowsTheZoneRulesOfTheFilesYear) {
  struct Case {
    const char* zone;
    long long modified;  // seconds since 1970, UTC
    int year;
    const char* date;  // the header's date on Linux
  } cases[] = {
      {"America/New_York", 1111293000, 2005, "03-19-05"},  // 2005-03-20 04:30 UTC
      {"Europe/Moscow", 1341174600, 2012, "07-02-12"},     // 2012-07-01 20:30 UTC
  };
  int compared = 0;
  for (const Case& c : cases) {
    if (std::string why = WhyNotInZone(c.zone, c.year); !why.empty()) {
      std::printf("not compared: %s\n", why.c_str());
      continue;
    }
    Scratch area;
    area.Write("src/a.zip", "a");
    area.SetModified("src/a.zip", c.modified);
    area.Write("src.dsc", HeadLine("A.ZIP", "dated"));
    area.MakeDir("dst");
    RunOptions options;
    options.program = area.LinkProgram();
    options.cwd = area.root();
    options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
    options.environment = {std::string("TZ=") + c.zone};
    RunResult result = RunShelver(options);
    EXPECT_EQ(result.exit_code, 0) << c.zone;
    EXPECT_EQ(area.Read("dst/files.dsc"), CrLf({Header("A.ZIP", "1", c.date, "dated")})) << c.zone;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no zone of the table could be compared here";
}

TEST_F(HostRunTest, ListsNamedLikeDevicesAreRefusedBeforeAnyOpen) {
  area_.Write("src/a.zip", "a");
  area_.MakeDir("dst");
  RunResult result = Shelver({"src", "nul.dsc", "dst", "dst/Aux.Dsc"}, area_.LinkProgram());
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.AfterBanner(),
            "Invalid Filename nul.dsc : it is a device name !!!\n"
            "Invalid Destination List dst/Aux.Dsc : it is a device name !!!\n");
  EXPECT_FALSE(area_.Exists("dst/Aux.Dsc"));
  EXPECT_FALSE(area_.Exists("SHELVER.LCK"));
}

TEST_F(HostRunTest, CommandThatCannotStartKeepsEveryFileOut) {
  area_.Write("src/a.zip", "a");
  area_.Write("src.dsc", HeadLine("A.ZIP", "a"));
  area_.MakeDir("dst");
  area_.MakeDir("scanner");
  WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scanner"));
  RunResult result = Shelver({}, area_.LinkProgram("board/shelver"));
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(area_.Exists("dst/A.ZIP"));
  EXPECT_FALSE(area_.Exists("dst/files.dsc"));
  std::string screen = result.AfterBanner();
  EXPECT_THAT(screen, HasSubstr("Unable to start External Command " + Upper(area_.Path("scanner")) +
                                "\nSystem Report :    "));
  EXPECT_THAT(screen, HasSubstr("1 file(s) could not be added : see above !\n"));
}

}  // namespace
}  // namespace shelver::testing
