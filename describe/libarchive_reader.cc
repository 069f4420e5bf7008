/*
 * Walks an archive's members in order through libarchive and keeps the best description text in a
 * MemberChoice. libarchive pulls its input through three callbacks that share one Cursor, so a
 * read goes on wherever the last read, skip or seek left the position. The callbacks must be set
 * before the archive is opened, and the walk stops early once a member of rank 0 is held.
 */
#include "describe/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace shelver {
namespace {

constexpr size_t kBlock = 64 * 1024;

// The reading position in the upload, for libarchive's callbacks.
struct Cursor {
  explicit Cursor(ByteSource& source) : bytes(source) {}
  ByteSource& bytes;
  int64_t offset = 0;
  char block[kBlock];
};

// The block handed out is the cursor's own buffer, valid until the next call overwrites it. To
// libarchive a count of 0 means the end of the input and -1 a failure, so a refused read must not
// return 0.
la_ssize_t ReadBlock(struct archive* archive, void* data, const void** block) {
  Cursor& cursor = *static_cast<Cursor*>(data);
  size_t count = 0;
  if (!cursor.bytes.ReadAt(cursor.offset, cursor.block, sizeof cursor.block, count)) {
    archive_set_error(archive, EIO, "read refused or past the budget");
    return -1;
  }
  cursor.offset += int64_t(count);
  *block = cursor.block;
  return la_ssize_t(count);
}

// Skipping moves the position without reading a byte.
la_int64_t SkipBytes(struct archive*, void* data, la_int64_t request) {
  Cursor& cursor = *static_cast<Cursor*>(data);
  // With 100 bytes left, a request for 300 skips 100. The position must not be past the size here,
  // since std::clamp needs its low bound not above its high one.
  la_int64_t skipped = std::clamp<la_int64_t>(request, 0, cursor.bytes.size() - cursor.offset);
  cursor.offset += skipped;
  return skipped;
}

la_int64_t SeekBytes(struct archive*, void* data, la_int64_t offset, int whence) {
  Cursor& cursor = *static_cast<Cursor*>(data);
  la_int64_t base = whence == SEEK_CUR   ? cursor.offset
                    : whence == SEEK_END ? cursor.bytes.size()
                                         : 0;
  // Comparing the offset with the room on either side of the base keeps the sum from overflowing.
  // With 1000 bytes and SEEK_END the base is 1000, so offsets from -1000 to 0 pass; the end itself
  // is a valid position.
  if (offset < -base || offset > cursor.bytes.size() - base) return ARCHIVE_FATAL;
  cursor.offset = base + offset;
  return cursor.offset;
}

// The formats of the uploads a board receives, and the compressions a TAR
// comes in. A filter whose library is missing is left out: libarchive would
// run an external program for it.
void EnableReaders(struct archive* archive) {
  archive_read_support_format_zip(archive);
  archive_read_support_format_lha(archive);
  archive_read_support_format_rar(archive);
  archive_read_support_format_rar5(archive);
  archive_read_support_format_7zip(archive);
  archive_read_support_format_cab(archive);
  archive_read_support_format_tar(archive);
  archive_read_support_filter_compress(archive);
  // A null version string means libarchive was built without that library.
  if (archive_zlib_version()) archive_read_support_filter_gzip(archive);
  if (archive_bzlib_version()) archive_read_support_filter_bzip2(archive);
  if (archive_liblzma_version()) {
    archive_read_support_filter_xz(archive);
    archive_read_support_filter_lzma(archive);
    archive_read_support_filter_lzip(archive);
  }
  if (archive_libzstd_version()) archive_read_support_filter_zstd(archive);
}

// The member's first bytes; false when its data cannot be read.
bool ReadText(struct archive* archive, std::string& text) {
  text.resize(kMostMemberText);
  size_t filled = 0;
  // One call may give fewer bytes than asked, so the loop goes on until the text is full or a
  // count of 0 marks the member's end. libarchive's warnings are negative too, and so count as a
  // failure.
  while (filled < text.size()) {
    la_ssize_t count = archive_read_data(archive, text.data() + filled, text.size() - filled);
    if (count < 0) return false;
    if (count == 0) break;
    filled += size_t(count);
  }
  text.resize(filled);
  return true;
}

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

}  // namespace

bool ReadLibarchiveDescription(ByteSource& bytes, MemberChoice& choice) {
  ArchivePtr archive(archive_read_new(), &archive_read_free);
  if (!archive) return false;
  Cursor cursor(bytes);
  EnableReaders(archive.get());
  archive_read_set_callback_data(archive.get(), &cursor);
  archive_read_set_read_callback(archive.get(), ReadBlock);
  archive_read_set_skip_callback(archive.get(), SkipBytes);
  // The 7-Zip reader needs this to reach the header at the archive's end, and the ZIP reader to
  // reach the central directory.
  archive_read_set_seek_callback(archive.get(), SeekBytes);
  if (archive_read_open1(archive.get()) != ARCHIVE_OK) return false;
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  // Settled is asked first, so that no further header is read once nothing better can come. A
  // warning still leaves a usable entry.
  while (!choice.Settled() &&
         ((status = archive_read_next_header(archive.get(), &entry)) == ARCHIVE_OK ||
          status == ARCHIVE_WARN)) {
    const char* name = archive_entry_pathname(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
    const int rank = MemberRank(name);
    std::string text;
    // The rank is asked before the data is read, so a member that would not be taken is not
    // unpacked into the text.
    if (choice.Wants(rank) && !archive_entry_is_encrypted(entry) && ReadText(archive.get(), text))
      choice.Take(rank, std::move(text));
  }
  return choice.Settled() || status == ARCHIVE_EOF;
}

}  // namespace shelver
