// The record a pass keeps with --log, read as a script would: whole lines
// from passes that log at once, the lines a pass owes, the exit value in
// its end line, and a log that another account, a link or a full disk
// would turn into something else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/board.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;

// A board in settings mode with its uploads, each with an entry.
struct LoggedBoard {
  explicit LoggedBoard(int uploads) {
    std::string list;
    for (int i = 0; i < uploads; ++i) {
      std::string name = "file" + std::to_string(100 + i) + ".zip";
      area.Write("src/" + name, std::string(200 + size_t(i), 'u'));
      list += HeadLine(Upper(name), "upload " + std::to_string(i));
    }
    area.Write("src.dsc", list);
    area.MakeDir("dst");
    WriteBoardSettings(area, area.Path("dst/files.dsc"), "");
  }
  RunResult Pass(const std::vector<std::string>& args, RunOptions options = {}) {
    options.args = args;
    options.columns = 250;
    return RunProgram(program, options);
  }

  Scratch area;
  std::string program = area.LinkProgram("board/shelver");
};

// The log's lines without their time stamps, each checked whole.
std::vector<std::string> LogLines(const std::string& log) {
  static const std::regex kLine(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d ([a-z-]+( [^\n]*)?))");
  std::vector<std::string> lines;
  std::istringstream text(log);
  for (std::string line; std::getline(text, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    lines.push_back(match[1]);
  }
  return lines;
}

// Two passes that log to one file at the same time: every line whole, and
// each pass's end line with the exit value it ended with.
TEST(PassLog, TwoPassesAtOnceLogWholeLinesWithTheirExitValues) {
  LoggedBoard one(60), two(30);
  // An upload of two names is refused, so that the second pass ends 255.
  ASSERT_EQ(link(two.area.Path("src/file100.zip").c_str(), two.area.Path("twin").c_str()), 0);
  const std::string log = one.area.Path("night.log");
  RunResult first, second;
  std::thread other([&] { second = two.Pass({"--log", log}); });
  first = one.Pass({"--log=" + log});
  other.join();
  EXPECT_EQ(first.exit_code, 0) << first.ScreenText();
  EXPECT_EQ(second.exit_code, 255) << second.ScreenText();
  std::vector<std::string> lines = LogLines(Scratch::ReadFile(log));
  auto has = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line) == 1;
  };
  EXPECT_TRUE(
      has("end found 60 not-listed 0 shelved 60 removed 0 gone 0 in-use 0 changed 0 refused 0 "
          "not-started 0 failed 0 "
          "passed-over 0 not-added 0 exit 0"))
      << Scratch::ReadFile(log);
  EXPECT_TRUE(
      has("end found 30 not-listed 0 shelved 29 removed 0 gone 0 in-use 0 changed 0 refused 1 "
          "not-started 0 failed 0 "
          "passed-over 0 not-added 1 exit 255"))
      << Scratch::ReadFile(log);
  // Every upload found has its line, with its row of the table of outcomes.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "file" + std::to_string(100 + i) + ".zip";
    const std::string dest = Upper(one.area.Path("dst/") + name);
    EXPECT_TRUE(has("shelved " + name + " " + std::to_string(200 + i) + " " + dest)) << name;
  }
  EXPECT_TRUE(has("refused file100.zip \"2 links\""));
  for (int i = 1; i < 30; ++i)
    EXPECT_TRUE(has("shelved file" + std::to_string(100 + i) + ".zip " + std::to_string(200 + i) +
                    " " + Upper(two.area.Path("dst/file" + std::to_string(100 + i) + ".zip"))));
  // The settings are upper-cased when read, and so is the list they name.
  EXPECT_TRUE(has("delivered 60 entries to " + Upper(one.area.Path("dst/files.dsc"))));
  EXPECT_TRUE(has("delivered 29 entries to " + Upper(two.area.Path("dst/files.dsc"))));
  int starts = 0;
  for (const std::string& line : lines) starts += line.rfind("start version 1.1 pid ", 0) == 0;
  EXPECT_EQ(starts, 2);
}

// Each upload the search found has one line in the log, with the row of
// the table of outcomes it ended in, and the end line counts each row.
TEST(PassLog, EachUploadHasTheLineOfItsOutcome) {
  LoggedBoard board(1);  // file100.zip, shelved
  const Scratch& area = board.area;
  for (const char* name : {"gone.zip", "twin.zip", "big.zip"})
    area.Write(std::string("src/") + name, name);
  area.Write("src/big.zip", std::string(300000, 'B'));
  area.Write("src/nolist.zip", "no entry");
  area.Write("src/a name too long.zip", "passed over");
  ASSERT_EQ(link(area.Path("src/twin.zip").c_str(), area.Path("twin").c_str()), 0);
  area.Write("src.dsc", area.Read("src.dsc") + HeadLine("GONE.ZIP", "removed by the scan") +
                            HeadLine("TWIN.ZIP", "two names") + HeadLine("BIG.ZIP", "too big"));
  area.Write("scan.sh", "#!/bin/sh\ncase \"$1\" in *gone.zip) rm -f \"$1\";; esac\n");
  chmod(area.Path("scan.sh").c_str(), 0755);
  WriteBoardSettings(area, area.Path("dst/files.dsc"), area.Path("scan.sh"));
  RunOptions options;
  options.file_size_limit = 100000;
  RunResult result = board.Pass({"--log", area.Path("night.log")}, options);
  EXPECT_EQ(result.exit_code, 255) << result.ScreenText();
  std::vector<std::string> lines = LogLines(area.Read("night.log"));
  const std::string dst = Upper(area.Path("dst/"));
  for (const std::string& line :
       {"shelved file100.zip 200 " + dst + "FILE100.ZIP", std::string("removed gone.zip"),
        std::string("refused twin.zip \"2 links\""),
        std::string("failed big.zip \"File too large\""), std::string("not-listed nolist.zip"),
        std::string(
            "passed-over \"a name too long.zip\" \"its name is longer than 12 characters\""),
        std::string("end found 6 not-listed 1 shelved 1 removed 1 gone 0 in-use 0 changed 0 "
                    "refused 1 not-started 0 failed 1 "
                    "passed-over 1 not-added 2 exit 255")})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n"
                                                               << area.Read("night.log");
}

// A log that cannot be opened or written is said on the console and makes
// the exit 255; the pass does all its work all the same.
TEST(PassLog, LogThatCannotBeKeptFailsTheRunButNotThePass) {
  LoggedBoard board(2);
  const Scratch& area = board.area;
  area.Write("target.log", "the target's own line\n");
  symlink(area.Path("nowhere/x.log").c_str(), area.Path("dangling.log").c_str());
  mkfifo(area.Path("fifo.log").c_str(), 0644);
  area.Write("full.log", std::string(50000, 'f'));
  struct Case {
    std::string log;
    std::string report;
    uint64_t file_size_limit;
  } cases[] = {
      {"dangling.log", "No such file or directory", 0},
      {"fifo.log", "Not a regular file", 0},
      {"nodir/x.log", "No such file or directory", 0},
      {"full.log", "File too large", 50000},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    RunResult result = board.Pass({"--log", area.Path(c.log)}, options);
    EXPECT_EQ(result.exit_code, 255) << c.log;
    const std::string verb = c.file_size_limit ? "write" : "open";
    EXPECT_THAT(result.ScreenText(),
                HasSubstr("Unable to " + verb + " the log " + area.Path(c.log) +
                          " !\nSystem Report :    " + c.report + "\n"))
        << c.log;
    EXPECT_THAT(result.ScreenText(), HasSubstr("Update Sucessfull.\n")) << c.log;
    EXPECT_TRUE(area.Exists("dst/FILE101.ZIP")) << c.log;
  }
  EXPECT_FALSE(area.Exists("nowhere/x.log"));
  EXPECT_EQ(area.Read("full.log"), std::string(50000, 'f'));

  // A link of the running account is followed; a new log takes 0644 masked
  // by the umask.
  symlink(area.Path("target.log").c_str(), area.Path("own.log").c_str());
  mode_t old_umask = umask(027);
  RunResult linked = board.Pass({"--log", area.Path("own.log")});
  RunResult fresh = board.Pass({"--log", area.Path("fresh.log")});
  umask(old_umask);
  EXPECT_EQ(linked.exit_code, 0) << linked.ScreenText();
  EXPECT_EQ(area.Read("target.log").rfind("the target's own line\n", 0), 0u);
  EXPECT_THAT(area.Read("target.log"), HasSubstr(" end found 2 "));
  struct stat st {};
  ASSERT_EQ(stat(area.Path("fresh.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A link that another account put at the log's name is never followed.
TEST(PassLog, LinkOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link of nobody's";
  LoggedBoard board(1);
  const Scratch& area = board.area;
  area.Write("secret", "root's own file\n");
  symlink(area.Path("secret").c_str(), area.Path("planted.log").c_str());
  ASSERT_EQ(lchown(area.Path("planted.log").c_str(), kNobody, kNogroup), 0);
  RunResult result = board.Pass({"--log", area.Path("planted.log")});
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(), HasSubstr("Unable to open the log " + area.Path("planted.log") +
                                             " !\nSystem Report :    Symbolic link of another "
                                             "account\n"));
  EXPECT_EQ(area.Read("secret"), "root's own file\n");
  EXPECT_TRUE(area.Exists("dst/FILE100.ZIP"));
}

}  // namespace
}  // namespace shelver::testing
