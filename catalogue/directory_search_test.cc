// The names the directory search yields, over the host's listing of
// files, directories, links and FIFOs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/found_list.h"
#include "os/errors.h"
#include "os/foreign_letters.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using ::testing::ElementsAre;
using testing::Scratch;
using testing::TestOs;

// googletest builds a new fixture for each test, so the tests share neither the scratch area nor
// the host.
class DirectorySearchTest : public ::testing::Test {
 protected:
  Scratch area_;
  TestOs os_;
};

// "thirteen.name" is one character longer than a node's name can hold. A.TXT and a.txt are equal
// in lower case, so their spelling decides and the capital comes first.
TEST_F(DirectorySearchTest, DirectorySearchYieldsOnlyOrdinaryFilesInNameOrder) {
  for (const char* name : {"b.zip", "A.TXT", "a.txt", "c.doc", ".hidden", "thirteen.name"})
    area_.Write(std::string("src/") + name, "x");
  // Named like an archive, so that its kind and not its name must keep it out.
  area_.MakeDir("src/subdir.zip");
  // Links are left out whether they lead to a file or to a directory.
  symlink(area_.Path("src/b.zip").c_str(), area_.Path("src/link.zip").c_str());
  symlink(area_.Path("src/subdir.zip").c_str(), area_.Path("src/dirlink").c_str());
  mkfifo(area_.Path("src/fifo").c_str(), 0644);
  area_.Write("src/back\\slash", "x");
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src/"), names));
  EXPECT_THAT(names, ElementsAre("A.TXT", "a.txt", "b.zip", "c.doc"));
  // A directory that is missing is an error, not an empty list of names.
  EXPECT_EQ(SearchDirectory(os_, area_.Path("nowhere/"), names).error(), kErrorNoFile);
}

// The sort key packs eight characters into one word and four into another. The "abcdefgh" names
// tie on the first word and part on the second, where ".z" is padded with NULs and so precedes
// ".zi"; "abcdefgi" already parts on the first. The byte E9h must compare as unsigned to come
// after "z".
TEST_F(DirectorySearchTest, NameOrderWeighsEveryCharacterToTheTwelfth) {
  // Names that part only after the eighth character, by their length, by
  // case alone, or by a byte above 7Fh.
  const char* spelled[] = {"\xe9t\xe9.txt", "abcdefgh.zip", "zz.txt",      "abcdefgh.zi",
                           "ABCDEFGH.ZIP",  "abcdefgh.z",   "abcdefgh.az", "abcdefgi"};
  for (const char* name : spelled) area_.Write(std::string("src/") + name, "x");
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src/"), names));
  EXPECT_THAT(names, ElementsAre("abcdefgh.az", "abcdefgh.z", "abcdefgh.zi", "ABCDEFGH.ZIP",
                                 "abcdefgh.zip", "abcdefgi", "zz.txt", "\xe9t\xe9.txt"));
}

// Where several rules fit, the first in the table gives the reason: "a.zip " also holds a blank,
// but is told as ending in one.
TEST_F(DirectorySearchTest, NamesWindowsReadsAsOthersArePassedOverWithTheirReason) {
  // As a backend spells a name of letters code page 437 lacks ("файл.zip").
  const std::string cyrillic = ForeignLetter(0x0444) + ForeignLetter(0x0430) +
                               ForeignLetter(0x0439) + ForeignLetter(0x043B) + ".zip";
  for (const std::string& name :
       {std::string("com1.txt"), std::string("NUL"), cyrillic, std::string("a.zip."),
        std::string("a.zip "), std::string("a.zip")})
    area_.Write("src/" + name, "x");
  // A directory is not reported even under a device name, since the rules are applied to regular
  // files alone.
  area_.MakeDir("src/con.dir");
  std::vector<std::string> names;
  std::vector<PassedOver> passed;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src/"), names, &passed));
  EXPECT_THAT(names, ElementsAre("a.zip"));
  std::vector<std::pair<std::string, PassReason>> said;
  // Copied into pairs, which can be compared with ==, as PassedOver defines no such operator.
  for (const PassedOver& p : passed) said.emplace_back(p.name, p.reason);
  using Said = std::pair<std::string, PassReason>;
  // Sorted by plain bytes, unlike the names found: "NUL" precedes "a.zip " because capitals come
  // before small letters, and a blank (20h) precedes a dot (2Eh).
  EXPECT_THAT(said, ElementsAre(Said(cyrillic, PassReason::kNotInCodePage),
                                Said("NUL", PassReason::kDeviceName),
                                Said("a.zip ", PassReason::kDotOrBlankEnd),
                                Said("a.zip.", PassReason::kDotOrBlankEnd),
                                Said("com1.txt", PassReason::kDeviceName)));
}

}  // namespace
}  // namespace shelver
