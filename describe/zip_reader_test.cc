/*
 * Feeds the ZIP reader archives built in memory by ZipWriter, some of them then damaged byte by
 * byte. ReadZip returns the reader's result, its choice and the bytes spent, so the tests can
 * check how much was read as well as what was found. The damaging tests count on fixed offsets in
 * the ZIP records, so they depend on how the archive is laid out.
 */
#include "describe/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/memory_bytes.h"
#include "tests/zip_writer.h"

namespace shelver {
namespace {

using testing::MemoryBytes;
using testing::ZipMember;
using testing::ZipWriter;

struct Read {
  bool known = false;
  MemberChoice choice;
  int64_t spent = 0;
};

Read ReadZip(std::string archive) {
  MemoryBytes bytes(std::move(archive));
  Read read;
  read.known = ReadZipDescription(bytes, read.choice);
  // Taken after the read, when the source has counted all of it.
  read.spent = bytes.spent();
  return read;
}

std::string Zip(std::initializer_list<ZipMember> members, bool zip64 = false) {
  ZipWriter writer;
  for (const ZipMember& member : members) writer.Add(member);
  return writer.Finish(zip64);
}

TEST(ReadZipDescription, TakesTheBestMemberStoredOrDeflated) {
  struct Case {
    const char* what;
    std::string archive;
    DescriptionKind kind;
    std::string text;
  } cases[] = {
      {"deflated", Zip({{"README.TXT", "x"}, {"FILE_ID.DIZ", "The tool"}}),
       DescriptionKind::kFileIdDiz, "The tool"},
      {"stored", Zip({{"file_id.diz", "Stored", false}}), DescriptionKind::kFileIdDiz, "Stored"},
      {"DESC.SDI alone", Zip({{"DESC.SDI", "sdi"}}), DescriptionKind::kDescSdi, "sdi"},
      {"both: FILE_ID.DIZ wins though later", Zip({{"DESC.SDI", "sdi"}, {"FILE_ID.DIZ", "diz"}}),
       DescriptionKind::kFileIdDiz, "diz"},
      {"one level down, the first",
       Zip({{"A/B/FILE_ID.DIZ", "deep"}, {"PROG/FILE_ID.DIZ", "sub"}, {"X/FILE_ID.DIZ", "x"}}),
       DescriptionKind::kFileIdDiz, "sub"},
      {"top-level DESC.SDI before a FILE_ID.DIZ below",
       Zip({{"PROG/FILE_ID.DIZ", "sub"}, {"DESC.SDI", "top"}}), DescriptionKind::kDescSdi, "top"},
      {"a DOS member", Zip({{"FILE_ID.DIZ", "dos", true, false, 0}}), DescriptionKind::kFileIdDiz,
       "dos"},
      {"ZIP64 end record", Zip({{"FILE_ID.DIZ", "64"}}, true), DescriptionKind::kFileIdDiz, "64"},
      {"empty member", Zip({{"FILE_ID.DIZ", ""}}), DescriptionKind::kFileIdDiz, ""},
  };
  for (const Case& c : cases) {
    Read read = ReadZip(c.archive);
    EXPECT_TRUE(read.known) << c.what;
    // For the empty member only the kind shows that it was taken, as its text equals that of an
    // empty choice.
    EXPECT_EQ(read.choice.kind(), c.kind) << c.what;
    EXPECT_EQ(read.choice.text, c.text) << c.what;
  }
}

TEST(ReadZipDescription, PassesOverMembersItMustNotOrCannotRead) {
  std::string diz = "the description";
  ZipMember encrypted{"FILE_ID.DIZ", diz, false, true};
  // A symbolic link by its Unix mode; its data is the path it points to, which must not become a
  // description.
  ZipMember link{"FILE_ID.DIZ", "/etc/passwd", false, false, 0120777};
  ZipMember dir{"FILE_ID.DIZ/", "", false};
  ZipMember path{"../FILE_ID.DIZ", diz};
  ZipMember drive{"C:FILE_ID.DIZ", diz};
  for (const ZipMember& member : {encrypted, link, dir, path, drive}) {
    // Alone, nothing is taken; before a DESC.SDI, the DESC.SDI is.
    Read alone = ReadZip(Zip({member}));
    // Passing over a member is no failure: the directory was still walked to its end.
    EXPECT_TRUE(alone.known) << member.name;
    EXPECT_EQ(alone.choice.kind(), DescriptionKind::kNone) << member.name;
    Read beside = ReadZip(Zip({member, {"DESC.SDI", "sdi"}}));
    EXPECT_EQ(beside.choice.kind(), DescriptionKind::kDescSdi) << member.name;
  }
  // A member of another method (here 99, as an AES member has it).
  std::string archive = Zip({{"FILE_ID.DIZ", diz, false}});
  // The method stands at byte 8 of the local header, which opens the archive, and at byte 10 of
  // the directory entry found by its signature. The reader goes by the directory's.
  archive[8] = archive[archive.find("PK\x01\x02") + 10] = 99;
  EXPECT_EQ(ReadZip(archive).choice.kind(), DescriptionKind::kNone);
}

TEST(ReadZipDescription, ReadsAtMostTheFirstSixtyFourKibibytesOfABomb) {
  ZipWriter writer;
  writer.AddZeros("FILE_ID.DIZ", uint64_t(1) << 30);
  std::string archive = writer.Finish();
  // Deflate packs at best about 1032 to 1, so the gibibyte still takes about a mebibyte, far more
  // than the bound on the bytes spent below.
  ASSERT_LT(archive.size(), 2u << 20);
  Read read = ReadZip(archive);
  EXPECT_EQ(read.choice.kind(), DescriptionKind::kFileIdDiz);
  EXPECT_EQ(read.choice.text, std::string(kMostMemberText, '\0'));
  // The central directory, the end record's tail and the start of the data.
  EXPECT_LT(read.spent, 200 * 1024);
}

TEST(ReadZipDescription, SkipsABombMemberWithoutInflatingIt) {
  ZipWriter writer;
  writer.AddZeros("ZEROS.BIN", uint64_t(1) << 30);
  writer.Add({"FILE_ID.DIZ", "after the bomb"});
  Read read = ReadZip(writer.Finish());
  EXPECT_EQ(read.choice.text, "after the bomb");
  // Going through the bomb's packed data would exceed this; the search for the end record alone
  // takes at most 65557 bytes.
  EXPECT_LT(read.spent, 200 * 1024);
}

TEST(ReadZipDescription, StopsAtTheReadBudget) {
  // A directory of many entries, none a description, larger than the
  // budget: the walk ends at it instead of reading the whole.
  std::string name(60000, 'n');
  ZipWriter writer;
  // 400 names of some 60000 bytes make a directory of about 24 MB, while each name still fits its
  // 16-bit length.
  for (int n = 0; n < 400; ++n) writer.Add({name + std::to_string(n), "", false});
  writer.Add({"FILE_ID.DIZ", "too late"});
  Read read = ReadZip(writer.Finish());
  EXPECT_FALSE(read.known);
  EXPECT_EQ(read.choice.kind(), DescriptionKind::kNone);
  EXPECT_EQ(read.spent, kMostArchiveRead);
}

TEST(ReadZipDescription, RefusesWhatIsNoZipOrIsDamaged) {
  std::string good = Zip({{"FILE_ID.DIZ", std::string(3000, 'd')}});
  // The fixed seed gives the same noise in each run.
  std::mt19937 random(24);
  std::string noise(100000, '\0');
  for (char& c : noise) c = char(random());
  EXPECT_FALSE(ReadZip(noise).known);
  EXPECT_FALSE(ReadZip("").known);
  // A bare signature is shorter than the 22 bytes of an end record, so it is refused before any
  // search.
  EXPECT_FALSE(ReadZip("PK\x05\x06").known);
  // Cut short: the end record is gone.
  EXPECT_FALSE(ReadZip(good.substr(0, good.size() / 2)).known);
  // A damaged member fails its check and is passed over.
  std::string damaged = good;
  // The local header's 30 bytes and the 11 of the name end at 41, so byte 45 lies beyond both.
  damaged[45] ^= 0x55;
  EXPECT_EQ(ReadZip(damaged).choice.kind(), DescriptionKind::kNone);
  // A directory that claims more than the archive holds.
  std::string lying = good;
  // Without a comment this is byte 19 of the end record, the top byte of the directory's offset.
  // The offset becomes at least 0x7F000000, far past the end record, and FindDirectory refuses it.
  lying[lying.size() - 3] = char(0x7F);
  EXPECT_FALSE(ReadZip(lying).known);
}

}  // namespace
}  // namespace shelver
