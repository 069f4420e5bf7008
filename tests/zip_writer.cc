/*
 * Builds a ZIP archive in two strings that grow side by side. Add and AddZeros prepare a member's
 * packed bytes and CRC, and both hand them to Record, which appends a local header with the data
 * to body_ and the matching directory entry to central_. Finish joins the two and appends the end
 * records to a copy, so members added later still appear in the next Finish.
 */
#include "tests/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace shelver::testing {
namespace {

// Low byte first, as ZIP stores its numbers, whatever the host's byte order. Put32 of 0x04034B50
// thus gives 50 4B 03 04.
void Put16(std::string& out, uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, uint32_t(value));
  Put32(out, uint32_t(value >> 32));
}

// The hour sits in the top five bits: 0x6000 >> 11 is 12.
constexpr uint16_t kDosTime = 0x6000;  // 12:00
// Years count from 1980 in the top seven bits: 14, then month 3 and day 5.
constexpr uint16_t kDosDate = 0x1C65;  // 1994-03-05

// Raw deflate data of the bytes, ended by the flush given: Z_FINISH ends
// the stream, Z_FULL_FLUSH leaves it open at a byte boundary with nothing
// carried over, so that such pieces can follow one another.
std::string RawDeflate(const std::string& data, int flush) {
  // Negative window bits leave out the zlib header and checksum, which a ZIP member does not
  // carry.
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // One deflate call must take everything, so the buffer has room to spare for the flush marker
  // too.
  std::string packed(deflateBound(&stream, uLong(data.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = uInt(packed.size());
  deflate(&stream, flush);
  packed.resize(packed.size() - stream.avail_out);
  deflateEnd(&stream);
  return packed;
}

}  // namespace

void ZipWriter::Record(const std::string& name, const std::string& packed, uint32_t crc,
                       uint64_t size, uint16_t method, uint16_t flags, uint32_t unix_mode) {
  // Taken before the header is appended: the directory entry must point at the header's first
  // byte.
  const uint32_t offset = uint32_t(body_.size());
  Put32(body_, 0x04034B50);
  Put16(body_, 20);
  Put16(body_, flags);
  Put16(body_, method);
  Put16(body_, kDosTime);
  Put16(body_, kDosDate);
  Put32(body_, crc);
  Put32(body_, uint32_t(packed.size()));
  Put32(body_, uint32_t(size));
  Put16(body_, uint32_t(name.size()));
  Put16(body_, 0);
  body_ += name;
  body_ += packed;

  Put32(central_, 0x02014B50);
  // A high byte of 3 names Unix as the host, which tells a reader to look for a mode in the upper
  // half of the attributes.
  Put16(central_, unix_mode ? (3 << 8 | 30) : 20);
  Put16(central_, 20);
  Put16(central_, flags);
  Put16(central_, method);
  Put16(central_, kDosTime);
  Put16(central_, kDosDate);
  Put32(central_, crc);
  Put32(central_, uint32_t(packed.size()));
  Put32(central_, uint32_t(size));
  Put16(central_, uint32_t(name.size()));
  Put16(central_, 0);
  Put16(central_, 0);
  Put16(central_, 0);
  Put16(central_, 0);
  // Mode 0100644 becomes 0x81A40000.
  Put32(central_, unix_mode << 16);
  Put32(central_, offset);
  central_ += name;
  ++count_;
}

void ZipWriter::Add(const ZipMember& member) {
  const uint32_t crc =
      crc32(0, reinterpret_cast<const Bytef*>(member.data.data()), uInt(member.data.size()));
  std::string packed = member.deflated ? RawDeflate(member.data, Z_FINISH) : member.data;
  Record(member.name, packed, crc, member.data.size(), member.deflated ? 8 : 0,
         member.encrypted ? 1 : 0, member.unix_mode);
}

void ZipWriter::AddZeros(const std::string& name, uint64_t size) {
  // Each mebibyte packs alike after a full flush; a last empty block with
  // the final bit ends the stream.
  const std::string zeros(1 << 20, '\0');
  const std::string piece = RawDeflate(zeros, Z_FULL_FLUSH);
  const uLong piece_crc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
  std::string packed;
  uLong crc = crc32(0, nullptr, 0);
  for (uint64_t n = 0; n < size / zeros.size(); ++n) {
    packed += piece;
    // Derives the CRC of the joined data from both CRCs and the second length, without reading the
    // zeros again.
    crc = crc32_combine(crc, piece_crc, z_off_t(zeros.size()));
  }
  packed += std::string("\x03\x00", 2);
  // The division rounds down to whole mebibytes, matching the pieces appended: a size of 2.5 MiB
  // is recorded as 2 MiB.
  Record(name, packed, uint32_t(crc), size / zeros.size() * zeros.size(), 8, 0, 0100644);
}

std::string ZipWriter::Finish(bool zip64) {
  std::string archive = body_ + central_;
  const uint64_t central_offset = body_.size();
  if (zip64) {
    const uint64_t end64_offset = archive.size();
    Put32(archive, 0x06064B50);
    // The record's length without its signature and this field: 56 - 12 = 44.
    Put64(archive, 44);
    Put16(archive, 45);
    Put16(archive, 45);
    Put32(archive, 0);
    Put32(archive, 0);
    Put64(archive, count_);
    Put64(archive, count_);
    Put64(archive, central_.size());
    Put64(archive, central_offset);
    // The locator, through which a reader coming from the end of the archive finds the ZIP64
    // record.
    Put32(archive, 0x07064B50);
    Put32(archive, 0);
    Put64(archive, end64_offset);
    Put32(archive, 1);
  }
  Put32(archive, 0x06054B50);
  Put16(archive, 0);
  Put16(archive, 0);
  // All bits set sends the reader to the ZIP64 record for the real figure.
  Put16(archive, zip64 ? 0xFFFF : count_);
  Put16(archive, zip64 ? 0xFFFF : count_);
  Put32(archive, zip64 ? 0xFFFFFFFF : uint32_t(central_.size()));
  Put32(archive, zip64 ? 0xFFFFFFFF : uint32_t(central_offset));
  Put16(archive, 0);
  return archive;
}

}  // namespace shelver::testing
