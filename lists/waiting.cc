#include "lists/waiting.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "lists/scan.h"
#include "os/errors.h"

namespace shelver {
namespace {

constexpr std::string_view kMagic = "SHELVER waiting entries\n";
constexpr std::string_view kEnd = "end\n";
constexpr size_t kNameField = 12;
constexpr size_t kReadPiece = 1 << 16;

// Reads the record's texts in the order they were written. Paths and
// entries are counted bytes, so no byte of theirs is ever taken for a field.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  // The next line's words after the given keyword, as numbers.
  bool Fields(std::string_view keyword, std::vector<int64_t>& numbers) {
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = rest_.substr(0, end);
    if (line.substr(0, keyword.size()) != keyword) return false;
    rest_.remove_prefix(end + 1);
    numbers.clear();
    for (size_t at = keyword.size(); at < line.size();) {
      if (line[at++] != ' ') return false;
      int64_t number = 0;
      auto [next, error] = std::from_chars(line.data() + at, line.data() + line.size(), number);
      if (error != std::errc() || number < 0) return false;
      numbers.push_back(number);
      at = size_t(next - line.data());
    }
    return true;
  }
  bool Bytes(int64_t length, std::string& out) {
    if (length < 0 || uint64_t(length) > rest_.size()) return false;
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

 private:
  std::string_view rest_;
};

void AppendFields(std::string& out, std::string_view keyword,
                  std::initializer_list<int64_t> numbers) {
  out += keyword;
  for (int64_t number : numbers) {
    out += ' ';
    out += std::to_string(number);
  }
  out += '\n';
}

int64_t IdField(uint64_t value) { return int64_t(value); }

// The name in an entry's header line, as the line shows it.
std::string_view EntryName(std::string_view entry) {
  std::string_view field = entry.substr(0, std::min(entry.find_first_of("\r\n"), kNameField));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

}  // namespace

bool SameList(const ListName& a, const ListName& b) {
  return a.path == b.path || (a.id.known() && a.id == b.id);
}

std::string FormatWaiting(const WaitingRecord& record) {
  std::string out(kMagic);
  if (record.collecting) {
    const ListName& list = *record.collecting;
    AppendFields(out, "collecting",
                 {IdField(list.id.device), IdField(list.id.inode), int64_t(list.path.size())});
    out += list.path + "\n";
  }
  for (const WaitingBatch& batch : record.batches) {
    if (batch.empty()) continue;
    AppendFields(out, "list",
                 {IdField(batch.list.id.device), IdField(batch.list.id.inode),
                  int64_t(batch.list.path.size()), int64_t(batch.entries.size()),
                  int64_t(batch.delivering.size()), batch.delivering_at, batch.line_end_before,
                  batch.end_mark_after});
    out += batch.list.path + "\n" + batch.entries + batch.delivering;
  }
  out += kEnd;
  return out;
}

bool ParseWaiting(std::string_view bytes, WaitingRecord& record) {
  record = {};
  Cursor cursor(bytes);
  if (!cursor.Literal(kMagic)) return false;
  std::vector<int64_t> fields;
  if (cursor.Next("collecting ")) {
    ListName list;
    if (!cursor.Fields("collecting", fields) || fields.size() != 3) return false;
    list.id = {uint64_t(fields[0]), uint64_t(fields[1])};
    if (!cursor.Bytes(fields[2], list.path) || !cursor.Literal("\n")) return false;
    record.collecting = list;
  }
  while (cursor.Next("list ")) {
    WaitingBatch batch;
    if (!cursor.Fields("list", fields) || fields.size() != 8 || fields[6] > 1 || fields[7] > 1)
      return false;
    batch.list.id = {uint64_t(fields[0]), uint64_t(fields[1])};
    batch.delivering_at = fields[5];
    batch.line_end_before = fields[6] == 1;
    batch.end_mark_after = fields[7] == 1;
    if (!cursor.Bytes(fields[2], batch.list.path) || !cursor.Literal("\n") ||
        !cursor.Bytes(fields[3], batch.entries) || !cursor.Bytes(fields[4], batch.delivering))
      return false;
    record.batches.push_back(std::move(batch));
  }
  return cursor.Literal(kEnd) && cursor.AtEnd();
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

bool Readwaiting(Os& os, Console& console, const RunPaths& paths, WaitingRecord& record,
                 bool& present) {
  record = {};
  OwnedHandle file(os, os.Open(paths.waiting_path, OpenMode::kOwnRead));
  present = file || file.error() != kErrorNoFile;
  if (!present) return true;
  std::string bytes;
  Result<> read = file ? ReadWhole(os, file.get(), bytes) : file.opened();
  if (!read && !(!file && Reportownfile(console, paths.waiting_path, read.error()))) {
    console.Print("Unable to read file %s\n", paths.waiting_path.c_str());
    Sysreport(console, read.error(), "System Report");
  } else if (read && !ParseWaiting(bytes, record)) {
    console.Print("Invalid file %s : left as it is !\n", paths.waiting_path.c_str());
    return false;
  }
  return bool(read);
}

bool Savewaiting(Os& os, Console& console, const RunPaths& paths, const WaitingRecord& record) {
  const std::string bytes = FormatWaiting(record);
  OwnedHandle file(os, Openownfile(os, paths.waiting_new_path));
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

std::string Framed(const WaitingBatch& batch) {
  return (batch.line_end_before ? "\r\n" : "") + batch.delivering +
         (batch.end_mark_after ? "\x1A" : "");
}

}  // namespace shelver
