#include "lists/waiting.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "lists/scan.h"
#include "os/errors.h"

namespace shelver {
namespace {

constexpr std::string_view kMagic = "SHELVER waiting entries 2";
constexpr std::string_view kEarlierMagic = "SHELVER waiting entries\n";
constexpr std::string_view kEnd = "end\n";
constexpr size_t kNameField = 12;
constexpr size_t kReadPiece = 1 << 16;
// How many records set aside may stand in the home before the next one is
// refused: so many unreadable records need the sysop first.
constexpr int kMostSetAside = 999;

// Reads the record's texts in the order they were written. Paths and
// entries are counted bytes, so no byte of theirs is ever taken for a field.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  // The next line's words after the given keyword, as unsigned numbers;
  // with negatives, a number with a minus sign stands for the unsigned
  // number of the same bits, as the earlier format wrote identities.
  bool Fields(std::string_view keyword, std::vector<uint64_t>& numbers, bool negatives = false) {
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = rest_.substr(0, end);
    if (line.substr(0, keyword.size()) != keyword) return false;
    rest_.remove_prefix(end + 1);
    numbers.clear();
    for (size_t at = keyword.size(); at < line.size();) {
      if (line[at++] != ' ') return false;
      const char* first = line.data() + at;
      const char* last = line.data() + line.size();
      uint64_t number = 0;
      std::from_chars_result read{};
      if (negatives && first != last && *first == '-') {
        int64_t negative = 0;
        read = std::from_chars(first, last, negative);
        number = uint64_t(negative);
      } else {
        read = std::from_chars(first, last, number);
      }
      if (read.ec != std::errc()) return false;
      numbers.push_back(number);
      at = size_t(read.ptr - line.data());
    }
    return true;
  }
  bool Bytes(uint64_t length, std::string& out) {
    if (length > rest_.size()) return false;
    out.assign(rest_.substr(0, size_t(length)));
    rest_.remove_prefix(size_t(length));
    return true;
  }
  bool Literal(std::string_view text) {
    if (rest_.substr(0, text.size()) != text) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  bool Next(std::string_view keyword) const { return rest_.substr(0, keyword.size()) == keyword; }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

void AppendFields(std::string& out, std::string_view keyword,
                  std::initializer_list<uint64_t> numbers) {
  out += keyword;
  for (uint64_t number : numbers) {
    out += ' ';
    out += std::to_string(number);
  }
  out += '\n';
}

uint32_t RecordChecksum(std::string_view bytes) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  return uint32_t(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The body of the record: what the first line counts and checks.
std::string FormatBody(const WaitingRecord& record) {
  std::string out;
  if (record.collecting) {
    const ListName& list = *record.collecting;
    AppendFields(out, "collecting",
                 {list.id.device, list.id.inode, list.id.inode_high, list.path.size()});
    out += list.path + "\n";
  }
  for (const WaitingBatch& batch : record.batches) {
    if (batch.empty()) continue;
    const Append& append = batch.append;
    const FileId& id = batch.list.id;
    AppendFields(out, "list",
                 {id.device, id.inode, id.inode_high, batch.list.path.size(), batch.entries.size(),
                  append.entries.size(), uint64_t(append.offset), append.line_end_before,
                  append.replaced.size()});
    out += batch.list.path + "\n" + batch.entries + append.entries + append.replaced;
  }
  out += kEnd;
  return out;
}

// The body, in the current format or the earlier one, which lacked the
// high word of an identity, wrote identities as signed numbers, and kept of
// the bytes an append writes over only whether they held an end mark.
bool ParseBody(Cursor& cursor, WaitingRecord& record, bool earlier) {
  const size_t id_fields = earlier ? 2 : 3;
  auto identity = [&](const std::vector<uint64_t>& fields) {
    return FileId{fields[0], fields[1], earlier ? 0 : fields[2]};
  };
  std::vector<uint64_t> fields;
  if (cursor.Next("collecting ")) {
    ListName list;
    if (!cursor.Fields("collecting", fields, earlier) || fields.size() != id_fields + 1)
      return false;
    list.id = identity(fields);
    if (!cursor.Bytes(fields[id_fields], list.path) || !cursor.Literal("\n")) return false;
    record.collecting = list;
  }
  while (cursor.Next("list ")) {
    if (!cursor.Fields("list", fields, earlier) || fields.size() != id_fields + 6) return false;
    // The lengths of the path, the entries and the append's entries, the
    // offset, the line end, and what the append writes over.
    const uint64_t* field = fields.data() + id_fields;
    if (field[3] > uint64_t(INT64_MAX) || field[4] > 1 || (earlier && field[5] > 1)) return false;
    WaitingBatch batch;
    batch.list.id = identity(fields);
    batch.append.offset = int64_t(field[3]);
    batch.append.line_end_before = field[4] == 1;
    if (!cursor.Bytes(field[0], batch.list.path) || !cursor.Literal("\n") ||
        !cursor.Bytes(field[1], batch.entries) || !cursor.Bytes(field[2], batch.append.entries))
      return false;
    if (earlier)
      batch.append.replaced.assign(field[5] == 1 ? 1 : 0, '\x1A');
    else if (!cursor.Bytes(field[5], batch.append.replaced))
      return false;
    record.batches.push_back(std::move(batch));
  }
  return cursor.Literal(kEnd) && cursor.AtEnd();
}

// The name in an entry's header line, as the line shows it.
std::string_view EntryName(std::string_view entry) {
  std::string_view field = entry.substr(0, std::min(entry.find_first_of("\r\n"), kNameField));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

// Renames the unreadable record, from the home, to the first of
// SHELVER.BAD, SHELVER.BAD.1, .2, ... that is free, so that nothing is
// lost and the board goes on. False after the messages when it cannot.
bool SetAside(Os& os, Console& console, const RunPaths& paths) {
  std::string aside = paths.set_aside_path;
  for (int taken = 1;; ++taken) {
    Result<> renamed = os.RenameNoReplace(paths.waiting_path, aside);
    if (renamed) break;
    if (renamed.error() != kErrorExists || taken > kMostSetAside) {
      console.Print("Invalid file %s : left as it is !\n", paths.waiting_path.c_str());
      Sysreport(console, renamed.error(), "System Report");
      return false;
    }
    aside = paths.set_aside_path + "." + std::to_string(taken);
  }
  console.Print(
      "Unreadable record %s set aside as %s : its entries may have to be added by hand !\n",
      paths.waiting_path.c_str(), aside.c_str());
  return true;
}

// The earlier format named lists as the runs were given them: each becomes
// its place as seen from this run's working directory.
bool PlacesFromHere(Os& os, Console& console, WaitingRecord& record) {
  std::vector<ListName*> lists;
  if (record.collecting) lists.push_back(&*record.collecting);
  for (WaitingBatch& batch : record.batches) lists.push_back(&batch.list);
  for (ListName* list : lists) {
    std::string place;
    if (!FindPlace(os, console, list->path, place)) return false;
    list->path = place;
  }
  return true;
}

}  // namespace

bool SameList(const ListName& a, const ListName& b) { return a.path == b.path; }

std::string AppendBytes(const Append& append) {
  return (append.line_end_before ? "\r\n" : "") + append.entries +
         (append.replaced.empty() ? "" : "\x1A");
}

std::string FormatWaiting(const WaitingRecord& record) {
  const std::string body = FormatBody(record);
  std::string out(kMagic);
  AppendFields(out, "", {body.size(), RecordChecksum(body)});
  return out + body;
}

RecordFormat ParseWaiting(std::string_view bytes, WaitingRecord& record) {
  record = {};
  Cursor cursor(bytes);
  RecordFormat format = RecordFormat::kEarlier;
  if (!cursor.Literal(kEarlierMagic)) {
    std::vector<uint64_t> fields;
    bool checked = cursor.Fields(kMagic, fields) && fields.size() == 2 &&
                   fields[0] == cursor.rest().size() && fields[1] == RecordChecksum(cursor.rest());
    format = checked ? RecordFormat::kCurrent : RecordFormat::kUnreadable;
  }
  if (format != RecordFormat::kUnreadable &&
      ParseBody(cursor, record, format == RecordFormat::kEarlier))
    return format;
  record = {};
  return RecordFormat::kUnreadable;
}

Result<> ReadWhole(Os& os, Handle file, std::string& bytes) {
  bytes.clear();
  for (;;) {
    size_t had = bytes.size();
    bytes.resize(had + kReadPiece);
    Result<size_t> read = os.ReadAt(file, int64_t(had), bytes.data() + had, kReadPiece);
    bytes.resize(had + read.value());
    if (!read) return read.failure();
    if (read.value() == 0) return {};
  }
}

bool FindPlace(Os& os, Console& console, const std::string& path, std::string& place) {
  Result<std::string> absolute = os.AbsolutePath(path);
  if (absolute) {
    place = absolute.value();
    return true;
  }
  console.Print("Unable to tell where %s is !\n", path.c_str());
  Sysreport(console, absolute.error(), "System Report");
  return false;
}

RecordRead Readwaiting(Os& os, Console& console, const RunPaths& paths, WaitingRecord& record,
                       bool dry_run) {
  record = {};
  OwnedHandle file(
      os, OpenTrusted(os, paths.accounts, paths.waiting_path, FileRole::kOwnFile, OpenMode::kRead));
  if (!file) {
    if (file.error() == kErrorNoFile) return RecordRead::kAbsent;
    if (!Reportuntrusted(console, file.error(), paths.waiting_path)) {
      console.Print("Unable to read file %s\n", paths.waiting_path.c_str());
      Sysreport(console, file.error(), "System Report");
    }
    return RecordRead::kFailed;
  }
  std::string bytes;
  const RecordFormat format =
      ReadWhole(os, file.get(), bytes) ? ParseWaiting(bytes, record) : RecordFormat::kUnreadable;
  file.Drop();  // before it may be renamed
  if (format == RecordFormat::kUnreadable && dry_run) {
    console.Print("Unreadable record %s : a pass would set it aside !\n",
                  paths.waiting_path.c_str());
    record = {};
    return RecordRead::kSetAside;
  }
  if (format == RecordFormat::kUnreadable)
    return SetAside(os, console, paths) ? RecordRead::kSetAside : RecordRead::kFailed;
  if (format == RecordFormat::kEarlier && !PlacesFromHere(os, console, record))
    return RecordRead::kFailed;
  return RecordRead::kRead;
}

bool Savewaiting(Os& os, Console& console, const RunPaths& paths, const WaitingRecord& record) {
  const std::string bytes = FormatWaiting(record);
  OwnedHandle file(os, Openownfile(os, paths, paths.waiting_new_path));
  // The first call that fails gives the error reported.
  Result<> saved = file.opened();
  if (saved) saved = os.Truncate(file.get(), 0);
  if (saved) saved = os.Write(file.get(), bytes.data(), bytes.size());
  if (saved) saved = os.Sync(file.get());
  Result<> closed = file.Close();
  if (saved) saved = closed;
  if (saved) saved = os.Rename(paths.waiting_new_path, paths.waiting_path);
  if (!saved) {
    console.Print("Error Writing file %s !\n", paths.waiting_path.c_str());
    Sysreport(console, saved.error(), "System Report");
    // The record in use stays as it was; a half-written next one goes.
    static_cast<void>(os.DeleteOwn(paths.waiting_new_path));
  }
  return bool(saved);
}

WaitingBatch& BatchFor(WaitingRecord& record, const ListName& list) {
  for (WaitingBatch& batch : record.batches)
    if (SameList(batch.list, list)) return batch;
  WaitingBatch& batch = record.batches.emplace_back();
  batch.list = list;
  return batch;
}

void DropEmptyBatches(WaitingRecord& record) {
  std::erase_if(record.batches, [](const WaitingBatch& batch) { return batch.empty(); });
}

std::vector<std::string_view> SplitEntries(std::string_view entries) {
  std::vector<std::string_view> split;
  size_t start = 0;
  for (size_t at = 0; at < entries.size();) {
    size_t end = entries.find('\n', at);
    end = end == std::string_view::npos ? entries.size() : end + 1;
    // A continuation line belongs to the entry above it.
    if (at > start && !Iscontline(entries.substr(at, end - at))) {
      split.push_back(entries.substr(start, at - start));
      start = at;
    }
    at = end;
  }
  if (start < entries.size()) split.push_back(entries.substr(start));
  return split;
}

int CountEntries(std::string_view entries) { return int(SplitEntries(entries).size()); }

std::string MergeEntries(std::string_view older, std::string_view newer) {
  std::vector<std::string_view> fresh = SplitEntries(newer);
  std::set<std::string_view> names;
  for (std::string_view entry : fresh) names.insert(EntryName(entry));
  std::string merged;
  for (std::string_view entry : SplitEntries(older))
    if (!names.count(EntryName(entry))) merged += entry;
  merged += newer;
  return merged;
}

std::string WithoutEntries(std::string_view entries, std::string_view others) {
  std::vector<std::string_view> other_entries = SplitEntries(others);
  std::set<std::string_view> known(other_entries.begin(), other_entries.end());
  std::string kept;
  for (std::string_view entry : SplitEntries(entries))
    if (!known.count(entry)) kept += entry;
  return kept;
}

}  // namespace shelver
