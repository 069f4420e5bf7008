/*
 * Checks whose rights a run goes on with and which component of a path makes it unfit for a run of
 * root's. The decisions are fed from made-up owners and path steps, so no test needs root's rights
 * or real accounts. TakeHomeOwnersRights and FirstChangeableComponent are each run over a table of
 * cases, one row for each rule; CheckRootPaths is tested only for a path whose walk fails.
 */
#include "trust/root_run.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using testing::Scratch;
using testing::TestOs;

// A home's owner as the host says, for a run of root's or of another.
HomeOwner Owner(uint64_t account, const char* name, bool run_as_root) {
  // is_root follows from the number: account 0 is root, whatever the name says.
  return {account, name, account == 0, run_as_root};
}

// Each row gives the host's answer and what must follow: the rights, the accounts switched to and
// the whole message. Only a run of root's in a home of another, named account may try to switch.
TEST(TakeHomeOwnersRights, RootBecomesTheHomesOwnerOrKeepsToRootsPaths) {
  constexpr RunRights kOwn = RunRights::kOwn;
  Scratch area;
  area.MakeDir("home");
  const std::string home = area.Path("home/");
  const std::string no_account = home +
                                 " belongs to user number 4242, who has no account on this host : "
                                 "give the board's home to the board's account (chown -R ACCOUNT "
                                 "HOME) !\n";
  const std::string kept = "Unable to work as bbs, the owner of " + home +
                           " !\nSystem Report :    Root's rights not given up\n";
  const std::string unopened =
      "Unable to open the home " + home + " !\nSystem Report :    No such file or directory\n";
  struct Case {
    const char* name;
    std::optional<HomeOwner> owner;  // none where the host cannot open the home
    bool become_fails;
    // Holds two expectations in one: a value means that the run goes on with these rights, none
    // that it must stop.
    std::optional<RunRights> rights;  // none where the run stops
    // The attempts to switch, failed ones included: the row that cannot give up root's rights
    // still expects 1000. A home of no account expects none, as the run stops before trying.
    std::vector<uint64_t> become;
    std::string message;
  } cases[] = {
      {"an account's own run", Owner(1000, "bbs", false), false, kOwn, {}, ""},
      {"an account's run in another's home", Owner(1001, "sysop", false), false, kOwn, {}, ""},
      {"root in a home of root's", Owner(0, "root", true), false, RunRights::kRootAlone, {}, ""},
      {"root in the board's home", Owner(1000, "bbs", true), false, kOwn, {1000}, ""},
      {"root in a home of no account", Owner(4242, "", true), false, {}, {}, no_account},
      {"root that cannot give up its rights", Owner(1000, "bbs", true), true, {}, {1000}, kept},
      {"a home that cannot be opened", {}, false, {}, {}, unopened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOs os;
    Console console(os);
    os.home_owner = c.owner;
    // A missing owner stands for a home that cannot be opened, so the call itself is made to fail.
    if (!c.owner) os.FailNext(Call::kTrustHome, kErrorNoFile);
    if (c.become_fails) os.FailNext(Call::kBecomeAccount, kErrorRightsKept);
    // Starts at the value that most rows do not expect, so a kOwn result proves that the function
    // set it.
    RunRights rights = RunRights::kRootAlone;
    bool goes_on = TakeHomeOwnersRights(os, console, home, rights);
    EXPECT_EQ(goes_on, c.rights.has_value());
    // After a stop the rights are not compared, since they mean nothing to a run that must not go
    // on.
    if (goes_on && c.rights) {
      EXPECT_EQ(rights, *c.rights);
    }
    EXPECT_EQ(os.accounts_become, c.become);
    EXPECT_EQ(os.console, c.message);
  }
}

// A walk's step: a path, its kind, owner, group and mode.
PathStep Step(const char* path, EntryKind kind, uint64_t owner, uint64_t group, unsigned mode) {
  // The mode is octal with the sticky bit in front: 01777 is a sticky directory that everyone may
  // write in.
  return {path, kind, owner, group, mode};
}

// The owner is judged first, so a sticky directory of account 1000 is named although one of root's
// with the same mode 01777 is not. Mode 0775 is named for group 100 but not for root's group 0,
// except on a program, which no group may write.
TEST(FirstChangeableComponent, NamesWhatAnotherAccountThanRootCanChange) {
  constexpr EntryKind kDir = EntryKind::kDirectory;
  // Root's and writable by root alone, so this first step is never the one named and each row
  // turns on the other two.
  const PathStep root = Step("/", kDir, 0, 0, 0755);
  const PathStep file = Step("/srv/f", EntryKind::kFile, 0, 0, 0644);
  struct Case {
    const char* name;
    PathStep above;  // the component between the root and what the path names
    PathStep last;
    bool reached;
    PathRole role;
    const char* changeable;  // the component named; nullptr for none
  } cases[] = {
      {"root's alone", Step("/srv", kDir, 0, 0, 0755), file, true, PathRole::kFile, nullptr},
      {"another's directory", Step("/srv", kDir, 1000, 0, 0755), file, true, PathRole::kFile,
       "/srv"},
      {"a directory others may write", Step("/srv", kDir, 0, 0, 0757), file, true, PathRole::kFile,
       "/srv"},
      {"a directory another group may write", Step("/srv", kDir, 0, 100, 0775), file, true,
       PathRole::kFile, "/srv"},
      {"a directory root's group may write", Step("/srv", kDir, 0, 0, 0775), file, true,
       PathRole::kFile, nullptr},
      {"a sticky directory of root's", Step("/srv", kDir, 0, 0, 01777), file, true, PathRole::kFile,
       nullptr},
      {"a sticky directory of another's", Step("/srv", kDir, 1000, 0, 01777), file, true,
       PathRole::kFile, "/srv"},
      {"root's link", Step("/srv", EntryKind::kLink, 0, 0, 0777), file, true, PathRole::kFile,
       nullptr},
      {"another's link", Step("/srv", EntryKind::kLink, 1000, 1000, 0777), file, true,
       PathRole::kFile, "/srv"},
      // What the path names is not judged, save the program.
      {"a directory of another's named", Step("/srv", kDir, 0, 0, 0755),
       Step("/srv/up", kDir, 1000, 1000, 0777), true, PathRole::kDirectory, nullptr},
      {"a list of another's", Step("/srv", kDir, 0, 0, 0755),
       Step("/srv/f", EntryKind::kFile, 1000, 0, 0666), true, PathRole::kFile, nullptr},
      {"a program of another's", Step("/srv", kDir, 0, 0, 0755),
       Step("/srv/f", EntryKind::kFile, 1000, 0, 0755), true, PathRole::kProgram, "/srv/f"},
      {"a program root's group may write", Step("/srv", kDir, 0, 0, 0755),
       Step("/srv/f", EntryKind::kFile, 0, 0, 0775), true, PathRole::kProgram, "/srv/f"},
      {"a program of root's", Step("/srv", kDir, 0, 0, 0755), file, true, PathRole::kProgram,
       nullptr},
      // A walk that fell short: every step is above the missing name.
      {"a missing list in another's directory", Step("/srv", kDir, 0, 0, 0755),
       Step("/srv/d", kDir, 1000, 0, 0755), false, PathRole::kFile, "/srv/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There are always three steps. When the walk reached its end, the first two are judged and
    // the last only for a program; when it fell short, all three are, which is how /srv/d gets
    // named.
    PathWalk walk{{root, c.above, c.last}, c.reached};
    // The result points into walk, which therefore has to outlive the comparison below.
    const PathStep* found = FirstChangeableComponent(walk, c.role);
    // "none" takes the place of a null pointer on both sides, so the two compare as strings; it
    // cannot be mistaken for a step, whose path here begins with a slash.
    EXPECT_EQ(found ? found->path : "none", c.changeable ? c.changeable : "none");
  }
}

TEST(CheckRootPaths, RefusesAPathItCannotWalk) {
  TestOs os;
  Console console(os);
  // The walk fails before any step is known, so no component can be named. The path must still be
  // refused: one that cannot be checked does not count as root's alone.
  os.FailNext(Call::kWalkPath, kErrorAccessDenied);
  EXPECT_FALSE(CheckRootPaths(os, console, {{"/srv/up", PathRole::kDirectory}}));
  EXPECT_EQ(os.console,
            "Unable to check the path /srv/up !\nSystem Report :    Permission denied\n");
}

}  // namespace
}  // namespace shelver
