// The services of os.h on Linux, and its start-up services (see host_os.h).
// Besides POSIX it needs what only Linux gives: unnamed files (O_TMPFILE)
// linked into place by /proc/self/fd or AT_EMPTY_PATH, O_PATH handles,
// copy_file_range, FICLONE and SEEK_DATA/SEEK_HOLE for copies, syncfs,
// open file description locks (F_OFD_SETLK), getrandom and /proc/self/exe.
// The build refuses a host that lacks one of them (CMakeLists.txt).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/host_os.h"
#include "os/os.h"
#include "os/utf8_screen.h"

namespace shelver {

// The program's error code for a host errno value.
int ErrorCodeFromErrno(int error_number);

// A program's path with "\" turned into the host's "/".
std::string HostSeparators(const std::string& path);

// A path without "." components and repeated "/". ".." stays: behind a
// symbolic link it does not undo the component before it.
std::string PlainPath(const std::string& path);

class LinuxOs final : public Os {
 public:
  LinuxOs();
  ~LinuxOs() override;
  LinuxOs(const LinuxOs&) = delete;
  LinuxOs& operator=(const LinuxOs&) = delete;

  SHELVER_HOST_CALLS(SHELVER_OVERRIDE)
  SHELVER_HOST_SERVICES(SHELVER_OVERRIDE)

  char Separator() const override { return '/'; }
  void ConsoleAssumeColumnOne() override { screen_.AssumeColumnOne(); }

  // The host path that a program's path names: each component under its
  // exact spelling when that exists, else under the existing name that
  // folds alike, else as spelled. A file created at the result therefore
  // reuses an existing name of any case.
  std::string Resolve(const std::string& path);

 private:
  // A directory's names by their folded form, each fold's names in
  // bytewise order: a name found without case is the smallest.
  using FoldTable = std::unordered_map<std::string, std::vector<std::string>>;
  // A place the run holds, and the host path its walk reached.
  struct Held {
    int fd = -1;
    std::string walked;
  };
  // A name in a held directory.
  struct NameIn {
    int dir_fd;
    std::string dir_path;
    std::string leaf;
  };
  // A copy not yet published: the directory it was made in, and its hidden
  // stand-in name where the file system has no unnamed files, else "".
  struct Unnamed {
    int dir_fd;
    std::string hidden;
  };
  // A staging directory held, by its descriptor: the directory it was made
  // in, its name there, the mode its last copy was made with, and its full
  // path once a walk found that no other account may rename a directory on
  // it.
  struct StagingDir {
    int parent = -1;  // a held place
    std::string name;
    mode_t copy_mode = 0;
    std::string path;
  };
  // A copy Unstage opened, by its descriptor: where it stands until Publish
  // moves it.
  struct StagedCopy {
    int staging = -1;
    std::string name;
  };

  // A name still to walk, and whether it may be found without case.
  struct WalkName {
    std::string text;
    bool fold;
  };

  // The table of a directory, read from its descriptor where one is held.
  const FoldTable& Table(const std::string& host_dir, int dir_fd = -1);
  static void AddName(FoldTable& table, const std::string& name);
  std::string ResolveDirectory(const std::string& host_dir);
  std::string ResolveLeaf(const std::string& host_dir, const std::string& leaf);
  void Remember(const std::string& host_path);
  void Forget(const std::string& host_path);
  // Renames one of the program's own files in the held home, the new name
  // on disk before it returns; flags as renameat2 takes them.
  Result<> RenameOwn(const std::string& from, const std::string& to, unsigned flags);
  Result<Handle> OpenResolved(const std::string& host_path, OpenMode mode);
  Result<Handle> OpenUnnamed(const std::string& path);
  // The walk of names from a held place, or from the root without one.
  Result<Walked> WalkFrom(const Held* start, std::deque<WalkName> names);
  // The held place nearest above a lexical path, its names below it put in
  // names; none where nothing above it is held.
  const Held* HeldAbove(const std::string& lexical, std::deque<WalkName>& names);
  // The place held for a lexical path, walked and held now where it is not.
  Result<const Held*> PlaceOf(const std::string& lexical);
  // A path's last name in the place held for its directory.
  Result<NameIn> NameOf(const std::string& path, Spelling spelling);
  // Walks the names one at a time from a held directory, each opened
  // O_PATH|O_NOFOLLOW in the one before it, and reports each in steps; a
  // link's names take its place. The descriptor reached, or -1 with errno.
  int WalkNames(int start_fd, const std::string& start_path, std::deque<WalkName> names,
                std::vector<Step>& steps);
  // The existing name that folds like the name, where the name itself is
  // not one; empty where none does.
  std::string FoldedName(int dir_fd, const std::string& host_dir, const std::string& name);
  bool LinkUnnamed(int fd, int dir_fd, const std::string& leaf);
  // Gives an unnamed file a hidden name of its own beside the leaf.
  bool LinkHidden(int fd, int dir_fd, const std::string& leaf, std::string& hidden);
  // The descriptor as the open mode wants it: a deny-write open also takes
  // the locks that keep other writers out. Closed where it cannot.
  Result<Handle> KeptAlone(int fd, OpenMode mode);
  Result<> PublishStaged(int fd, const StagedCopy& copy, const std::string& path);
  Result<std::string> WalkStagingPath(int dir, const struct stat& held);
  void RemoveStaging(int fd);
  Result<> LockAgainstWriters(int fd);
  bool StatusOf(int fd, struct stat& st);
  bool NoneNamed(const std::string& host_dir, const std::string& leaf);
  bool StartsEmpty(int from, int to);
  Result<CopyOutcome> CopyWhole(int from, int to);
  bool CopyByRange(int from, int to, int64_t& left);
  Result<CopyOutcome> CopyByBuffer(int from, int to, int64_t& left);
  Result<CopyOutcome> CopyStretch(int from, int to, int64_t& left);
  bool Clone(int from, int to);
  Result<CopyOutcome> CopySparse(int from, int to, const struct stat& source);
  void FlushConsole();
  // Columns of the terminal the console draws on; 0 when it is no terminal.
  int ConsoleWidth();

  int console_fd_ = 2;
  bool console_is_terminal_ = false;
  std::unordered_map<std::string, FoldTable> tables_;
  std::unordered_map<std::string, std::string> resolved_dirs_;
  // The places the run holds, by their lexical paths: the settings check
  // holds every path of the run, and every later call on one of them, or on
  // a name in it, starts from the place the walk reached.
  std::unordered_map<std::string, Held> held_;
  // The file last opened for reading and its status, read once when it
  // was opened: an upload's checks, its entry and its copy all describe
  // that one moment.
  int read_fd_ = -1;
  struct stat read_status_ {};
  std::unique_ptr<char[]> copy_buffer_;
  bool clone_works_ = true;  // until the file system says it cannot clone
  // Files opened kUnnamed and not yet published.
  std::unordered_map<int, Unnamed> unnamed_;
  std::unordered_map<int, StagingDir> staging_dirs_;
  std::unordered_map<int, StagedCopy> staged_;
  Utf8Screen screen_;
  std::string console_held_;
  int64_t console_flushed_ms_ = 0;
};

}  // namespace shelver
