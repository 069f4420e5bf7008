// The entries that wait for their destination list from one run to the
// next: kept, with the list they were collected for, in a record beside the
// temp file, so that none is lost, none reaches another list, and none is
// appended twice, whenever a run ends.
//
// The words this code uses, and what each means:
//
//   entries      description entries as the bytes of their lines, CR LF
//                ended, oldest first: a header line and its continuation
//                lines each.
//   place        a list's absolute path (see ListName). A list is known by
//                its place alone; its identity (device and file number) is
//                kept beside it in the record but decides nothing.
//   batch        what waits for one list: its waiting entries and at most
//                one append.
//   waiting      said of entries no append holds yet.
//   append       entries on their way into the list: the bytes to be
//                written (the entries, after a CR LF where the list's text
//                lacked its line end, and followed by an end mark where the
//                list had one), the offset they are written from, and the
//                bytes they write over (the list's first end mark, 1Ah, and
//                the padding after it).
//   delivered    said of an append whose bytes stand in the list at its
//                offset, whatever follows them: it is not written again.
//   partly       said of an append of which only its first bytes stand in
//                the list at its offset, and nothing after them.
//   collecting   the list for which the temp file (SHELVER.TMP) collects
//                entries while a pass runs.
//   saved        the record written to SHELVER.NEW, flushed to disk, and
//                renamed over SHELVER.WAI in one step. Saving is the one
//                step that makes a batch durable: from then on the entries
//                survive any end of the run.
//   set aside    an unreadable record renamed to SHELVER.BAD (SHELVER.BAD.1,
//                .2, ... when taken), so that the board goes on; its
//                entries may have to be added by hand.
//
// The states of the record, and what the temp file means in each:
//
//   none         no record, or one that holds nothing: nothing waits. A
//                temp file found then holds entries of a run older than any
//                record, for the list of the run that finds it.
//   collecting   the record names the list the temp file collects for; the
//                temp file holds entries collected since the record was
//                saved, which no batch holds yet. Batches may wait too.
//   waiting      nothing is collecting; every entry is in a batch. A temp
//                file left behind holds nothing the record lacks (it could
//                not be removed and was emptied, or its removal was cut
//                short).
//   appending    a batch holds an append: the list holds none, part or all
//                of its bytes at its offset.
//
// The transitions, each ending in a save:
//
//   a pass begins       (none or waiting) -> collecting: saved before the
//                       temp file is emptied and written.
//   entries collected   collecting -> waiting: the temp file's entries join
//                       their list's batch (an entry waiting for a file
//                       shelved again gives way to the new one); the temp
//                       file is removed after the save. A run that finds a
//                       record collecting does the same first.
//   an append begins    waiting -> appending: the batch's waiting entries
//                       become its append, saved before the list is
//                       written; the list is then written from the offset
//                       and flushed.
//   delivered           appending -> waiting, or none when nothing waits
//                       (the record is then removed): the append dropped
//                       once the list is flushed (and, where it held
//                       nothing, its name: it may be new).
//   an append found     (a later run, appending) delivered: dropped, with
//                       the same entries collected anew; partly: the rest
//                       written; otherwise its entries wait again, first.
//   an append failed    the list is put back as it was (the bytes written
//                       over restored) where only this run's bytes are cut,
//                       and the append stays for the next run to look up.
//   unreadable          the record is set aside and the pass goes on as
//                       without one; it ends with 255.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

// A destination list by its place: the working directory and the value
// joined, with ".", ".." and repeated separators taken out, each existing
// component spelled as the host found it, links not resolved. Places are
// compared byte for byte.
struct ListName {
  std::string path;
  FileId id;  // unknown where the list did not exist
};

// The same list: the same place, whatever file stands there now.
bool SameList(const ListName& a, const ListName& b);

// Entries on their way into a list.
struct Append {
  std::string entries;
  int64_t offset = 0;  // where in the list the bytes are written from
  bool line_end_before = false;
  // The list's bytes from its first end mark on, which the append writes
  // over and ends with one end mark again; empty where the list had none.
  std::string replaced;

  bool empty() const { return entries.empty(); }
};

// The bytes an append writes.
std::string AppendBytes(const Append& append);

struct WaitingBatch {
  ListName list;
  std::string entries;  // waiting, oldest first
  Append append;        // the one begun, or empty

  bool empty() const { return entries.empty() && append.empty(); }
};

struct WaitingRecord {
  std::vector<WaitingBatch> batches;
  std::optional<ListName> collecting;

  bool empty() const { return batches.empty() && !collecting; }
};

// The record's bytes: a first line with the length and the CRC-32 of the
// rest, then the rest; batches with nothing in them are left out.
std::string FormatWaiting(const WaitingRecord& record);

// How a record's bytes read.
enum class RecordFormat {
  kUnreadable,  // cut short, garbled, or no record at all
  kCurrent,
  kEarlier,  // the format before the length and CRC-32 (paths may be relative)
};
RecordFormat ParseWaiting(std::string_view bytes, WaitingRecord& record);

enum class RecordRead {
  kAbsent,    // no record: nothing waits
  kRead,      // the record read
  kSetAside,  // an unreadable record set aside, after the message; nothing waits
  kFailed,    // refused as no file of the run's own, or not set aside, after the messages
};
// Reads the record, that of the earlier format too, whose paths are then
// taken as places from the working directory. A dry run only says that an
// unreadable record would be set aside.
RecordRead Readwaiting(Os& os, Console& console, const RunPaths& paths, WaitingRecord& record,
                       bool dry_run);
// The place of a list named by the path. False after the messages.
bool FindPlace(Os& os, Console& console, const std::string& path, std::string& place);

// Saves the record. False after the messages; the last stays.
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

// All the bytes of a file, whatever its position. Fails when a read fails.
Result<> ReadWhole(Os& os, Handle file, std::string& bytes);

}  // namespace shelver
