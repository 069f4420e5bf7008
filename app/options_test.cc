/*
 * Runs a table of command lines through the reader and compares three results for each: the
 * problem text, the words left over and the options set, which a helper flattens into one string.
 * The usage text is then checked on its own, and against the manual page read from the source tree
 * while the test runs.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace shelver {
namespace {

using Words = std::vector<std::string>;

// A row that expects a problem still states its words and set, so the table also fixes what the
// reader leaves behind when it stops: "-nx" complains of -x but keeps n.
struct Case {
  Words line;
  bool slash_help;
  std::string problem;
  Words words;
  // What the options set, spelled "h V n c log=... drop=...".
  std::string set;
};

// The pieces come in a fixed order whatever the order on the command line, so "-nV" is spelled "V
// n".
std::string SetOf(const Options& o) {
  std::string set;
  if (o.help) set += "h ";
  if (o.version) set += "V ";
  if (o.dry_run) set += "n ";
  if (o.command_verdict) set += "c ";
  if (o.describe) set += "d ";
  // Tests that a value was given, not that it holds text: "--log=" yields "log=", while no --log
  // at all yields nothing.
  if (o.log_path) set += "log=" + *o.log_path + " ";
  if (o.drop_list) set += "drop=" + *o.drop_list + " ";
  // Drops the blank after the last piece; pop_back on an empty string is undefined, hence the
  // test.
  if (!set.empty()) set.pop_back();
  return set;
}

const Case kCases[] = {
    {{}, false, "", {}, ""},
    {{"a", "b", "c", "d"}, false, "", {"a", "b", "c", "d"}, ""},
    {{"-h"}, false, "", {}, "h"},
    {{"--help"}, false, "", {}, "h"},
    {{"-V"}, false, "", {}, "V"},
    {{"--version"}, false, "", {}, "V"},
    {{"-n", "a", "b", "c", "d"}, false, "", {"a", "b", "c", "d"}, "n"},
    {{"--dry-run"}, false, "", {}, "n"},
    {{"-nV"}, false, "", {}, "V n"},
    {{"--log", "night.log"}, false, "", {}, "log=night.log"},
    {{"--log=night.log", "a"}, false, "", {"a"}, "log=night.log"},
    {{"--log="}, false, "", {}, "log="},
    // A value is the next word, whatever it begins with.
    {{"--log", "-n"}, false, "", {}, "log=-n"},
    {{"--log", "a", "--log", "b"}, false, "", {}, "log=b"},
    {{"--command-verdict", "x"}, false, "", {"x"}, "c"},
    {{"--describe", "--log", "l", "a"}, false, "", {"a"}, "d log=l"},
    {{"--drop-waiting", "FILES.DSC"}, false, "", {}, "drop=FILES.DSC"},
    {{"--drop-waiting=FILES.DSC"}, false, "", {}, "drop=FILES.DSC"},
    // Options end at "--", at "-" alone and at the first word; none are
    // permuted from behind a word.
    {{"--", "-n", "b"}, false, "", {"-n", "b"}, ""},
    {{"-n", "--", "--help"}, false, "", {"--help"}, "n"},
    {{"-", "-n"}, false, "", {"-", "-n"}, ""},
    {{"a", "-n", "--help"}, false, "", {"a", "-n", "--help"}, ""},
    {{"/?"}, true, "", {}, "h"},
    {{"-n", "/?"}, true, "", {}, "h n"},
    {{"/?"}, false, "", {"/?"}, ""},
    {{"--bogus"}, false, "Unknown option --bogus", {}, ""},
    {{"--bogus=1"}, false, "Unknown option --bogus", {}, ""},
    {{"-x"}, false, "Unknown option -x", {}, ""},
    {{"-nx"}, false, "Unknown option -x", {}, "n"},
    {{"--help=yes"}, false, "Option --help takes no value", {}, ""},
    {{"--log"}, false, "Option --log needs its FILE", {}, ""},
    {{"--drop-waiting"}, false, "Option --drop-waiting needs its LIST", {}, ""},
    {{"--drop-waiting", "L", "a", "b", "c", "d"},
     false,
     "Option --drop-waiting takes no other argument",
     {"a", "b", "c", "d"},
     "drop=L"},
    {{"--dry", "a"}, false, "Unknown option --dry", {}, ""},
    {{"-n", "--log", "l"},
     false,
     "Option --log does not go with --dry-run, which writes no file",
     {},
     "n log=l"},
    {{"-n", "--drop-waiting", "L"}, false, "", {}, "n drop=L"},
};

TEST(Readoptions, ReadsEachCommandLineAsTheTableSays) {
  for (const Case& c : kCases) {
    std::string spelled;
    // Brackets keep the word boundaries visible in a failure message: {"-n", "/?"} shows as
    // [-n][/?].
    for (const std::string& word : c.line) spelled += "[" + word + "]";
    // Fresh for each row, since options set by one line would otherwise show up in the next.
    Options options;
    std::string problem = Readoptions(c.line, c.slash_help, options);
    EXPECT_EQ(problem, c.problem) << spelled;
    EXPECT_EQ(options.words, c.words) << spelled;
    EXPECT_EQ(SetOf(options), c.set) << spelled;
  }
}

TEST(Optionsusage, NamesEveryOptionOnceInItsOwnRow) {
  const std::string usage = Optionsusage(false);
  // The blanks are part of the match: options without a short flag are indented by six to line up
  // with the others, and the blank at the end keeps a longer name from matching.
  for (const char* row :
       {"  -h, --help ", "  -V, --version ", "  -n, --dry-run ", "      --log FILE ",
        "      --command-verdict ", "      --describe ", "      --drop-waiting LIST "})
    EXPECT_NE(usage.find(row), std::string::npos) << row;
  EXPECT_EQ(usage.find("/?"), std::string::npos);
  EXPECT_NE(Optionsusage(true).find("show this text and end (or /?)\n"), std::string::npos);
}

// Each "--name" of the usage stands in the manual page, as groff spells it.
TEST(Optionsusage, EveryOptionIsInTheManualPage) {
  // The build must define SHELVER_SOURCE_DIR as a string literal, which is joined to the path at
  // compile time.
  std::ifstream page(SHELVER_SOURCE_DIR "/doc/shelver.1");
  std::stringstream text;
  text << page.rdbuf();
  // A page that cannot be opened reads as empty text; stopping here avoids a misleading failure
  // for every option.
  ASSERT_FALSE(text.str().empty());
  std::stringstream usage(Optionsusage(false));
  int named = 0;
  for (std::string word; usage >> word;) {
    // Words are split at blanks, so "-h," and "FILE" turn up too and are skipped, as is a bare
    // "--".
    if (word.rfind("--", 0) != 0 || word.size() < 3) continue;
    std::string spelled;
    // Every hyphen gains a backslash: --dry-run is looked for as \-\-dry\-run.
    for (char c : word) spelled += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(text.str().find(spelled), std::string::npos) << word;
    ++named;
  }
  // Without a lower bound the test would pass on a usage from which the loop picked no option at
  // all.
  EXPECT_GE(named, 7);
}

}  // namespace
}  // namespace shelver
