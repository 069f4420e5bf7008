// --describe on real archives, made with the packing tools at test time or
// committed where no Debian tool writes the format: what the list receives,
// and that nothing else appears on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "tests/board.h"
#include "tests/packing.h"
#include "tests/scratch.h"
#include "tests/zip_writer.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The indent of an entry's continuation lines; "| " and the text follow it.
const std::string kCont(31, ' ');

// Forty lines of ANSI art: colours around each line, code page 437 shades,
// a TAB, and a line too long for the width.
std::string AnsiArt() {
  std::string art;
  // The colour codes run through 30 to 37. Three shade characters and a TAB put the text at column
  // 8, so the expected entries show five blanks in the TAB's place. Neither the escape sequences
  // nor the blanks at the line's end may reach the list.
  for (int n = 1; n <= 40; ++n)
    art += "\x1B[1;3" + std::to_string(n % 8) + "m\xB0\xB1\xB2\tLine " + std::to_string(n) +
           (n == 2 ? std::string(" and a tail that runs past the width of a DIZ") : "") +
           "\x1B[0m  \r\n";
  return art;
}

// Keeps two scratch areas apart: area_ is the board that the program sees and Tree lists, packing_
// holds what the test itself needs, such as unpacked members and the log. Anything of the test's
// own written to area_ would show up as a file the run left behind.
class DescribeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, and the test body is then not run, so the missing dst
    // directory does no harm.
    for (const char* tool : {"zip", "7z"})
      if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    area_.MakeDir("dst");
  }

  // Packs the files (name, bytes) with a command run among them, and puts
  // the archive among the uploads under its name.
  void Upload(const std::string& name,
              std::initializer_list<std::pair<std::string, std::string>> files,
              const std::string& command) {
    // Each archive is packed in a directory of its own, because many of them hold a member of the
    // same name.
    const std::string dir = "pack-" + name;
    for (const auto& [file, bytes] : files) packing_.Write(dir + "/" + file, bytes);
    ASSERT_TRUE(Pack(packing_, dir, command)) << command;
    Put(name, packing_.Read(dir + "/" + name));
  }
  void Put(const std::string& name, const std::string& bytes) {
    area_.Write("src/" + name, bytes);
    // Has to follow the write, which sets the time to now. The fixed day is what HeaderOf expects
    // as 03-05-94.
    area_.SetModified("src/" + name, March5th1994());
  }
  std::string HeaderOf(const std::string& name, const std::string& text) {
    std::string size = std::to_string(area_.Read("src/" + name).size());
    return Header(Upper(name).c_str(), size.c_str(), "03-05-94", text.c_str());
  }
  // Writes both lists anew before each run, so a second pass in the same test starts from an empty
  // destination list. The options go before the four names, and no command is given.
  RunResult Pass(std::vector<std::string> args, const std::string& list) {
    area_.Write("src.dsc", list);
    area_.Write("dst/files.dsc", "");
    args.insert(args.end(), {"src", "src.dsc", "dst", "dst/files.dsc"});
    RunOptions options;
    options.program = program_;
    options.cwd = area_.root();
    options.args = args;
    return RunShelver(options);
  }
  // Every path under the area, as the run left them.
  std::set<std::string> Tree() {
    // Relative paths in a sorted set, so two trees compare equal whatever order the directory is
    // read in.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(area_.root()))
      paths.insert(entry.path().lexically_relative(area_.root()).string());
    return paths;
  }

  // Has to be declared before program_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  Scratch area_;
  Scratch packing_;
  std::string program_ = area_.LinkProgram();
};

TEST_F(DescribeRunTest, ShelvesUploadsWithoutAnEntryByTheirPackedDescription) {
  const std::string diz = "Packed Tool 1.0\r\nsecond line of it\r\n";
  Upload("tool.zip", {{"TOOL.EXE", "MZ"}, {"FILE_ID.DIZ", diz}},
         "zip -q tool.zip TOOL.EXE FILE_ID.DIZ");
  Upload("tool7.7z", {{"FILE_ID.DIZ", "Seven\r\n"}}, "7z a -bd tool7.7z FILE_ID.DIZ");
  Upload("sdi.zip", {{"DESC.SDI", "From the SDI\r\n"}}, "zip -q sdi.zip DESC.SDI");
  // DESC.SDI is packed first, so the DIZ has to win by its name and not by its place in the
  // archive.
  Upload("both.zip", {{"DESC.SDI", "not this"}, {"FILE_ID.DIZ", "The DIZ wins"}},
         "zip -q both.zip DESC.SDI FILE_ID.DIZ");
  Upload("sub.zip", {{"PROG/FILE_ID.DIZ", "One level down"}}, "zip -qr sub.zip PROG");
  Upload("listed.zip", {{"FILE_ID.DIZ", "never read"}}, "zip -q listed.zip FILE_ID.DIZ");
  Upload("art.zip", {{"FILE_ID.DIZ", AnsiArt()}}, "zip -q art.zip FILE_ID.DIZ");
  Put("diz.rar", ArchiveFixture("DIZ.RAR"));
  Put("diz.lzh", ArchiveFixture("DIZ.LZH"));
  // Hostile or broken uploads: each stays among the files not found.
  ZipWriter bomb;
  // 2^30 zero bytes, one gibibyte, that pack into a small archive. The same archive goes into
  // nested.zip, where the description lies one archive deeper.
  bomb.AddZeros("FILE_ID.DIZ", uint64_t(1) << 30);
  Put("bomb.zip", bomb.Finish());
  Upload("nested.zip", {{"INNER.ZIP", area_.Read("src/bomb.zip")}}, "zip -q nested.zip INNER.ZIP");
  Upload("crypt.zip", {{"FILE_ID.DIZ", diz}}, "zip -q -P secret crypt.zip FILE_ID.DIZ");
  ZipWriter path;
  path.Add({"../FILE_ID.DIZ", diz});
  Put("path.zip", path.Finish());
  // A zip file keeps its directory at the end, so the first 60 bytes are a valid start without any
  // index.
  Put("cut.zip", area_.Read("src/tool.zip").substr(0, 60));
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(24);
  std::string noise(20000, '\0');
  for (char& c : noise) c = char(random());
  Put("noise.zip", noise);

  const std::string list = HeadLine("LISTED.ZIP", "The list's own description");
  const std::string log = packing_.Path("night.log");
  RunResult result = Pass({"--describe", "--log", log}, list);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_EQ(result.stdout_text, "");

  std::string art = HeaderOf("art.zip", "\xB0\xB1\xB2     Line 1") + "\r\n" + kCont +
                    "| \xB0\xB1\xB2     Line 2 and a tail that runs past the" + "\r\n" + kCont +
                    "| width of a DIZ\r\n";
  for (int n = 3; n <= 24; ++n)
    art += kCont + "| \xB0\xB1\xB2     Line " + std::to_string(n) + "\r\n";
  // The entry from the list comes first, then the described uploads in the order of their names.
  // The broken uploads add nothing.
  const std::string expected =
      HeaderOf("listed.zip", "The list's own description") + "\r\n" + art +
      HeaderOf("both.zip", "The DIZ wins") + "\r\n" +
      HeaderOf("diz.lzh", "Packed Tool 1.0 - a description") + "\r\n" + kCont +
      "| packed inside the archive\r\n" + HeaderOf("diz.rar", "Packed Tool 1.0 - a description") +
      "\r\n" + kCont + "| packed inside the archive\r\n" + HeaderOf("sdi.zip", "From the SDI") +
      "\r\n" + HeaderOf("sub.zip", "One level down") + "\r\n" +
      HeaderOf("tool.zip", "Packed Tool 1.0") + "\r\n" + kCont + "| second line of it\r\n" +
      HeaderOf("tool7.7z", "Seven") + "\r\n";
  EXPECT_EQ(area_.Read("dst/files.dsc"), expected);

  const std::string screen = result.ScreenText();
  EXPECT_THAT(screen, HasSubstr("Found : TOOL.ZIP (description from FILE_ID.DIZ) ─"));
  EXPECT_THAT(screen, HasSubstr("Found : SDI.ZIP (description from DESC.SDI) ─"));
  // The rule drawn right after the name proves that no note about a packed description stands
  // between them; the log line below ends right after the name for the same reason.
  EXPECT_THAT(screen, HasSubstr("Found : LISTED.ZIP ─"));
  EXPECT_THAT(screen,
              HasSubstr("16 line(s) of the FILE_ID.DIZ of src/art.zip left out : an entry holds "
                        "25 lines."));
  const std::string logged = Scratch::ReadFile(log);
  EXPECT_THAT(logged, HasSubstr("dst/TOOL.ZIP \"(description from FILE_ID.DIZ)\"\n"));
  EXPECT_THAT(logged, HasSubstr("dst/SDI.ZIP \"(description from DESC.SDI)\"\n"));
  EXPECT_THAT(logged, HasSubstr("dst/LISTED.ZIP\n"));
  EXPECT_THAT(logged, HasSubstr(" left-out art.zip 16 lines of its FILE_ID.DIZ\n"));
  // Copies of the shelved files, and nothing else anywhere: no member was
  // ever written out, inside the area or beside it.
  std::set<std::string> tree = Tree();
  // The uploads stay in src under their own names while dst holds upper-case copies, so both are
  // wanted. A member unpacked to disk, even for a moment too long, would make the sets differ.
  std::set<std::string> want = {"shelver", "SHELVER.LCK", "src.dsc", "src", "dst", "dst/files.dsc"};
  for (const char* name : {"listed.zip", "art.zip", "both.zip", "diz.lzh", "diz.rar", "sdi.zip",
                           "sub.zip", "tool.zip", "tool7.7z"})
    want.insert("dst/" + Upper(name));
  for (const char* name : {"tool.zip", "tool7.7z", "sdi.zip", "both.zip", "sub.zip", "listed.zip",
                           "art.zip", "diz.rar", "diz.lzh", "bomb.zip", "nested.zip", "crypt.zip",
                           "path.zip", "cut.zip", "noise.zip"})
    want.insert(std::string("src/") + name);
  EXPECT_EQ(tree, want);
  // Tree does not look above the area, where the ../ member of path.zip could end up.
  EXPECT_FALSE(fs::exists(fs::path(area_.root()).parent_path() / "FILE_ID.DIZ"));
  // The rest are listed as not found, under their names as found.
  for (const char* name :
       {"bomb.zip", "nested.zip", "crypt.zip", "path.zip", "cut.zip", "noise.zip"})
    EXPECT_THAT(result.AfterBanner(), HasSubstr(name)) << name;

  // Without the option, the same area gives only the list's entry.
  area_.Write("dst/files.dsc", "");
  // Takes away the first pass's copies, so the second pass finds dst as the first one did, with
  // nothing but its list.
  for (const auto& entry : fs::directory_iterator(area_.Path("dst")))
    if (entry.path().filename() != "files.dsc") fs::remove(entry.path());
  RunResult plain = Pass({}, list);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(area_.Read("dst/files.dsc"),
            HeaderOf("listed.zip", "The list's own description") + "\r\n");
  EXPECT_THAT(plain.ScreenText(), Not(HasSubstr("description from")));
}

// A dry run shows the entries the packed descriptions would make, writes
// nothing, and shows what the pass then appends.
TEST_F(DescribeRunTest, DryRunShowsTheEntriesItWouldMake) {
  Upload("tool.zip", {{"FILE_ID.DIZ", "Packed Tool 1.0\r\nsecond line\r\n"}},
         "zip -q tool.zip FILE_ID.DIZ");
  Upload("sdi.zip", {{"DESC.SDI", "From the SDI"}}, "zip -q sdi.zip DESC.SDI");
  Put("noise.zip", "no archive at all");
  const std::string list = HeadLine("LISTED.ZIP", "The list's own");
  Put("listed.zip", "listed");
  // Pass writes these two lists as well. They are made here first so that the snapshot already
  // holds them and any difference comes from the program, a lock file left behind included.
  area_.Write("src.dsc", list);
  area_.Write("dst/files.dsc", "");
  const std::set<std::string> before = Tree();

  RunResult dry = Pass({"--describe", "--dry-run"}, list);
  EXPECT_EQ(dry.exit_code, 0) << dry.ScreenText();
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(area_.Read("dst/files.dsc"), "");
  EXPECT_THAT(dry.ScreenText(), HasSubstr("Found : TOOL.ZIP (description from FILE_ID.DIZ) ─"));
  EXPECT_EQ(dry.stdout_text, HeaderOf("listed.zip", "The list's own") + "\r\n" +
                                 HeaderOf("sdi.zip", "From the SDI") + "\r\n" +
                                 HeaderOf("tool.zip", "Packed Tool 1.0") + "\r\n" + kCont +
                                 "| second line\r\n");

  RunResult real = Pass({"--describe"}, list);
  EXPECT_EQ(real.exit_code, 0) << real.ScreenText();
  // The entries shown by the dry run must equal, byte for byte, those the real pass appends to the
  // empty list.
  EXPECT_EQ(area_.Read("dst/files.dsc"), dry.stdout_text);
}

TEST_F(DescribeRunTest, ReadsTheBytesTheCommandLeft) {
  Upload("tool.zip", {{"FILE_ID.DIZ", "before the command"}}, "zip -q tool.zip FILE_ID.DIZ");
  Upload("new.zip", {{"FILE_ID.DIZ", "after the command"}}, "zip -q new.zip FILE_ID.DIZ");
  // The second archive is moved out of src so that it is no upload itself, only the bytes the
  // script copies over the file it is given.
  area_.Write("new.bin", area_.Read("src/new.zip"));
  fs::remove(area_.Path("src/new.zip"));
  area_.Write("scan.sh", "#!/bin/sh\ncat '" + area_.Path("new.bin") + "' > \"$1\"\n");
  // The script needs its execute bit, and a newly written file does not have one.
  fs::permissions(area_.Path("scan.sh"), fs::perms::owner_all);
  area_.Write("src.dsc", "");
  WriteBoardSettings(area_, area_.Path("dst/files.dsc"), area_.Path("scan.sh"));
  RunOptions options;
  options.cwd = area_.root();
  options.args = {"--describe"};
  // The program is linked into board, which makes that directory its home, and so it finds the
  // SHELVER.CFG written there.
  RunResult result = RunProgram(area_.LinkProgram("board/shelver"), options);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  // Settings are upper-cased: the new list takes the upper-case name.
  EXPECT_THAT(area_.Read("dst/FILES.DSC"), HasSubstr("after the command\r\n"))
      << result.ScreenText();
  // The shelved file must hold what the script wrote, so that description and file come from the
  // same bytes.
  EXPECT_EQ(area_.Read("dst/TOOL.ZIP"), area_.Read("new.bin"));
}

}  // namespace
}  // namespace shelver::testing
