// The record of a pass that --log appends to a file, for a script to keep:
// one line for each event, each starting with the local time and a word,
// then its fields. Each line goes to the file in one write, so that passes
// that log to one file at once never mix within a line.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "os/os.h"
#include "trust/trust.h"

namespace shelver {

class RunLog {
 public:
  RunLog(Os& os, Console& console) : os_(os), console_(console), file_(os) {}

  // Opens the log to append to as the rules of trust/ open it: a regular
  // file, created 0644 under the umask where missing, reached through links
  // only of the running account or root and never created through one. False after saying why on
  // the console; the run goes on without a log and ends with 255.
  bool Open(const std::string& path, const Accounts& accounts);
  // Appends one line, when a log is open: the local time, the word and the
  // fields. A line that cannot be written is said on the console; the run
  // goes on and ends with 255.
  void Line(std::string_view word, std::initializer_list<std::string_view> fields);
  void Line(std::string_view word, const std::vector<std::string>& fields);
  // True once a log was asked for and could not be opened or written.
  bool failed() const { return failed_; }

 private:
  Os& os_;
  Console& console_;
  OwnedHandle file_;
  std::string path_;
  bool failed_ = false;
};

// A field as the log holds it: UTF-8 of the code page 437 bytes, control
// bytes as \xHH, and in double quotes (with \" and \\ inside) when it is
// empty or holds a blank, a double quote or a backslash.
std::string LogField(std::string_view bytes);

// The local time in ISO 8601 with its offset: 2026-12-25T01:23:45+01:00.
std::string LogTime(const LocalTime& time);

}  // namespace shelver
