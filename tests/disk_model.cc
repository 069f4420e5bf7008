/*
 * Models what survives a crash by shadowing the real files with nodes shared between three maps:
 * open handles, current names and names as the disk holds them. A hook called before a change
 * saves the old bytes or the old name once, and a flush hook drops the saved state because the
 * real file then matches the disk. Crash writes whatever is still saved back over the real files.
 * The model therefore holds only if the Before hooks run ahead of their calls and the others after
 * success.
 */
#include "tests/disk_model.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

namespace shelver::testing {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadPiece = 1 << 16;

// The epoch of file_clock is left to the implementation, so the time goes through the system clock
// before it is counted; TimeOf reverses this.
int64_t NanosecondsOf(fs::file_time_type time) {
  auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

fs::file_time_type TimeOf(int64_t nanoseconds) {
  return std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(nanoseconds)));
}

// The four-iterator equal makes names of different lengths unequal. The casts are needed because
// toupper is undefined for negative char values.
bool SameWithoutCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

const char* LossName(Loss loss) {
  switch (loss) {
    case Loss::kNothing:
      return "a kill";
    case Loss::kUnflushed:
      return "a crash that loses what was not flushed";
    case Loss::kUnflushedData:
      return "a crash that loses the data not flushed";
  }
  return "";
}

const char* LossTag(Loss loss) {
  switch (loss) {
    case Loss::kNothing:
      return "Kill";
    case Loss::kUnflushed:
      return "Unflushed";
    case Loss::kUnflushedData:
      return "UnflushedData";
  }
  return "";
}

void PrintTo(Loss loss, std::ostream* out) { *out << LossName(loss); }

std::string DiskModel::FoundName(const std::string& host_dir, const std::string& name) {
  fs::path exact = fs::path(host_dir) / name;
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link still counts as the exact name.
  if (name.empty() || fs::exists(fs::symlink_status(exact, ignored))) return exact.string();
  // As the backends find a name: the first one, in byte order, that
  // differs only in case.
  std::vector<std::string> twins;
  for (const auto& entry : fs::directory_iterator(host_dir, ignored))
    if (SameWithoutCase(entry.path().filename().string(), name))
      twins.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so sorting keeps the choice stable: for files.dsc,
  // FILES.DSC wins over Files.dsc.
  std::sort(twins.begin(), twins.end());
  return twins.empty() ? exact.string() : (fs::path(host_dir) / twins.front()).string();
}

std::string DiskModel::HostPath(const std::string& path) {
  std::string spelled = path;
  if (fs::path::preferred_separator == '/') std::replace(spelled.begin(), spelled.end(), '\\', '/');
  fs::path whole = fs::absolute(fs::path(spelled)).lexically_normal();
  const std::string dir = whole.parent_path().string();
  auto found = found_dirs_.find(dir);
  if (found == found_dirs_.end()) {
    std::string host_dir = whole.root_path().string();
    // Each part is looked up inside the directory found so far: where the host holds /Data/Src,
    // /data/SRC/a.zip goes from / to /Data to /Data/Src. The result is cached per directory, while
    // the leaf is looked up on every call because files come and go.
    for (const fs::path& part : whole.parent_path().relative_path())
      host_dir = FoundName(host_dir, part.string());
    found = found_dirs_.emplace(dir, host_dir).first;
  }
  return FoundName(found->second, whole.filename().string());
}

DiskModel::Content DiskModel::ReadPath(const std::string& host_path) {
  Content content;
  std::ifstream in(host_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  content.bytes = bytes.str();
  std::error_code ignored;
  content.modified_ns = NanosecondsOf(fs::last_write_time(host_path, ignored));
  return content;
}

DiskModel::Content DiskModel::Current(const Node& node) {
  // The name is preferred; a node without one can be read only through its open handle, and with
  // neither the content is empty.
  if (!node.path.empty()) return ReadPath(node.path);
  Content content;
  if (!node.open) return content;
  for (;;) {
    size_t had = content.bytes.size();
    // The buffer grows by a whole piece and is then cut to what arrived, so a short read just
    // continues at the right offset. With full pieces, 70000 bytes come as 65536, 4464 and then 0,
    // which ends the loop.
    content.bytes.resize(had + kReadPiece);
    Result<size_t> read =
        host_.ReadAt(node.open, int64_t(had), content.bytes.data() + had, kReadPiece);
    content.bytes.resize(had + read.value());
    if (!read || read.value() == 0) break;
  }
  if (Result<Stamp> stamp = host_.GetStamp(node.open))
    content.modified_ns = stamp.value().modified_sec * 1000000000 + stamp.value().modified_nsec;
  return content;
}

void DiskModel::Put(const std::string& host_path, const std::optional<Content>& content) {
  std::error_code ignored;
  if (!content) {
    fs::remove(host_path, ignored);
    return;
  }
  std::ofstream(host_path, std::ios::binary | std::ios::trunc) << content->bytes;
  // A negative date means there is none to restore, so the file keeps the date this write gave it.
  if (content->modified_ns >= 0)
    fs::last_write_time(host_path, TimeOf(content->modified_ns), ignored);
}

void DiskModel::Capture(Node& node) {
  // Only the first change since a flush is captured. If "ab" was synced and then grew to "abc" and
  // "abcd", a second capture would wrongly take "abc" as durable.
  if (node.captured) return;
  node.durable = Current(node);
  node.captured = true;
}

DiskModel::NodeRef DiskModel::NodeAt(const std::string& host_path) {
  NodeRef& node = names_[host_path];
  if (!node) {
    node = std::make_shared<Node>();
    node->path = host_path;
  }
  return node;
}

void DiskModel::KeepDurableName(const std::string& host_path) {
  if (durable_names_.count(host_path)) return;
  std::error_code ignored;
  if (!names_.count(host_path) && !fs::exists(fs::symlink_status(host_path, ignored))) {
    // A null node records that the disk has no file under this name, so Crash removes whatever
    // stands there.
    durable_names_[host_path] = nullptr;
    return;
  }
  // The file is about to lose the name: what the disk holds of it is kept.
  NodeRef node = NodeAt(host_path);
  Capture(*node);
  durable_names_[host_path] = node;
}

void DiskModel::BeforeChange(Handle file) {
  auto open = handles_.find(file.host());
  if (open != handles_.end()) Capture(*open->second);
}

void DiskModel::Opened(Handle file, const std::string& path, bool created, bool unnamed) {
  NodeRef node;
  if (unnamed || created) {
    node = std::make_shared<Node>();
    node->captured = true;  // nothing of it is on disk yet
    if (created) {
      const std::string host_path = HostPath(path);
      // try_emplace leaves an earlier entry alone: a name deleted and created again without a
      // flush still belongs to the old file on disk.
      durable_names_.try_emplace(host_path, nullptr);
      node->path = host_path;
      names_[host_path] = node;
    }
  } else {
    node = NodeAt(HostPath(path));
  }
  node->open = file;
  handles_[file.host()] = node;
}

void DiskModel::Synced(Handle file) {
  auto open = handles_.find(file.host());
  if (open == handles_.end()) return;
  // Only the data becomes durable; durable_names_ is untouched, so an unflushed name can still be
  // lost.
  open->second->captured = false;
  open->second->durable.reset();
}

void DiskModel::SyncedDisk() {
  for (auto& [path, node] : names_) {
    node->captured = false;
    node->durable.reset();
  }
  // Open files without a name are missing from names_ and are reached only here.
  for (auto& [host, node] : handles_) {
    node->captured = false;
    node->durable.reset();
  }
  durable_names_.clear();
}

// Both paths are used as map keys unchanged, so they must be spelled as HostPath returns them.
// Unflushed data stays captured on the moved node: the new name survives a crash, but with the old
// bytes.
void DiskModel::Renamed(const std::string& from, const std::string& to) {
  NodeRef node = NodeAt(from);
  names_.erase(from);
  auto old = names_.find(to);
  if (old != names_.end()) old->second->path.clear();
  names_[to] = node;
  node->path = to;
  // The rename lasts: the disk holds at both names what stands there now.
  durable_names_.erase(from);
  durable_names_.erase(to);
}

void DiskModel::BeforeNameChange(const std::string& path) { KeepDurableName(path); }

void DiskModel::Published(Handle file, const std::string& path) {
  auto open = handles_.find(file.host());
  if (open == handles_.end()) return;
  auto old = names_.find(path);
  if (old != names_.end()) old->second->path.clear();
  names_[path] = open->second;
  open->second->path = path;
}

void DiskModel::Deleted(const std::string& path) {
  auto gone = names_.find(path);
  if (gone == names_.end()) return;
  // The node may live on through a handle or durable_names_; the empty path keeps Current from
  // reading another file that later takes the name.
  gone->second->path.clear();
  names_.erase(gone);
}

void DiskModel::Closed(Handle file) {
  auto open = handles_.find(file.host());
  if (open == handles_.end()) return;
  // Nodes can outlive their handle, so it is cleared to keep Current from reading through a closed
  // one.
  open->second->open = kNoHandle;
  handles_.erase(open);
}

void DiskModel::Crash(Loss loss) {
  if (loss == Loss::kNothing) return;
  // What each changed path holds on disk, all read before any is written.
  std::map<std::string, std::optional<Content>> disk;
  auto as_on_disk = [&](const std::string& path, const NodeRef& node) {
    if (!node) {
      disk[path] = std::nullopt;
    } else if (node->captured) {
      // Captured without durable content is a new file never flushed: its name comes back with no
      // bytes and no date.
      disk[path] = node->durable.value_or(Content{"", -1});
    } else if (node->path != path) {
      // The data is flushed but the file now stands elsewhere or has no name, so its bytes are
      // fetched for this path. A file unchanged at its own path needs no entry.
      disk[path] = Current(*node);
    }
  };
  if (loss == Loss::kUnflushed) {
    std::set<std::string> paths;
    for (const auto& [path, node] : names_) paths.insert(path);
    for (const auto& [path, node] : durable_names_) paths.insert(path);
    for (const std::string& path : paths) {
      auto durable = durable_names_.find(path);
      // The durable entry wins over the current name, which applies only where no name change is
      // pending.
      as_on_disk(path, durable != durable_names_.end() ? durable->second : names_.at(path));
    }
  } else {
    for (const auto& [path, node] : names_) as_on_disk(path, node);
  }
  // Removals go first, so none can delete a file just written where two spellings reach the same
  // file.
  for (const auto& [path, content] : disk)
    if (!content) Put(path, content);
  for (const auto& [path, content] : disk)
    if (content) Put(path, content);
}

}  // namespace shelver::testing
