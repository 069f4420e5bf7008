// The source list read entry by entry, each entry matched to a found file,
// and the two tests that tell its kinds of lines apart.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/found_list.h"
#include "console/console.h"
#include "entries/entry.h"
#include "os/os.h"
#include "settings/settings.h"
#include "text/text_stream.h"

namespace shelver {

// A header line: among its first 12 characters a ".", and all of them,
// upper-cased, between a blank and "Z" or one of "^_`{}~".
int Isfileline(const std::string& line);

// A continuation line: its first 30 characters are blanks.
int Iscontline(std::string_view line);

// The found file that an entry's header line names: the first in list
// order whose whole name begins the line and is followed by a blank, a TAB
// or the line's end, letters compared without case.
FileNode* FindNamedFile(FoundList& found, const char* header);

// What Scanlist returns when the source list could not be opened or read
// to its end, after its messages.
inline constexpr int kListUnread = -1;

// Reads the source list and hands each entry to Matchentry. Returns the
// number of entries that named a found file not yet transferred, or
// kListUnread after the messages when the list cannot be opened, is refused
// or cannot be read. Stops once every found file has been transferred.
// staging is the pass's staging directory (see Makestaging).
int Scanlist(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file);

// Transfers the file that the entry names and collects the entry. 1 when a
// found file not yet transferred in this pass was named, whether or not its
// transfer succeeded.
int Matchentry(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
               FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file);

// After the whole scan: transfers each found file that no entry named and
// that holds a description packed inside it (a FILE_ID.DIZ or a DESC.SDI,
// read from the bytes about to be published), with an entry made from it.
// Returns the number of such files, whether or not their transfer
// succeeded; a file without one stays among the files not found.
int Describeuploads(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
                    FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file);

}  // namespace shelver
