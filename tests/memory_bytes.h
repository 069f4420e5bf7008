// An archive's bytes held in memory, read as an upload's are, within the
// same budget: for the tests and the fuzz targets of the archive readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "describe/byte_source.h"

namespace shelver::testing {

class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::string bytes)
      : ByteSource(int64_t(bytes.size())), bytes_(std::move(bytes)) {}

 private:
  bool Fetch(int64_t offset, char* buffer, size_t size, size_t& count) override {
    count = offset < int64_t(bytes_.size()) ? std::min(size, bytes_.size() - size_t(offset)) : 0;
    if (count > 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }

  std::string bytes_;
};

}  // namespace shelver::testing
