// The description an uploader packed into an archive, turned into the lines
// of an entry: code page 437 text cleaned of what a list cannot show and
// fitted to the width a FILE_ID.DIZ is written for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "entries/entry.h"

namespace shelver {

// The width a FILE_ID.DIZ line is written for; a longer line is wrapped.
inline constexpr size_t kDescriptionWidth = 45;

struct DescriptionLines {
  // At most kEntryLines, none longer than kDescriptionWidth; the first is
  // not empty, nor is the last. Empty when the text holds nothing to show.
  std::vector<std::string> lines;
  int dropped = 0;  // lines past an entry's last, left out
};

// Lines end at LF, CR LF or CR, and a byte 1Ah ends the text as it ends
// every DOS text (what follows it, a SAUCE record say, is no description).
// ANSI escape sequences (ESC "[" up to their final byte) and every other
// control byte but TAB, 7Fh among them, are removed; a TAB moves to the next
// column of 8; trailing blanks go. Blank lines at the start and the end are
// dropped and a run of them kept as one. A line longer than
// kDescriptionWidth is wrapped at its last blank within the width, or cut
// at the width where it has none.
DescriptionLines Describetext(std::string_view text);

// Fills an emptied entry as a list would hold the description: the first
// line as the header's description from index 33 (Makeheader then puts the
// name, size and date before it), each further line as a continuation line
// of 31 blanks, "|", a blank and the text; an empty one is 31 blanks and "|".
void Fillentry(DescEntry& entry, const DescriptionLines& description);

}  // namespace shelver
