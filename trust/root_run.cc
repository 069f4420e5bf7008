#include "trust/root_run.h"

#include <algorithm>

namespace shelver {
namespace {

// What a component of root's can be changed through: its own mode means
// nothing for a link, and in a sticky directory only the owner of a name
// may rename or remove it.
bool ChangeableByOthers(const PathStep& step) {
  if (step.owner != kRootAccount) return true;
  if (step.kind == EntryKind::kLink) return false;
  if (step.kind == EntryKind::kDirectory && (step.mode & kModeSticky)) return false;
  if (step.mode & kModeOthersWrite) return true;
  return (step.mode & kModeGroupWrite) && step.group != kRootAccount;
}

bool ProgramChangeableByOthers(const PathStep& program) {
  return program.owner != kRootAccount || (program.mode & (kModeGroupWrite | kModeOthersWrite));
}

}  // namespace

bool TakeHomeOwnersRights(Os& os, Console& console, const std::string& home, RunRights& rights) {
  rights = RunRights::kOwn;
  const char* shown = home.empty() ? "." : home.c_str();
  Result<HomeOwner> found = os.TrustHome(home);
  if (!found) {
    console.Print("Unable to open the home %s !\n", shown);
    Sysreport(console, found.error(), "System Report");
    return false;
  }
  const HomeOwner& owner = found.value();
  if (!owner.run_as_root) return true;
  if (owner.is_root) {
    rights = RunRights::kRootAlone;
    return true;
  }
  // Root's rights go to the home's owner, never stay for want of an account.
  if (owner.name.empty()) {
    console.Print(
        "%s belongs to user number %llu, who has no account on this host : give the "
        "board's home to the board's account (chown -R ACCOUNT HOME) !\n",
        shown, static_cast<unsigned long long>(owner.account));
    return false;
  }
  Result<> became = os.BecomeAccount(owner.account);
  if (!became) {
    console.Print("Unable to work as %s, the owner of %s !\n", owner.name.c_str(), shown);
    Sysreport(console, became.error(), "System Report");
    return false;
  }
  return true;
}

const PathStep* FirstChangeableComponent(const PathWalk& walk, PathRole role) {
  // Everything above what the path names; all of it when the walk fell short.
  size_t above = walk.steps.size() - (walk.reached && !walk.steps.empty() ? 1 : 0);
  for (size_t i = 0; i < above; ++i)
    if (ChangeableByOthers(walk.steps[i])) return &walk.steps[i];
  if (walk.reached && role == PathRole::kProgram && !walk.steps.empty() &&
      ProgramChangeableByOthers(walk.steps.back()))
    return &walk.steps.back();
  return nullptr;
}

bool CheckRootPaths(Os& os, Console& console, const std::vector<RootRunPath>& paths) {
  bool root_alone = true;
  std::vector<std::string> named;  // each component is named once
  for (const RootRunPath& path : paths) {
    Result<PathWalk> walk = os.WalkPath(path.path);
    if (!walk) {
      console.Print("Unable to check the path %s !\n", path.path.c_str());
      Sysreport(console, walk.error(), "System Report");
      root_alone = false;
      continue;
    }
    const PathStep* step = FirstChangeableComponent(walk.value(), path.role);
    if (!step) continue;
    root_alone = false;
    if (std::find(named.begin(), named.end(), step->path) != named.end()) continue;
    named.push_back(step->path);
    console.Print(
        "%s can be changed by another account than root : give the board's home to the "
        "board's account (chown -R ACCOUNT HOME) !\n",
        step->path.c_str());
  }
  return root_alone;
}

}  // namespace shelver
