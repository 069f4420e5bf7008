// The source list read entry by entry, each entry matched to a found file,
// and the reading rules for text lines.
#pragma once

#include <string>

#include "app/console.h"
#include "catalogue/found_list.h"
#include "lists/entry.h"
#include "os/os.h"
#include "os/text_stream.h"
#include "settings/settings.h"

namespace shelver {

// Removes a line's line feed, if it has one.
void Chopline(std::string& line);

// A header line: among its first 12 characters a ".", and all of them,
// upper-cased, between a blank and "Z".
int Isfileline(const std::string& line);

// A continuation line: its first 30 characters are blanks.
int Iscontline(const std::string& line);

// The found file that an entry's header line names: the first in list
// order whose name begins the line, letters compared without case.
FileNode* FindNamedFile(FoundList& found, const char* header);

// Reads the source list and hands each entry to Matchentry. Returns the
// number of entries that named a found file, or -1 after the messages when
// the list cannot be opened or is refused. Stops once every found file has
// been transferred.
int Scanlist(Os& os, Console& console, const Settings& settings, FoundList& found, DescEntry& entry,
             TextWriter& temp_file);

// Transfers the file that the entry names and collects the entry. 1 when a
// found file was named, whether or not its transfer succeeded.
int Matchentry(Os& os, Console& console, const Settings& settings, FoundList& found,
               DescEntry& entry, TextWriter& temp_file);

}  // namespace shelver
