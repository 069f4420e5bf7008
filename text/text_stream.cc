#include "text/text_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace shelver {
namespace {

constexpr char kEndOfText = '\x1A';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The number of bytes before the first c among the first size bytes.
size_t RunBefore(const char* bytes, size_t size, char c) {
  const void* found = std::memchr(bytes, c, size);
  return found ? size_t(static_cast<const char*>(found) - bytes) : size;
}

}  // namespace

// Reads the next bytes of the file into the buffer after its first kept
// bytes, which stay.
bool TextReader::Fill(size_t kept) {
  if (ended_) return false;
  Result<size_t> read = os_.Read(file_, buffer_ + kept, kBufferSize - kept);
  if (!read || read.value() == 0) {
    ended_ = true;
    failed_ = !read;
    error_ = read.error();
    return false;
  }
  if (kept == 0) next_ = 0;
  filled_ = kept + read.value();
  return true;
}

void TextReader::SkipByteOrderMark() {
  // A short read may bring the mark in pieces.
  auto so_far = [this] { return std::string_view(buffer_, filled_); };
  while (filled_ < kByteOrderMark.size() && kByteOrderMark.starts_with(so_far()) && Fill(filled_)) {
  }
  if (so_far().starts_with(kByteOrderMark)) next_ = kByteOrderMark.size();
}

bool TextReader::ReadLine(std::string& line, size_t max_length) {
  line.clear();
  while (line.size() < max_length) {
    if (next_ == filled_ && !Fill()) break;
    // Take the run of ordinary bytes up to the next byte that needs care.
    const char* begin = buffer_ + next_;
    size_t span = std::min(filled_ - next_, max_length - line.size());
    span = RunBefore(begin, span, '\n');
    span = RunBefore(begin, span, '\r');
    span = RunBefore(begin, span, kEndOfText);
    line.append(begin, span);
    next_ += span;
    if (next_ == filled_ || line.size() == max_length) continue;
    char c = buffer_[next_++];
    if (c == '\r') continue;
    if (c == kEndOfText) {
      ended_ = true;
      filled_ = next_ = 0;
      break;
    }
    line.push_back('\n');
    break;
  }
  return !line.empty();
}

bool TextReader::ReadBoundedLine(std::string& line, size_t max_length, size_t& dropped) {
  dropped = 0;
  if (!ReadLine(line, max_length)) return false;
  if (line.size() == max_length && line.back() != '\n') dropped = DropRestOfLine();
  return true;
}

size_t TextReader::DropRestOfLine() {
  size_t dropped = 0;
  while (next_ < filled_ || Fill()) {
    char c = buffer_[next_++];
    if (c == '\n') break;
    if (c == kEndOfText) {
      ended_ = true;
      filled_ = next_ = 0;
      break;
    }
    dropped += c != '\r';
  }
  return dropped;
}

void Chopline(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

bool NextLine(TextReader& reader, std::string& line, size_t max_length) {
  size_t dropped;
  if (!reader.ReadBoundedLine(line, max_length, dropped)) return false;
  Chopline(line);
  return true;
}

void TextWriter::Put(const char* text) {
  for (; *text; ++text) {
    if (*text == '\n') held_.push_back('\r');
    held_.push_back(*text);
  }
}

Result<> TextWriter::Flush() {
  flushed_from_ = -1;
  if (!file_) {
    kept_ += held_;
    held_.clear();
    return {};
  }
  // The stream alone writes the file, so its length is measured once and
  // then followed.
  if (length_ < 0) {
    Result<int64_t> size = os_.Size(file_);
    if (!size) {
      held_.clear();
      return size.failure();
    }
    length_ = size.value();
  }
  Result<> written = os_.Write(file_, held_.data(), held_.size());
  if (written) {
    flushed_from_ = length_;
    length_ += int64_t(held_.size());
  } else {
    // Half a text is worse than none: what a failed write stored is cut
    // off, as far as the host lets it; the flush fails either way.
    static_cast<void>(os_.Truncate(file_, length_));
  }
  held_.clear();
  return written;
}

bool TextWriter::Retract() {
  bool retracted = flushed_from_ >= 0 && os_.Truncate(file_, flushed_from_);
  if (retracted) length_ = flushed_from_;
  flushed_from_ = -1;
  return retracted;
}

}  // namespace shelver
