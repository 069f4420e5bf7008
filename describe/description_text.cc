/*
 * Turns the raw text of a packed description into the lines of a list entry. Describetext splits
 * and cleans the text, folds blank lines, wraps what is too wide and cuts the result to
 * kEntryLines; Fillentry then sets those lines in the list's columns. Cleaning comes before the
 * rest so that widths count only what is shown and a line of nothing but escapes counts as blank.
 */
#include "describe/description_text.h"

namespace shelver {
namespace {

constexpr char kEscape = 0x1B;
constexpr char kEndOfText = 0x1A;
constexpr size_t kTabStop = 8;
constexpr size_t kDescriptionStart = 33;
// The mark and the blank after it take two columns, so continued text also starts at 33, and a
// full line of 45 ends at a length of 78.
constexpr size_t kMarkColumn = 31;

bool IsControl(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Past an escape sequence's ESC "[": its parameter and intermediate bytes,
// then its final byte. A byte of no sequence ends it unread.
size_t SkipEscape(std::string_view line, size_t at) {
  while (at < line.size() && line[at] >= 0x20 && line[at] <= 0x3F) ++at;
  // For "1;33mBright" the loop passes "1;33", this step takes the "m", and the text goes on at
  // "B".
  if (at < line.size() && line[at] >= 0x40 && line[at] <= 0x7E) ++at;
  return at;
}

void TrimRight(std::string& line) {
  size_t end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
}

std::string CleanLine(std::string_view raw) {
  std::string line;
  for (size_t at = 0; at < raw.size();) {
    char c = raw[at];
    if (c == kEscape && at + 1 < raw.size() && raw[at + 1] == '[') {
      at = SkipEscape(raw, at + 2);
      continue;
    }
    // Measured on the cleaned line, so removed bytes take no column: after "1234567" a TAB adds 8
    // - 7 = 1 blank, and at a stop it adds 8.
    if (c == '\t')
      line.append(kTabStop - line.size() % kTabStop, ' ');
    else if (!IsControl(c))
      line += c;
    ++at;
  }
  TrimRight(line);
  return line;
}

// The member's lines, cleaned, at LF, CR LF or CR, up to a 1Ah.
std::vector<std::string> CleanLines(std::string_view text) {
  // Without a 1Ah, find returns npos and substr keeps the whole text.
  text = text.substr(0, text.find(kEndOfText));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(CleanLine(text.substr(start, end - start)));
    start = end + 1;
    // CR LF is one line end; without this step its LF would add an empty line.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++start;
  }
  return lines;
}

// Pieces of at most the width, broken at the last blank that lets the
// piece fit, or at the width itself; blanks at a break are dropped.
void WrapLine(std::string line, std::vector<std::string>& out) {
  while (line.size() > kDescriptionWidth) {
    // The search starts at index 45, one past the width, because a blank there still leaves a
    // piece of exactly 45.
    size_t blank = line.rfind(' ', kDescriptionWidth);
    std::string piece = line.substr(0, blank == std::string::npos ? 0 : blank);
    TrimRight(piece);
    // With no blank found this wraps round to 0, but the piece is then empty and rest is set anew
    // below.
    size_t rest = blank + 1;
    // Also reached when only blanks stand before the break. Cutting at the width then keeps the
    // loop moving forward.
    if (piece.empty()) {
      piece = line.substr(0, kDescriptionWidth);
      rest = kDescriptionWidth;
    }
    out.push_back(std::move(piece));
    size_t text = line.find_first_not_of(' ', rest);
    line.erase(0, text == std::string::npos ? line.size() : text);
    if (line.empty()) return;
  }
  out.push_back(std::move(line));
}

}  // namespace

DescriptionLines Describetext(std::string_view text) {
  std::vector<std::string> wrapped;
  bool blank_pending = false;
  for (std::string& line : CleanLines(text)) {
    if (line.empty()) {
      // Only remembered here and stored once more text follows, which drops blank lines at the
      // end; while wrapped is empty, those at the start are dropped too.
      blank_pending = !wrapped.empty();
      continue;
    }
    if (blank_pending) wrapped.emplace_back();
    blank_pending = false;
    WrapLine(std::move(line), wrapped);
  }
  DescriptionLines description;
  if (wrapped.size() > size_t(kEntryLines)) {
    // Counted before the cut's trailing blank goes: 24 lines, a blank and one more make 26, so
    // dropped is 1 and 24 lines remain.
    description.dropped = int(wrapped.size()) - kEntryLines;
    wrapped.resize(kEntryLines);
    while (wrapped.back().empty()) wrapped.pop_back();
  }
  description.lines = std::move(wrapped);
  return description;
}

void Fillentry(DescEntry& entry, const DescriptionLines& description) {
  // The second bound keeps a longer list of lines from running past the entry's last slot.
  for (size_t k = 0; k < description.lines.size() && k < size_t(kEntryLines); ++k) {
    const std::string& text = description.lines[k];
    std::string line = k == 0 ? std::string(kDescriptionStart, ' ') + text
                              : std::string(kMarkColumn, ' ') + (text.empty() ? "|" : "| " + text);
    Storeline(entry, int(k), line);
  }
}

}  // namespace shelver
