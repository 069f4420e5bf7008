/*
 * Checks the text reader and writer against files in a scratch directory, opened through a TestOs
 * that can be told to fail a call. The reading tests mostly run tables of input bytes and expected
 * lines, with ReadAll doing the reading where pieces are plain, and a loop of its own where
 * dropped characters are counted too. The writing test compares the bytes left in the file after
 * one good and one failed flush.
 */
#include "text/text_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using ::testing::ElementsAreArray;
using testing::Scratch;
using testing::TestOs;

// Stores the bytes as a file and collects what ReadLine gives until it returns false. The piece is
// ReadLine's max_length, so a longer line fills several elements.
std::vector<std::string> ReadAll(const std::string& bytes, size_t piece, bool marked = false) {
  Scratch area;
  area.Write("text", bytes);
  TestOs os;
  Handle file = os.Open(area.Path("text"), OpenMode::kRead).value();
  TextReader reader(os, file);
  // Must come before the first ReadLine, since it looks at the start of the buffer.
  if (marked) reader.SkipByteOrderMark();
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line, piece)) lines.push_back(line);
  EXPECT_TRUE(os.Close(file));
  return lines;
}

// The limit counts characters kept, not bytes read. With a piece of 4, "ab\r\r\rcd\n" gives "abcd"
// once the fourth character is in, and the line feed, not yet looked at, comes alone in the next
// call.
TEST(TextReader, FollowsTheTextReadingRule) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t piece;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF and LF read alike", "one\r\ntwo\nthree\r\n", 255, {"one\n", "two\n", "three\n"}},
      {"a CR inside a line disappears", "a\rb\r\r\nc\n", 255, {"ab\n", "c\n"}},
      {"1Ah ends the text", "kept\n\x1Alost\nlost too\n", 255, {"kept\n"}},
      {"1Ah inside a line", "half\x1A line\n", 255, {"half"}},
      {"last line without a line end", "a\nlast", 255, {"a\n", "last"}},
      {"pieces of a fixed length",
       std::string(300, 'x') + "\n",
       255,
       {std::string(255, 'x'), std::string(45, 'x') + "\n"}},
      {"a line end alone after a full piece",
       std::string(254, 'y') + "\n",
       254,
       {std::string(254, 'y'), "\n"}},
      {"CRs do not count toward a piece", "ab\r\r\rcd\n", 4, {"abcd", "\n"}},
      {"NUL bytes are kept", std::string("a\0b\n", 4), 255, {std::string("a\0b\n", 4)}},
      {"empty file", "", 255, {}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(ReadAll(c.bytes, c.piece), ElementsAreArray(c.lines)) << c.name;
}

// The mark goes only when all three bytes are there and the caller asked for it. For "\xEF\xBB"
// the reader tries for a third byte, meets the end of the file and leaves both bytes to be read as
// text.
TEST(TextReader, ByteOrderMarkIsNoPartOfTheFirstLineWhereItMayStand) {
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string bytes;
    bool marked;  // read as a file that may begin with the mark
    std::vector<std::string> lines;
  } cases[] = {
      {"the mark before the first line", mark + "A.ZIP\r\nB.ZIP\n", true, {"A.ZIP\n", "B.ZIP\n"}},
      {"the mark alone", mark, true, {}},
      {"the mark and an end mark", mark + "\x1A" + "gone\n", true, {}},
      {"a mark cut short is text", "\xEF\xBB", true, {"\xEF\xBB"}},
      {"a mark later on is text", "a\n" + mark + "b\n", true, {"a\n", mark + "b\n"}},
      {"only the first mark goes", mark + mark + "c\n", true, {mark + "c\n"}},
      {"other files keep it", mark + "d\n", false, {mark + "d\n"}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(ReadAll(c.bytes, 255, c.marked), ElementsAreArray(c.lines)) << c.name;
}

// The line is about three times the reader's 10240-byte buffer, so ReadLine must refill it and
// keep appending. The limit of 40000 lies above the line's length, so that only the buffer could
// split it.
TEST(TextReader, LinesLongerThanTheBufferComeWhole) {
  std::string long_line(30000, 'z');
  std::vector<std::string> lines = ReadAll(long_line + "\nend\n", 40000);
  // Stops the test here on a wrong count, as lines[0] needs an element.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], long_line + "\n");
}

TEST(TextReader, ReadErrorIsTheEnd) {
  Scratch area;
  area.Write("text", "first\nsecond\n");
  TestOs os;
  os.FailCall(Call::kRead, 1, 5);
  Handle file = os.Open(area.Path("text"), OpenMode::kRead).value();
  TextReader reader(os, file);
  std::string line;
  // The file has text, but the failed read brings none of it, so the line stays empty and the
  // result is the same false as at the end of a text.
  EXPECT_FALSE(reader.ReadLine(line, 255));
  EXPECT_TRUE(os.Close(file));
}

TEST(TextWriter, StoresLineEndsAsCrLfAndCutsAFailedWriteOff) {
  Scratch area;
  area.Write("temp", "old\r\n");
  TestOs os;
  Handle file = os.Open(area.Path("temp"), OpenMode::kAppend).value();
  TextWriter writer(os, file, area.Path("temp"));
  writer.Put("one\n");
  writer.Put("two\n");
  // This flush measures the file at 5 bytes and, after storing 10 more, follows its length to 15.
  // The failed flush below cuts back to that figure.
  ASSERT_TRUE(writer.Flush());
  os.FailNext(Call::kWrite, -1);  // stores half, then fails
  writer.Put("a longer text that is cut in half\n");
  EXPECT_FALSE(writer.Flush());
  EXPECT_TRUE(os.Close(file));
  // Neither the old text nor the first flush is lost, and nothing of the half-stored text remains.
  EXPECT_EQ(area.Read("temp"), "old\r\none\r\ntwo\r\n");
}

// Every case reads with a limit of 8. For "abcdefgh\nnext" the line is full before its line feed
// is seen; dropping the rest then takes only that line feed, so the count is 0 and no empty line
// follows.
TEST(TextReader, BoundedLineDropsTheTailOfALongerLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    // One count for each line returned, in the same order.
    std::vector<size_t> dropped;
  } cases[] = {
      {"the tail up to the line end is dropped, CRs not counted",
       std::string(8, 'x') + "TAIL.ZIP\r\r\nnext\n",
       {"xxxxxxxx", "next\n"},
       {8, 0}},
      {"a line exactly as long loses only its line end",
       "abcdefgh\nnext",
       {"abcdefgh", "next"},
       {0, 0}},
      {"1Ah in a tail ends the text", "abcdefghij\x1Akept?\n", {"abcdefgh"}, {2}},
      {"a tail at the end of the text", "abcdefghijk", {"abcdefgh"}, {3}},
  };
  for (const Case& c : cases) {
    Scratch area;
    area.Write("t", c.bytes);
    TestOs os;
    Handle file = os.Open(area.Path("t"), OpenMode::kRead).value();
    TextReader reader(os, file);
    std::vector<std::string> lines;
    std::vector<size_t> dropped;
    std::string line;
    size_t count = 0;
    // The count is set anew by each call, so it belongs to the line just read.
    while (reader.ReadBoundedLine(line, 8, count)) {
      lines.push_back(line);
      dropped.push_back(count);
    }
    EXPECT_TRUE(os.Close(file));
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
  }
}

// The second call finds no line feed and must leave the last letter alone; a line of nothing but a
// line feed becomes empty.
TEST(Chopline, RemovesOnlyALineFeed) {
  std::string line = "text\n";
  Chopline(line);
  EXPECT_EQ(line, "text");
  Chopline(line);
  EXPECT_EQ(line, "text");
  line = "\n";
  Chopline(line);
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace shelver
