/*
 * Runs the libarchive reader over prepared fixtures, archives packed on the spot by command line
 * tools, and ZIPs built by ZipWriter. Each archive passes as a string through ReadArchive, which
 * returns the reader's result together with its choice, because a false result can still come with
 * a chosen member. Tests that need a packing tool are skipped where it is not installed.
 */
#include "describe/libarchive_reader.h"

#include <gtest/gtest.h>

#include "tests/memory_bytes.h"
#include "tests/packing.h"
#include "tests/scratch.h"
#include "tests/zip_writer.h"

namespace shelver {
namespace {

using testing::ArchiveFixture;
using testing::Installed;
using testing::MemoryBytes;
using testing::Pack;
using testing::Scratch;
using testing::ZipWriter;

const std::string kDiz = "Packed Tool 1.0 - a description\r\npacked inside the archive\r\n";

// The reader's return value beside what it chose; the two are checked apart.
struct Read {
  bool known = false;
  MemberChoice choice;
};

Read ReadArchive(std::string archive) {
  MemoryBytes bytes(std::move(archive));
  Read read;
  read.known = ReadLibarchiveDescription(bytes, read.choice);
  return read;
}

TEST(ReadLibarchiveDescription, ReadsTheFormatsNoDebianToolWrites) {
  for (const char* name : {"DIZ.LZH", "DIZ.RAR", "DIZ5.RAR", "DIZ.CAB"}) {
    Read read = ReadArchive(ArchiveFixture(name));
    EXPECT_TRUE(read.known) << name;
    EXPECT_EQ(read.choice.kind(), DescriptionKind::kFileIdDiz) << name;
    EXPECT_EQ(read.choice.text, kDiz) << name;
  }
  Read sdi = ReadArchive(ArchiveFixture("DESC.RAR"));
  EXPECT_EQ(sdi.choice.kind(), DescriptionKind::kDescSdi);
  EXPECT_EQ(sdi.choice.text, kDiz);
}

// Archives of one layout in every format the packing tools write.
class PackedFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the first missing tool skips the whole
    // test, not just its format.
    for (const char* tool : {"zip", "7z", "tar", "gzip", "bzip2", "xz"})
      if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }

  // Packs the files of dir (given as relative name and bytes) in each format.
  static std::vector<std::pair<std::string, std::string>> PackEach(
      const Scratch& area, std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, bytes] : files) area.Write(std::string("in/") + name, bytes);
    std::vector<std::pair<std::string, std::string>> archives;
    // The commands run inside "in" and write one level up, so no archive packs itself or an
    // earlier one. Packing "." makes tar store names such as "./FILE_ID.DIZ", which also exercises
    // the passing over of a leading "./".
    const char* commands[][2] = {
        {"a.zip", "zip -qr ../a.zip ."}, {"a.7z", "7z a -bd ../a.7z ."},
        {"a.tar", "tar cf ../a.tar ."},  {"a.tgz", "tar czf ../a.tgz ."},
        {"a.tbz", "tar cjf ../a.tbz ."}, {"a.txz", "tar cJf ../a.txz ."},
    };
    for (const auto& [archive, command] : commands) {
      // EXPECT and not ASSERT, as an ASSERT returns without a value and this function returns one.
      EXPECT_TRUE(Pack(area, "in", command)) << command;
      archives.emplace_back(archive, area.Read(archive));
    }
    return archives;
  }

  Scratch area_;
};

TEST_F(PackedFormats, FindFileIdDizFirstThenDescSdiThenOneLevelDown) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<const char*, std::string>> files;
    DescriptionKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"a FILE_ID.DIZ",
       {{"PROG.EXE", "MZ"}, {"FILE_ID.DIZ", kDiz}},
       DescriptionKind::kFileIdDiz,
       kDiz},
      {"a DESC.SDI", {{"PROG.EXE", "MZ"}, {"DESC.SDI", "sdi"}}, DescriptionKind::kDescSdi, "sdi"},
      {"both", {{"DESC.SDI", "sdi"}, {"file_id.diz", "diz"}}, DescriptionKind::kFileIdDiz, "diz"},
      {"one level down",
       {{"PROG/FILE_ID.DIZ", "sub"}, {"A/B/FILE_ID.DIZ", "deep"}},
       DescriptionKind::kFileIdDiz,
       "sub"},
      {"none", {{"README.TXT", "no description"}}, DescriptionKind::kNone, ""},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case: a FILE_ID.DIZ left from the first case would be packed
    // again in the second and win over its DESC.SDI.
    Scratch area;
    for (const auto& [format, archive] : PackEach(area, c.files)) {
      Read read = ReadArchive(archive);
      // An archive without a description is known as well: the walk came to its end and simply
      // chose nothing.
      EXPECT_TRUE(read.known) << c.what << " in " << format;
      EXPECT_EQ(read.choice.kind(), c.kind) << c.what << " in " << format;
      EXPECT_EQ(read.choice.text, c.text) << c.what << " in " << format;
    }
  }
}

TEST_F(PackedFormats, PassOverEncryptedAndPathMembers) {
  area_.Write("in/FILE_ID.DIZ", kDiz);
  // The password hides the data but not the member's name, so its rank is still wanted and the
  // member has to be dropped for its encryption or its failing read.
  ASSERT_TRUE(Pack(area_, "in", "zip -q -P secret ../crypt.zip FILE_ID.DIZ"));
  ASSERT_TRUE(Pack(area_, "in", "7z a -bd -psecret ../crypt.7z FILE_ID.DIZ"));
  // With -P tar keeps the leading "../" that it would otherwise strip, so the stored name is
  // "../FILE_ID.DIZ".
  ASSERT_TRUE(Pack(area_, "in/sub", "tar -cPf ../../path.tar ../FILE_ID.DIZ"));
  for (const char* archive : {"crypt.zip", "crypt.7z", "path.tar"}) {
    Read read = ReadArchive(area_.Read(archive));
    EXPECT_EQ(read.choice.kind(), DescriptionKind::kNone) << archive;
  }
  ZipWriter writer;
  // Both names get kNoRank, and Wants(kNoRank) is false even for an empty choice, since 4 is not
  // below 4.
  writer.Add({"../FILE_ID.DIZ", kDiz});
  writer.Add({"/FILE_ID.DIZ", kDiz});
  EXPECT_EQ(ReadArchive(writer.Finish()).choice.kind(), DescriptionKind::kNone);
}

TEST(ReadLibarchiveDescription, TakesNoBytesAsAnArchiveThatNoReaderKnows) {
  // The readers a board needs only: a listing that names files elsewhere,
  // plain text and a compressed text are no archives.
  const std::string refused[] = {
      "#mtree\n./FILE_ID.DIZ type=file contents=/etc/hostname\n",
      "FILE_ID.DIZ\r\njust text\r\n",
      "",
  };
  for (const std::string& bytes : refused) {
    Read read = ReadArchive(bytes);
    EXPECT_FALSE(read.known) << bytes;
    EXPECT_EQ(read.choice.kind(), DescriptionKind::kNone) << bytes;
  }
  if (!Installed("gzip")) GTEST_SKIP() << "gzip is not installed";
  Scratch area;
  area.Write("in/FILE_ID.DIZ", kDiz);
  ASSERT_TRUE(Pack(area, "in", "gzip FILE_ID.DIZ"));
  // gzip is only a filter here: what it unpacks must still be one of the enabled formats, and
  // plain text is none of them.
  EXPECT_FALSE(ReadArchive(area.Read("in/FILE_ID.DIZ.gz")).known);
}

TEST(ReadLibarchiveDescription, ReadsAtMostTheFirstBytesOfABombAndSkipsOne) {
  ZipWriter writer;
  // A gibibyte of zeros under a name without a rank, so its data is never asked for on the way to
  // the next member.
  writer.AddZeros("ZEROS.BIN", uint64_t(1) << 30);
  writer.AddZeros("FILE_ID.DIZ", uint64_t(1) << 30);
  Read read = ReadArchive(writer.Finish());
  EXPECT_EQ(read.choice.kind(), DescriptionKind::kFileIdDiz);
  // The text is full after kMostMemberText bytes and the read ends there, without coming near the
  // member's end.
  EXPECT_EQ(read.choice.text, std::string(kMostMemberText, '\0'));
}

TEST_F(PackedFormats, ATruncatedArchiveGivesWhatWasReadBeforeItsEndAtMost) {
  area_.Write("in/FILE_ID.DIZ", kDiz);
  ASSERT_TRUE(Pack(area_, "in", "zip -q ../a.zip FILE_ID.DIZ"));
  std::string zip = area_.Read("a.zip");
  // The end record takes 22 bytes, so cutting 30 removes it and the last 8 bytes of the directory.
  Read cut = ReadArchive(zip.substr(0, zip.size() - 30));
  // The central directory is gone; what is read from the local header is
  // the whole member or nothing.
  EXPECT_TRUE(cut.choice.text.empty() || cut.choice.text == kDiz);
  // The first 40 bytes hold the 30-byte local header and 10 of the 11 letters of the name, so
  // there is no whole member name to rank.
  EXPECT_EQ(ReadArchive(zip.substr(0, 40)).choice.kind(), DescriptionKind::kNone);
}

}  // namespace
}  // namespace shelver
