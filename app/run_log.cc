/*
 * Builds log lines from a time, a word and escaped fields, and appends them to a file opened under
 * the trust rules. A failure to open or write is told on the console and remembered; with no file
 * held, further lines are dropped silently.
 */
#include "app/run_log.h"

#include <cstdio>
#include <cstdlib>

#include "os/cp437.h"
#include "os/utf8_screen.h"

namespace shelver {

std::string LogField(std::string_view bytes) {
  // Decided over the whole field first, because the opening quote precedes everything. A backslash
  // in the data forces quotes and is doubled, so in an unquoted field a backslash can only begin a
  // \xHH escape.
  bool quoted = bytes.empty() || bytes.find_first_of(" \"\\") != std::string_view::npos;
  std::string field = quoted ? "\"" : "";
  for (char c : bytes) {
    // Where char is signed, a byte such as 84h would be negative, pass for a control byte and
    // index before the glyph table.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      field += escaped;
    } else if (quoted && (c == '"' || c == '\\')) {
      field += '\\';
      field += c;
    } else {
      AppendUtf8(kCp437Glyphs[byte], field);
    }
  }
  if (quoted) field += '"';
  return field;
}

std::string LogTime(const LocalTime& time) {
  // The sign is printed apart from the digits: -330 gives 330, then 5 and 30, so "-05:30". It is
  // taken from the minutes, as -30 / 60 is 0 and would lose it.
  int offset = std::abs(time.utc_offset_minutes);
  char text[40];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.year, time.month,
           time.day, time.hour, time.minute, time.second, time.utc_offset_minutes < 0 ? '-' : '+',
           offset / 60, offset % 60);
  return text;
}

bool RunLog::Open(const std::string& path, const Accounts& accounts) {
  // Kept for the message of a write that fails later.
  path_ = path;
  file_ = OwnedHandle(os_, OpenTrusted(os_, accounts, path, FileRole::kLog, OpenMode::kAppendShared,
                                       Creation::kIfMissing));
  if (file_) return true;
  console_.Print("Unable to open the log %s !\n", path.c_str());
  Sysreport(console_, file_.error(), "System Report");
  failed_ = true;
  return false;
}

void RunLog::Line(std::string_view word, std::initializer_list<std::string_view> fields) {
  Line(word, std::vector<std::string>(fields.begin(), fields.end()));
}

void RunLog::Line(std::string_view word, const std::vector<std::string>& fields) {
  // Holds when no log was opened and after a failed write has dropped the file.
  if (!file_) return;
  std::string line = LogTime(os_.Now());
  line += ' ';
  line += word;
  for (const std::string& field : fields) {
    line += ' ';
    line += LogField(field);
  }
  line += '\n';
  // One write: a part of a line is as much a failure as none of it.
  Result<size_t> written = os_.WriteSome(file_.get(), line.data(), line.size());
  if (written && written.value() == line.size()) return;
  console_.Print("Unable to write the log %s !\n", path_.c_str());
  if (written)
    console_.Print("Only %d of the %d bytes of a line were written.\n", int(written.value()),
                   int(line.size()));
  else
    Sysreport(console_, written.error(), "System Report");
  // Later lines would leave holes in the record: it ends here.
  file_.Drop();
  failed_ = true;
}

}  // namespace shelver
