/*
 * Drives an entry through the calls that prepare, rebuild and write it, and compares the bytes
 * that come out. The header tests clear a record, store an old header in slot 0, hand Makeheader a
 * status built by hand, and read the slot back, so no real file is needed. The writing tests fill
 * several slots, let Writeentry send them to the console and a scratch temp file, and close the
 * handle before reading that file.
 */
#include "entries/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Scratch;
using testing::TestOs;

// Noon in local time keeps the calendar day clear of midnight, so an hour's shift for summer time
// cannot move the expected date.
long long Noon(int year, int month, int day) {
  struct tm when = {};
  // mktime counts years from 1900 and months from 0: 1994-03-05 is stored as 94, 2, 5.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = 12;
  // A negative value leaves mktime to find out whether summer time holds on that day.
  when.tm_isdst = -1;
  return mktime(&when);
}

// Each expected header is split into its fields. With up to eight digits the description starts at
// index 33 (12 + 2 + 7 + 2 + 8 + 2, or 12 + 1 + 8 + 2 + 8 + 2); nine digits move it to 35 and ten
// to 36. The old header of empty.zip is shorter than 33 characters, so its "x" is not taken for a
// description.
TEST(Makeheader, RebuildsTheHeaderFromTheFilesSizeAndDate) {
  struct Case {
    const char* name;
    long long size;
    long long modified;
    std::string old_header;
    std::string header;
  } cases[] = {
      {"readme.txt", 1234, Noon(1994, 3, 5), "Readme.txt         12  01-01-80  The readme file",
       "README.TXT  "
       "  "
       "   1234"
       "  "
       "03-05-94"
       "  "
       "The readme file"},
      {"empty.zip", 0, Noon(2000, 1, 31), "EMPTY.ZIP   x",
       "EMPTY.ZIP   "
       "  "
       "      0"
       "  "
       "01-31-00"
       "  "},
      // Eight digits take one of the blanks before them: the columns stay.
      {"big.zip", 10000000, Noon(1999, 12, 9),
       "BIG.ZIP" + std::string(26, ' ') + "A description that fills the line to column 80.",
       "BIG.ZIP     "
       " "
       "10000000"
       "  "
       "12-09-99"
       "  "
       "A description that fills the line to column 80."},
      {"twelve.chars", 99999999, Noon(1999, 12, 9), "TWELVE.CHARS" + std::string(21, ' ') + "x",
       "TWELVE.CHARS"
       " "
       "99999999"
       "  "
       "12-09-99"
       "  "
       "x"},
      {"seven.zip", 9999999, Noon(1999, 12, 9), "SEVEN.ZIP",
       "SEVEN.ZIP   "
       "  "
       "9999999"
       "  "
       "12-09-99"
       "  "},
      // Nine digits and more push the rest right, as before.
      {"nine.zip", 100000000, Noon(1999, 12, 9), "NINE.ZIP" + std::string(25, ' ') + "x",
       "NINE.ZIP    "
       "  "
       "100000000"
       "  "
       "12-09-99"
       "  "
       "x"},
      {"huge.iso", 3221225472LL, Noon(2026, 12, 22),
       "HUGE.ISO" + std::string(25, ' ') + "disc image",
       "HUGE.ISO    "
       "  "
       "3221225472"
       "  "
       "12-22-26"
       "  "
       "disc image"},
  };
  for (const Case& c : cases) {
    TestOs os;
    DescEntry entry;
    Clearentry(entry);
    Storeline(entry, 0, c.old_header);
    // Twelve characters and the terminator; Makeheader upper-cases the name in place, so it needs
    // a writable copy of the literal.
    char name[13];
    snprintf(name, sizeof name, "%s", c.name);
    FileStatus status;
    status.size = c.size;
    status.modified_sec = c.modified;
    Makeheader(os, entry, status, name);
    EXPECT_EQ(std::string(entry.lines[0]), c.header) << c.name;
    // The big.zip case reaches the limit exactly: 33 columns before a description of 47 characters
    // make 80.
    EXPECT_LE(std::string(entry.lines[0]).size(), 80u);
    for (char* p = name; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << c.name;
  }
}

// Dates that no DOS date holds keep the field's eight characters, also
// where the C library cannot convert the time at all.
TEST(Makeheader, DatesOutsideTheDosYearsTakeTheNearestDosDay) {
  // Noon on 1979-12-31 and on 2108-01-01 lie within 26 hours of the bounds, so there the converted
  // local year decides; the extreme values are settled before any conversion.
  struct Case {
    long long modified;
    const char* date;
  } cases[] = {
      {Noon(1969, 7, 20), "01-01-80"},
      {-(1LL << 40), "01-01-80"},
      {INT64_MIN, "01-01-80"},
      {Noon(1979, 12, 31), "01-01-80"},
      {Noon(1980, 1, 1), "01-01-80"},
      {Noon(1980, 1, 2), "01-02-80"},
      {Noon(2107, 12, 31), "12-31-07"},
      {Noon(2108, 1, 1), "12-31-07"},
      {Noon(2400, 2, 29), "12-31-07"},
      {1LL << 62, "12-31-07"},
      {INT64_MAX, "12-31-07"},
  };
  for (const Case& c : cases) {
    TestOs os;
    DescEntry entry;
    Clearentry(entry);
    // Eight characters and 25 blanks put "text" at index 33, where the description is picked up.
    Storeline(entry, 0, "DATE.ZIP" + std::string(25, ' ') + "text");
    char name[13] = "date.zip";
    FileStatus status;
    status.size = 1;
    status.modified_sec = c.modified;
    Makeheader(os, entry, status, name);
    EXPECT_EQ(std::string(entry.lines[0]), "DATE.ZIP            1  " + std::string(c.date) + "  text")
        << c.modified;
  }
}

// With 31 blanks the mark replaces the terminator and the zero at index 32 ends the line; with 30,
// the zero at index 30 hides the mark. In the "xyz" case the "y" stands at index 31 and is
// overwritten.
TEST(Writeentry, MarksContinuationLinesAtIndex31) {
  struct Case {
    std::string line;
    std::string written;
  } cases[] = {
      {std::string(31, ' ') + "| usual form", std::string(31, ' ') + "| usual form"},
      {std::string(40, ' ') + "text", std::string(31, ' ') + "|" + std::string(8, ' ') + "text"},
      {std::string(31, ' '), std::string(31, ' ') + "|"},
      {std::string(30, ' '), std::string(30, ' ')},
      {std::string(30, ' ') + "xyz", std::string(30, ' ') + "x|z"},
  };
  Scratch area;
  TestOs os;
  Console console(os);
  OwnedHandle temp(os, os.Open(area.Path("SHELVER.TMP"), OpenMode::kAppend));
  TextWriter temp_file(os, temp.get(), area.Path("SHELVER.TMP"));
  DescEntry entry;
  Clearentry(entry);
  Storeline(entry, 0, "HEAD.ZIP");
  // The same line end reaches the temp file as CR LF and the console as LF, hence two expected
  // texts.
  std::string expected = "HEAD.ZIP\r\n";
  std::string shown = "HEAD.ZIP\n";
  for (size_t k = 0; k < std::size(cases); ++k) {
    // Slot 0 holds the header, so the cases fill slots 1 to 5, and the empty slot 6 ends the
    // entry.
    Storeline(entry, int(k + 1), cases[k].line);
    expected += cases[k].written + "\r\n";
    shown += cases[k].written + "\n";
  }
  ASSERT_TRUE(Writeentry(console, entry, temp_file));
  ASSERT_TRUE(temp.Close());
  EXPECT_EQ(area.Read("SHELVER.TMP"), expected);
  EXPECT_EQ(os.console, shown);
}

TEST(Writeentry, WritesAllTwentyFiveSlotsAndStops) {
  Scratch area;
  TestOs os;
  Console console(os);
  OwnedHandle temp(os, os.Open(area.Path("SHELVER.TMP"), OpenMode::kAppend));
  TextWriter temp_file(os, temp.get(), "t");
  DescEntry entry;
  std::memset(entry.lines, 'x',
              sizeof entry.lines);  // no terminator anywhere: the slots' width must hold
  // Restores the zero at index 80, which ends each line when it is printed; no slot begins with a
  // zero, so the slot count alone stops the loop.
  for (auto& line : entry.lines) line[kLineWidth] = '\0';
  ASSERT_TRUE(Writeentry(console, entry, temp_file));
  ASSERT_TRUE(temp.Close());
  std::string temp_text = area.Read("SHELVER.TMP");
  EXPECT_EQ(std::count(temp_text.begin(), temp_text.end(), '\n'), 25);
}

}  // namespace
}  // namespace shelver
