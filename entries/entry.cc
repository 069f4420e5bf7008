#include "entries/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "os/ascii.h"

namespace shelver {
namespace {
constexpr size_t kDescriptionStart = 33;
constexpr size_t kMarkColumn = 31;

constexpr CalendarDate kFirstDosDay = {1980, 1, 1};
constexpr CalendarDate kLastDosDay = {2107, 12, 31};
constexpr int64_t kFirstDosSecond = 315532800;      // 1980-01-01 00:00 UTC
constexpr int64_t kAfterLastDosSecond = 4354819200;  // 2108-01-01 00:00 UTC
constexpr int64_t kWidestZone = 26 * 3600;           // from UTC-12 to UTC+14

// The date for the header: a time far outside the DOS years is never
// converted, as the C library may not hold such a year; near the bounds the
// local date decides.
CalendarDate DosDate(Os& os, int64_t seconds) {
  if (seconds < kFirstDosSecond - kWidestZone) return kFirstDosDay;
  if (seconds > kAfterLastDosSecond + kWidestZone) return kLastDosDay;
  CalendarDate date = os.LocalDate(seconds);
  if (date.year < kFirstDosDay.year) return kFirstDosDay;
  if (date.year > kLastDosDay.year) return kLastDosDay;
  return date;
}

}  // namespace

void Clearentry(DescEntry& entry) { std::memset(entry.lines, 0, sizeof entry.lines); }

void Storeline(DescEntry& entry, int k, const std::string& line) {
  std::memcpy(entry.lines[k], line.data(), std::min(line.size(), size_t(kLineWidth)));
}

void Makeheader(Os& os, DescEntry& entry, const FileStatus& status, char* name) {
  char description[kLineWidth + 1] = {};
  char* header = entry.lines[0];
  if (std::strlen(header) > kDescriptionStart) std::strcpy(description, header + kDescriptionStart);
  CalendarDate date = DosDate(os, status.modified_sec);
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
  return bool(temp_file.Flush());
}

}  // namespace shelver
