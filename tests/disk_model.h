// What a disk still holds after a crash, for the fault double: like a crash
// test file system, it keeps, for each file and each name a pass changed,
// what the last flush the program relies on made durable, and at the crash
// puts the files back as the disk would have them.
//
// The model goes by what each flush promises, not by how a backend keeps
// it: a file's data lasts from the file's Sync, a name from a Rename (which
// makes its change last), everything on the file system from SyncDisk. A
// write, a truncation or a new date last only once flushed; so do the name
// a file is created under, the name Publish gives a file and the removal of
// a name.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "os/os.h"

namespace shelver::testing {

// What a crash throws away.
enum class Loss {
  kNothing,        // a kill: the host's cache still reaches the disk
  kUnflushed,      // every change not flushed, data and names alike
  kUnflushedData,  // the data not flushed; every name change stands, as on a
                   // file system that writes names ahead of data
};

const char* LossName(Loss loss);
// A word for it, for test names: Kill, Unflushed, UnflushedData.
const char* LossTag(Loss loss);
// How a test shows it.
void PrintTo(Loss loss, std::ostream* out);

class DiskModel {
 public:
  // Reads open files through the host the pass uses.
  explicit DiskModel(Os& host) : host_(host) {}

  // Before a call that changes the file's data or date.
  void BeforeChange(Handle file);
  // After the calls that succeeded. created tells an open that made the
  // file; unnamed, one that made a file without a name.
  void Opened(Handle file, const std::string& path, bool created, bool unnamed);
  void Synced(Handle file);
  void SyncedDisk();
  void Renamed(const std::string& from, const std::string& to);
  // Before Publish and DeleteOwn, which take a name from a file.
  void BeforeNameChange(const std::string& path);
  void Published(Handle file, const std::string& path);
  void Deleted(const std::string& path);
  void Closed(Handle file);

  // Puts the files the pass changed as the disk holds them after a crash
  // that throws away what the loss says.
  void Crash(Loss loss);

  // The host's path that a program's path names, its directories and its
  // leaf found without regard to case where the exact name is missing.
  std::string HostPath(const std::string& path);

 private:
  struct Content {
    std::string bytes;
    int64_t modified_ns = 0;
  };
  struct Node {
    std::string path;                // where the file stands now; empty without a name
    Handle open = kNoHandle;         // a handle that reaches it, while one is open
    bool captured = false;           // durable differs from the file, or may
    std::optional<Content> durable;  // as on disk; none for a new file's nothing
  };
  using NodeRef = std::shared_ptr<Node>;

  // The file that stands at a host path, made known on first sight.
  NodeRef NodeAt(const std::string& host_path);
  // Keeps what the disk holds under the path before its name changes.
  void KeepDurableName(const std::string& host_path);
  void Capture(Node& node);
  Content Current(const Node& node);
  // A name in a directory of the host, found as the backends find it.
  static std::string FoundName(const std::string& host_dir, const std::string& name);
  static Content ReadPath(const std::string& host_path);
  static void Put(const std::string& host_path, const std::optional<Content>& content);

  Os& host_;
  std::map<intptr_t, NodeRef> handles_;
  std::map<std::string, NodeRef> names_;  // host path to the file there now
  // Host paths whose durable file may differ from the one there now: the
  // file the disk holds there (none: no file).
  std::map<std::string, NodeRef> durable_names_;
  // The directories found for the program's, which the pass never renames.
  std::map<std::string, std::string> found_dirs_;
};

}  // namespace shelver::testing
