/*
 * Checks OpenTrusted, JudgePath, WorksAsHomeOwner and Reportuntrusted against tables of cases. The
 * tables for files and paths run for a POSIX and a Windows host alike: a case names owners by
 * their part in it, AccountOf turns that into the host's own account, and Opened or StepsOf builds
 * the steps a walk would report. The facts are handed in, so no case needs files of foreign
 * accounts on disk. Rows that turn on write bits are skipped for the host without them, and the
 * rules of a root run are expected to do nothing where no account may become another.
 */
#include "trust/trust.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/errors.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Scratch;
using testing::TestOs;

// The accounts of one host as its backend names them.
struct Host {
  const char* name;
  // The four must differ, or a case about another account's file would be judged as the run's own.
  Account run, root, home, other;
  std::vector<Account> privileged;
  bool mode_bits;                  // Windows has none: its files never report them
  // may_become ends up as Accounts::root; left empty, it makes RootRunInRootsHome and
  // WorksAsHomeOwner false whoever runs.
  Account may_become, root_group;  // Windows has no account that becomes another
};

const Host kHosts[] = {
    {"POSIX", "1000", "0", "1001", "65534", {"0"}, true, "0", "0"},
    {"Windows",
     "S-1-5-21-7-1000",
     "S-1-5-18",
     "S-1-5-21-7-1001",
     "S-1-5-21-7-1002",
     {"S-1-5-18", "S-1-5-32-544"},
     false,
     "",
     ""},
};

// Whose a file or a link is, in a case of the table.
enum class Whose { kRun, kRoot, kHome, kOther, kUnknown, kNoLink };

// An unknown owner becomes the empty account, which the rules read in two ways: FollowedLink
// refuses a link without an owner, while JudgeFile lets a file without one pass the owner test.
const Account& AccountOf(const Host& host, Whose whose) {
  // Static because the function returns a reference, and one to an ordinary local would dangle.
  static const Account kNone;
  switch (whose) {
    case Whose::kRun:
      return host.run;
    case Whose::kRoot:
      return host.root;
    case Whose::kHome:
      return host.home;
    case Whose::kOther:
      return host.other;
    case Whose::kUnknown:
    case Whose::kNoLink:
      break;
  }
  return kNone;
}

// A name as a walk would find it: who owns the directory, whether a link
// stands at the name and whose, and what the name finally reaches.
struct Found {
  // Has no say in the verdict, as JudgeSteps starts at the step after the directory. The
  // destination list rows use this to show that a link is judged by its own owner, even where the
  // same account owns the directory.
  Whose dir_owner;
  Whose link;
  EntryKind kind;
  // Anything but 1 fails a role whose rule sets one_name: 2 gives kErrorManyLinks for an own file
  // or the source list, while the lock passes with 3.
  int64_t links;
  Whose owner;
  bool writable_by_others;  // hosts without mode bits never report it
};

// Opens a real file of the area through the double, which reports the facts
// of the case in the shape of the host's own.
int Opened(const Host& host, FileRole role, const Found& found) {
  Scratch area;
  area.Write("dir/name", "bytes");
  TestOs os;
  os.accounts = HostAccounts{host.run, host.privileged, host.may_become, host.root_group};
  // Replaces what the walk found with the facts of the case. The captured references stay valid
  // because the hook runs inside the OpenTrusted call below.
  os.on_walk = [&](const std::string&, std::vector<Step>& steps) {
    FileFacts dir;
    dir.kind = EntryKind::kDirectory;
    dir.owner = AccountOf(host, found.dir_owner);
    FileFacts file;
    file.kind = found.kind;
    file.links = found.links;
    file.owner = AccountOf(host, found.owner);
    file.others_writable = found.writable_by_others;
    // The directory has to come first: JudgeSteps passes over index 0, so a link placed there
    // would go unseen.
    steps = {{area.Path("dir"), dir}};
    // A link adds a step under the same path. The steps are then directory, link, file: the link
    // is judged at index 1 and the file at index 2 goes to JudgeFile.
    if (found.link != Whose::kNoLink) {
      FileFacts link;
      link.kind = EntryKind::kLink;
      link.owner = AccountOf(host, found.link);
      steps.push_back({area.Path("dir/name"), link});
    }
    steps.push_back({area.Path("dir/name"), file});
  };
  // The run is host.run in a home of host.home, so RootRunInRootsHome is false and the role's rule
  // alone decides.
  Result<Handle> opened = OpenTrusted(os, AccountsOf(os.Accounts(), host.home),
                                      area.Path("dir/name"), role, OpenMode::kRead);
  // Only a success carries a handle; the caller wants just the code, so the handle is closed here.
  if (opened) static_cast<void>(os.Close(opened.value()));
  return opened.error();
}

// The home's owner is trusted by halves: JudgeFile accepts its files, so an own file of kHome
// opens, but FollowedLink does not accept its links, so settings through one end in
// kErrorForeignLink. A role that follows no links refuses even the run's own, with its
// link_refused code: kErrorLink for an own file, kErrorNoDevice for an upload, kErrorNoFile at a
// copy's name.
TEST(Trust, EachRoleFollowsOnlyTheLinksAndUsesOnlyTheFilesItsRuleAllows) {
  struct Case {
    const char* name;
    FileRole role;
    Found found;
    int verdict;
  } cases[] = {
      {"own file of the run",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNone},
      {"own file of root",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kRoot, false},
       kErrorNone},
      {"own file of the home's owner",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kHome, false},
       kErrorNone},
      {"own file where no owners are kept",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kUnknown, false},
       kErrorNone},
      {"own file of another",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kOther, false},
       kErrorForeignOwner},
      {"own file of two names",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 2, Whose::kRun, false},
       kErrorManyLinks},
      {"own file others may write",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kRun, true},
       kErrorOpenToOthers},
      {"own file that is a directory",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kDirectory, 1, Whose::kRun, false},
       kErrorNotRegular},
      {"own file that is a FIFO",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kNoLink, EntryKind::kOther, 1, Whose::kRun, false},
       kErrorNotRegular},
      {"own file through the run's link",
       FileRole::kOwnFile,
       {Whose::kRun, Whose::kRun, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorLink},
      {"lock through root's link",
       FileRole::kRunLock,
       {Whose::kRun, Whose::kRoot, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorLink},
      {"lock of another, of three names",
       FileRole::kRunLock,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 3, Whose::kOther, false},
       kErrorNone},
      {"settings through the run's link",
       FileRole::kSettings,
       {Whose::kRun, Whose::kRun, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNone},
      {"settings through root's link",
       FileRole::kSettings,
       {Whose::kRun, Whose::kRoot, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNone},
      {"settings through the home owner's link",
       FileRole::kSettings,
       {Whose::kRun, Whose::kHome, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"settings through another's link",
       FileRole::kSettings,
       {Whose::kRun, Whose::kOther, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"settings through a link of nobody known",
       FileRole::kSettings,
       {Whose::kRun, Whose::kUnknown, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"settings of another",
       FileRole::kSettings,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kOther, false},
       kErrorForeignOwner},
      {"source list of another, others may write",
       FileRole::kSourceList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 1, Whose::kOther, true},
       kErrorNone},
      {"source list of two names",
       FileRole::kSourceList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 2, Whose::kRun, false},
       kErrorManyLinks},
      {"source list that is a directory",
       FileRole::kSourceList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kDirectory, 1, Whose::kRun, false},
       kErrorAccessDenied},
      {"source list that is a FIFO",
       FileRole::kSourceList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kOther, 1, Whose::kRun, false},
       kErrorNoDevice},
      {"source list through another's link",
       FileRole::kSourceList,
       {Whose::kRun, Whose::kOther, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"destination list of two names",
       FileRole::kDestList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 2, Whose::kRun, false},
       kErrorNone},
      {"destination list through its directory owner's link",
       FileRole::kDestList,
       {Whose::kOther, Whose::kOther, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"destination list through root's link",
       FileRole::kDestList,
       {Whose::kOther, Whose::kRoot, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNone},
      {"destination list through the home owner's link",
       FileRole::kDestList,
       {Whose::kOther, Whose::kHome, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorForeignLink},
      {"destination list that is a FIFO",
       FileRole::kDestList,
       {Whose::kRun, Whose::kNoLink, EntryKind::kOther, 1, Whose::kRun, false},
       kErrorNoDevice},
      {"upload of two names, of another",
       FileRole::kUpload,
       {Whose::kRun, Whose::kNoLink, EntryKind::kFile, 2, Whose::kOther, false},
       kErrorNone},
      {"upload through the run's link",
       FileRole::kUpload,
       {Whose::kRun, Whose::kRun, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNoDevice},
      {"upload that is a directory",
       FileRole::kUpload,
       {Whose::kRun, Whose::kNoLink, EntryKind::kDirectory, 1, Whose::kRun, false},
       kErrorNoDevice},
      {"link at a copy's name",
       FileRole::kAtCopyName,
       {Whose::kRun, Whose::kRun, EntryKind::kFile, 1, Whose::kRun, false},
       kErrorNoFile},
      {"directory at a copy's name",
       FileRole::kAtCopyName,
       {Whose::kRun, Whose::kNoLink, EntryKind::kDirectory, 1, Whose::kRun, false},
       kErrorAccessDenied},
  };
  for (const Host& host : kHosts) {
    for (const Case& c : cases) {
      if (c.found.writable_by_others && !host.mode_bits) continue;
      EXPECT_EQ(Opened(host, c.role, c.found), c.verdict) << host.name << ": " << c.name;
    }
  }
}

// A name on a path as a walk from the root reports it.
struct Name {
  // A link is judged by its owner alone; JudgePath moves on before it looks at the write and
  // sticky fields.
  EntryKind kind;
  Whose owner;
  bool group_writable;  // by a group other than root's
  bool others_writable;
  // Outweighs the write bits only on a directory of a privileged account. RootsAlone tests the
  // owner first, so another's sticky directory still fails with kErrorForeignOwner.
  bool sticky;
};

constexpr Name kRootDir = {EntryKind::kDirectory, Whose::kRoot, false, false, false};
// In a row for a root run this is another account's directory: kRun still maps to host.run, "1000"
// on POSIX, while the running account is then host.root.
constexpr Name kOwnDir = {EntryKind::kDirectory, Whose::kRun, false, false, false};

std::vector<Step> StepsOf(const Host& host, const std::vector<Name>& names) {
  std::vector<Step> steps;
  for (size_t i = 0; i < names.size(); ++i) {
    FileFacts facts;
    facts.kind = names[i].kind;
    facts.owner = AccountOf(host, names[i].owner);
    // RootsAlone forgives group write when the group is root's, so a group-writable name gets a
    // different group; with root_group here, the row on a directory another group may write would
    // pass.
    facts.group = names[i].group_writable ? host.other : host.root_group;
    facts.group_writable = names[i].group_writable;
    facts.others_writable = names[i].others_writable;
    facts.sticky = names[i].sticky;
    steps.push_back({"/n" + std::to_string(i), facts});
  }
  return steps;
}

// The role changes what is asked of the last name. On a root run, another's directory at the end
// passes for kDirectory and fails with kErrorForeignOwner for kListPlace. A directory of root's
// that others may write passes as the home itself, but is refused with kErrorOpenToOthers one step
// above it.
TEST(Trust, PathsGoOnlyThroughLinksOfTheRunOrRootAndARootRunOnlyWhereNobodyElseCanChangeThem) {
  const Name link_of_other = {EntryKind::kLink, Whose::kOther, false, false, false};
  const Name link_of_root = {EntryKind::kLink, Whose::kRoot, false, false, false};
  const Name file_of_other = {EntryKind::kFile, Whose::kOther, false, false, false};
  struct Case {
    const char* name;
    PathRole role;
    bool root_in_roots_home;  // else the run of an account in its own home
    std::vector<Name> names;
    int verdict;
    int refused_at;  // the name refused, -1 for none
  } cases[] = {
      {"another's link on the way",
       PathRole::kDirectory,
       false,
       {kRootDir, link_of_other, kOwnDir},
       kErrorForeignLink,
       1},
      {"root's link on the way",
       PathRole::kFile,
       false,
       {kRootDir, link_of_root, file_of_other},
       kErrorNone,
       -1},
      {"another's link to the home",
       PathRole::kHome,
       false,
       {kRootDir, link_of_other, kOwnDir},
       kErrorForeignLink,
       1},
      {"the run's own directories above its files",
       PathRole::kFile,
       false,
       {kRootDir, kOwnDir, file_of_other},
       kErrorNone,
       -1},
      {"root: another's directory above a file",
       PathRole::kFile,
       true,
       {kRootDir, kOwnDir, file_of_other},
       kErrorForeignOwner,
       1},
      {"root: another's upload directory itself",
       PathRole::kDirectory,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kOther, false, false, false}},
       kErrorNone,
       -1},
      {"root: another's directory holding the list",
       PathRole::kListPlace,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kOther, false, false, false}},
       kErrorForeignOwner,
       1},
      {"root: a directory another group may write",
       PathRole::kFile,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kRoot, true, false, false}, file_of_other},
       kErrorOpenToOthers,
       1},
      {"root: a sticky directory everyone may write",
       PathRole::kFile,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kRoot, true, true, true}, file_of_other},
       kErrorNone,
       -1},
      {"root: a sticky directory of another",
       PathRole::kFile,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kOther, false, true, true}, file_of_other},
       kErrorForeignOwner,
       1},
      {"root: another's link",
       PathRole::kDirectory,
       true,
       {kRootDir, link_of_other, kRootDir},
       kErrorForeignLink,
       1},
      {"root: a command another group may change",
       PathRole::kProgram,
       true,
       {kRootDir, {EntryKind::kFile, Whose::kRoot, true, false, false}},
       kErrorOpenToOthers,
       1},
      {"root: a command of another",
       PathRole::kProgram,
       true,
       {kRootDir, file_of_other},
       kErrorForeignOwner,
       1},
      {"root: a home under a directory others may write",
       PathRole::kHome,
       true,
       {kRootDir, {EntryKind::kDirectory, Whose::kRoot, true, true, false}, kRootDir},
       kErrorOpenToOthers,
       1},
      {"root: a home of its own under root's",
       PathRole::kHome,
       true,
       {kRootDir, kRootDir, {EntryKind::kDirectory, Whose::kRoot, true, true, false}},
       kErrorNone,
       -1},
  };
  for (const Host& host : kHosts) {
    for (const Case& c : cases) {
      bool uses_bits = std::any_of(c.names.begin(), c.names.end(), [](const Name& name) {
        return name.group_writable || name.others_writable;
      });
      if (!host.mode_bits && uses_bits) continue;
      // Starts as the run of an ordinary account, for which JudgePath refuses nothing but foreign
      // links.
      Accounts accounts = {host.run, host.privileged, host.home, host.may_become, host.root_group};
      // Where no account becomes another, the root run's rule has no root.
      if (c.root_in_roots_home) accounts.running = accounts.home_owner = host.root;
      // False for the root rows on Windows: the run becomes S-1-5-18, but without an
      // Accounts::root the rules of a root run stay off.
      bool applies = !c.root_in_roots_home || !host.may_become.empty();
      PathRefusal refusal = JudgePath(StepsOf(host, c.names), c.role, accounts);
      SCOPED_TRACE(std::string(host.name) + ": " + c.name);
      // JudgePath checks links before it asks about a root run, so a foreign link is refused here
      // too, while other refusals fall away: another's directory above a file is
      // kErrorForeignOwner on POSIX and kErrorNone on Windows.
      if (!applies && c.verdict != kErrorForeignLink) {
        EXPECT_EQ(refusal.code, kErrorNone);
        continue;
      }
      EXPECT_EQ(refusal.code, c.verdict);
      EXPECT_EQ(refusal.name, c.refused_at < 0 ? "" : "/n" + std::to_string(c.refused_at));
      // Reportpath picks its message by this flag. The same foreign link sets it on a POSIX root
      // run and leaves it false for an ordinary run or on Windows.
      EXPECT_EQ(refusal.changeable, c.root_in_roots_home && applies && refusal);
    }
  }
}

TEST(Trust, ARootRunTakesTheIdentityOfAHomeOfAnotherOnly) {
  // In order: running, privileged, home owner, root, root's group. Account 0 runs and is root, and
  // the home is 1001's, so the run has to take that identity.
  Accounts accounts = {"0", {"0"}, "1001", "0", "0"};
  EXPECT_TRUE(WorksAsHomeOwner(accounts));
  // Two homes that leave root as it is: its own, and one whose owner is not known.
  for (const Account& home : {Account("0"), Account("")}) {
    accounts.home_owner = home;
    EXPECT_FALSE(WorksAsHomeOwner(accounts)) << home;
  }
  EXPECT_FALSE(WorksAsHomeOwner({"1000", {"0"}, "1001", "0", "0"}));
  // Being privileged is not enough: the running account is on that list, but no root is named that
  // could become another.
  EXPECT_FALSE(WorksAsHomeOwner({"S-1-5-18", {"S-1-5-18"}, "S-1-5-21-7-1001", "", ""}));
}

TEST(Trust, EachRefusalOfAFileOfTheHomeSaysWhatIsWrongAndTheFix) {
  struct Case {
    int code;
    // The whole first sentence with the path filled in, so a change to a text in kFaults has to be
    // made here as well.
    const char* says;
  } cases[] = {
      {kErrorLink,
       "H/SHELVER.TMP is a symbolic link, which the program never follows : remove "
       "the link !\n"},
      {kErrorForeignLink,
       "H/SHELVER.TMP is a symbolic link of another account : put the file itself there, or a "
       "link of this account or of root !\n"},
      {kErrorNotRegular, "H/SHELVER.TMP is not a regular file : remove it !\n"},
      {kErrorManyLinks,
       "H/SHELVER.TMP has more than one link : remove the twin (its other name) "
       "!\n"},
      {kErrorForeignOwner,
       "H/SHELVER.TMP belongs to another account : remove it, or give it to "
       "this account or the home's owner !\n"},
      {kErrorOpenToOthers, "H/SHELVER.TMP is writable by group or others : chmod g-w,o-w it !\n"},
  };
  for (const Case& c : cases) {
    // A new double for each code keeps earlier output out of the comparison.
    TestOs os;
    Console console(os);
    EXPECT_TRUE(Reportuntrusted(console, c.code, "H/SHELVER.TMP"));
    EXPECT_EQ(os.console, std::string(c.says) + "Nothing done : the file is left as it is.\n");
  }
  // Codes without an entry in kFaults. kErrorNoFile and kErrorAccessDenied can still be verdicts
  // of a role's rule, as for a link or a directory at a copy's name, so a caller has to heed the
  // false.
  for (int code : {kErrorNone, kErrorNoFile, kErrorAccessDenied, kErrorLockHeld}) {
    TestOs os;
    Console console(os);
    EXPECT_FALSE(Reportuntrusted(console, code, "H/SHELVER.TMP"));
    EXPECT_EQ(os.console, "");
  }
}

}  // namespace
}  // namespace shelver
