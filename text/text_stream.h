// Text files as the program reads and writes them, over binary handles.
// Reading: lines end at a line feed, every carriage return is dropped, a
// byte 1Ah ends the text, and a line comes in pieces of a chosen length.
// Writing: every line feed is stored as carriage return and line feed.
// Every text file the program reads is read by this rule; the source list
// and the settings file may also begin with a UTF-8 byte order mark, which
// is no part of their first line.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "os/os.h"

namespace shelver {

class TextReader {
 public:
  TextReader(Os& os, Handle file) : os_(os), file_(file) {}

  // Passes over a UTF-8 byte order mark (EF BB BF) that the text begins
  // with: an editor's note of the encoding, not text. Called before any
  // line is read.
  void SkipByteOrderMark();

  // The next line through its line feed, or the next max_length characters
  // of a longer one. False at the end of the text; a read error counts as
  // the end.
  bool ReadLine(std::string& line, size_t max_length);
  // The same, but a longer line gives only its first max_length characters:
  // the rest up to its line end is dropped, never read as a line of its
  // own, and dropped counts its characters.
  bool ReadBoundedLine(std::string& line, size_t max_length, size_t& dropped);
  // True once a read failed: the text ended early.
  bool failed() const { return failed_; }
  // The error code the failed read left.
  int error() const { return error_; }

 private:
  bool Fill(size_t kept = 0);
  size_t DropRestOfLine();

  static constexpr size_t kBufferSize = 10240;
  Os& os_;
  Handle file_;
  size_t next_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  int error_ = 0;
  char buffer_[kBufferSize];
};

// Removes a line's line feed, if it has one.
void Chopline(std::string& line);

// The next line without its line feed; of a line longer than max_length
// characters only the first max_length, the rest dropped. False at the end
// of the text.
bool NextLine(TextReader& reader, std::string& line, size_t max_length);

// A text stream being written: text is held until Flush, which stores it
// with every "\n" as CR LF. A flush that fails leaves the file as it was.
// Over no file, the stream keeps what it would store, as a dry run writes
// nothing.
class TextWriter {
 public:
  TextWriter(Os& os, Handle file, std::string path)
      : os_(os), file_(file), path_(std::move(path)) {}

  void Put(const char* text);
  // Fails with the error of the call that failed.
  Result<> Flush();
  // Takes back what the last successful flush stored.
  bool Retract();
  const std::string& path() const { return path_; }
  // What the flushes would have stored, over no file.
  const std::string& kept() const { return kept_; }

 private:
  Os& os_;
  Handle file_;
  std::string path_;
  std::string held_;
  std::string kept_;
  int64_t length_ = -1;        // the file's length, once measured
  int64_t flushed_from_ = -1;  // the length before the last flush
};

}  // namespace shelver
