// The real program on Windows: a destination list that another Windows
// program holds, and an external command that is a batch file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "os/win32_os.h"
#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {
namespace {

using ::testing::HasSubstr;

// A batch file that logs the path it is given beside itself.
constexpr char kLoggingBatch[] = "@echo off\r\necho %~1>> \"%~dp0bat.log\"\r\n";

// "доска2": a board's directory named in letters code page 437 lacks, in
// UTF-8 for the words a program is started with, and as the host has it.
constexpr char kBoardName[] =
    "\xd0\xb4\xd0\xbe\xd1\x81\xd0\xba\xd0\xb0"
    "2";
constexpr wchar_t kHostBoardName[] = L"\u0434\u043e\u0441\u043a\u04302";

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
  RunResult Shelver(std::vector<std::string> args, const std::string& program,
                    std::vector<std::string> environment = {}) {
    RunOptions options;
    options.program = program;
    options.cwd = area_.root();
    options.args = std::move(args);
    options.environment = std::move(environment);
    return RunShelver(options);
  }
  RunResult Pass() {
    return Shelver({"src", "src.dsc", "dst", "dst\\files.dsc"}, area_.LinkProgram());
  }
  // Another program holding a file open for writing, others let read it,
  // for the milliseconds given; returns once it holds the file.
  HANDLE HoldOpen(const std::string& relative, int milliseconds) {
    std::wstring command_line = QuoteArgument(HostPath(SHELVER_HOLD_FILE)) + L" " +
                                QuoteArgument(HostPath(area_.Path(relative))) + L" " +
                                std::to_wstring(milliseconds);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder = {};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &holder))
      return nullptr;
    CloseHandle(holder.hThread);
    for (int tries = 0; tries < 200 && !area_.Exists(relative + ".held"); ++tries) Sleep(25);
    return holder.hProcess;
  }
  static void AwaitEnd(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }

  Scratch area_;
};

// The tests that wait or race for real: another program holds a file for a
// while, or a pass is killed while it copies.
class Win32RealTimeTest : public Win32RunTest {};

// Another program lets go of the list while the run waits between two tries.
TEST_F(Win32RealTimeTest, ListHeldByAnotherProgramIsTriedAgainUntilFree) {
  HANDLE holder = HoldOpen("dst/files.dsc", 2500);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(area_.Exists("dst/files.dsc.held"));
  RunResult result = Pass();
  AwaitEnd(holder);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.stderr_text, HasSubstr("Updating file dst\\files.dsc...\n"
                                            "File busy...?  Try 1\r"));
  EXPECT_THAT(result.stderr_text, HasSubstr("Update Sucessfull.\nTemp file deleted.\n"));
  EXPECT_EQ(area_.Read("dst/files.dsc"), CrLf({Header("PLAIN.ZIP", "5", "03-17-94", "plain"),
                                               Header("A&B.ZIP", "9", "03-17-94", "ampersand"),
                                               Header("WOW!.ZIP", "4", "03-17-94", "bang")}));
}

TEST_F(Win32RunTest, BatchCommandIsNotGivenANameTheInterpreterWouldActOn) {
  area_.Write("scan.bat", kLoggingBatch);
  WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scan.bat"));
  RunResult result = Shelver({}, area_.LinkProgram("board/shelver"));
  // The refused file is not published unscanned, and counts as one that
  // could not be added; the others are shelved.
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_FALSE(area_.Exists("dst/A&B.ZIP"));
  EXPECT_EQ(area_.Read("dst/PLAIN.ZIP"), "plain");
  EXPECT_EQ(area_.Read("dst/WOW!.ZIP"), "bang");
  EXPECT_EQ(area_.Read("dst/files.dsc"), CrLf({Header("PLAIN.ZIP", "5", "03-17-94", "plain"),
                                               Header("WOW!.ZIP", "4", "03-17-94", "bang")}));
  // The batch file is given each staged copy's path, with "\" only, under
  // the upload's name; the settings are upper-cased when read.
  std::string source = Upper(area_.Path("src"));
  std::string staged = Upper(area_.Path("dst"));
  for (char& c : staged) c = c == '/' ? '\\' : c;
  staged += "\\.shelver-*\\";
  EXPECT_EQ(MaskStaging(area_.Read("bat.log")), staged + "plain.zip\r\n" + staged + "wow!.zip\r\n");
  EXPECT_THAT(MaskStaging(result.stderr_text),
              HasSubstr("External Command not called : the command interpreter would act on a "
                        "character of " +
                        staged + "a&b.zip\nUnable to start External Command " +
                        Upper(area_.Path("scan.bat")) +
                        "\nSystem Report :    Invalid argument\n"
                        "Unable to move " +
                        source + "\\a&b.zip to " + Upper(area_.Path("dst")) + "\\A&B.ZIP !\n"));
  EXPECT_THAT(result.stderr_text, HasSubstr("1 file(s) could not be added : see above !\n"));
}

TEST_F(Win32RunTest, CommandEndingInADotOrABlankIsInvalid) {
  area_.Write("scan.bat", kLoggingBatch);
  // Windows would run SCAN.BAT for either, not as a batch file.
  for (const char* end : {" ", "."}) {
    std::string command = area_.Path("scan.bat") + end;
    WriteBoardSettings(area_, area_.Path("dst/files.dsc"), command);
    RunResult result = Shelver({}, area_.LinkProgram("board/shelver"));
    EXPECT_EQ(result.exit_code, 255) << end;
    EXPECT_THAT(result.stderr_text,
                HasSubstr("Invalid External Command File " + Upper(command) + "\n"));
    EXPECT_FALSE(area_.Exists("dst/PLAIN.ZIP"));
    EXPECT_FALSE(area_.Exists("bat.log"));
  }
}

TEST_F(Win32RunTest, CommandThatIsNoProgramKeepsEveryFileOut) {
  area_.Write("scan.exe", "MZ but no program");
  WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scan.exe"));
  RunResult result = Shelver({}, area_.LinkProgram("board/shelver"));
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.stderr_text,
              HasSubstr("Unable to start External Command " + Upper(area_.Path("scan.exe")) +
                        "\nSystem Report :    Exec format error\n"));
  EXPECT_THAT(result.stderr_text, HasSubstr("3 file(s) could not be added : see above !\n"));
  EXPECT_FALSE(area_.Exists("dst/PLAIN.ZIP"));
  EXPECT_FALSE(area_.Exists("dst/files.dsc"));
}

TEST_F(Win32RunTest, HomeWithLettersOutsideCodePage437IsTheHome) {
  const std::string board = area_.root() + "\\" + kBoardName;
  const std::wstring host_board = HostPath(area_.root()) + L"\\" + kHostBoardName;
  ASSERT_TRUE(CreateDirectoryW(host_board.c_str(), nullptr));
  ASSERT_TRUE(
      CopyFileW(HostPath(BuiltProgram()).c_str(), (host_board + L"\\shelver.exe").c_str(), TRUE));
  HANDLE settings = CreateFileW((host_board + L"\\SHELVER.CFG").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string values = area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                       area_.Path("dst") + "\r\n" + area_.Path("dst/files.dsc") + "\r\n";
  DWORD written = 0;
  WriteFile(settings, values.data(), DWORD(values.size()), &written, nullptr);
  CloseHandle(settings);
  // Where the part of the name before its first such letter leads: another
  // board, whose settings must never be taken for these.
  area_.MakeDir("decoy");
  area_.Write("SHELVER.CFG", area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                                 area_.Path("decoy") + "\r\n" + area_.Path("decoy/files.dsc") +
                                 "\r\n");

  // The program's directory, then SHELVER_HOME, named in those letters.
  RunResult beside = Shelver({}, board + "\\shelver.exe");
  EXPECT_EQ(beside.exit_code, 0) << beside.stderr_text;
  RunResult named = Shelver({}, area_.LinkProgram(), {"SHELVER_HOME=" + board});
  EXPECT_EQ(named.exit_code, 0) << named.stderr_text;
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")),
            (std::vector<std::string>{"PLAIN.ZIP", "A&B.ZIP", "WOW!.ZIP", "PLAIN.ZIP", "A&B.ZIP",
                                      "WOW!.ZIP"}));
  EXPECT_FALSE(area_.Exists("decoy/files.dsc"));
  EXPECT_NE(GetFileAttributesW((host_board + L"\\SHELVER.LCK").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32RunTest, WordWithLettersOutsideCodePage437IsRefusedByName) {
  RunResult result = Shelver(
      {std::string("src\\") + kBoardName, "src.dsc", "dst", "dst\\files.dsc"}, area_.LinkProgram());
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(
      result.stderr_text,
      HasSubstr("Invalid Source Directory src\\?????2 : code page 437 cannot spell it !!!\n"));
  EXPECT_FALSE(area_.Exists("SHELVER.LCK"));
}

TEST_F(Win32RealTimeTest, UploadStillWrittenByAnotherProgramWaitsForTheNextPass) {
  HANDLE holder = HoldOpen("src/plain.zip", 8000);
  ASSERT_TRUE(holder);
  RunResult held = Pass();
  EXPECT_EQ(held.exit_code, 0) << held.stderr_text;
  EXPECT_THAT(held.stderr_text,
              HasSubstr("src\\plain.zip : in use by another program, not transferred\n"));
  EXPECT_FALSE(area_.Exists("dst/PLAIN.ZIP"));
  EXPECT_EQ(area_.Read("dst/WOW!.ZIP"), "bang");
  AwaitEnd(holder);
  RunResult next = Pass();
  EXPECT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(area_.Read("dst/PLAIN.ZIP"), "plain");
}

// A copy is never published over a file that its name reaches only as
// that file's short name: neither a plain copy nor the staged copy an
// external command scanned, each refused alike.
TEST_F(Win32RunTest, ShortNameOfALongFileNeverReplacesIt) {
  area_.Write("dst/longfilename.zip", "precious");
  wchar_t short_path[MAX_PATH];
  DWORD length =
      GetShortPathNameW(HostPath(area_.Path("dst/longfilename.zip")).c_str(), short_path, MAX_PATH);
  std::wstring short_name(short_path, length);
  short_name = short_name.substr(short_name.find_last_of(L'\\') + 1);
  if (length == 0 || short_name.find(L'~') == std::wstring::npos)
    GTEST_SKIP() << "this file system makes no short names";
  std::string upload(short_name.begin(), short_name.end());
  area_.Write("src/" + upload, "hostile");
  area_.Write("src.dsc", CrLf({Head("PLAIN.ZIP", "plain"), Head(upload, "a short name")}));
  area_.Write("scan.bat", kLoggingBatch);
  WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scan.bat"));
  struct Case {
    const char* how;
    std::function<RunResult()> pass;
    std::string dest;  // the destination directory as the messages show it
  } cases[] = {
      {"a plain copy", [&] { return Pass(); }, "dst"},
      {"a staged copy", [&] { return Shelver({}, area_.LinkProgram("board/shelver")); },
       Upper(area_.Path("dst"))},
  };
  for (const Case& c : cases) {
    RunResult result = c.pass();
    EXPECT_EQ(result.exit_code, 255) << c.how;
    EXPECT_EQ(area_.Read("dst/longfilename.zip"), "precious") << c.how;
    EXPECT_THAT(result.stderr_text, HasSubstr("Unable to create file " + c.dest + "\\" + upload +
                                              "\nSystem Report :    Short name of another file\n"))
        << c.how;
    EXPECT_THAT(result.stderr_text, HasSubstr("1 file(s) could not be added : see above !\n"))
        << c.how;
  }
  // The scanned copy was refused after its scan, and no staged copy stays.
  EXPECT_THAT(area_.Read("bat.log"), HasSubstr(upload + "\r\n"));
  for (const std::string& name : area_.Names("dst"))
    EXPECT_NE(name.rfind(".shelver-", 0), 0u) << name;
}

TEST_F(Win32RunTest, UploadNamedInLettersOutsideCodePage437IsSaidToBePassedOver) {
  CloseHandle(CreateFileW((HostPath(area_.Path("src")) + L"\\\u0444\u0430\u0439\u043b.zip").c_str(),
                          GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.stderr_text, HasSubstr("src\\????.zip : passed over, not in code page 437\n"));
  EXPECT_EQ(area_.Read("dst/PLAIN.ZIP"), "plain");
}

// The stand-in copies left in the destination directory.
std::vector<std::wstring> StandInsLeft(const Scratch& area) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((HostPath(area.Path("dst")) + L"\\*.part").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.emplace_back(found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

TEST_F(Win32RealTimeTest, PassKilledDuringACopyLeavesNothingAndTheNextTakesTheFile) {
  // A large upload, without blocks of its own, so that it costs the test
  // nothing to make and the copy takes a while.
  HANDLE big = CreateFileW(HostPath(area_.Path("src/big.zip")).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size;
  size.QuadPart = int64_t(1) << 30;
  SetFilePointerEx(big, size, nullptr, FILE_BEGIN);
  SetEndOfFile(big);
  CloseHandle(big);
  area_.Write("src.dsc", HeadLine("BIG.ZIP", "big"));
  std::wstring command_line =
      QuoteArgument(HostPath(area_.LinkProgram())) + L" src src.dsc dst dst\\files.dsc";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION pass = {};
  std::wstring cwd = HostPath(area_.root());
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS, nullptr, cwd.c_str(), &startup, &pass));
  CloseHandle(pass.hThread);
  bool copying = false;
  while (!copying && WaitForSingleObject(pass.hProcess, 2) == WAIT_TIMEOUT)
    copying = !StandInsLeft(area_).empty();
  if (copying) TerminateProcess(pass.hProcess, 1);
  WaitForSingleObject(pass.hProcess, INFINITE);
  CloseHandle(pass.hProcess);
  ASSERT_TRUE(copying) << "the copy ended before it could be killed";
  // The system removes the stand-in as the killed program's handles close.
  for (int tries = 0; tries < 100 && !StandInsLeft(area_).empty(); ++tries) Sleep(50);
  EXPECT_TRUE(StandInsLeft(area_).empty());
  EXPECT_FALSE(area_.Exists("dst/BIG.ZIP"));
  EXPECT_FALSE(area_.Exists("dst/files.dsc"));

  // One left by an earlier program that could not mark it goes as well.
  area_.Write("dst/.BIG.ZIP.000000ab0000000000000001.part", "left");
  RunResult next = Pass();
  EXPECT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(HeaderNames(area_.Read("dst/files.dsc")), std::vector<std::string>{"BIG.ZIP"});
  EXPECT_THAT(area_.Read("dst/files.dsc"), HasSubstr(" 1073741824 "));
  EXPECT_TRUE(StandInsLeft(area_).empty());
}

}  // namespace
}  // namespace shelver::testing
