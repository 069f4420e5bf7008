// The transfer of one found file: the one open of the file, the copy with
// its date and time, the external command on a staged copy of it where one
// is set, and the rebuilt header line. The source is only ever read.
#pragma once

#include <functional>
#include <string>

#include "catalogue/found_list.h"
#include "console/console.h"
#include "entries/entry.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

// A source file's path as messages show it (the found name) and as the
// host reaches it (the name the directory search reported).
struct SourcePath {
  std::string shown;
  std::string reached;
};

// Fills an emptied entry with the description packed in the bytes about to
// be published, read from their open file; false when they hold none, and
// the file is then left where it is without a word.
using Describer = std::function<bool(Handle bytes, DescEntry& entry)>;

// Makes the staging directory of the pass in dest_dir when an external
// command is set, held in staging; none without a command or in a dry
// run. False after the messages, before anything is copied or run: the
// pass cannot stage its copies where nobody else can change them.
bool Makestaging(Os& os, Console& console, const Settings& settings, OwnedHandle& staging);

// Copies the file for dest_dir, left open in staged until Placefile names
// it, and rebuilds the entry's header line from the copy. Without an
// external command the copy is a file without a name (closed without one,
// it is gone); with one, the copy is made in the staging directory, the
// command is given its path, and what the command left there is the copy;
// the staging directory is cleared at once of a copy not to be published.
// A file that is a link or has other links, or whose copy would take the
// place of a list or of one of the program's own files, is not copied;
// nor is one that another program still writes, which waits for the next
// pass, or one that changed while it was copied. 1 when the copy is
// complete, else 0. With a describer, the entry is the description it
// reads from the bytes about to be published. A dry run
// runs no command and copies nothing: 1 where the file would be copied.
int Movefile(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             const FoundList& found, Handle staging, DescEntry& entry, FileNode& node,
             OwnedHandle& staged, const Describer& describe = {});

// Gives a complete copy its name in dest_dir, replacing an older file of
// that name: only then does the file area show it, and only after its
// entry was collected. Fails after the messages when it cannot.
Result<> Placefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
                   const FileNode& node, OwnedHandle& staged);

// What Copyfile returns: the copy is complete, it failed, or the source's
// size or last-write time changed while it was read, so that the copy may
// hold a half-written file.
inline constexpr int kCopyDone = 0;
inline constexpr int kCopyFailed = 1;
inline constexpr int kCopyChanged = 2;

// Copies the bytes and the date and time of the open source into a new
// file without a name beside dest_path, left open in staged, and tells how
// many bytes it holds: one of the values above. A copy that is not complete
// (failed or changed) leaves nothing behind; only a failure has said why,
// in a few words.
int Copyfile(Os& os, Console& console, const SourcePath& source, Handle from,
             const std::string& dest_path, OwnedHandle& staged, int64_t& copied, std::string& why);

}  // namespace shelver
