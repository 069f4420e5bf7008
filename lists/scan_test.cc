#include "lists/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Scratch;
using testing::TestOs;

TEST(Isfileline, WantsADotAndOnlyPlainCharactersInTheNameField) {
  struct Case {
    std::string line;
    int header;
  } cases[] = {
      {"README.TXT   1234  03-05-94  text", 1},
      {"readme.txt", 1},
      {"INSULTS      1234", 0},  // no extension, no dot
      {"   INDENT.ZIP", 1},      // a dot among the first 12
      {"VERSION 1.0 notes", 1},
      // Above "Z", the six characters that names may hold pass.
      {"MY_FILE.ZIP", 1},
      {"TILDE~1.ZIP", 1},
      {"ACC_KB.ZIP", 1},
      {"^{}`.ZIP", 1},
      {"b_52.zip", 1},  // upper-cased first
      // Control characters, brackets, backslash, bar, DEL and bytes from 80h fail.
      {"TAB\t.ZIP", 0},
      {"A\\B.ZIP", 0},
      {"A|B.ZIP", 0},
      {"A]B.ZIP", 0},
      {"A\x7F.ZIP", 0},
      {"A\x1A.ZIP", 0},
      {"\x82T\xC9.ZIP", 0},     // bytes from 80h
      {"ABCDEFGHIJKL.ZIP", 0},  // the dot comes after the 12th character
      {"ABCDEFGHIJK.ZIP", 1},   // the dot is the 12th character
      {"ABCDEFGH.ZI|", 0},      // the 12th character is checked
      {"ABCDEFGH.ZIP|", 1},     // the 13th is not
      {"[BRACKET].Z", 0},
      {".", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Isfileline(c.line), c.header) << c.line;
}

TEST(Iscontline, WantsThirtyBlanks) {
  EXPECT_EQ(Iscontline(std::string(30, ' ')), 1);
  EXPECT_EQ(Iscontline(std::string(31, ' ') + "| more"), 1);
  EXPECT_EQ(Iscontline(std::string(29, ' ')), 0);
  EXPECT_EQ(Iscontline(std::string(10, ' ') + "\t" + std::string(25, ' ')), 0);
  EXPECT_EQ(Iscontline(""), 0);
}

FoundList Found(std::initializer_list<const char*> names) {
  FoundList found;
  for (const char* name : names) Addfile(found, name);
  return found;
}

TEST(FindNamedFile, WantsTheWholeNameThenABlankATabOrTheEnd) {
  FoundList found =
      Found({"b.zip", "a.z", "a.zip", "readme.txt", "readme", "twelve.chars", "b_52.zip"});
  struct Case {
    const char* header;
    const char* file;
  } cases[] = {
      {"A.ZIP        12  01-01-90", "a.zip"},  // not a.z, which only begins it
      {"A.Z          12  01-01-90", "a.z"},
      {"Readme.Txt", "readme.txt"},
      {"README.TXT\tx", "readme.txt"},
      {"README.TXTX", "none"},  // a longer name
      {"README.TX", "none"},    // shorter than the name
      {"README       1.0 notes", "readme"},
      {"TWELVE.CHARS 1  01-01-90", "twelve.chars"},
      {"TWELVE.CHARSX", "none"},
      {"B_52.ZIP     3  01-01-90", "b_52.zip"},
      {"  B.ZIP", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    FileNode* node = FindNamedFile(found, c.header);
    EXPECT_EQ(node ? std::string(node->name) : std::string("none"), c.file) << c.header;
  }
}

// The matching rule as a plain walk of the list, node by node.
const FileNode* WalkForNamedFile(const FoundList& found, const std::string& header) {
  for (const FileNode& node : found.nodes) {
    size_t n = std::strlen(node.name);
    if (header.size() < n) continue;
    if (header.size() > n && header[n] != ' ' && header[n] != '\t') continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = toupper(static_cast<unsigned char>(header[i])) ==
             toupper(static_cast<unsigned char>(node.name[i]));
    if (same) return &node;
  }
  return nullptr;
}

TEST(FindNamedFile, AgreesWithAPlainWalkOnARandomList) {
  std::mt19937 random(1994);
  const std::string alphabet = "ABZaz09._-!~ \t";
  auto name = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    // Short names that begin longer ones, and names that differ in case.
    std::string base = name(1 + random() % 12);
    names.push_back(base);
    if (random() % 4 == 0) names.push_back(base.substr(0, 1 + random() % base.size()));
    if (random() % 4 == 0) {
      std::string other = base;
      for (char& c : other) {
        unsigned char byte = static_cast<unsigned char>(c);
        c = char(random() % 2 ? toupper(byte) : tolower(byte));
      }
      names.push_back(other);
    }
  }
  FoundList found;
  for (const std::string& n : names) Addfile(found, n);
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string header =
        random() % 2 ? names[random() % names.size()] + name(random() % 30) : name(random() % 40);
    if (random() % 3 == 0) header = header.substr(0, random() % (header.size() + 1));
    const FileNode* fast = FindNamedFile(found, header.c_str());
    ASSERT_EQ(fast, WalkForNamedFile(found, header)) << "header \"" << header << "\"";
    matched += fast != nullptr;
  }
  EXPECT_GT(matched, 50000);
}

// A source directory and a list, scanned once.
class ScanTest : public ::testing::Test {
 protected:
  int Scan(const std::string& list_bytes) {
    area_.Write("list.dsc", list_bytes);
    area_.MakeDir("dst");
    settings_.source_dir = area_.Path("src");
    settings_.source_list = area_.Path("list.dsc");
    settings_.dest_dir = area_.Path("dst/");
    found_ = {};
    Findfiles(os_, console_, settings_, found_);
    os_.console.clear();
    OwnedHandle temp(os_, os_.Open(area_.Path("SHELVER.TMP"), OpenMode::kAppend));
    TextWriter temp_file(os_, temp.get(), area_.Path("SHELVER.TMP"));
    DescEntry entry;
    int matched = Scanlist(os_, console_, settings_, paths_, found_, kNoHandle, entry, temp_file);
    return matched;
  }
  std::string Temp() const { return area_.Read("SHELVER.TMP"); }

  Scratch area_;
  TestOs os_;
  Console console_{os_};
  Settings settings_;
  RunPaths paths_;
  FoundList found_;
};

TEST_F(ScanTest, CrLfAndLfListsGiveTheSameEntries) {
  area_.Write("src/a.zip", "a");
  std::string lines[] = {"A.ZIP  header", std::string(31, ' ') + "| one", "junk", "B.ZIP x"};
  std::string crlf, lf;
  for (const std::string& line : lines) {
    crlf += line + "\r\n";
    lf += line + "\n";
  }
  EXPECT_EQ(Scan(crlf), 1);
  std::string from_crlf = Temp();
  area_.Write("SHELVER.TMP", "");
  EXPECT_EQ(Scan(lf), 1);
  EXPECT_EQ(Temp(), from_crlf);
  EXPECT_THAT(from_crlf, HasSubstr("\r\n" + std::string(31, ' ') + "| one\r\n"));
  EXPECT_THAT(from_crlf, ::testing::Not(HasSubstr("junk")));
}

TEST_F(ScanTest, TheLineThatEndsAnEntryCanBeginTheNext) {
  area_.Write("src/a.zip", "a");
  area_.Write("src/b.zip", "b");
  // Two headers in a row, the second entry ended by the end of the file
  // without a line end.
  EXPECT_EQ(
      Scan("A.ZIP first\nB.ZIP second\n" + std::string(31, ' ') + "\n" + std::string(30, ' ')), 2);
  std::vector<std::string> lines;
  std::string temp = Temp();
  for (size_t start = 0, end; (end = temp.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(temp.substr(start, end - start));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("A.ZIP "));
  EXPECT_THAT(lines[1], ::testing::StartsWith("B.ZIP "));
  EXPECT_EQ(lines[2], std::string(31, ' ') + "|");  // the mark takes the terminator's place
  EXPECT_EQ(lines[3], std::string(30, ' '));        // the mark stays beyond the line's end
}

TEST_F(ScanTest, EndOfTextByteEndsTheListButNotTheEntry) {
  area_.Write("src/a.zip", "a");
  area_.Write("src/b.zip", "b");
  EXPECT_EQ(Scan("A.ZIP first\n" + std::string(31, ' ') +
                 "| kept\x1A"
                 "B.ZIP never read\n"),
            1);
  EXPECT_THAT(Temp(), HasSubstr("| kept\r\n"));
  EXPECT_THAT(Temp(), ::testing::Not(HasSubstr("B.ZIP")));
}

TEST_F(ScanTest, LongLinesAndLongEntriesAreCutToTheRecord) {
  area_.Write("src/a.zip", "a");
  std::string list = "A.ZIP " + std::string(27, '.') + std::string(200, 'D') + "\n";
  for (int i = 0; i < 40; ++i)
    list += std::string(31, ' ') + "| line " + std::to_string(i) + std::string(100, 'c') + "\n";
  EXPECT_EQ(Scan(list), 1);
  std::string temp = Temp();
  EXPECT_EQ(std::count(temp.begin(), temp.end(), '\n'), 25);
  for (size_t start = 0, end; (end = temp.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    EXPECT_LE(end - start, 80u);
  EXPECT_THAT(temp, HasSubstr("| line 23"));
  EXPECT_THAT(temp, ::testing::Not(HasSubstr("| line 24")));
}

TEST_F(ScanTest, StopsReadingOnceEveryFoundFileIsTransferred) {
  area_.Write("src/a.zip", "a");
  // Past the line that ends a.zip's entry the list cannot be read: every
  // found file was moved by then, so the pass never reads that far.
  os_.FailCall(testing::Call::kRead, 2, -1, true);
  EXPECT_EQ(Scan(testing::Head("A.ZIP", "once") + "\n" + testing::Head("B.ZIP", "no file") + "\n" +
                 std::string(20000, '#') + "\n" + testing::Head("A.ZIP", "twice") + "\n"),
            1);
  EXPECT_EQ(os_.Calls(testing::Call::kRead), 1);
  EXPECT_THAT(Temp(), HasSubstr("once"));
  EXPECT_EQ(os_.console.find("Unable to read"), std::string::npos) << os_.console;
}

TEST_F(ScanTest, FileIsShelvedOnceAPass) {
  area_.Write("src/a.zip", "a");
  area_.Write("src/b.zip", "b");
  // The second entry for a.zip is passed over without a word, and not
  // counted, so that b.zip's entry is still read.
  EXPECT_EQ(Scan(testing::Head("A.ZIP", "once") + "\n" + testing::Head("a.zip", "twice") + "\n" +
                 testing::Head("B.ZIP", "bee") + "\n"),
            2);
  EXPECT_THAT(Temp(), HasSubstr("once"));
  EXPECT_THAT(Temp(), ::testing::Not(HasSubstr("twice")));
  EXPECT_THAT(Temp(), HasSubstr("bee"));
  size_t moved = 0;
  for (size_t at = 0; (at = os_.console.find("File moved.", at)) != std::string::npos; ++at)
    ++moved;
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(found_.nodes[0].outcome, Outcome::kTransferred);
  EXPECT_EQ(found_.nodes[1].outcome, Outcome::kTransferred);
}

TEST_F(ScanTest, FailedTransferIsTriedAgainByALaterEntry) {
  area_.Write("src/a.zip", "a");
  area_.Write("src/b.zip", "b");
  os_.FailNext(testing::Call::kCopyData, -1);
  EXPECT_EQ(Scan(testing::Head("A.ZIP", "first") + "\n" + testing::Head("A.ZIP", "second") + "\n"),
            2);
  EXPECT_THAT(Temp(), HasSubstr("second"));
  EXPECT_EQ(found_.nodes[0].outcome, Outcome::kTransferred);
  EXPECT_EQ(found_.transferred_count, 1);
  EXPECT_EQ(found_.nodes[1].outcome, Outcome::kNoEntry);
}

TEST_F(ScanTest, MissingListIsReported) {
  area_.Write("src/a.zip", "a");
  settings_.source_list = area_.Path("none.dsc");
  Findfiles(os_, console_, settings_, found_);
  OwnedHandle temp(os_, os_.Open(area_.Path("SHELVER.TMP"), OpenMode::kAppend));
  TextWriter temp_file(os_, temp.get(), "t");
  DescEntry entry;
  os_.console.clear();
  EXPECT_EQ(Scanlist(os_, console_, settings_, paths_, found_, kNoHandle, entry, temp_file),
            kListUnread);
  EXPECT_EQ(os_.console, "Unable to open description file " + area_.Path("none.dsc") +
                             "\nSystem Report :    No such file or directory\n");
}

TEST_F(ScanTest, ReadErrorIsReportedAfterTheEntriesReadBeforeIt) {
  area_.Write("src/a.zip", "a");
  area_.Write("src/b.zip", "b");
  os_.FailCall(testing::Call::kRead, 2, -1);  // the first buffer is read, the second fails
  std::string list = testing::Head("A.ZIP", "first") + "\n" + std::string(20000, '#') + "\n" +
                     testing::Head("B.ZIP", "never read") + "\n";
  EXPECT_EQ(Scan(list), kListUnread);
  EXPECT_THAT(Temp(), HasSubstr("first"));
  EXPECT_THAT(os_.console, HasSubstr("Unable to read description file " + area_.Path("list.dsc") +
                                     "\nSystem Report :    Unknown error\n"));
}

// Every third header line of the list whose name can be a file's name
// ("CP/M." in a list's title passes the header test, but names no file).
bool Picked(const std::string& line, size_t index) {
  return Isfileline(line) && index % 3 == 0 &&
         line.substr(0, line.find(' ')).find('/') == std::string::npos;
}

TEST_F(ScanTest, CorpusListsKeepEveryEntryLineByLine) {
  // A real list: some of the files it describes wait in the source
  // directory, and each of their entries must come out rewritten.
  std::string list =
      Scratch::ReadFile(std::string(SHELVER_SOURCE_DIR) + "/tests/data/walnut-cpm_PCB_DIR226");
  ASSERT_FALSE(list.empty());
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = list.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::string> expected;
  int picked = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!Picked(lines[i], i)) continue;
    std::string name = lines[i].substr(0, lines[i].find(' '));
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    area_.Write("src/" + name, name);
    ++picked;
    expected.push_back(name);
  }
  ASSERT_GT(picked, 10);
  EXPECT_EQ(Scan(list), picked);
  std::string temp = Temp();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!Picked(lines[i], i)) continue;
    std::string name = lines[i].substr(0, lines[i].find(' '));
    EXPECT_THAT(temp, HasSubstr(lines[i].substr(33, 47) + "\r\n")) << name;
    for (size_t k = i + 1; k < lines.size() && Iscontline(lines[k]); ++k)
      EXPECT_THAT(temp, HasSubstr(lines[k].substr(0, 80) + "\r\n")) << name;
  }
  for (const FileNode& node : found_.nodes)
    EXPECT_EQ(node.outcome, Outcome::kTransferred) << node.name;
}

}  // namespace
}  // namespace shelver
