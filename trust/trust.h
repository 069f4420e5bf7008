// Whom a run trusts on a host shared with other accounts, and what it
// refuses: the one place where those rules are written. The backends only
// report what they found (os.h's FileFacts and the steps of a walk); the
// rules here turn those facts into a verdict, which is kErrorNone or the code
// of the refusal (errors.h), and a verdict into what the sysop is told.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "os/os.h"

namespace shelver {

// The accounts the rules start from.
struct Accounts {
  Account running;
  std::vector<Account> privileged;  // root; on Windows SYSTEM and Administrators
  Account home_owner;               // empty until the home is known
  Account root;                     // the account that may become another; empty where none may
  Account root_group;               // its group, which may write where root's files are
};

// What a file is to the run: each has rules of its own.
enum class FileRole {
  kOwnFile,     // SHELVER.TMP and the record of waiting entries
  kSettings,    // SHELVER.CFG
  kRunLock,     // SHELVER.LCK
  kSourceList,  // read only
  kDestList,    // appended to
  kUpload,      // a file the search listed
  kAtCopyName,  // a file found where a copy is to stand, which it replaces
  kLog,         // the record --log appends to, wherever the sysop keeps it
};

// What a path of the settings is to the run.
enum class PathRole {
  kHome,       // the program's home
  kDirectory,  // the source or the destination directory
  kFile,       // the source list
  kListPlace,  // the directory of the destination list, which the run may create
  kProgram,    // the external command
};

// The accounts the rules start from: the host's, and the owner of the home.
Accounts AccountsOf(const HostAccounts& host, const Account& home_owner);

// True for a root run in a home of another account: the run takes that
// account's identity before it opens anything of the home or the board.
bool WorksAsHomeOwner(const Accounts& accounts);

// Whether OpenTrusted creates a file missing at its name (never through a
// link) with the permissions of its role.
enum class Creation { kNever, kIfMissing };

// Opens a file of that role as the rules allow: its name is walked without
// opening anything, every name met is judged, and only then is the file
// opened for reading or writing, or created with the permissions of its
// role. Fails with the code of a refusal, or of the host call that failed.
Result<Handle> OpenTrusted(Os& os, const Accounts& accounts, const std::string& path, FileRole role,
                           OpenMode mode, Creation creation = Creation::kNever);

// A new file of that role at its name, with the permissions of its role;
// fails where the name exists.
Result<Handle> CreateNewFile(Os& os, const std::string& path, FileRole role, OpenMode mode);

// A name on a path of the settings that the rules refuse, and why.
struct PathRefusal {
  int code = kErrorNone;
  std::string name;         // the path of the name refused
  bool changeable = false;  // a root run's path that another account can change
  explicit operator bool() const { return code != kErrorNone; }
};

// Judges every name a walk of a path of the settings met, from the root: a
// link is followed only when the running account or root made it; a root
// run in root's own home uses only paths that no other account can change.
// Where the walk fell short of the path, every name it met lies above it.
PathRefusal JudgePath(const std::vector<Step>& steps, PathRole role, const Accounts& accounts,
                      bool reached = true);

// Says what is wrong with a refused path and the way out, then the System
// Report line of its code.
void Reportpath(Console& console, const PathRefusal& refusal);

// Says, for the code of a refusal, what is wrong with a file of the home and
// how the sysop mends it, and that the file is left as it is. False, saying
// nothing, for any other code.
bool Reportuntrusted(Console& console, int code, const std::string& path);

}  // namespace shelver
