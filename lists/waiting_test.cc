#include "lists/waiting.h"

#include <gtest/gtest.h>

namespace shelver {
namespace {

const std::string kMore = std::string(31, ' ') + "| more\r\n";

TEST(Waiting, RecordKeepsEveryByteOfPathsAndEntries) {
  WaitingRecord record;
  record.collecting = ListName{"/srv/new\nline list", {3, 4}};
  WaitingBatch first;
  first.list = {"dst/files.dsc", {1, 2}};
  first.entries = "A.ZIP  1\r\n" + kMore;
  first.delivering = "B.ZIP  2\r\nlist 1 2 3\n\x1A";
  first.delivering_at = 4096;
  first.line_end_before = true;
  first.end_mark_after = true;
  record.batches.push_back(first);
  BatchFor(record, {"other.dsc", {}}).entries = "C.ZIP\r\n";
  BatchFor(record, {"empty.dsc", {}});  // nothing in it: left out
  WaitingRecord read;
  ASSERT_TRUE(ParseWaiting(FormatWaiting(record), read));
  ASSERT_TRUE(read.collecting);
  EXPECT_EQ(read.collecting->path, "/srv/new\nline list");
  EXPECT_EQ(read.collecting->id, (FileId{3, 4}));
  ASSERT_EQ(read.batches.size(), 2u);
  EXPECT_EQ(read.batches[0].list.path, "dst/files.dsc");
  EXPECT_EQ(read.batches[0].entries, first.entries);
  EXPECT_EQ(read.batches[0].delivering, first.delivering);
  EXPECT_EQ(read.batches[0].delivering_at, 4096);
  EXPECT_TRUE(read.batches[0].line_end_before && read.batches[0].end_mark_after);
  EXPECT_EQ(read.batches[1].entries, "C.ZIP\r\n");
  EXPECT_FALSE(read.batches[1].list.id.known());
}

TEST(Waiting, DamagedRecordIsNoRecord) {
  WaitingRecord record;
  BatchFor(record, {"dst/files.dsc", {1, 2}}).entries = "A.ZIP  1\r\n";
  const std::string good = FormatWaiting(record);
  WaitingRecord read;
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(ParseWaiting(good.substr(0, cut), read)) << cut;
  EXPECT_FALSE(ParseWaiting(good + "x", read));
  EXPECT_FALSE(ParseWaiting("", read));
  std::string negative = good;
  negative.replace(negative.find("list 1 2"), 8, "list -1 2");
  EXPECT_FALSE(ParseWaiting(negative, read));
}

TEST(Waiting, SameListByPathOrByFile) {
  EXPECT_TRUE(SameList({"a.dsc", {}}, {"a.dsc", {1, 2}}));
  EXPECT_TRUE(SameList({"a.dsc", {1, 2}}, {"A.DSC", {1, 2}}));
  EXPECT_FALSE(SameList({"a.dsc", {}}, {"A.DSC", {}}));
  EXPECT_FALSE(SameList({"a.dsc", {1, 2}}, {"b.dsc", {1, 3}}));
}

TEST(Waiting, EntriesAreSplitMergedByNameAndTakenOutByBytes) {
  const std::string a = "A.ZIP        1  01-01-94  a\r\n" + kMore;
  const std::string a2 = "A.ZIP        9  02-02-94  a again\r\n";
  const std::string b = "B.ZIP        2  01-01-94  b\r\n";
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

TEST(Waiting, AppendUnderWayIsFramedByItsLineEndAndEndMark) {
  WaitingBatch batch;
  batch.delivering = "A.ZIP\r\n";
  EXPECT_EQ(Framed(batch), "A.ZIP\r\n");
  batch.line_end_before = true;
  batch.end_mark_after = true;
  EXPECT_EQ(Framed(batch), "\r\nA.ZIP\r\n\x1A");
}

}  // namespace
}  // namespace shelver
