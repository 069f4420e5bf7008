/*
 * Finds a ZIP's central directory from the end of the bytes, walks its entries in order and keeps
 * the best description text in a MemberChoice. FindDirectory gives the range to walk, ReadEntry
 * turns one entry into a Member and moves the offset on, and ReadMember goes to the local header
 * and data only for a regular member whose rank is wanted. A broken directory ends the walk with
 * false, while a member that cannot be read is passed over.
 */
#include "describe/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace shelver {
namespace {

// Signatures are compared as little-endian numbers: 0x06054B50 stands in the archive as the bytes
// 50 4B 05 06, "PK" and two more.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064B50;
constexpr uint32_t kEnd64Signature = 0x06064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMostComment = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;
// A field with all bits set says that the real value did not fit and stands in a ZIP64 record.
constexpr uint32_t kNo32 = 0xFFFFFFFF;
constexpr uint16_t kNo16 = 0xFFFF;

constexpr uint16_t kEncrypted = 1;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr unsigned kUnixHost = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kDosDirectory = 0x10;
constexpr size_t kInflateInput = 16 * 1024;

// The cast to uint8_t matters where char is signed: a byte of 0xFF would otherwise widen to -1 and
// set all the higher bits. The bytes 34 12 give 0x1234.
uint16_t Le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t Le32(const char* p) { return Le16(p) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const char* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

struct Directory {
  int64_t offset = 0;
  int64_t size = 0;
  uint64_t entries = 0;
};

// One Member serves the whole walk, so ReadEntry must set every field on success; one left out
// would keep the value of the entry before.
struct Member {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packed_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  bool regular = false;
};

// The ZIP64 record that stands for a directory whose figures do not fit
// the end record, found through its locator just before that record.
bool ReadEnd64(ByteSource& bytes, int64_t end_offset, Directory& dir) {
  char locator[kEnd64LocatorSize];
  if (end_offset < int64_t(kEnd64LocatorSize) ||
      !bytes.ReadExact(end_offset - int64_t(kEnd64LocatorSize), locator, sizeof locator) ||
      Le32(locator) != kEnd64LocatorSignature)
    return false;
  char end64[kEnd64Size];
  uint64_t at = Le64(locator + 8);
  // Compared while still unsigned: a value above INT64_MAX would turn negative in the cast and
  // slip under the limit.
  if (at > uint64_t(end_offset) || !bytes.ReadExact(int64_t(at), end64, sizeof end64) ||
      Le32(end64) != kEnd64Signature)
    return false;
  dir.entries = Le64(end64 + 32);
  // Without the top bit neither figure can be negative, which the range check at the end of
  // FindDirectory relies on.
  dir.size = int64_t(Le64(end64 + 40) & INT64_MAX);
  dir.offset = int64_t(Le64(end64 + 48) & INT64_MAX);
  return true;
}

// The end record: the last signature in the archive's tail whose comment
// fits in the bytes after it. The directory must lie before it.
bool FindDirectory(ByteSource& bytes, Directory& dir) {
  if (bytes.size() < int64_t(kEndSize)) return false;
  // The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
  // bytes before the end.
  size_t tail_size = size_t(std::min<int64_t>(bytes.size(), kEndSize + kMostComment));
  int64_t tail_start = bytes.size() - int64_t(tail_size);
  std::vector<char> tail(tail_size);
  if (!bytes.ReadExact(tail_start, tail.data(), tail_size)) return false;
  // The test comes before the decrement, so the body sees tail_size - 22 down to 0 and the
  // unsigned index does not wrap inside it. A tail of just 22 bytes is tried once, at 0.
  for (size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    const char* end = tail.data() + at;
    if (Le32(end) != kEndSignature || at + kEndSize + Le16(end + 20) > tail_size) continue;
    const int64_t end_offset = tail_start + int64_t(at);
    dir.entries = Le16(end + 10);
    dir.size = Le32(end + 12);
    dir.offset = Le32(end + 16);
    // One marked figure is enough to need the ZIP64 record, which then replaces all three.
    if ((dir.entries == kNo16 || uint32_t(dir.size) == kNo32 || uint32_t(dir.offset) == kNo32) &&
        !ReadEnd64(bytes, end_offset, dir))
      return false;
    // Subtracting after the first comparison avoids the sum of offset and size, which could
    // overflow with ZIP64 figures.
    return dir.offset <= end_offset && dir.size <= end_offset - dir.offset;
  }
  return false;
}

// The ZIP64 extra field gives, in this order, each of the sizes and the
// offset that the directory entry marks as not fitting.
void ApplyZip64(const std::string& extra, Member& member) {
  // Each field is a 2-byte id, a 2-byte length and the data. The position moves on before the id
  // is looked at, so that continue goes to the next field.
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = Le16(&extra[at]);
    size_t length = Le16(&extra[at + 2]);
    size_t data = at + 4;
    at = data + length;
    if (id != kZip64Extra || at > extra.size()) continue;
    for (uint64_t* field : {&member.size, &member.packed_size, &member.local_offset}) {
      // A value that fits has no place in the field. With size and local_offset marked but
      // packed_size not, the first 8 bytes are the size and the next 8 the offset.
      if (*field != kNo32) continue;
      if (data + 8 > at) return;
      *field = Le64(&extra[data]);
      data += 8;
    }
    return;
  }
}

// A regular file by what the host that packed it recorded: no directory,
// and on a Unix host no link, device or pipe either.
bool IsRegular(const std::string& name, uint16_t made_by, uint32_t attributes) {
  if (!name.empty() && name.back() == '/') return false;
  if ((made_by >> 8) == kUnixHost) {
    // The Unix mode stands in the upper 16 bits. A symbolic link's 0120777 masks to 0120000 and is
    // refused; 0 means that no type was recorded and passes.
    uint32_t type = (attributes >> 16) & kUnixTypeMask;
    return type == 0 || type == kUnixRegular;
  }
  return (attributes & kDosDirectory) == 0;
}

// One directory entry at the offset, which moves past it.
bool ReadEntry(ByteSource& bytes, int64_t& at, int64_t end, Member& member) {
  char fixed[kCentralSize];
  if (end - at < int64_t(kCentralSize) || !bytes.ReadExact(at, fixed, sizeof fixed) ||
      Le32(fixed) != kCentralSignature)
    return false;
  const size_t name_size = Le16(fixed + 28), extra_size = Le16(fixed + 30);
  const size_t variable = name_size + extra_size + Le16(fixed + 32);
  // The name, extra field and comment must lie within the directory before anything is allocated
  // or read for them. Three 16-bit lengths cannot overflow the sum.
  if (end - at - int64_t(kCentralSize) < int64_t(variable)) return false;
  member.name.assign(name_size, '\0');
  std::string extra(extra_size, '\0');
  if (!bytes.ReadExact(at + int64_t(kCentralSize), member.name.data(), name_size) ||
      !bytes.ReadExact(at + int64_t(kCentralSize + name_size), extra.data(), extra_size))
    return false;
  // The entry's comment is not read, but it counts in the step to the next entry.
  at += int64_t(kCentralSize + variable);
  member.flags = Le16(fixed + 8);
  member.method = Le16(fixed + 10);
  member.crc = Le32(fixed + 16);
  member.packed_size = Le32(fixed + 20);
  member.size = Le32(fixed + 24);
  member.local_offset = Le32(fixed + 42);
  member.regular = IsRegular(member.name, Le16(fixed + 4), Le32(fixed + 38));
  // Must follow the three 32-bit values, as it looks for the marker in them.
  ApplyZip64(extra, member);
  return true;
}

// Where the member's data starts: past its local header.
bool DataOffset(ByteSource& bytes, const Member& member, int64_t& data) {
  char local[kLocalSize];
  if (member.local_offset > uint64_t(bytes.size()) ||
      !bytes.ReadExact(int64_t(member.local_offset), local, sizeof local) ||
      Le32(local) != kLocalSignature)
    return false;
  // The lengths come from the local header itself, because its extra field may differ in length
  // from the one in the directory.
  data = int64_t(member.local_offset) + int64_t(kLocalSize) + Le16(local + 26) + Le16(local + 28);
  // If the data would start past the end, the minimum makes the room 0 instead of negative, which
  // as unsigned would be huge.
  return member.packed_size <= uint64_t(bytes.size() - std::min(bytes.size(), data));
}

bool ReadStored(ByteSource& bytes, int64_t data, const Member& member, std::string& text) {
  text.resize(size_t(std::min<uint64_t>(member.packed_size, kMostMemberText)));
  return bytes.ReadExact(data, text.data(), text.size());
}

// Inflates until the text is full, the stream ends or its bytes run out,
// which only a truncated member does.
bool ReadDeflated(ByteSource& bytes, int64_t data, const Member& member, std::string& text) {
  z_stream stream{};
  // Negative window bits select raw deflate, since a ZIP member has no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  text.resize(kMostMemberText);
  stream.next_out = reinterpret_cast<Bytef*>(text.data());
  stream.avail_out = uInt(text.size());
  char input[kInflateInput];
  uint64_t left = member.packed_size;
  int status = Z_OK;
  while (status == Z_OK && stream.avail_out > 0) {
    if (stream.avail_in == 0) {
      size_t count = size_t(std::min<uint64_t>(left, sizeof input));
      // Leaving here keeps the status at Z_OK with room still in the text, which the return below
      // counts as a failure.
      if (count == 0 || !bytes.ReadExact(data, input, count)) break;
      data += int64_t(count);
      left -= count;
      stream.next_in = reinterpret_cast<Bytef*>(input);
      stream.avail_in = uInt(count);
    }
    status = inflate(&stream, Z_NO_FLUSH);
  }
  // The text was sized for the most it may hold; with 65528 bytes of room left over, 8 remain.
  text.resize(text.size() - stream.avail_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END || (status == Z_OK && stream.avail_out == 0);
}

// The member's first bytes; a member read whole must match its check.
bool ReadMember(ByteSource& bytes, const Member& member, std::string& text) {
  int64_t data = 0;
  if ((member.flags & kEncrypted) || !DataOffset(bytes, member, data)) return false;
  bool read = member.method == kStored     ? ReadStored(bytes, data, member, text)
              : member.method == kDeflated ? ReadDeflated(bytes, data, member, text)
                                           : false;
  if (!read) return false;
  // The check value covers the whole member, so a text cut at the limit cannot be compared. A
  // member of exactly kMostMemberText bytes is whole and goes on to the check.
  if (text.size() == kMostMemberText && member.size > kMostMemberText) return true;
  return text.size() == member.size &&
         crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size())) == member.crc;
}

}  // namespace

bool ReadZipDescription(ByteSource& bytes, MemberChoice& choice) {
  Directory dir;
  if (!FindDirectory(bytes, dir)) return false;
  int64_t at = dir.offset;
  const int64_t end = dir.offset + dir.size;
  Member member;
  // The count comes from the archive. If it is above the entries present, ReadEntry runs out of
  // directory and the result is false; with 0 entries the ZIP is known and nothing is chosen.
  for (uint64_t n = 0; n < dir.entries && !choice.Settled(); ++n) {
    if (!ReadEntry(bytes, at, end, member)) return false;
    const int rank = MemberRank(member.name);
    std::string text;
    if (member.regular && choice.Wants(rank) && ReadMember(bytes, member, text))
      choice.Take(rank, std::move(text));
  }
  return true;
}

}  // namespace shelver
