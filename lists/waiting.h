// The entries that wait for their destination list from one run to the
// next: kept, with the list they were collected for, in a record beside the
// temp file, so that none is lost, none reaches another list, and none is
// appended twice, whenever a run ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

// A destination list as a run named it, and the file it was then.
struct ListName {
  std::string path;
  FileId id;  // unknown where the list did not exist
};

// The same list: named alike, or the same file under another name.
bool SameList(const ListName& a, const ListName& b);

struct WaitingBatch {
  ListName list;
  std::string entries;  // waiting to be appended, oldest first
  // An append under way: these entries, after a CR LF where the list's
  // text lacked its line end and before the Ctrl-Z it ended in, written
  // from offset delivering_at. Whether they reached the list is read there.
  std::string delivering;
  int64_t delivering_at = 0;
  bool line_end_before = false;
  bool end_mark_after = false;

  bool empty() const { return entries.empty() && delivering.empty(); }
};

struct WaitingRecord {
  std::vector<WaitingBatch> batches;
  // The list for which the temp file collects entries while a pass runs.
  std::optional<ListName> collecting;

  bool empty() const { return batches.empty() && !collecting; }
};

// The record's bytes; batches with nothing in them are left out.
std::string FormatWaiting(const WaitingRecord& record);
// False when the bytes are no record.
bool ParseWaiting(std::string_view bytes, WaitingRecord& record);

// Reads the record. False after the messages when it exists but cannot be
// read; present tells whether it existed.
bool Readwaiting(Os& os, Console& console, const RunPaths& paths, WaitingRecord& record,
                 bool& present);
// Writes the record anew and puts it in place of the last in one step, on
// disk before it returns. False after the messages; the last stays.
bool Savewaiting(Os& os, Console& console, const RunPaths& paths, const WaitingRecord& record);

// The batch that waits for the list; a new empty one when none does.
WaitingBatch& BatchFor(WaitingRecord& record, const ListName& list);
void DropEmptyBatches(WaitingRecord& record);

// The entries one after the other, each as the bytes of its lines.
std::vector<std::string_view> SplitEntries(std::string_view entries);
int CountEntries(std::string_view entries);
// Older entries, but for those naming a file that a newer one names,
// followed by the newer ones.
std::string MergeEntries(std::string_view older, std::string_view newer);
// The entries but for those whose bytes stand among the others.
std::string WithoutEntries(std::string_view entries, std::string_view others);

// The bytes an append under way writes.
std::string Framed(const WaitingBatch& batch);

// All the bytes of a file, whatever its position. Fails when a read fails.
Result<> ReadWhole(Os& os, Handle file, std::string& bytes);

}  // namespace shelver
