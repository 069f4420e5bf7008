/*
 * Checks the waiting record and its entry text in memory, opening no file. Records built by hand
 * go through FormatWaiting and back through ParseWaiting, or their bytes are damaged first and
 * must be refused. The other tests cover how lists are matched, how entries are split, merged and
 * filtered, and which bytes an append writes. Each test builds its own data.
 */
#include "lists/waiting.h"

#include <gtest/gtest.h>

namespace shelver {
namespace {

// A continuation line: SplitEntries must keep it with the header above, so an entry ending in it
// still counts as one.
const std::string kMore = std::string(31, ' ') + "| more\r\n";

TEST(Waiting, RecordKeepsEveryByteOfPathsEntriesAndIdentities) {
  constexpr uint64_t kLargest = UINT64_MAX;
  WaitingRecord record;
  // The path is read by its counted length, so the newline inside it ends nothing.
  record.collecting = ListName{"/srv/new\nline list", {3, uint64_t{1} << 63}};
  WaitingBatch first;
  first.list = {"/srv/dst/files.dsc", {kLargest, kLargest, kLargest}};
  first.entries = "A.ZIP  1\r\n" + kMore;
  // The second line looks like a batch header, but it lies within the counted bytes and is never
  // parsed as one.
  first.append.entries = "B.ZIP  2\r\nlist 1 2 3\n\x1A";
  first.append.offset = 4096;
  first.append.line_end_before = true;
  first.append.replaced = std::string("\x1A\x1A\r\n\0", 5);
  record.batches.push_back(first);
  // The returned reference is used at once, since a later BatchFor may grow the vector and leave
  // it dangling.
  BatchFor(record, {"/other.dsc", {}}).entries = "C.ZIP\r\n";
  BatchFor(record, {"/empty.dsc", {}});  // nothing in it: left out
  WaitingRecord read;
  ASSERT_EQ(ParseWaiting(FormatWaiting(record), read), RecordFormat::kCurrent);
  ASSERT_TRUE(read.collecting);
  EXPECT_EQ(read.collecting->path, "/srv/new\nline list");
  EXPECT_EQ(read.collecting->id, (FileId{3, uint64_t{1} << 63}));
  ASSERT_EQ(read.batches.size(), 2u);
  EXPECT_EQ(read.batches[0].list.path, "/srv/dst/files.dsc");
  EXPECT_EQ(read.batches[0].list.id, (FileId{kLargest, kLargest, kLargest}));
  EXPECT_EQ(read.batches[0].entries, first.entries);
  EXPECT_EQ(read.batches[0].append.entries, first.append.entries);
  EXPECT_EQ(read.batches[0].append.offset, 4096);
  EXPECT_TRUE(read.batches[0].append.line_end_before);
  EXPECT_EQ(read.batches[0].append.replaced, first.append.replaced);
  EXPECT_EQ(read.batches[1].entries, "C.ZIP\r\n");
  EXPECT_FALSE(read.batches[1].list.id.known());
}

TEST(Waiting, RecordCutShortOrGarbledIsUnreadable) {
  WaitingRecord record;
  BatchFor(record, {"/dst/files.dsc", {1, 2}}).entries = "A.ZIP  1\r\n";
  const std::string good = FormatWaiting(record);
  WaitingRecord read;
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_EQ(ParseWaiting(good.substr(0, cut), read), RecordFormat::kUnreadable) << cut;
  // Any one byte changed, even where the fields would still read.
  for (size_t at = 0; at < good.size(); ++at) {
    // Flipping the lowest bit turns a digit into another digit, 8 into 9 for instance, so a
    // changed length or checksum still parses and must fail the comparison instead.
    std::string garbled = good;
    garbled[at] = char(garbled[at] ^ 0x01);
    EXPECT_EQ(ParseWaiting(garbled, read), RecordFormat::kUnreadable) << at;
    EXPECT_TRUE(read.empty()) << at;
  }
  EXPECT_EQ(ParseWaiting(good + "x", read), RecordFormat::kUnreadable);
  EXPECT_EQ(ParseWaiting("", read), RecordFormat::kUnreadable);
}

// The record as the program wrote it before it carried its length and
// CRC-32: identities of 2^63 and more were written as negative numbers.
TEST(Waiting, RecordOfTheEarlierFormatIsRead) {
  const std::string entries = "A.ZIP  1\r\n";
  const std::string appending = "B.ZIP  2\r\n";
  // In the list line, -9223372036854775808 reads back as 2^63, 13 is the path's length, 10 and 10
  // those of the two entries, 77 the offset, and the last two are the line end and end mark flags.
  const std::string earlier =
      "SHELVER waiting entries\n"
      "collecting 5 -1 13\n"
      "dst/files.dsc\n"
      "list 5 -9223372036854775808 13 10 10 77 1 1\n"
      "dst/files.dsc\n" +
      entries + appending + "end\n";
  WaitingRecord read;
  ASSERT_EQ(ParseWaiting(earlier, read), RecordFormat::kEarlier);
  ASSERT_TRUE(read.collecting);
  EXPECT_EQ(read.collecting->id, (FileId{5, UINT64_MAX}));
  ASSERT_EQ(read.batches.size(), 1u);
  const WaitingBatch& batch = read.batches[0];
  // Still relative: Readwaiting, not ParseWaiting, turns it into a place.
  EXPECT_EQ(batch.list.path, "dst/files.dsc");
  EXPECT_EQ(batch.list.id, (FileId{5, uint64_t{1} << 63}));
  EXPECT_EQ(batch.entries, entries);
  EXPECT_EQ(batch.append.entries, appending);
  EXPECT_EQ(batch.append.offset, 77);
  EXPECT_TRUE(batch.append.line_end_before);
  EXPECT_EQ(batch.append.replaced, "\x1A");
  // With no checksum in this format, the closing line shows that the record is whole; even its
  // newline is required.
  EXPECT_EQ(ParseWaiting(earlier.substr(0, earlier.size() - 1), read), RecordFormat::kUnreadable);
}

TEST(Waiting, SameListByPlaceAlone) {
  EXPECT_TRUE(SameList({"/a.dsc", {}}, {"/a.dsc", {1, 2}}));
  EXPECT_TRUE(SameList({"/a.dsc", {1, 2}}, {"/a.dsc", {1, 3}}));
  EXPECT_FALSE(SameList({"/a.dsc", {1, 2}}, {"/A.DSC", {1, 2}}));
  EXPECT_FALSE(SameList({"/one/a.dsc", {1, 2}}, {"/two/a.dsc", {1, 2}}));
}

TEST(Waiting, EntriesAreSplitMergedByNameAndTakenOutByBytes) {
  const std::string a = "A.ZIP        1  01-01-94  a\r\n" + kMore;
  const std::string a2 = "A.ZIP        9  02-02-94  a again\r\n";
  const std::string b = "B.ZIP        2  01-01-94  b\r\n";
  // The name fills the 12-byte field exactly, so EntryName finds no padding to strip.
  const std::string twelve = "TWELVE.CHARS 12345678  01-01-94  long\r\n";
  struct Case {
    const char* name;
    std::string older, newer, merged;
  } cases[] = {
      {"nothing waiting", "", a + b, a + b},
      {"nothing new", a + b, "", a + b},
      {"a newer entry for a file replaces the older", a + b, a2, b + a2},
      {"different files stay, oldest first", a, b, a + b},
      {"a name of twelve characters", twelve + b, twelve, b + twelve},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeEntries(c.older, c.newer), c.merged) << c.name;
  EXPECT_EQ(CountEntries(a + b + a2 + twelve), 4);
  EXPECT_EQ(CountEntries(""), 0);
  EXPECT_EQ(SplitEntries(a + b)[0], a);
  // Only entries with the very same bytes are taken out.
  EXPECT_EQ(WithoutEntries(a + b + twelve, b + a2), a + twelve);
}

TEST(Waiting, AppendWritesItsLineEndAndOneEndMarkWhereTheListHadOne) {
  Append append;
  append.entries = "A.ZIP\r\n";
  EXPECT_EQ(AppendBytes(append), "A.ZIP\r\n");
  append.line_end_before = true;
  // Four bytes written over still yield one mark, as AppendBytes only asks whether there were any:
  // 2 + 7 + 1 = 10 bytes.
  append.replaced = "\x1A\x1A\x1A\x1A";
  EXPECT_EQ(AppendBytes(append), "\r\nA.ZIP\r\n\x1A");
}

}  // namespace
}  // namespace shelver
