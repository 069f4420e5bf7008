/*
 * Checks the pieces of a log line, its fields and its time, as pure text, then a whole log in a
 * scratch directory. The test host counts the writes and can be told to fail the next one, which
 * shows both the single write and the silence after a failure.
 */
#include "app/run_log.h"

#include <gtest/gtest.h>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using testing::Scratch;
using testing::TestOs;

// The row with a NUL gives its length, 13, because a string built from the bare literal would end
// at the NUL.
TEST(LogField, QuotesWhatAScriptCouldSplitAndEscapesControlBytes) {
  struct Case {
    std::string bytes;
    std::string field;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"/srv/bbs/files/files.dsc", "/srv/bbs/files/files.dsc"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS\\FILES.DSC", "\"C:\\\\BBS\\\\FILES.DSC\""},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0esc\x1b del\x7f", 13), "\"nul\\x00esc\\x1B del\\x7F\""},
      // Names are code page 437 bytes: their glyphs, in UTF-8.
      {"\x84\x94\x81.ZIP", "äöü.ZIP"},
      {"\xC4\xFE", "─■"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogField(c.bytes), c.field) << c.field;
}

TEST(LogTime, IsIso8601WithTheZonesOffset) {
  EXPECT_EQ(LogTime({2026, 12, 25, 1, 23, 45, 60}), "2026-12-25T01:23:45+01:00");
  EXPECT_EQ(LogTime({1999, 1, 2, 3, 4, 5, 0}), "1999-01-02T03:04:05+00:00");
  EXPECT_EQ(LogTime({2026, 7, 4, 23, 59, 59, -330}), "2026-07-04T23:59:59-05:30");
}

// Each line in one write, after the time and the word; a log that cannot
// be written is said once, and the lines after it are not tried.
TEST(RunLog, WritesEachLineInOneWriteAndSaysOnceWhenItCannot) {
  Scratch area;
  TestOs os;
  Console console(os);
  RunLog log(os, console);
  ASSERT_TRUE(log.Open(area.Path("night.log"), AccountsOf(os.Accounts(), "")));
  // Counted after the log is open, so that the difference belongs to the line alone.
  int writes = os.Calls(Call::kWriteSome);
  log.Line("shelved", {"A B.ZIP", "12", "/srv/files/A B.ZIP"});
  EXPECT_EQ(os.Calls(Call::kWriteSome), writes + 1);
  std::string text = area.Read("night.log");
  // Guards the substr calls below, which throw when they start past the end.
  ASSERT_GT(text.size(), 25u);
  // Date and time fill 19 characters and the offset six more. The test does not know the hour, so
  // it checks just that a sign stands at position 19.
  EXPECT_EQ(text.substr(19, 6).find_first_of("+-"), 0u) << text;
  EXPECT_EQ(text.substr(25), " shelved \"A B.ZIP\" 12 \"/srv/files/A B.ZIP\"\n");
  EXPECT_FALSE(log.failed());

  // Fails one write: the first "end" meets it and drops the file. The second would find writing
  // possible again, so the unchanged text proves that it was not tried.
  os.FailNext(Call::kWriteSome, HostError(28));
  log.Line("end", {"exit", "0"});
  log.Line("end", {"exit", "0"});
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(area.Read("night.log"), text);
  EXPECT_EQ(os.console, "Unable to write the log " + area.Path("night.log") +
                            " !\nSystem Report :    " + os.HostErrorText(28) + "\n");
}

}  // namespace
}  // namespace shelver
