#include "lists/update.h"

#include <algorithm>

#include "os/errors.h"

namespace shelver {
namespace {

constexpr int kAttempts = 10;
constexpr int kPauseSeconds = 2;
constexpr char kEndOfText = '\x1A';
constexpr size_t kWritePiece = size_t{1} << 16;

// Opens the list for appending while nobody else writes it; none held after
// the messages when it stays refused or fails otherwise.
OwnedHandle OpenListAlone(Os& os, Console& console, const std::string& dest_list) {
  for (int refused = 0;;) {
    OwnedHandle list(os, os.Open(dest_list, OpenMode::kAppendDenyWrite));
    if (list) return list;
    int code = list.error();
    if (code == kErrorTooManyOpen) {
      console.Print(" Too many files opened !!!!!!!  Check your system configuration !!!\n");
      return list;
    }
    if (code != kErrorAccessDenied) {
      Sysreport(console, code, "System Report");
      return list;
    }
    if (++refused == kAttempts) return list;
    console.Print("File busy...?  Try %d\r", refused);
    os.Sleep(kPauseSeconds);
  }
}

enum class Landing { kUnknown, kAbsent, kPartly, kWhole };

// The list's size now; false when the host cannot say.
bool MeasureList(Os& os, Handle list, int64_t& size) {
  Result<int64_t> length = os.Size(list);
  if (length) size = length.value();
  return bool(length);
}

// How much of the append under way stands in the list at its offset, as
// the last bytes of the same file.
Landing Lookup(Os& os, Handle list, const FileId& id, int64_t size, const WaitingBatch& batch,
               int64_t& landed) {
  const std::string framed = Framed(batch);
  const int64_t at = batch.delivering_at;
  if ((batch.list.id.known() && !(batch.list.id == id)) || size < at ||
      size > at + int64_t(framed.size()))
    return Landing::kAbsent;
  std::string there(size_t(size - at), '\0');
  if (!there.empty()) {
    Result<size_t> got = os.ReadAt(list, at, there.data(), there.size());
    if (!got || got.value() != there.size()) return Landing::kUnknown;
  }
  if (framed.compare(0, there.size(), there) != 0) return Landing::kAbsent;
  landed = size - at;
  return landed == int64_t(framed.size()) ? Landing::kWhole : Landing::kPartly;
}

// Where the entries go and what frames them, from the list's last bytes.
bool Frame(Os& os, Handle list, int64_t size, WaitingBatch& batch) {
  char tail[2] = {};
  const size_t have = size_t(std::min<int64_t>(size, 2));
  if (have > 0) {
    Result<size_t> got = os.ReadAt(list, size - int64_t(have), tail, have);
    if (!got || got.value() != have) return false;
  }
  batch.end_mark_after = have > 0 && tail[have - 1] == kEndOfText;
  batch.delivering_at = size - (batch.end_mark_after ? 1 : 0);
  const size_t text = have - (batch.end_mark_after ? 1 : 0);
  batch.line_end_before = batch.delivering_at > 0 && text > 0 && tail[text - 1] != '\n';
  return true;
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

// Puts the list back as it was before the append began, but only while it
// ends with exactly the bytes this run wrote from start on: bytes another
// program wrote meanwhile are never cut. Where they have to stay, says
// where they lie.
void TakeBack(Os& os, Console& console, const std::string& dest_list, Handle list,
              const WaitingBatch& batch, int64_t start, int64_t written) {
  Result<int64_t> length = os.Size(list);
  bool unchanged = length && length.value() == start + written;
  if (unchanged && os.Truncate(list, batch.delivering_at) &&
      (!batch.end_mark_after || os.Write(list, &kEndOfText, 1)))
    return;
  if (written == 0 && !unchanged) return;
  console.Print(unchanged ? "Unable to cut %s back to its old length !\n"
                          : "%s changed while it was written !\n",
                dest_list.c_str());
  console.Print("The %lld bytes this run wrote stand in it from offset %lld.\n",
                static_cast<long long>(written), static_cast<long long>(start));
}

// Writes the framed entries past the first landed bytes of them and has
// them on disk; on failure the list is put back as it was before the
// append began, where that cuts only this run's own bytes.
bool WriteFramed(Os& os, Console& console, const std::string& dest_list, Handle list,
                 const WaitingBatch& batch, int64_t landed) {
  const std::string framed = Framed(batch);
  const int64_t start = batch.delivering_at + landed;
  // The list must still end where this run found it, or one byte on, at the
  // end mark the entries go before: only that mark is taken off, so bytes
  // another program added meanwhile are never cut.
  const bool marked = landed == 0 && batch.end_mark_after;
  Result<int64_t> length = os.Size(list);
  if (!length || !(length.value() == start || (marked && length.value() == start + 1)))
    return false;
  if (length.value() != start && !os.Truncate(list, start)) return false;
  int64_t written = 0;
  bool stored =
      WriteCounted(os, list, framed.data() + landed, framed.size() - size_t(landed), written) &&
      os.Sync(list);
  if (!stored) TakeBack(os, console, dest_list, list, batch, start, written);
  return stored;
}

// Ends an append that an earlier run left under way: entries that reached
// the list are not appended again, nor the same entries collected anew;
// the others wait again, first.
bool EndEarlierAppend(Os& os, Console& console, const std::string& dest_list, Handle list,
                      const FileId& id, int64_t& size, WaitingBatch& batch) {
  int64_t landed = 0;
  Landing landing = Lookup(os, list, id, size, batch, landed);
  if (landing == Landing::kUnknown) return false;
  if (landing == Landing::kAbsent) {
    batch.entries = MergeEntries(batch.delivering, batch.entries);
  } else {
    if (landing == Landing::kPartly && !WriteFramed(os, console, dest_list, list, batch, landed))
      return false;
    batch.entries = WithoutEntries(batch.entries, batch.delivering);
  }
  batch.delivering.clear();
  return MeasureList(os, list, size);
}

bool WaitsForNothing(const WaitingRecord& record) {
  return !record.collecting && std::all_of(record.batches.begin(), record.batches.end(),
                                           [](const WaitingBatch& batch) { return batch.empty(); });
}

int Deliver(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
            WaitingRecord& record, WaitingBatch& batch, Handle list) {
  Result<FileId> identity = os.Identify(list);
  const FileId id = identity.value();
  int64_t size = 0;
  bool known = identity && MeasureList(os, list, size);
  if (known && !batch.delivering.empty())
    known = EndEarlierAppend(os, console, dest_list, list, id, size, batch);
  if (known && !batch.entries.empty()) known = Frame(os, list, size, batch);
  if (!known) {
    console.Print("Error Writing file %s !\n", dest_list.c_str());
    return 1;
  }
  if (!batch.entries.empty()) {
    // What is about to be appended, and where, is on disk first: whenever
    // the run ends, the next one finds out from the list what reached it.
    batch.delivering.swap(batch.entries);
    batch.list.id = id;
    if (!Savewaiting(os, console, paths, record)) {
      batch.entries.swap(batch.delivering);
      return 1;
    }
    if (!WriteFramed(os, console, dest_list, list, batch, 0)) {
      console.Print("Error Writing file %s !\n", dest_list.c_str());
      return 1;
    }
    batch.delivering.clear();
  }
  // A record that still shows the append would only have the next run find
  // it in the list; one that holds nothing is the caller's to remove.
  if (!WaitsForNothing(record)) Savewaiting(os, console, paths, record);
  return 0;
}

}  // namespace

int Updatelist(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
               WaitingRecord& record, WaitingBatch& batch) {
  console.Print("Updating file %s...\n", dest_list.c_str());
  // Once the bytes are on disk a failed close loses nothing; reporting it
  // would only make the entries wait for no reason.
  OwnedHandle list = OpenListAlone(os, console, dest_list);
  if (!list) return 1;
  return Deliver(os, console, dest_list, paths, record, batch, list.get());
}

}  // namespace shelver
