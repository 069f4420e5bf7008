// A run started with root's rights lends them to no other account: in a
// home of another account it works with that account's rights alone, and in
// a home of root's only on paths that no other account can change.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "os/os.h"

namespace shelver {

// The rights a run works with, once the owner of its home is known.
enum class RunRights {
  kOwn,        // those of the account it was started as, or of the home's owner it became
  kRootAlone,  // root's, in a home of root's: only over paths no other account can change
};

// What a path of a root run names, which says what of it must be root's alone.
enum class PathRole {
  kDirectory,  // every component above it
  kFile,       // every component above it, its own directory among them
  kProgram,    // the same, and the file itself, which no group may write either
};

struct RootRunPath {
  std::string path;
  PathRole role;
};

// Opens the home and, where root runs in a home of another account, takes
// that account's rights for the rest of the run; a home owned by an account
// the host does not know stops the run. False after the message when the
// run must stop.
bool TakeHomeOwnersRights(Os& os, Console& console, const std::string& home, RunRights& rights);

// The first component of a walked path that an account other than root can
// change: one owned by another account, or that another may write in (by
// others, or by a group other than root's; a directory of root's with the
// sticky bit excepted, where nobody else can rename or remove root's
// names), above what the path names, or the program itself when it is not
// root's or a group may write it. None when root alone can change the path.
const PathStep* FirstChangeableComponent(const PathWalk& walk, PathRole role);

// Refuses each path that another account than root can change, with a
// message naming the component, before anything is copied or run. True when
// root alone can change every one.
bool CheckRootPaths(Os& os, Console& console, const std::vector<RootRunPath>& paths);

}  // namespace shelver
