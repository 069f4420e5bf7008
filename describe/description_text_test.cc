#include "describe/description_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace shelver {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Lines(std::string_view text) { return Describetext(text).lines; }

TEST(Describetext, CleansEachLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\r\ntwo\nthree\rfour", {"one", "two", "three", "four"}},
      {"trailing   \r\n", {"trailing"}},
      // ANSI colours and cursor moves go; a lone ESC goes, what follows stays.
      {"\x1B[1;33mBright\x1B[0m \x1B[2Cart", {"Bright art"}},
      {"\x1B(Bplain", {"(Bplain"}},
      {"cut \x1B[1;3", {"cut"}},
      // Control bytes and 7Fh go, TAB stays as blanks to the next column of 8.
      {"a\x01\x07\x7F"
       "b\x08",
       {"ab"}},
      {"\tx\ty", {"        x       y"}},
      {"1234567\tz", {"1234567 z"}},
      {"\x1B[31m\tx", {"        x"}},  // an escape takes no column
      // Code page 437 art passes unchanged.
      {"\xC9\xCD\xBB \xB0\xB1\xB2", {"\xC9\xCD\xBB \xB0\xB1\xB2"}},
      // 1Ah ends the text, as a SAUCE record after it shows.
      {"last\r\n\x1ASAUCE00 title", {"last"}},
      {"", {}},
      {"\r\n  \t \r\n\x1B[0m\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text;
}

TEST(Describetext, DropsBlankLinesAtTheEndsAndKeepsARunAsOne) {
  EXPECT_THAT(Lines("\r\n\r\n  \r\nfirst\r\n\r\n\r\n\r\nsecond\r\n\r\nthird\r\n\r\n\r\n"),
              ElementsAre("first", "", "second", "", "third"));
}

TEST(Describetext, WrapsAtTheLastBlankWithinFortyFiveOrCutsThere) {
  const std::string word45(45, 'w');
  EXPECT_THAT(Lines(word45), ElementsAre(word45));
  // 44 characters, a blank, more: the break falls on the blank, which goes.
  EXPECT_THAT(Lines(std::string(44, 'a') + " bbb ccc"),
              ElementsAre(std::string(44, 'a'), "bbb ccc"));
  // A blank at index 45 still lets the first 45 fit.
  EXPECT_THAT(Lines(word45 + "   next"), ElementsAre(word45, "next"));
  EXPECT_THAT(Lines("The quick brown fox jumps over the lazy dog and runs away fast"),
              ElementsAre("The quick brown fox jumps over the lazy dog", "and runs away fast"));
  // No blank: cut at 45, the rest on as many lines as it needs.
  EXPECT_THAT(Lines(std::string(100, 'x')),
              ElementsAre(std::string(45, 'x'), std::string(45, 'x'), std::string(10, 'x')));
  // Only leading blanks: no piece before them, so the line is cut.
  EXPECT_THAT(Lines("  " + std::string(50, 'y')),
              ElementsAre("  " + std::string(43, 'y'), std::string(7, 'y')));
}

TEST(Describetext, KeepsAnEntrysLinesAndCountsTheRest) {
  std::string text;
  for (int n = 1; n <= 40; ++n) text += "line " + std::to_string(n) + "\r\n";
  DescriptionLines description = Describetext(text);
  ASSERT_EQ(description.lines.size(), size_t(kEntryLines));
  EXPECT_EQ(description.lines.back(), "line 25");
  EXPECT_EQ(description.dropped, 15);
  // Cut just after a blank line, the entry does not end in one.
  text.clear();
  for (int n = 1; n <= 24; ++n) text += "l\r\n";
  DescriptionLines cut = Describetext(text + "\r\nmore\r\n");
  EXPECT_EQ(cut.lines.size(), 24u);
  EXPECT_EQ(cut.dropped, 1);
  EXPECT_EQ(Describetext("short").dropped, 0);
}

TEST(Fillentry, HoldsTheLinesAsAListEntryDoes) {
  DescEntry entry;
  Clearentry(entry);
  Fillentry(entry, Describetext("Title line\r\nmore text\r\n\r\nlast"));
  EXPECT_EQ(std::string(entry.lines[0]), std::string(33, ' ') + "Title line");
  EXPECT_EQ(std::string(entry.lines[1]), std::string(31, ' ') + "| more text");
  EXPECT_EQ(std::string(entry.lines[2]), std::string(31, ' ') + "|");
  EXPECT_EQ(std::string(entry.lines[3]), std::string(31, ' ') + "| last");
  EXPECT_EQ(entry.lines[4][0], '\0');
  // The widest line fits the slot.
  Clearentry(entry);
  Fillentry(entry, Describetext(std::string(45, 'h') + "\r\n" + std::string(45, 'c')));
  EXPECT_EQ(std::strlen(entry.lines[0]), 78u);
  EXPECT_EQ(std::strlen(entry.lines[1]), 78u);
}

}  // namespace
}  // namespace shelver
