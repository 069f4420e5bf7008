/*
 * Serves reads at any offset out of one budget: ReadExact repeats ReadAt, which cuts each request
 * to what is left, passes it to the derived class's Fetch and adds the bytes received to spent_.
 */
#include "describe/byte_source.h"

#include <algorithm>

namespace shelver {

bool ByteSource::ReadAt(int64_t offset, char* buffer, size_t size, size_t& count) {
  count = 0;
  if (offset < 0 || spent_ >= kMostArchiveRead) return false;
  size = size_t(std::min<int64_t>(int64_t(size), kMostArchiveRead - spent_));
  if (!Fetch(offset, buffer, size, count)) return false;
  spent_ += int64_t(count);
  return true;
}

bool ByteSource::ReadExact(int64_t offset, char* buffer, size_t size) {
  while (size > 0) {
    size_t count = 0;
    // A count of 0 has to end the loop, since size would never shrink.
    if (!ReadAt(offset, buffer, size, count) || count == 0) return false;
    offset += int64_t(count);
    buffer += count;
    size -= count;
  }
  return true;
}

}  // namespace shelver
