/*
 * Pins down the ranks that member names get and the way a choice moves from worse to better ranks.
 * The readers' own tests rely on both, but only here is each rule checked without an archive
 * around it.
 */
#include "describe/member.h"

#include <gtest/gtest.h>

namespace shelver {
namespace {

TEST(MemberRank, PrefersTheTopLevelAndFileIdDizInAnyCase) {
  struct Case {
    const char* name;
    int rank;
  } cases[] = {
      {"FILE_ID.DIZ", 0},
      {"file_id.diz", 0},
      {"./File_Id.Diz", 0},
      {"DESC.SDI", 1},
      {"desc.sdi", 1},
      {"PROG/FILE_ID.DIZ", 2},
      {"prog/desc.sdi", 3},
      {"./prog/FILE_ID.DIZ", 2},
      // Deeper than one level, or another name.
      {"A/B/FILE_ID.DIZ", kNoRank},
      {"FILE_ID.DIZ/", kNoRank},
      {"FILE_ID.TXT", kNoRank},
      {"XFILE_ID.DIZ", kNoRank},
      {"/FILE_ID.DIZ", kNoRank},
      {"//FILE_ID.DIZ", kNoRank},
      {"", kNoRank},
      // Names that could reach outside the archive are never taken.
      {"../FILE_ID.DIZ", kNoRank},
      {"prog/../FILE_ID.DIZ", kNoRank},
      {"..\\FILE_ID.DIZ", kNoRank},
      {"PROG\\FILE_ID.DIZ", kNoRank},
      {"C:FILE_ID.DIZ", kNoRank},
      {"C:/FILE_ID.DIZ", kNoRank},
      {"/etc/FILE_ID.DIZ", kNoRank},
  };
  // The name is printed on failure, as the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(MemberRank(c.name), c.rank) << c.name;
}

// Walks one choice down the ranks 3, 1 and 0, checking between the steps what it would still
// accept.
TEST(MemberChoice, KeepsTheFirstOfTheBestRankMet) {
  MemberChoice choice;
  EXPECT_EQ(choice.kind(), DescriptionKind::kNone);
  ASSERT_TRUE(choice.Wants(3));
  choice.Take(3, "sub sdi");
  EXPECT_FALSE(choice.Wants(3));  // a later one of the same rank does not replace it
  EXPECT_EQ(choice.kind(), DescriptionKind::kDescSdi);
  ASSERT_TRUE(choice.Wants(1));
  choice.Take(1, "top sdi");
  // A FILE_ID.DIZ one level down no longer counts once a top-level DESC.SDI is held, since 2 is
  // not below 1.
  EXPECT_FALSE(choice.Wants(2));
  // Rank 1 leaves room for a top-level FILE_ID.DIZ, so a reader must go on.
  EXPECT_FALSE(choice.Settled());
  choice.Take(0, "top diz");
  EXPECT_TRUE(choice.Settled());
  EXPECT_EQ(choice.kind(), DescriptionKind::kFileIdDiz);
  EXPECT_EQ(choice.text, "top diz");
  EXPECT_STREQ(DescriptionName(choice.kind()), "FILE_ID.DIZ");
}

}  // namespace
}  // namespace shelver
