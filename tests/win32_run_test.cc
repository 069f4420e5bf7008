// The real program on Windows: a destination list that another Windows
// program holds, and an external command that is a batch file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "os/win32_os.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;

class Win32RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.Write("src/plain.zip", "plain");
    area_.Write("src/a&b.zip", "ampersand");
    area_.Write("src/wow!.zip", "bang");
    area_.Write("src.dsc", CrLf({Head("PLAIN.ZIP", "plain"), Head("A&B.ZIP", "ampersand"),
                                 Head("WOW!.ZIP", "bang")}));
    for (const char* name : {"plain.zip", "a&b.zip", "wow!.zip"})
      area_.SetModified(std::string("src/") + name, 763905600);  // 17 March 1994, noon UTC
    area_.MakeDir("dst");
  }
  RunResult Shelver(std::vector<std::string> args, const std::string& program) {
    RunOptions options;
    options.program = program;
    options.cwd = area_.root();
    options.args = std::move(args);
    return RunShelver(options);
  }

  Scratch area_;
};

// The one test that waits for real: another program lets go of the list
// while the run waits between two tries.
TEST_F(Win32RunTest, ListHeldByAnotherProgramIsTriedAgainUntilFree) {
  std::wstring command_line = QuoteArgument(HostPath(SHELVER_HOLD_FILE)) + L" " +
                              QuoteArgument(HostPath(area_.Path("dst/files.dsc"))) + L" 2500";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS, nullptr, nullptr, &startup, &holder));
  for (int tries = 0; tries < 200 && !area_.Exists("dst/files.dsc.held"); ++tries) Sleep(25);
  ASSERT_TRUE(area_.Exists("dst/files.dsc.held"));

  RunResult result = Shelver({"src", "src.dsc", "dst", "dst\\files.dsc"}, area_.LinkProgram());
  WaitForSingleObject(holder.hProcess, INFINITE);
  CloseHandle(holder.hThread);
  CloseHandle(holder.hProcess);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.stderr_text, HasSubstr("Updating file dst\\files.dsc...\n"
                                            "File busy...?  Try 1\r"));
  EXPECT_THAT(result.stderr_text, HasSubstr("Update Sucessfull.\nTemp file deleted.\n"));
  EXPECT_EQ(area_.Read("dst/files.dsc"), CrLf({Header("PLAIN.ZIP", "5", "03-17-94", "plain"),
                                               Header("A&B.ZIP", "9", "03-17-94", "ampersand"),
                                               Header("WOW!.ZIP", "4", "03-17-94", "bang")}));
}

TEST_F(Win32RunTest, BatchCommandIsNotGivenANameTheInterpreterWouldActOn) {
  area_.Write("scan.bat", "@echo off\r\necho %~1>> \"%~dp0bat.log\"\r\n");
  area_.Write("board/SHELVER.CFG", area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                                       area_.Path("dst") + "\r\n" + area_.Path("dst/files.dsc") +
                                       "\r\n" + area_.Path("scan.bat") + "\r\n");
  RunResult result = Shelver({}, area_.LinkProgram("board/shelver"));
  // The refused file is not published unscanned, and counts as one that
  // could not be added; the others are shelved.
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(area_.Exists("dst/A&B.ZIP"));
  EXPECT_EQ(area_.Read("dst/PLAIN.ZIP"), "plain");
  EXPECT_EQ(area_.Read("dst/WOW!.ZIP"), "bang");
  EXPECT_EQ(area_.Read("dst/files.dsc"), CrLf({Header("PLAIN.ZIP", "5", "03-17-94", "plain"),
                                               Header("WOW!.ZIP", "4", "03-17-94", "bang")}));
  // The settings are upper-cased when read; the host path has "\" only.
  std::string source = area_.Path("src");
  for (char& c : source) c = char(toupper(c));
  std::string host_source = source;
  for (char& c : host_source) c = c == '/' ? '\\' : c;
  EXPECT_EQ(area_.Read("bat.log"),
            host_source + "\\plain.zip\r\n" + host_source + "\\wow!.zip\r\n");
  EXPECT_THAT(result.stderr_text,
              HasSubstr("External Command not called : the command interpreter would act on a "
                        "character of " +
                        source + "\\a&b.zip\nUnable to start External Command " +
                        Upper(area_.Path("scan.bat")) +
                        "\nSystem Report :    Invalid argument\n"
                        "Unable to move " +
                        source + "\\a&b.zip to " + Upper(area_.Path("dst")) + "\\A&B.ZIP !\n"));
  EXPECT_THAT(result.stderr_text, HasSubstr("1 file(s) could not be added : see above !\n"));
}

}  // namespace
}  // namespace shelver::testing
