/*
 * Runs Readdescription from end to end on archives built in memory. The fixture's Read writes the
 * bytes to a scratch directory, opens the file, makes the call and checks the file's position
 * afterwards; the tests then look at the kind, the lines and the console text.
 */
#include "describe/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "os/errors.h"
#include "tests/scratch.h"
#include "tests/test_os.h"
#include "tests/zip_writer.h"

namespace shelver {
namespace {

using testing::Call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Scratch;
using testing::TestOs;
using testing::ZipWriter;

class ReaddescriptionTest : public ::testing::Test {
 protected:
  PackedDescription Read(const std::string& bytes) {
    area_.Write("UPLOAD.ZIP", bytes);
    OwnedHandle upload(os_, os_.Open(area_.Path("UPLOAD.ZIP"), OpenMode::kRead));
    EXPECT_TRUE(upload);
    PackedDescription packed = Readdescription(os_, console_, upload.get(), "UPLOAD.ZIP");
    // The upload is read where it lies: its position has not moved.
    char first[2] = {};
    // A plain Read starts at the file's position, so getting the first two bytes of the archive
    // shows that it is still 0.
    Result<size_t> count = os_.Read(upload.get(), first, sizeof first);
    EXPECT_TRUE(count);
    EXPECT_EQ(std::string(first, count.value()), bytes.substr(0, 2));
    return packed;
  }

  Scratch area_;
  // Declared before console_, which keeps a reference to it and so must be built after it and
  // destroyed before it.
  TestOs os_;
  Console console_{os_};
};

TEST_F(ReaddescriptionTest, MakesTheLinesOfTheMembersText) {
  ZipWriter writer;
  // A member that unpacks to 1 GiB stands in front, so the reader has to get past it within its
  // bounds.
  writer.AddZeros("ZEROS.BIN", uint64_t(1) << 30);
  // It precedes FILE_ID.DIZ in the archive, so the result below shows a preference by name and not
  // by position.
  writer.Add({"DESC.SDI", "the other one"});
  writer.Add({"FILE_ID.DIZ", "\x1B[1mTool\x1B[0m 1.0\r\n\r\n\r\n\tfast\r\n"});
  PackedDescription packed = Read(writer.Finish());
  EXPECT_EQ(packed.kind, DescriptionKind::kFileIdDiz);
  EXPECT_THAT(packed.description.lines, ElementsAre("Tool 1.0", "", "        fast"));
  EXPECT_EQ(os_.console, "");
}

TEST_F(ReaddescriptionTest, FindsNoneInWhatHoldsNothingToShow) {
  ZipWriter bomb;
  bomb.AddZeros("FILE_ID.DIZ", uint64_t(1) << 30);  // NULs only: nothing after cleaning
  ZipWriter blank;
  blank.Add({"FILE_ID.DIZ", " \r\n\t\r\n\x1B[0m"});
  // The fixed seed makes the noise the same on each run.
  std::mt19937 random(7);
  std::string noise(5000, '\0');
  for (char& c : noise) c = char(random());
  // Finding nothing is no failure: each of these, down to a bare "PK", must leave the console
  // empty.
  for (const std::string& bytes : {bomb.Finish(), blank.Finish(), noise, std::string("PK")}) {
    PackedDescription packed = Read(bytes);
    EXPECT_EQ(packed.kind, DescriptionKind::kNone);
    EXPECT_TRUE(packed.description.lines.empty());
  }
  EXPECT_EQ(os_.console, "");
}

TEST_F(ReaddescriptionTest, SaysWhenTheReadingPassedItsBounds) {
  ZipWriter writer;
  writer.Add({"FILE_ID.DIZ", "text"});
  // The archive itself holds a readable description; the failure is set on the host's call, so the
  // messages below come from that path alone.
  os_.FailNext(Call::kRunConfined, kErrorPastBounds);
  EXPECT_EQ(Read(writer.Finish()).kind, DescriptionKind::kNone);
  EXPECT_THAT(os_.console, HasSubstr("Unable to read the description in UPLOAD.ZIP\n"));
  EXPECT_THAT(os_.console, HasSubstr("Passed its time or memory bounds"));
}

}  // namespace
}  // namespace shelver
