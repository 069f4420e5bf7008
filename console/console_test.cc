/*
 * Checks the conversion to code page 437, the drawing of bytes and wrapping of rows, and the
 * wording of the reports. Each Console here writes to a TestOs, which collects the output in
 * os.console as UTF-8, and whose width decides whether rows wrap. Where only the picture matters,
 * DrawScreen plays that output back into rows; elsewhere the collected text is compared as it is.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "os/errors.h"
#include "tests/pty_run.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::DrawScreen;
using testing::TestOs;

TEST(Cp437, TurnsTheRuleCharactersIntoTheirBytes) {
  // Each of the eight glyphs shrinks from three bytes of UTF-8 to one. The unused end of the array
  // stays NUL, which ends the string for the comparison.
  constexpr auto text = Cp437("─■═│╒╕╘╛ ok");
  EXPECT_STREQ(text, "\xC4\xFE\xCD\xB3\xD5\xB8\xD4\xBE ok");
}

TEST(Console, DrawsEveryByteAsItsGlyph) {
  TestOs os;
  Console console(os);
  // TAB is drawn as a glyph and moves to no tab stop, unlike the control bytes in the next test.
  console.Draw(std::string("\t\x01\x7F\xC4\xE1\xFF", 6));
  // The length is given because a NUL would otherwise end the string; it is drawn as a blank.
  console.Draw(std::string("\0", 1));
  EXPECT_EQ(os.console, "○☺⌂─ß\u00A0 ");
}

TEST(Console, ControlBytesActAsOnATextScreen) {
  TestOs os;
  os.width = 80;
  Console console(os);
  // Two backspaces lead from column 4 to column 2, where X replaces b; the return leads to column
  // 1, where Y replaces a. Moving back erases nothing, so c stays.
  console.Print("abc\b\bX\a\rY\n");
  console.Print("\b\bZ");  // in column 1 a backspace does nothing
  int bells = 0;
  auto rows = DrawScreen(os.console, 80, &bells);
  EXPECT_EQ(rows[0], "YXc");
  EXPECT_EQ(rows[1], "Z");
  EXPECT_EQ(bells, 1);
}

TEST(Console, TextAsWideAsTheScreenLeavesAnEmptyRow) {
  TestOs os;
  os.width = 80;
  Console console(os);
  // The eightieth w already moves to the next row, so the line break after it ends an empty row
  // and "next" lands on the third.
  console.Print("%s\nnext\n", std::string(80, 'w').c_str());
  console.Print("%s", std::string(100, 'v').c_str());  // wraps into the next row
  auto rows = DrawScreen(os.console, 80);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[0], std::string(80, 'w'));
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "next");
  EXPECT_EQ(rows[3], std::string(80, 'v'));
  EXPECT_EQ(rows[4], std::string(20, 'v'));
}

TEST(Console, ColumnIsTakenAsOneAfterAnotherProgramWrote) {
  TestOs os;
  os.width = 10;
  Console console(os);
  console.Print("12345");
  console.AssumeColumnOne();
  // Counting starts again at column 1, so all ten characters fit before the wrap. Without the call
  // above, the row would be full after the second "5".
  console.Print("1234567890");
  EXPECT_EQ(os.console, "123451234567890\r\n");  // wrapped after the tenth
}

TEST(Console, NoScreenMeansNoWrapping) {
  TestOs os;  // width 0: standard error to a log
  Console console(os);
  console.Print("%s", std::string(200, 'x').c_str());
  EXPECT_EQ(os.console, std::string(200, 'x'));
}

TEST(Sysreport, ShowsTheTextOfTheErrorCode) {
  // 14 and 23 are empty slots of the table, 35 is one past its end, and -1 lies between the two
  // tables.
  struct Case {
    int code;
    const char* line;
  } cases[] = {
      {5, "System Report :    Permission denied\n"},
      {kErrorBusy, "System Report :    Permission denied\n"},
      {2, "System Report :    No such file or directory\n"},
      {0, "System Report :    Error 0\n"},
      {34, "System Report :    Result too large\n"},
      {14, "System Report :    Unknown error\n"},
      {23, "System Report :    Unknown error\n"},
      {35, "System Report :    Unknown error\n"},
      {-1, "System Report :    Unknown error\n"},
  };
  for (const Case& c : cases) {
    TestOs os;
    Console console(os);
    Sysreport(console, c.code, "System Report");
    EXPECT_EQ(os.console, c.line) << c.code;
  }
}

TEST(Sysreport, ShowsTheHostsOwnTextForWhatTheTableHasNoCodeFor) {
  TestOs os;
  Console console(os);
  const int host_number = 28;  // a full disk on Linux; another failure elsewhere
  Sysreport(console, HostError(host_number), "System Report");
  // The wording differs between hosts, so it is compared with the host's own answer; the next
  // check rules out that both are merely the fallback text.
  EXPECT_EQ(os.console, "System Report :    " + os.HostErrorText(host_number) + "\n");
  EXPECT_NE(os.HostErrorText(host_number), "Unknown error");
}

TEST(Showusage, PrintsTheTwoLines) {
  TestOs os;
  Console console(os);
  Showusage(console);
  EXPECT_EQ(os.console,
            "Usage : SHELVER source_dir source_list dest_dir dest_list\n\n"
            "        Configuration file is used if no argument.\n");
}

}  // namespace
}  // namespace shelver
