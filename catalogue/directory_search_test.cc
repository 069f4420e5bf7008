// The names the directory search yields, over the host's listing of
// files, directories, links and FIFOs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/found_list.h"
#include "os/errors.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using ::testing::ElementsAre;
using testing::Scratch;
using testing::TestOs;

class DirectorySearchTest : public ::testing::Test {
 protected:
  Scratch area_;
  TestOs os_;
};

TEST_F(DirectorySearchTest, DirectorySearchYieldsOnlyOrdinaryFilesInNameOrder) {
  for (const char* name : {"b.zip", "A.TXT", "a.txt", "c.doc", ".hidden", "thirteen.name"})
    area_.Write(std::string("src/") + name, "x");
  area_.MakeDir("src/subdir.zip");
  symlink(area_.Path("src/b.zip").c_str(), area_.Path("src/link.zip").c_str());
  symlink(area_.Path("src/subdir.zip").c_str(), area_.Path("src/dirlink").c_str());
  mkfifo(area_.Path("src/fifo").c_str(), 0644);
  area_.Write("src/back\\slash", "x");
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src/"), names));
  EXPECT_THAT(names, ElementsAre("A.TXT", "a.txt", "b.zip", "c.doc"));
  EXPECT_EQ(SearchDirectory(os_, area_.Path("nowhere/"), names).error(), kErrorNoFile);
}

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

}  // namespace
}  // namespace shelver
