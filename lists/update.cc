#include "lists/update.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "os/errors.h"

namespace shelver {
namespace {

constexpr int kAttempts = 10;
constexpr int kPauseSeconds = 2;
constexpr char kEndOfText = '\x1A';
constexpr size_t kWritePiece = size_t{1} << 16;
constexpr size_t kReadPiece = size_t{1} << 16;
// The bytes that pad a list after its end mark (XMODEM fills its last
// block with 1Ah), and how many of them an append writes over at most.
constexpr std::string_view kPadding("\x1A\r\n\0", 4);
constexpr int64_t kMostPadding = 4096;

// Opens the list for appending while nobody else writes it; none held after
// the messages when it stays refused or fails otherwise.
OwnedHandle OpenListAlone(Os& os, Console& console, const std::string& dest_list,
                          const Accounts& accounts) {
  for (int refused = 0;;) {
    OwnedHandle list(os, OpenTrusted(os, accounts, dest_list, FileRole::kDestList,
                                     OpenMode::kAppendDenyWrite, Creation::kIfMissing));
    if (list) return list;
    int code = list.error();
    if (code == kErrorTooManyOpen) {
      console.Print(" Too many files opened !!!!!!!  Check your system configuration !!!\n");
      return list;
    }
    // Only another program's hold is waited out; a refusal of the rights
    // to write the list would refuse every attempt alike.
    if (code != kErrorBusy) {
      Sysreport(console, code, "System Report");
      return list;
    }
    if (++refused == kAttempts) return list;
    console.Print("File busy...?  Try %d\r", refused);
    os.Sleep(kPauseSeconds);
  }
}

// The list's size now; false when the host cannot say.
bool MeasureList(Os& os, Handle list, int64_t& size) {
  Result<int64_t> length = os.Size(list);
  if (length) size = length.value();
  return bool(length);
}

// Reads exactly size bytes from the offset; false when the list has fewer
// there or a read fails.
bool ReadExactly(Os& os, Handle list, int64_t offset, char* bytes, size_t size) {
  if (size == 0) return true;
  Result<size_t> got = os.ReadAt(list, offset, bytes, size);
  return got && got.value() == size;
}

// What an earlier run's append left in the list at its offset.
enum class Found { kUnknown, kNot, kPartly, kDelivered };

// Looks at the list at the append's offset, and there only: its bytes
// there, whatever follows them and whichever file holds them now, make it
// delivered; its first bytes with nothing after them, partly written.
Found LookUpAppend(Os& os, Handle list, int64_t size, const Append& append, int64_t& written) {
  const std::string bytes = AppendBytes(append);
  if (size < append.offset) return Found::kNot;
  const size_t there = size_t(std::min<int64_t>(size - append.offset, int64_t(bytes.size())));
  std::string read(there, '\0');
  if (!ReadExactly(os, list, append.offset, read.data(), there)) return Found::kUnknown;
  if (bytes.compare(0, there, read) != 0) return Found::kNot;
  written = int64_t(there);
  return there == bytes.size() ? Found::kDelivered : Found::kPartly;
}

// The offset of the list's first end mark among its first size bytes; size
// when it has none. False when a read fails.
bool FindEndMark(Os& os, Handle list, int64_t size, int64_t& end_mark) {
  std::string piece(kReadPiece, '\0');
  for (int64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<int64_t>(size - at, int64_t(kReadPiece)));
    Result<size_t> read = os.ReadAt(list, at, piece.data(), want);
    if (!read) return false;
    const size_t got = read.value();
    if (got == 0) break;
    const void* mark = std::memchr(piece.data(), kEndOfText, got);
    if (mark) {
      end_mark = at + (static_cast<const char*>(mark) - piece.data());
      return true;
    }
    at += int64_t(got);
  }
  end_mark = size;
  return true;
}

enum class Placed { kReadFailed, kTextAfterEndMark, kPlaced };

// Where new entries go in a list of the given size: at the end of its
// text, which ends at its first end mark, writing over that mark and the
// padding after it (1Ah, CR, LF and NUL bytes, kMostPadding at the most).
// A list with anything else after its first end mark is not written: no
// reader would see entries after it, and no byte of its own may go.
Placed PlaceAppend(Os& os, Handle list, int64_t size, Append& append, int64_t& end_mark) {
  if (!FindEndMark(os, list, size, end_mark)) return Placed::kReadFailed;
  if (size - end_mark > 1 + kMostPadding) return Placed::kTextAfterEndMark;
  // The byte before the end mark, which tells whether the text ends its
  // last line, and what follows it.
  const int64_t from = end_mark > 0 ? end_mark - 1 : 0;
  std::string tail(size_t(size - from), '\0');
  if (!ReadExactly(os, list, from, tail.data(), tail.size())) return Placed::kReadFailed;
  std::string_view replaced = std::string_view(tail).substr(size_t(end_mark - from));
  if (replaced.size() > 1 && replaced.find_first_not_of(kPadding, 1) != std::string_view::npos)
    return Placed::kTextAfterEndMark;
  append.offset = end_mark;
  append.line_end_before = end_mark > 0 && tail[0] != '\n';
  append.replaced = replaced;
  return Placed::kPlaced;
}

// Stores the bytes a bounded write at a time; written counts what reached
// the list, also when a write fails.
bool WriteCounted(Os& os, Handle list, const char* bytes, size_t size, int64_t& written) {
  while (size > 0) {
    Result<size_t> more = os.WriteSome(list, bytes, std::min(size, kWritePiece));
    if (!more) return false;
    bytes += more.value();
    size -= more.value();
    written += int64_t(more.value());
  }
  return true;
}

// Puts the list back as it was before the append began, the bytes it wrote
// over included, but only while the list ends with exactly the bytes this
// run wrote from start on: bytes another program wrote meanwhile are never
// cut, and a failed write that stored nothing cuts nothing. Where they have
// to stay, says where they lie.
void TakeBack(Os& os, Console& console, const std::string& dest_list, Handle list,
              const Append& append, int64_t start, int64_t written) {
  int64_t length = -1;
  bool unchanged = MeasureList(os, list, length) && length == start + written;
  // Nothing of this run's stands in the list: a cut could only take what
  // another program appended since the length was read (or an earlier
  // run's part of the append, which the next run finishes). Only the bytes
  // the append took off to write over are put back.
  if (written == 0) {
    if (unchanged && start == append.offset && !append.replaced.empty())
      static_cast<void>(os.Write(list, append.replaced.data(), append.replaced.size()));
    return;
  }
  if (unchanged && os.Truncate(list, append.offset) &&
      (append.replaced.empty() || os.Write(list, append.replaced.data(), append.replaced.size())))
    return;
  console.Print(unchanged ? "Unable to cut %s back to its old length !\n"
                          : "%s changed while it was written !\n",
                dest_list.c_str());
  console.Print("The %lld bytes this run wrote stand in it from offset %lld.\n",
                static_cast<long long>(written), static_cast<long long>(start));
}

// Writes the append's bytes past the first written_before of them, which
// stand in the list already, and has them on disk. Only while the list is
// still as long as this run found it (length): then what the append writes
// over is the padding it read, and no byte another program added is cut.
// A list that held nothing may be new: its name reaches the disk as well.
// On failure the list is put back as it was before the append began.
bool WriteAppend(Os& os, Console& console, const std::string& dest_list, Handle list,
                 const Append& append, int64_t length, int64_t written_before) {
  const std::string bytes = AppendBytes(append);
  const int64_t start = append.offset + written_before;
  int64_t now = -1;
  if (!MeasureList(os, list, now) || now != length) return false;
  if (length != start && !os.Truncate(list, start)) return false;
  int64_t written = 0;
  bool stored = WriteCounted(os, list, bytes.data() + written_before,
                             bytes.size() - size_t(written_before), written) &&
                bool(os.Sync(list)) && (start > 0 || bool(os.SyncDisk(dest_list)));
  if (!stored) TakeBack(os, console, dest_list, list, append, start, written);
  return stored;
}

// An earlier run's append looked up in the list, in the batch: entries the
// list does not hold wait again, first; those it holds (or will, once a
// part written is finished) are not appended again, nor the same entries
// collected anew.
void TakeSettled(WaitingBatch& batch, Found found) {
  batch.entries = found == Found::kNot ? MergeEntries(batch.append.entries, batch.entries)
                                       : WithoutEntries(batch.entries, batch.append.entries);
  batch.append = {};
}

void ReportTextAfterEndMark(Console& console, const std::string& dest_list, int64_t end_mark) {
  console.Print("Text follows the end mark of %s at byte %lld : not updated !\n", dest_list.c_str(),
                static_cast<long long>(end_mark));
}

// Settles an append that an earlier run left in the record: entries
// delivered are not appended again, nor the same entries collected anew;
// one partly written is finished; the others wait again, first.
bool SettleEarlierAppend(Os& os, Console& console, const std::string& dest_list, Handle list,
                         int64_t& size, WaitingBatch& batch) {
  int64_t written = 0;
  Found found = LookUpAppend(os, list, size, batch.append, written);
  if (found == Found::kUnknown) return false;
  if (found == Found::kPartly &&
      !WriteAppend(os, console, dest_list, list, batch.append, size, written))
    return false;
  TakeSettled(batch, found);
  return MeasureList(os, list, size);
}

bool WaitsForNothing(const WaitingRecord& record) {
  return !record.collecting && std::all_of(record.batches.begin(), record.batches.end(),
                                           [](const WaitingBatch& batch) { return batch.empty(); });
}

// Makes the batch's waiting entries its append and writes it. The append
// is saved in the record first: whenever the run ends, the next one looks
// it up in the list before it writes anything. False after the messages.
bool AppendWaiting(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
                   WaitingRecord& record, WaitingBatch& batch, Handle list, Append append,
                   int64_t size) {
  append.entries.swap(batch.entries);
  batch.append = std::move(append);
  if (!Savewaiting(os, console, paths, record)) {
    batch.entries.swap(batch.append.entries);
    batch.append = {};
    return false;
  }
  if (!WriteAppend(os, console, dest_list, list, batch.append, size, 0)) {
    console.Print("Error Writing file %s !\n", dest_list.c_str());
    return false;
  }
  batch.append = {};
  return true;
}

int Deliver(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
            WaitingRecord& record, WaitingBatch& batch, Handle list) {
  Result<FileId> identity = os.Identify(list);
  int64_t size = 0;
  bool known = identity && MeasureList(os, list, size);
  if (known && !batch.append.empty())
    known = SettleEarlierAppend(os, console, dest_list, list, size, batch);
  Append append;
  int64_t end_mark = 0;
  Placed placed = Placed::kPlaced;
  if (known && !batch.entries.empty()) placed = PlaceAppend(os, list, size, append, end_mark);
  if (!known || placed == Placed::kReadFailed) {
    console.Print("Error Writing file %s !\n", dest_list.c_str());
    return 1;
  }
  if (placed == Placed::kTextAfterEndMark) {
    ReportTextAfterEndMark(console, dest_list, end_mark);
    return 1;
  }
  batch.list.id = identity.value();
  if (!batch.entries.empty() &&
      !AppendWaiting(os, console, dest_list, paths, record, batch, list, std::move(append), size))
    return 1;
  // A record that still shows the append would only have the next run look
  // it up; one that holds nothing is the caller's to remove.
  if (!WaitsForNothing(record)) Savewaiting(os, console, paths, record);
  return 0;
}

}  // namespace

int Updatelist(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
               WaitingRecord& record, WaitingBatch& batch) {
  console.Print("Updating file %s...\n", dest_list.c_str());
  // Once the bytes are on disk a failed close loses nothing; reporting it
  // would only make the entries wait for no reason.
  OwnedHandle list = OpenListAlone(os, console, dest_list, paths.accounts);
  if (!list) return 1;
  return Deliver(os, console, dest_list, paths, record, batch, list.get());
}

bool Previewlist(Os& os, Console& console, const std::string& dest_list,
                 const Accounts& accounts, WaitingBatch& batch) {
  OwnedHandle list(
      os, OpenTrusted(os, accounts, dest_list, FileRole::kDestList, OpenMode::kRead));
  // A list that is not there yet is the real pass's to make, and one that
  // another program holds its to wait for.
  if (!list && list.error() != kErrorNoFile && list.error() != kErrorBusy) {
    Sysreport(console, list.error(), "System Report");
    return false;
  }
  int64_t size = 0;
  const bool readable = list && MeasureList(os, list.get(), size);
  if (!batch.append.empty()) {
    int64_t written = 0;
    Found found =
        readable ? LookUpAppend(os, list.get(), size, batch.append, written) : Found::kNot;
    TakeSettled(batch, found == Found::kUnknown ? Found::kNot : found);
  }
  if (!readable || batch.entries.empty()) return true;
  Append append;
  int64_t end_mark = 0;
  if (PlaceAppend(os, list.get(), size, append, end_mark) != Placed::kTextAfterEndMark) return true;
  ReportTextAfterEndMark(console, dest_list, end_mark);
  return false;
}

}  // namespace shelver
