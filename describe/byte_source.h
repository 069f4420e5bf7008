// The bytes of an upload as an archive reader takes them: at any offset, and
// never more than a budget in all, wherever they lie, so that a hostile
// archive cannot make the reading walk a large file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os.h"

namespace shelver {

// What an archive reader may read of one upload.
inline constexpr int64_t kMostArchiveRead = int64_t(16) << 20;

class ByteSource {
 public:
  explicit ByteSource(int64_t size) : size_(size) {}
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  int64_t size() const { return size_; }
  int64_t spent() const { return spent_; }
  // Reads up to size bytes at an offset; count is 0 past the end. A read
  // that would pass the budget is cut at it, and once it is spent every read
  // fails, as does a read the host refused.
  bool ReadAt(int64_t offset, char* buffer, size_t size, size_t& count);
  // The same for exactly size bytes: false when fewer are there.
  bool ReadExact(int64_t offset, char* buffer, size_t size);

 private:
  virtual bool Fetch(int64_t offset, char* buffer, size_t size, size_t& count) = 0;

  int64_t size_;
  int64_t spent_ = 0;
};

// An open upload, read through the host without moving its position.
class UploadBytes final : public ByteSource {
 public:
  UploadBytes(Os& os, Handle file, int64_t size) : ByteSource(size), os_(os), file_(file) {}

 private:
  bool Fetch(int64_t offset, char* buffer, size_t size, size_t& count) override {
    Result<size_t> read = os_.ReadAt(file_, offset, buffer, size);
    count = read.value();
    return bool(read);
  }

  Os& os_;
  Handle file_;
};

}  // namespace shelver
