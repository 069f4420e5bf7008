/*
 * Checks the directory search and the listing of its result against TestOs, a host whose failures
 * a test can set and whose console text it can read. The search tests look at both things
 * Findfiles writes: the FoundList, and the settings, whose source_dir comes back as a search
 * pattern. The listing tests skip the search and build the nodes by hand, so row layout and
 * filtering are checked apart from any directory.
 */
#include "catalogue/found_list.h"

#include <gtest/gtest.h>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using testing::Scratch;
using testing::TestOs;

TEST(Findfiles, CompletesSourceDirAndSetsThePrefix) {
  struct Case {
    std::string source_dir;
    std::string prefix;
    std::string pattern;
  };
  // The host's own separator completes a directory that has none.
  const std::string sep(1, TestOs().Separator());
  const Case cases[] = {
      {"src", "src" + sep, "src" + sep + "*.*"},
      {"src/", "src/", "src/*.*"},
      {"src\\", "src\\", "src\\*.*"},
      {"C:", "C:", "C:*.*"},
  };
  for (const Case& c : cases) {
    TestOs os;
    Console console(os);
    Settings settings;
    settings.source_dir = c.source_dir;
    FoundList found;
    Findfiles(os, console, settings, found);
    EXPECT_EQ(found.source_prefix, c.prefix);
    EXPECT_EQ(settings.source_dir, c.pattern);
  }
}

TEST(Findfiles, StoresNamesInLowerCaseAndKeepsTheHostsSpelling) {
  Scratch area;
  area.Write("src/ReadMe.TXT", "x");
  area.Write("src/b.zip", "x");
  // A directory is not an upload even when it is named like an archive: the count below stays at
  // 2.
  area.MakeDir("src/dir.zip");
  TestOs os;
  Console console(os);
  Settings settings;
  settings.source_dir = area.Path("src");
  FoundList found;
  ASSERT_EQ(Findfiles(os, console, settings, found), 2);
  // b.zip comes first although ReadMe.TXT was written first.
  EXPECT_STREQ(found.nodes[0].name, "b.zip");
  EXPECT_STREQ(found.nodes[1].name, "readme.txt");
  EXPECT_EQ(found.nodes[1].host_name, "ReadMe.TXT");
  EXPECT_EQ(found.nodes[1].outcome, Outcome::kNoEntry);
  EXPECT_EQ(os.console, "");
}

TEST(Findfiles, FailedSearchFindsNothing) {
  TestOs os;
  os.FailCall(Call::kListDirectory, 1, 2);
  Console console(os);
  Settings settings;
  settings.source_dir = "/";
  FoundList found;
  // The caller sees a refused search as a count of 0, not as an error code.
  EXPECT_EQ(Findfiles(os, console, settings, found), 0);
}

// Returns what Listfiles shows for made-up nodes. Those at an index below not_transferred_from are
// marked transferred: Listing(4, 2, mode) marks file1 and file2 and leaves file3 and file4 as a
// new node starts.
std::string Listing(int files, int not_transferred_from, ListMode mode) {
  TestOs os;
  Console console(os);
  Settings settings;
  settings.source_dir = "/up/*.*";
  settings.source_list = "/up.dsc";
  FoundList found;
  for (int i = 0; i < files; ++i) {
    FileNode node;
    // The remainder keeps the number to one digit, so the tenth name is file0.zip and an eleventh
    // would repeat file1.zip.
    snprintf(node.name, sizeof node.name, "file%d.zip", (i + 1) % 10);
    if (i < not_transferred_from) node.outcome = Outcome::kTransferred;
    found.nodes.push_back(node);
  }
  Listfiles(console, settings, found, mode);
  return os.console;
}

TEST(Listfiles, ListsFiveNamesARowAndCounts) {
  auto heading = [](const char* words) {
    return std::string("──────> ") + words + " <──────────────\n\n";
  };
  auto count = [](int n) { return "\n\n─────> " + std::to_string(n) + " Files.\n\n"; };
  EXPECT_EQ(Listing(7, 0, ListMode::kAll),
            heading("Files found in /up/*.*") +
                "file1.zip      file2.zip      file3.zip      file4.zip      file5.zip      \n"
                "file6.zip      file7.zip      " +
                count(7));
  // Five names fill the row, which then ends itself, so three line breaks stand before the count.
  // After seven names the second row is still open and only the count's own two follow.
  EXPECT_EQ(Listing(5, 0, ListMode::kAll),
            heading("Files found in /up/*.*") +
                "file1.zip      file2.zip      file3.zip      file4.zip      file5.zip      \n" +
                count(5));
  // Transferred files take no place in the row and are left out of the count, and the heading
  // names the list instead of the directory.
  EXPECT_EQ(Listing(4, 2, ListMode::kNotTransferred),
            heading("Files not found in /up.dsc") + "file3.zip      file4.zip      " + count(2));
}

}  // namespace
}  // namespace shelver
