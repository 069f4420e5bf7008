// ZIP archives made in memory for the tests of the archive readers: the
// layout of the format written plainly, so that a test can give a member any
// name, mode or flag a hostile uploader could, on every host.
#pragma once

#include <cstdint>
#include <string>

namespace shelver::testing {

struct ZipMember {
  std::string name;
  std::string data;
  bool deflated = true;
  bool encrypted = false;        // the flag only: the data stays as given
  uint32_t unix_mode = 0100644;  // 0 records the member as packed on DOS
};

class ZipWriter {
 public:
  void Add(const ZipMember& member);
  // A deflated member of size zero bytes (whole mebibytes), made of one
  // packed mebibyte repeated: a bomb made at once, without a gigabyte of
  // memory.
  void AddZeros(const std::string& name, uint64_t size);
  // The archive: members, central directory and end record; with zip64 the
  // end record's figures are left to a ZIP64 end record.
  std::string Finish(bool zip64 = false);

 private:
  void Record(const std::string& name, const std::string& packed, uint32_t crc, uint64_t size,
              uint16_t method, uint16_t flags, uint32_t unix_mode);

  std::string body_;
  std::string central_;
  uint16_t count_ = 0;
};

}  // namespace shelver::testing
