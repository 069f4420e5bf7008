// One description entry while the program works on it: its header line
// rebuilt from the file, its continuation lines marked, and the whole
// written to the console and the temp file.
#pragma once

#include <string>

#include "console/console.h"
#include "os/os.h"
#include "text/text_stream.h"

namespace shelver {

inline constexpr int kEntryLines = 25;
inline constexpr int kLineWidth = 80;

struct DescEntry {
  // Line k of the entry in slot k, zero-terminated; the lines end at the
  // first empty slot. Slot 0 is the header line.
  char lines[kEntryLines][kLineWidth + 1] = {};
};

// Zeroes every byte of the record.
void Clearentry(DescEntry& entry);

// Copies a line into slot k, cut at the slot's width.
void Storeline(DescEntry& entry, int k, const std::string& line);

// Rebuilds the header line from the size and date of the file as it was
// copied, keeping the description from index 33, and upper-cases name in
// place. A date that no DOS date holds is shown as the first or the last
// day that one does.
void Makeheader(Os& os, DescEntry& entry, const FileStatus& status, char* name);

// Marks the continuation lines with "|" at index 31 and writes the entry to
// the console and the temp file. False when the temp file refused it.
bool Writeentry(Console& console, DescEntry& entry, TextWriter& temp_file);

}  // namespace shelver
