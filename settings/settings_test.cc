/*
 * Pins what the settings functions promise, largely through tables of cases run on real files in a
 * Scratch directory. TestOs stands in for the host: it gathers console output in a string, counts
 * calls and fails one on request, so a test can compare whole messages and reach errors a host
 * does not give on demand. Tests that read an existing settings file keep the order of a run:
 * Setpaths derives the names, Checkhome fills in the trusted accounts, then Readconfig takes the
 * values. Messages are compared byte for byte, so rewording one means changing it here too.
 */
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/errors.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using ::testing::HasSubstr;
using testing::Scratch;
using testing::TestOs;

// The directory part ends at the last separator of either kind or at a drive colon, and the file
// names follow it directly: A:SHELVER.EXE gives A:SHELVER.CFG, since an added separator would
// point at the drive's root and not its current directory. A path without a directory part, or an
// empty one, gives bare names.
TEST(Setpaths, PutsTheFilesInTheProgramsDirectory) {
  struct Case {
    const char* program_path;
    const char* settings_path;
    const char* temp_path;
  } cases[] = {
      {"C:\\BBS\\SHELVER.EXE", "C:\\BBS\\SHELVER.CFG", "C:\\BBS\\SHELVER.TMP"},
      {"A:SHELVER.EXE", "A:SHELVER.CFG", "A:SHELVER.TMP"},
      {"/srv/bbs/board1/shelver", "/srv/bbs/board1/SHELVER.CFG", "/srv/bbs/board1/SHELVER.TMP"},
      {"shelver", "SHELVER.CFG", "SHELVER.TMP"},
      {"", "SHELVER.CFG", "SHELVER.TMP"},
  };
  for (const Case& c : cases) {
    RunPaths paths;
    Setpaths(c.program_path, paths);
    EXPECT_EQ(paths.settings_path, c.settings_path);
    EXPECT_EQ(paths.temp_path, c.temp_path);
  }
}

// A home that lacks a final separator gets one of the kind it already uses: C:\BBS\BOARD1 a
// backslash, boards/one a slash. D: stays as it is, because a drive colon ends a directory part
// too.
TEST(Setpaths, PutsTheFilesInANamedHomeWhateverTheProgramsDirectory) {
  struct Case {
    const char* home;
    const char* home_dir;
  } cases[] = {
      {"/var/lib/shelver/board1", "/var/lib/shelver/board1/"},
      {"/srv/bbs/board2/", "/srv/bbs/board2/"},
      {"C:\\BBS\\BOARD1", "C:\\BBS\\BOARD1\\"},
      {"D:", "D:"},
      {"boards/one", "boards/one/"},
  };
  for (const Case& c : cases) {
    RunPaths paths;
    Setpaths("/usr/bin/shelver", paths, c.home);
    EXPECT_EQ(paths.home, c.home_dir) << c.home;
    EXPECT_EQ(paths.settings_path, std::string(c.home_dir) + "SHELVER.CFG") << c.home;
    EXPECT_EQ(paths.temp_path, std::string(c.home_dir) + "SHELVER.TMP") << c.home;
    EXPECT_EQ(paths.lock_path, std::string(c.home_dir) + "SHELVER.LCK") << c.home;
  }
}

// The rows go down the order of choice. A named home wins even for an installed program, and is
// not marked to be made. A program that is not installed gets an empty dir, which stands for its
// own directory. For an installed one, an absolute state directory is enough even when HOME is
// empty; only when both fail is the reason put in unknown, with dir left empty.
TEST(Findhome, NamedHomeWinsAndAnInstalledProgramKeepsItsFilesInTheStateDirectory) {
  struct Case {
    const char* shelver_home;
    bool installed;
    const char* state_home;
    const char* user_home;
    const char* dir;
    bool make;
    const char* unknown;
  } cases[] = {
      {"/var/lib/shelver/board1", true, "/s", "/home/bbs", "/var/lib/shelver/board1", false, ""},
      {"", false, "/s", "/home/bbs", "", false, ""},
      {"", true, "", "/home/bbs", "/home/bbs/.local/state/shelver", true, ""},
      {"", true, "/srv/state", "/home/bbs", "/srv/state/shelver", true, ""},
      // A relative state directory is ignored, as the base directory rules say.
      {"", true, "state", "/home/bbs", "/home/bbs/.local/state/shelver", true, ""},
      {"", true, "", "", "", false, "not set"},
      {"", true, "/srv/state", "", "/srv/state/shelver", true, ""},
      {"", true, "", "home/bbs", "", false, "not an absolute path"},
  };
  for (const Case& c : cases) {
    ProgramHome home = Findhome(c.shelver_home, c.installed, c.state_home, c.user_home);
    std::string named = std::string(c.shelver_home) + "|" + c.state_home + "|" + c.user_home;
    EXPECT_EQ(home.dir, c.dir) << named;
    EXPECT_EQ(home.make, c.make) << named;
    EXPECT_EQ(home.unknown, c.unknown) << named;
  }
}

struct Read {
  int result;
  Settings settings;
  std::string console;
};

// Runs the bytes through the steps of a real start and returns the outcome by value, since the
// scratch area and the double end with this call. Checkhome has to come before Readconfig: it
// fills in the accounts by which a settings file counts as the program's own.
Read ReadSettings(const std::string& bytes) {
  Scratch area;
  area.Write("SHELVER.CFG", bytes);
  RunPaths paths;
  Setpaths(area.Path("shelver"), paths);
  TestOs os;
  Console console(os);
  EXPECT_TRUE(Checkhome(os, console, paths));
  Read read;
  read.result = Readconfig(os, console, paths, read.settings);
  read.console = os.console;
  return read;
}

// Values fill the fields by position, so a skipped line shifts nothing but its own place: in
// "/src", blank, "/dst" the second value is /DST. A line of one character such as "x" is skipped,
// while "a1" is already a value. A # is a comment only at the start of a line, and blanks at
// either end are kept. The sixth value fails the file, yet the five read before it stay in the
// fields, so a caller has to go by the result and not by the fields.
TEST(Readconfig, FillsTheFiveFieldsFromValueLines) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    std::vector<std::string> fields;
  } cases[] = {
      {"values are upper-cased, comments and short lines skipped",
       "# comment\r\n#\r\n\r\nx\r\n/srv/Upload\r\n/srv/in.dsc\r\n/srv/files\r\n/srv/out.dsc\r\n"
       "scan.sh\r\n",
       1,
       {"/SRV/UPLOAD", "/SRV/IN.DSC", "/SRV/FILES", "/SRV/OUT.DSC", "SCAN.SH"}},
      {"spaces around a value and a later # are part of it",
       "  /a b # c \n",
       1,
       {"  /A B # C ", "", "", "", ""}},
      {"a blank value line moves later values up",
       "/src\n\n/dst\n",
       1,
       {"/SRC", "/DST", "", "", ""}},
      {"a last line without a line end is read whole",
       "a1\na2\na3\na4\nTESTFILE.BAT",
       1,
       {"A1", "A2", "A3", "A4", "TESTFILE.BAT"}},
      {"1Ah ends the file",
       "a1\n\x1A"
       "a2\n",
       1,
       {"A1", "", "", "", ""}},
      {"a value line of 254 characters is whole, its line end read with it",
       std::string(254, 'p') + "\r\nv2\n",
       1,
       {std::string(254, 'P'), "V2", "", "", ""}},
      {"an empty file gives five empty values", "", 1, {"", "", "", "", ""}},
      {"a sixth value fails the file after many comments",
       "v1\nv2\nv3\nv4\nv5\n" + std::string(100, '#') + "\n# more\n#\nv6\n",
       0,
       {"V1", "V2", "V3", "V4", "V5"}},
  };
  for (const Case& c : cases) {
    Read read = ReadSettings(c.bytes);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read.result, c.result) << c.name;
    const Settings& s = read.settings;
    EXPECT_EQ((std::vector<std::string>{s.source_dir, s.source_list, s.dest_dir, s.dest_list,
                                        s.external_command}),
              c.fields)
        << c.name;
    // The progress line ends in a bare carriage return, so whatever is printed next starts again
    // at the left edge and writes over it. On success nothing follows it from here.
    std::string expected = c.result
                               ? "Reading Config...\r"
                               : "Reading Config...\rToo many config lines !!! Invalid file...\n";
    EXPECT_EQ(read.console, expected) << c.name;
  }
}

// The limit is 254 characters without the line end. The first row is one over it; the second has
// 254 + 12 = 266, so its tail is exactly the part that would pass for a value of its own.
TEST(Readconfig, LineLongerThanAValueFailsTheFileAndItsTailIsNoValue) {
  // Before, such a line came back as two values, its tail the next one.
  struct Case {
    std::string bytes;
    int line;
  } cases[] = {
      {"v1\n" + std::string(255, 'p') + "\n", 2},
      {"# one\n" + std::string(254, 'p') + "/BIN/ROOTKIT\r\nv2\n", 2},
      {"v1\nv2\nv3\n" + std::string(300, 'q') + "/TMP/EVIL.SH", 4},
  };
  for (const Case& c : cases) {
    Read read = ReadSettings(c.bytes);
    EXPECT_EQ(read.result, 0) << c.line;
    EXPECT_EQ(read.console, "Reading Config...\rConfig line " + std::to_string(c.line) +
                                " is longer than 254 characters !!! Invalid file...\n");
    // In the third row the long line is the fourth value, so a tail taken as the next value would
    // land in the fifth field, the command that gets run.
    EXPECT_EQ(read.settings.external_command, "");
  }
}

// The 51 lines of the sample, as the sysop finds them on disk.
std::string SampleLines() {
  // Compared byte for byte with the file on disk, so the trailing blanks inside the quotes count.
  const char* lines[] = {
      "#----------------------------------------------------------",
      "# This is a sample configuration file for SHELVER.EXE.     ",
      "# Replace the pathnames & directories by your own values.  ",
      "#----------------------------------------------------------",
      "# Below is the name of the directory where the program     ",
      "# will look for the files you want to move :               ",
      "#",
      "",
      "C:\\FILE2MOV",
      "",
      "#",
      "#----------------------------------------------------------",
      "# Below is the Full Name and Pathname of the file          ",
      "# containing the descriptions corresponding to the files : ",
      "#",
      "",
      "C:\\FIL2MOVE\\INPUT.DSC",
      "",
      "#",
      "#----------------------------------------------------------",
      "# Now, the directory where you want to move the files to:  ",
      "#",
      "",
      "C:\\FILMOVED",
      "",
      "#",
      "#----------------------------------------------------------",
      "# Here, the full Name and Pathname of the description      ",
      "# file you want to update or create :",
      "#",
      "",
      "C:\\FIL2MOVE\\OUTPUT.DSC",
      "",
      "#",
      "#----------------------------------------------------------",
      "# Finally the full pathname of an optionnal batch file,",
      "#",
      "# It is called with the path of a private copy of the file",
      "# ( e.g ' TESTFILE.BAT C:\\FILMOVED\\.shelver-Xq3v9LbT0aZk\\2BEMOVED.ZIP')",
      "# just BEFORE moving it : what it leaves there is moved.",
      "#",
      "# (This can be used to SCAN a ZIP file for virii,        ",
      "# remove a ZIP comment, add a new one, etc ...)          ",
      "#",
      "# Leave this field blank if no special processing needed.",
      "#",
      "",
      "TESTFILE.BAT",
      "",
      "#",
      "#----------------------------------------------------------",
  };
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// Checks the sample twice: as text, and as a settings file that Readconfig accepts. The values
// come back unchanged because they are already in upper case, and the blank lines and comments
// around them must not count as values, or a sixth would fail the file.
TEST(Makeconfig, WritesTheSampleThatReadsBackAsItsFiveValues) {
  Scratch area;
  TestOs os;
  ASSERT_TRUE(Makeconfig(os, area.Path("SHELVER.CFG")));
  std::string sample = area.Read("SHELVER.CFG");
  EXPECT_EQ(sample, SampleLines());
  EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 51);
  Read read = ReadSettings(sample);
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.settings.source_dir, "C:\\FILE2MOV");
  EXPECT_EQ(read.settings.source_list, "C:\\FIL2MOVE\\INPUT.DSC");
  EXPECT_EQ(read.settings.dest_dir, "C:\\FILMOVED");
  EXPECT_EQ(read.settings.dest_list, "C:\\FIL2MOVE\\OUTPUT.DSC");
  EXPECT_EQ(read.settings.external_command, "TESTFILE.BAT");
}

// Readconfig gives 0 even when the sample was written, because the sample's paths are placeholders
// that the sysop has to replace before a run. The progress line is absent, as it comes only once
// the file is open.
TEST(Readconfig, MissingFileWritesTheSampleOrSaysItCouldNot) {
  Scratch area;
  RunPaths paths;
  Setpaths(area.Path("shelver"), paths);
  TestOs os;
  Console console(os);
  Settings settings;
  EXPECT_EQ(Readconfig(os, console, paths, settings), 0);
  EXPECT_EQ(os.console, "Unable to open Config File : " + paths.settings_path + "\n" +
                            "You must create this file before using this program...\n\n"
                            "A sample one has been created for you.\n"
                            "Look at the file : " +
                            paths.settings_path + "  with  your favourite text editor  !\n");
  EXPECT_TRUE(area.Exists("SHELVER.CFG"));

  // The directory does not exist, so the sample cannot be created either, and the report gives the
  // error of that second failure.
  Setpaths(area.Path("no-such-dir/shelver"), paths);
  os.console.clear();
  EXPECT_EQ(Readconfig(os, console, paths, settings), 0);
  EXPECT_EQ(os.console, "Unable to open Config File : " + paths.settings_path + "\n" +
                            "You must create this file before using this program...\n\n"
                            "Unable to create file " +
                            paths.settings_path + "\n" +
                            "System Report :    No such file or directory\n");
}

TEST(Readconfig, SettingsFileThatCannotBeReadNowIsNeverReplaced) {
  Scratch area;
  area.Write("SHELVER.CFG", "/my/own/settings\n");
  RunPaths paths;
  Setpaths(area.Path("shelver"), paths);
  TestOs os;
  Console console(os);
  EXPECT_TRUE(Checkhome(os, console, paths));
  // Set after Checkhome, so that the failure meets Readconfig's own opening of the file. Code 4 is
  // what the message below spells out as too many open files. Only a missing file may lead to a
  // sample; with this error the file exists and its contents must survive.
  os.FailCall(testing::Call::kReopen, 1, 4);  // no free handle, for once
  Settings settings;
  EXPECT_EQ(Readconfig(os, console, paths, settings), 0);
  EXPECT_EQ(os.console, "Unable to open Config File : " + paths.settings_path + "\n" +
                            "System Report :    Too many open files\n");
  EXPECT_EQ(area.Read("SHELVER.CFG"), "/my/own/settings\n");
  // Nor does the sample replace a file that appeared in the meantime.
  EXPECT_FALSE(Makeconfig(os, paths.settings_path));
  EXPECT_EQ(area.Read("SHELVER.CFG"), "/my/own/settings\n");
}

// Only root changes its identity, and only in a home that another account owns: running 0 with
// owner 1000 becomes 1000, while 1000 in a home of 1001 stays 1000. Where root cannot take the
// owner's place, the run has to stop with a message, since going on would mean working in the
// board's home with root's rights.
TEST(Checkhome, RootBecomesTheHomesOwnerOrKeepsItsOwnRightsInRootsHome) {
  const std::string no_account =
      " belongs to user number 4242, who has no account on this "
      "host : give the board's home to the board's account (chown -R "
      "ACCOUNT HOME) !\n";
  struct Case {
    const char* name;
    Account running;
    Account home_owner;  // empty: the home is missing
    int become_fails;    // the code BecomeAccount fails with; kErrorNone where it succeeds
    std::vector<Account> becomes;
    Account works_as;
    std::string says;  // with the home's path at @, else after it; empty where nothing is said
  } cases[] = {
      {"an account's own run", "1000", "1000", kErrorNone, {}, "1000", ""},
      {"an account's run in another's home", "1000", "1001", kErrorNone, {}, "1000", ""},
      {"root in a home of root's", "0", "0", kErrorNone, {}, "0", ""},
      {"root in the board's home", "0", "1000", kErrorNone, {"1000"}, "1000", ""},
      {"root in a home of no account", "0", "4242", kErrorNoAccount, {}, "", no_account},
      {"root that cannot give up its rights",
       "0",
       "1000",
       kErrorRightsKept,
       {},
       "",
       "Unable to work as the owner of @ !\nSystem Report :    Root's rights not given up\n"},
      {"a home that cannot be opened",
       "0",
       "",
       kErrorNone,
       {},
       "",
       "Unable to open the home @ !\nSystem Report :    No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch area;
    RunPaths paths;
    Setpaths(area.Path(c.home_owner.empty() ? "missing/shelver" : "home/shelver"), paths);
    if (!c.home_owner.empty()) area.MakeDir("home");
    TestOs os;
    os.accounts = HostAccounts{c.running, {"0"}, "0", "0"};
    // Overwrites the owners found on the real disk, so the result does not depend on who runs the
    // tests. The directories above the home become root's, and the last step, the home itself,
    // gets the owner of the row. The test for an empty walk is needed because back() on an empty
    // vector is undefined.
    os.on_walk = [&](const std::string&, std::vector<Step>& steps) {
      for (Step& step : steps) step.facts.owner = "0";
      if (!steps.empty()) steps.back().facts.owner = c.home_owner;
    };
    if (c.become_fails != kErrorNone) os.FailCall(testing::Call::kBecomeAccount, 1, c.become_fails);
    Console console(os);
    bool goes_on = c.says.empty();
    EXPECT_EQ(Checkhome(os, console, paths), goes_on);
    // Lists the identities actually taken, so a refused change leaves it empty, as in the row
    // where root's rights are kept.
    EXPECT_EQ(os.accounts_become, c.becomes);
    if (goes_on) {
      EXPECT_EQ(os.console, "");
      // After a change of identity the accounts must name the new one, because later tests of
      // files and links go by them.
      EXPECT_EQ(paths.accounts.running, c.works_as);
      EXPECT_EQ(paths.accounts.home_owner, c.home_owner);
      continue;
    }
    std::string says = c.says;
    size_t home = says.find('@');
    if (home != std::string::npos) says.replace(home, 1, paths.home);
    EXPECT_EQ(os.console, home == std::string::npos ? paths.home + says : says);
  }
}

// One call reports every failure, in an order that is not that of the fields: the command comes
// before both destination values. The separator is added to dest_dir even though that directory is
// missing.
TEST(Checkconfig, ReportsEveryFailingSettingInOrderAndCompletesDestDir) {
  Scratch area;
  area.MakeDir("dst");
  TestOs os;
  Console console(os);
  Settings settings{"nosrc", "nolist", "nodst", "nodst/files.dsc", "NOSCAN.SH"};
  EXPECT_EQ(Checkconfig(os, console, settings, AccountsOf(os.Accounts(), "")), 0);
  EXPECT_EQ(os.console,
            "Invalid Source Directory nosrc\n"
            "Invalid Filename nolist\n"
            "Invalid External Command File NOSCAN.SH\n"
            "Invalid Destination Directory nodst\n"
            "Invalid Destination List nodst/files.dsc !!!\n"
            "System Report :    No such file or directory\n");
  EXPECT_EQ(settings.dest_dir, "nodst" + std::string(1, os.Separator()));

  // Existence is all that is asked: a file as source_dir, a directory as
  // the source list. A command starting with a blank is not tested. The
  // destination list's directory must be one; the list itself may be
  // missing, and without a directory part it lies in the current one.
  area.Write("file", "x");
  // The directory was made as dst and is named here as DST. It has to be found all the same,
  // because Readconfig upper-cases every value it reads, and dest_dir keeps the spelling it was
  // given.
  for (const std::string& list : {area.Path("DST/NEW.DSC"), std::string("FILES.DSC")}) {
    Settings passing{area.Path("file"), area.Path("dst"), area.Path("DST"), list, " not tested"};
    os.console.clear();
    EXPECT_EQ(Checkconfig(os, console, passing, AccountsOf(os.Accounts(), "")), 1) << list;
    EXPECT_EQ(os.console, "") << list;
    EXPECT_EQ(passing.dest_dir, area.Path("DST") + os.Separator());
  }
  Settings under_a_file{area.Path("file"), area.Path("dst"), area.Path("dst"),
                        area.Path("file/files.dsc"), ""};
  os.console.clear();
  EXPECT_EQ(Checkconfig(os, console, under_a_file, AccountsOf(os.Accounts(), "")), 0);
  EXPECT_EQ(os.console, "Invalid Destination List " + area.Path("file/files.dsc") +
                            " !!!\nSystem Report :    No such file or directory\n");
}

// Three messages for five empty values: an empty command names nothing to run, and an empty
// destination list is left to Checklists, which tests that one is named. An empty dest_dir gets no
// separator, since a lone one would name the root directory.
TEST(Checkconfig, EmptySettingsFailThreeChecks) {
  TestOs os;
  Console console(os);
  Settings settings;
  EXPECT_EQ(Checkconfig(os, console, settings, AccountsOf(os.Accounts(), "")), 0);
  EXPECT_EQ(os.console,
            "Invalid Source Directory \nInvalid Filename \nInvalid Destination Directory \n");
  EXPECT_EQ(settings.dest_dir, "");
}

// Only the part before the first dot counts, without trailing blanks: nul.tar.gz and "con .txt"
// are devices, a.con and .con are not. COM and LPT need exactly one digit, so COM10 and LPT alone
// are ordinary names. Byte FD is the superscript two of code page 437, and its neighbour FC must
// not match.
TEST(IsDeviceName, KnowsTheDevicesInAnyCaseWithAnyExtension) {
  for (const char* name :
       {"CON", "con.zip", "Aux.Zip", "nul.tar.gz", "PRN.", "clock$.txt", "CONIN$", "conout$.dsc",
        "COM0", "com9.txt", "LPT1.ZIP", "lpt0", "COM\xfd.zip", "con .txt"})
    EXPECT_TRUE(IsDeviceName(name)) << name;
  for (const char* name : {"CONS.ZIP", "icon.zip", "COM10.ZIP", "LPT.ZIP", "COMA.ZIP", "a.con",
                           "nul_.zip", "", ".con", "COM\xfc.zip"})
    EXPECT_FALSE(IsDeviceName(name)) << name;
}

TEST(Checknames, RefusesUnspelledValuesAndListsNamedLikeDevices) {
  TestOs os;
  Console console(os);
  Settings settings = {"src", "C:\\BBS\\PRN.DSC",
                       "dst\x1b"
                       "0434\x1b"
                       "0430",
                       "files.dsc", "scan.exe"};
  EXPECT_EQ(Checknames(console, settings), 0);
  EXPECT_EQ(os.console,
            "Invalid Filename C:\\BBS\\PRN.DSC : it is a device name !!!\n"
            "Invalid Destination Directory dst?? : code page 437 cannot spell it !!!\n");
  // Opening a device name already reaches the device, so the refusal has to come from the text
  // alone. Counts cannot be negative, so a sum of 0 means neither call was made.
  EXPECT_EQ(os.Calls(Call::kHoldPath) + os.Calls(Call::kOpen), 0);
  os.console.clear();
  // The source list con\list.dsc brings no message: the last part of a list's path is judged, not
  // its directories.
  settings = {"src", "con\\list.dsc", "dst", "dst/con.dsc",
              "scan\x1b"
              "00b9.exe"};
  EXPECT_EQ(Checknames(console, settings), 0);
  EXPECT_EQ(os.console,
            "Invalid Destination List dst/con.dsc : it is a device name !!!\n"
            "Invalid External Command File scan?.exe : code page 437 cannot spell it "
            "!!!\n");
  os.console.clear();
  settings = {"src", "CONSOLE.DSC", "dst", "dst/files.dsc", ""};
  EXPECT_EQ(Checknames(console, settings), 1);
  EXPECT_EQ(os.console, "");
}

TEST(EndsInSeparator, KnowsTheThreeEndings) {
  EXPECT_TRUE(EndsInSeparator("C:\\FILMOVED\\"));
  EXPECT_TRUE(EndsInSeparator("/srv/files/"));
  EXPECT_TRUE(EndsInSeparator("C:"));
  EXPECT_FALSE(EndsInSeparator("C:\\FILMOVED"));
  EXPECT_FALSE(EndsInSeparator(""));
}

}  // namespace
}  // namespace shelver
