// The transfer of one found file: the external command, the one open of
// the file after it, the copy with its date and time, and the rebuilt
// header line. The source is only ever read.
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

// Runs the external command on the file, copies it for dest_dir into a
// file without a name, left open in staged until Placefile names it (closed
// without a name, it is gone), and rebuilds the entry's header line from the
// copy. A file that is a link or has other links, or whose copy would take
// the place of a list or of one of the program's own files, is not copied;
// nor is one that another program still writes, which waits for the next
// pass. 1 when the copy is complete, else 0. With a describer, the entry is
// the description it reads from the open file before the copy.
int Movefile(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             const FoundList& found, DescEntry& entry, FileNode& node, OwnedHandle& staged,
             const Describer& describe = {});

// Gives a complete copy its name in dest_dir, replacing an older file of
// that name: only then does the file area show it, and only after its
// entry was collected. False after the messages when it cannot.
bool Placefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
               const FileNode& node, OwnedHandle& staged);

// What Copyfile returns: the copy is complete, it failed, or the source's
// size or last-write time changed while it was read, so that the copy may
// hold a half-written file.
inline constexpr int kCopyDone = 0;
inline constexpr int kCopyFailed = 1;
inline constexpr int kCopyChanged = 2;

// Copies the bytes and the date and time of the open source into a new
// file without a name beside dest_path, left open in staged, and tells how
// many bytes it holds. A copy that is not complete (failed or changed)
// leaves nothing behind; only a failure has said why.
int Copyfile(Os& os, Console& console, const SourcePath& source, Handle from,
             const std::string& dest_path, OwnedHandle& staged, int64_t& copied);

}  // namespace shelver
