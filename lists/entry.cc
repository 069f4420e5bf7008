#include "lists/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "os/ascii.h"

namespace shelver {
namespace {
constexpr size_t kDescriptionStart = 33;
constexpr size_t kMarkColumn = 31;
}  // namespace

void Clearentry(DescEntry& entry) { std::memset(entry.lines, 0, sizeof entry.lines); }

void Storeline(DescEntry& entry, int k, const std::string& line) {
  std::memcpy(entry.lines[k], line.data(), std::min(line.size(), size_t(kLineWidth)));
}

bool Makeheader(Os& os, DescEntry& entry, const std::string& source_path, char* name) {
  char description[kLineWidth + 1] = {};
  char* header = entry.lines[0];
  if (std::strlen(header) > kDescriptionStart) std::strcpy(description, header + kDescriptionStart);
  FileStatus status;
  if (!os.Status(source_path, status)) return false;
  CalendarDate date = os.LocalDate(status.modified_sec);
  UpperCase(name);
  char rebuilt[2 * kLineWidth];
  // An eight-digit size takes one of the two blanks before it, so that the
  // date and the description keep their columns.
  const bool eight_digits = status.size >= 10000000 && status.size <= 99999999;
  std::snprintf(
      rebuilt, sizeof rebuilt,
      eight_digits ? "%-12s %8lld  %02d-%02d-%02d  %s" : "%-12s  %7lld  %02d-%02d-%02d  %s", name,
      static_cast<long long>(status.size), date.month, date.day, date.year % 100, description);
  // A line that would pass the slot's width is cut there.
  std::memset(header, 0, kLineWidth + 1);
  std::memcpy(header, rebuilt, std::min(std::strlen(rebuilt), size_t(kLineWidth)));
  return true;
}

bool Writeentry(Console& console, DescEntry& entry, TextWriter& temp_file) {
  for (int k = 0; k < kEntryLines && entry.lines[k][0] != '\0'; ++k) {
    // Past a short line's end the slot is zero: a line of 31 characters
    // gains a trailing "|", one of 30 spaces keeps its end before the mark.
    if (k > 0) entry.lines[k][kMarkColumn] = '|';
    console.Print("%s\n", entry.lines[k]);
    temp_file.Put(entry.lines[k]);
    temp_file.Put("\n");
  }
  return temp_file.Flush();
}

}  // namespace shelver
