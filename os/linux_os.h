// The services of os.h on Linux, and its start-up services (see host_os.h).
// Besides POSIX it needs what only Linux gives: unnamed files (O_TMPFILE)
// linked into place by /proc/self/fd or AT_EMPTY_PATH, O_PATH handles,
// copy_file_range, FICLONE and SEEK_DATA/SEEK_HOLE for copies, syncfs,
// open file description locks (F_OFD_SETLK), getrandom and /proc/self/exe.
// The build refuses a host that lacks one of them (CMakeLists.txt).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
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

  char Separator() const override { return '/'; }
  bool SamePlace(const std::string& a, const std::string& b) override;
  bool SameName(const std::string& a, const std::string& b) override;
  CalendarDate LocalDate(int64_t seconds) override;
  void Sleep(int seconds) override;
  void ConsoleWrite(const char* bytes, size_t size) override;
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

  const FoldTable& Table(const std::string& host_dir);
  static void AddName(FoldTable& table, const std::string& name);
  std::string ResolveDirectory(const std::string& host_dir);
  std::string ResolveLeaf(const std::string& host_dir, const std::string& leaf);
  // A name the run has just made, which its directory's table learns.
  void Remember(const std::string& host_path);
  void Forget(const std::string& host_path);
  Result<> Renamed(const std::string& host_from, const std::string& host_to);
  Result<Handle> OpenResolved(const std::string& host_path, OpenMode mode);
  Result<Handle> OpenUpload(const std::string& path);
  Result<Handle> OpenUnnamed(const std::string& host_path);
  int HoldCopyDir(const std::string& host_dir);
  Result<Handle> OpenOwn(const std::string& host_path, OpenMode mode);
  Result<Handle> OpenList(const std::string& host_path, OpenMode mode);
  Result<int> OpenThroughLink(int dir, const std::string& leaf, int flags,
                              std::initializer_list<uid_t> trusted);
  Result<> IsOwnFile(int fd, uid_t home_owner);
  bool LinkUnnamed(int fd, const std::string& host_path);
  bool LinkHidden(int fd, const std::string& host_path, std::string& hidden);
  Result<> LockAgainstWriters(int fd);
  bool StatusOf(int fd, struct stat& st);
  bool NoneNamed(const std::string& host_dir, const std::string& leaf);
  bool StartsEmpty(int from, int to);
  bool CopyByRange(int from, int to, int64_t& left);
  Result<CopyOutcome> CopyByBuffer(int from, int to, int64_t& left);
  Result<CopyOutcome> CopyStretch(int from, int to, int64_t& left);
  bool Clone(int from, int to);
  Result<CopyOutcome> CopySparse(int from, int to, const struct stat& source);
  void FlushConsole();
  // Columns of the terminal the console draws on; 0 when it is no terminal.
  int ConsoleWidth();
  // The home as a directory: through one link at most, of the running
  // account or root.
  Result<int> OpenHome(const std::string& host_home);

  // The account the run works as: the one it was started as until it
  // becomes another.
  uid_t running_account_ = geteuid();
  uid_t home_owner_ = 0;  // root until TrustHome names the home
  int console_fd_ = 2;
  bool console_is_terminal_ = false;
  std::unordered_map<std::string, FoldTable> tables_;
  std::unordered_map<std::string, std::string> resolved_dirs_;
  // The directories listed, held open by host path, so that a listed
  // file is opened in the directory that was listed.
  std::unordered_map<std::string, int> searched_dirs_;
  // The directories copies are made in, held open by host path.
  std::unordered_map<std::string, int> copy_dirs_;
  // The upload open now and its status, read once when it was opened: its
  // checks, its entry and its copy all describe that one moment.
  int upload_fd_ = -1;
  struct stat upload_status_ {};
  std::unique_ptr<char[]> copy_buffer_;
  bool clone_works_ = true;  // until the file system says it cannot clone
  // Files opened kUnnamed and not yet published: their hidden stand-in
  // name where the file system has no unnamed files, else "".
  std::unordered_map<int, std::string> unnamed_;
  Utf8Screen screen_;
  std::string console_held_;
  int64_t console_flushed_ms_ = 0;
};

}  // namespace shelver
