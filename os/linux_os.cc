#include "os/linux_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "os/ascii.h"
#include "os/errors.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define SHELVER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHELVER_SANITIZED 1
#endif
#endif

namespace shelver {
namespace {

constexpr size_t kCopyBufferSize = 1 << 20;
// The byte the deny-write lock covers: far beyond any real data, yet inside
// every whole-file lock another program takes.
constexpr off_t kLockOffset = off_t{1} << 62;
// A copy's mode before the umask: never writable by others, whatever the
// umask, since another account could otherwise change a published file.
constexpr mode_t kCopyMode = 0664;
constexpr int kHiddenNameTries = 100;

// The address space a confined child may map. A sanitizer's shadow memory
// is mapped before main and counts as address space, so there the limit is
// taken on top of what is mapped already; elsewhere it is the whole.
rlim_t AddressSpaceLimit(int64_t bytes) {
#ifdef SHELVER_SANITIZED
  long pages = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
    fclose(statm);
  }
  return rlim_t(bytes) + rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
#else
  return rlim_t(bytes);
#endif
}

void SetLimit(int resource, rlim_t value) {
  struct rlimit limit = {value, value};
  setrlimit(resource, &limit);
}

// Held to the bounds' memory and seconds of processor, unable to grow or
// create a file or leave a core with what it read, and ended with the run.
void ConfineChild(const Confinement& bounds) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  SetLimit(RLIMIT_AS, AddressSpaceLimit(bounds.address_space));
  SetLimit(RLIMIT_CPU, rlim_t(bounds.seconds));
  SetLimit(RLIMIT_FSIZE, 0);
  SetLimit(RLIMIT_CORE, 0);
}

void WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes += count;
    size -= size_t(count);
  }
}

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads what the child writes until it closes its end. False when the
// deadline passed first, a read failed or more than most came.
bool ReadUntil(int fd, int64_t deadline_ms, size_t most, std::string& bytes) {
  char buffer[16384];
  while (true) {
    int64_t left = deadline_ms - MonotonicMs();
    if (left <= 0) return false;
    struct pollfd ready = {fd, POLLIN, 0};
    int polled = poll(&ready, 1, int(std::min<int64_t>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    bytes.append(buffer, size_t(count));
    if (bytes.size() > most) return false;
  }
}

// A descriptor as the interface holds it, and back.
int Fd(Handle handle) { return int(handle.host()); }
Handle HandleOf(int fd) { return fd >= 0 ? Handle(fd) : kNoHandle; }

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

std::string Join(const std::string& dir, const std::string& leaf) {
  if (dir.empty()) return leaf;
  if (dir.back() == '/') return dir + leaf;
  return dir + "/" + leaf;
}

// A path handed to another program as an argument must not read as an
// option, whatever name an uploader chose.
std::string SafeArgument(const std::string& host_path) {
  return (!host_path.empty() && host_path[0] == '-') ? "./" + host_path : host_path;
}

bool SplitLast(const std::string& host_path, std::string& dir, std::string& leaf) {
  size_t end = host_path.size();
  while (end > 1 && host_path[end - 1] == '/') --end;
  size_t slash = host_path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos) {
    dir.clear();
    leaf = host_path.substr(0, end);
  } else {
    dir = host_path.substr(0, slash == 0 ? 1 : slash);
    leaf = host_path.substr(slash + 1, end - slash - 1);
  }
  return !leaf.empty();
}

// A hidden name beside the leaf with a random part, so that nobody can
// plant a link or a file there beforehand.
std::string HiddenLeaf(const std::string& leaf) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[12];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    // Without the kernel's random numbers the exclusive create still keeps
    // a planted name out; it only takes more tries.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid());
    for (unsigned char& byte : random) byte = (mix = mix * 6364136223846793005u + 1) >> 56;
  }
  std::string hidden = "." + leaf + ".";
  for (unsigned char byte : random) hidden += kDigits[byte % (sizeof kDigits - 1)];
  return hidden;
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// A directory entry's kind, from the listing where the file system gives
// it, else from a status call that does not follow a link.
EntryKind KindOf(int dir, const dirent& entry) {
  mode_t type = DTTOIF(entry.d_type);
  struct stat st;
  if (entry.d_type == DT_UNKNOWN)
    type = fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0;
  return KindOfMode(type);
}

// A directory held open while one name in it is opened, so that the name
// is looked up in the directory whose owner was read.
struct Place {
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (dir >= 0) close(dir);
  }
  int dir = -1;
  std::string leaf;
  struct stat st {};
};

bool EnterPlace(const std::string& host_path, Place& place) {
  std::string dir;
  if (!SplitLast(host_path, dir, place.leaf)) {
    errno = ENOENT;
    return false;
  }
  place.dir = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return place.dir >= 0 && fstat(place.dir, &place.st) == 0;
}

// Opens a name; where create is asked and the name is missing, makes a new
// file with the permissions (under the umask). A name that appears in the
// meantime is opened as it stands, never written through.
int OpenOrCreate(const Place& place, int flags, bool create, mode_t permissions, bool& created) {
  created = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = openat(place.dir, place.leaf.c_str(), flags, permissions);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    fd = openat(place.dir, place.leaf.c_str(), flags | O_CREAT | O_EXCL, permissions);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return -1;
}

bool OneOf(uid_t owner, std::initializer_list<uid_t> trusted) {
  return std::find(trusted.begin(), trusted.end(), owner) != trusted.end();
}

// The failure that a host errno value stands for.
Failure Fail(int error_number) { return {ErrorCodeFromErrno(error_number)}; }

// The failure of a copy, on the side that failed.
Result<CopyOutcome> CopyFailed(CopyOutcome side, Failure failure) { return {side, failure}; }

}  // namespace

int ErrorCodeFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return kErrorNone;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorNoFile;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpen;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EWOULDBLOCK:
      return kErrorAccessDenied;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENODEV:
    case ENXIO:
      return 15;
    case EXDEV:
      return 17;
    case EINVAL:
      return 19;
    case E2BIG:
      return 20;
    case ENOEXEC:
      return 21;
    default:
      return kErrorUnknown;
  }
}

std::string HostSeparators(const std::string& path) {
  std::string host = path;
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

std::string PlainPath(const std::string& path) {
  std::string plain = path.size() > 0 && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(start, slash - start);
    if (!component.empty() && component != ".") {
      if (!plain.empty() && plain.back() != '/') plain += '/';
      plain += component;
    }
    start = slash + 1;
  }
  return plain.empty() ? "." : plain;
}

namespace {

std::string StartedPath(const char* argv0) {
  std::string started = argv0 ? argv0 : "";
  char cwd[PATH_MAX];
  if (started.find('/') != std::string::npos) {
    if (started[0] == '/' || !getcwd(cwd, sizeof cwd)) return started;
    return Join(cwd, started);
  }
  if (!started.empty()) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      std::string dir = dirs.substr(start, colon - start);
      std::string candidate = Join(dir.empty() ? "." : dir, started);
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        if (candidate[0] != '/' && getcwd(cwd, sizeof cwd)) candidate = Join(cwd, candidate);
        return candidate;
      }
      start = colon + 1;
    }
  }
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, size_t(length)) : std::string();
}

}  // namespace

std::string StartedProgramPath(const char* argv0) {
  std::string started = StartedPath(argv0);
  return started.empty() ? started : PlainPath(started);
}

std::string EnvironmentValue(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

bool StartedFromSystemDirectory(const std::string& program_path) {
  std::string dir, leaf;
  SplitLast(program_path, dir, leaf);
  for (const char* system_dir : {"/usr/bin", "/usr/local/bin", "/bin", SHELVER_INSTALL_BINDIR})
    if (dir == system_dir) return true;
  return false;
}

LinuxOs::LinuxOs() {
  // Past a file-size limit a write must fail with EFBIG rather than end the
  // run, and a console reader that went away must not end it either. A
  // handler, unlike an ignored signal, does not pass to the programs run.
  struct sigaction carry_on {};
  carry_on.sa_handler = [](int) {};
  sigaction(SIGXFSZ, &carry_on, nullptr);
  sigaction(SIGPIPE, &carry_on, nullptr);
  // A standard descriptor left closed by whoever started the program would
  // be the next file opened, and the console would write into it.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) console_fd_ = tty;
  console_is_terminal_ = isatty(console_fd_) == 1;
}

LinuxOs::~LinuxOs() {
  FlushConsole();
  for (auto& [dir, fd] : searched_dirs_) close(fd);
  for (auto& [path, fd] : copy_dirs_) close(fd);
  if (console_fd_ != 2) close(console_fd_);
}

const LinuxOs::FoldTable& LinuxOs::Table(const std::string& host_dir) {
  auto found = tables_.find(host_dir);
  if (found != tables_.end()) return found->second;
  FoldTable& table = tables_[host_dir];
  int fd = open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return table;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!IsDotName(name)) AddName(table, name);
  }
  closedir(dir);
  return table;
}

void LinuxOs::AddName(FoldTable& table, const std::string& name) {
  std::vector<std::string>& names = table[UpperCased(name)];
  auto place = std::lower_bound(names.begin(), names.end(), name);
  if (place == names.end() || *place != name) names.insert(place, name);
}

std::string LinuxOs::ResolveLeaf(const std::string& host_dir, const std::string& leaf) {
  std::string exact = Join(host_dir, leaf);
  if (IsDotName(leaf)) return exact;
  // A directory whose names were read already answers without a call.
  auto loaded = tables_.find(host_dir);
  if (loaded == tables_.end()) {
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return exact;
  }
  const FoldTable& table = loaded != tables_.end() ? loaded->second : Table(host_dir);
  auto fold = table.find(UpperCased(leaf));
  if (fold == table.end()) return exact;
  const std::vector<std::string>& names = fold->second;
  bool spelled = std::binary_search(names.begin(), names.end(), leaf);
  return spelled ? exact : Join(host_dir, names.front());
}

std::string LinuxOs::ResolveDirectory(const std::string& host_dir) {
  if (host_dir.empty() || host_dir == "/") return host_dir;
  auto cached = resolved_dirs_.find(host_dir);
  if (cached != resolved_dirs_.end()) return cached->second;
  std::string parent, leaf;
  SplitLast(host_dir, parent, leaf);
  std::string resolved = ResolveLeaf(ResolveDirectory(parent), leaf);
  struct stat st;
  if (stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    resolved_dirs_.emplace(host_dir, resolved);
  return resolved;
}

std::string LinuxOs::Resolve(const std::string& path) {
  std::string host = HostSeparators(path);
  std::string dir, leaf;
  if (!SplitLast(host, dir, leaf)) return host;
  bool trailing_slash = host.back() == '/' && host.size() > 1;
  std::string resolved = ResolveLeaf(ResolveDirectory(dir), leaf);
  return trailing_slash ? resolved + "/" : resolved;
}

void LinuxOs::Remember(const std::string& host_path) {
  std::string dir, leaf;
  if (!SplitLast(host_path, dir, leaf)) return;
  auto table = tables_.find(dir);
  if (table != tables_.end()) AddName(table->second, leaf);
}

void LinuxOs::Forget(const std::string& host_path) {
  std::string dir, leaf;
  if (!SplitLast(host_path, dir, leaf)) return;
  auto table = tables_.find(dir);
  if (table == tables_.end()) return;
  auto fold = table->second.find(UpperCased(leaf));
  if (fold == table->second.end()) return;
  std::vector<std::string>& names = fold->second;
  names.erase(std::remove(names.begin(), names.end(), leaf), names.end());
  if (names.empty()) table->second.erase(fold);
}

bool LinuxOs::Exists(const std::string& path) {
  struct stat st;
  return stat(Resolve(path).c_str(), &st) == 0;
}

Result<> LinuxOs::ListDirectory(const std::string& dir, const ListingVisitor& visit) {
  std::string host_dir = ResolveDirectory(HostSeparators(dir));
  int fd = open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  DIR* listing = fdopendir(fd);
  if (!listing) {
    int error_number = errno;
    close(fd);
    return Fail(error_number);
  }
  // One pass over the directory: the kind comes with the name, and only a
  // file system that does not give it costs a status call.
  while (dirent* entry = readdir(listing))
    if (!IsDotName(entry->d_name)) visit(entry->d_name, KindOf(fd, *entry));
  // The directory stays open: the files listed are opened in it.
  int& searched = searched_dirs_.try_emplace(host_dir, -1).first->second;
  if (searched >= 0) close(searched);
  searched = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  closedir(listing);
  return {};
}

Result<FileStatus> LinuxOs::Status(Handle file) {
  struct stat st;
  if (!StatusOf(Fd(file), st)) return Fail(errno);
  return FileStatus{st.st_size, st.st_mtim.tv_sec, int64_t(st.st_nlink)};
}

CalendarDate LinuxOs::LocalDate(int64_t seconds) {
  time_t when = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&when, &local)) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Result<Handle> LinuxOs::Open(const std::string& path, OpenMode mode) {
  switch (mode) {
    case OpenMode::kUnnamed:
      return OpenUnnamed(Resolve(path));
    case OpenMode::kUpload:
      return OpenUpload(path);
    case OpenMode::kAppendDenyWrite:
    case OpenMode::kSourceList:
      return OpenList(Resolve(path), mode);
    case OpenMode::kOwnRead:
    case OpenMode::kOwnSettings:
    case OpenMode::kOwnAppend:
    case OpenMode::kOwnNew:
      return OpenOwn(HostSeparators(path), mode);
    default:
      return OpenResolved(Resolve(path), mode);
  }
}

Result<int> LinuxOs::OpenThroughLink(int dir, const std::string& leaf, int flags,
                                     std::initializer_list<uid_t> trusted) {
  int link = openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) return Fail(errno);
  // The link's owner and its text come from one descriptor: a link swapped
  // meanwhile is never followed in its place.
  struct stat st;
  bool is_link = fstat(link, &st) == 0 && S_ISLNK(st.st_mode);
  bool trusted_link = is_link && OneOf(st.st_uid, trusted);
  char target[PATH_MAX];
  ssize_t length = trusted_link ? readlinkat(link, "", target, sizeof target - 1) : -1;
  int error_number = errno;
  close(link);
  if (!is_link) return Failure{kErrorLink};
  if (!trusted_link) return Failure{kErrorForeignLink};
  if (length < 0) return Fail(error_number);
  target[length] = '\0';
  // One link only, and nothing is created through it: a dangling link names
  // no file of this run.
  int fd = openat(dir, target, (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW);
  if (fd < 0) return errno == ELOOP ? Failure{kErrorLink} : Fail(errno);
  return fd;
}

Result<> LinuxOs::IsOwnFile(int fd, uid_t home_owner) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(errno);
  if (!S_ISREG(st.st_mode)) return Failure{kErrorNotRegular};
  // A second name could be another account's way into the file.
  if (st.st_nlink != 1) return Failure{kErrorManyLinks};
  if (!OneOf(st.st_uid, {running_account_, 0, home_owner})) return Failure{kErrorForeignOwner};
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Failure{kErrorOpenToOthers};
  return {};
}

Result<Handle> LinuxOs::OpenOwn(const std::string& host_path, OpenMode mode) {
  Place place;
  if (!EnterPlace(host_path, place)) return Fail(errno);
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  flags |= mode == OpenMode::kOwnAppend ? O_RDWR | O_APPEND
           : mode == OpenMode::kOwnNew    ? O_WRONLY | O_CREAT | O_EXCL
                                          : O_RDONLY;
  // Private files stay private whatever the umask; the sample settings
  // file is the sysop's to read.
  mode_t permissions = mode == OpenMode::kOwnNew ? 0644 : 0600;
  bool created = false;
  int fd = OpenOrCreate(place, flags, mode == OpenMode::kOwnAppend, permissions, created);
  created = created || (fd >= 0 && mode == OpenMode::kOwnNew);
  uid_t home_owner = place.st.st_uid;
  if (fd < 0 && errno == ELOOP && mode == OpenMode::kOwnSettings) {
    Result<int> linked =
        OpenThroughLink(place.dir, place.leaf, flags, {running_account_, 0, home_owner});
    if (!linked) return linked.failure();
    fd = linked.value();
  } else if (fd < 0) {
    if (errno == ELOOP) return Failure{kErrorLink};
    if (errno == EISDIR) return Failure{kErrorNotRegular};
    return Fail(errno);
  }
  if (created) Remember(host_path);
  if (Result<> own = IsOwnFile(fd, home_owner); !own) {
    close(fd);
    return own.failure();
  }
  return HandleOf(fd);
}

Result<Handle> LinuxOs::OpenList(const std::string& host_path, OpenMode mode) {
  Place place;
  if (!EnterPlace(host_path, place)) return Fail(errno);
  bool append = mode == OpenMode::kAppendDenyWrite;
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | (append ? O_RDWR | O_APPEND : O_RDONLY);
  bool created = false;
  // A new list is the umask's choice, but never writable by others.
  int fd = OpenOrCreate(place, flags, append, 0664, created);
  if (fd < 0 && errno == ELOOP) {
    // The destination list follows the kernel's protected-symlinks rule:
    // a link of the running account or of the directory's owner. The
    // source list, a link of an account the run trusts.
    Result<int> linked =
        append ? OpenThroughLink(place.dir, place.leaf, flags, {running_account_, place.st.st_uid})
               : OpenThroughLink(place.dir, place.leaf, flags, {running_account_, 0, home_owner_});
    if (!linked) return linked.failure();
    fd = linked.value();
  } else if (fd < 0) {
    return Fail(errno);
  }
  if (created) Remember(host_path);
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  bool refused = !known || !S_ISREG(st.st_mode) || (!append && st.st_nlink != 1);
  if (refused) {
    close(fd);
    if (known && S_ISREG(st.st_mode)) return Failure{kErrorManyLinks};
    return Fail(known && S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  }
  if (append) {
    if (Result<> locked = LockAgainstWriters(fd); !locked) {
      close(fd);
      return locked.failure();
    }
  }
  return HandleOf(fd);
}

Result<Handle> LinuxOs::OpenUpload(const std::string& path) {
  std::string dir, leaf;
  if (!SplitLast(HostSeparators(path), dir, leaf)) return Fail(ENOENT);
  std::string host_dir = ResolveDirectory(dir);
  auto searched = searched_dirs_.find(host_dir);
  bool held = searched != searched_dirs_.end() && searched->second >= 0;
  int dir_fd = held ? searched->second : AT_FDCWD;
  std::string name = held ? leaf : Join(host_dir, leaf);
  // Non-blocking, so that a FIFO put in the file's place cannot hold the run.
  int fd;
  do fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno == ELOOP ? ENXIO : errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(ENXIO);
  }
  upload_fd_ = fd;
  upload_status_ = st;
  return HandleOf(fd);
}

bool LinuxOs::StatusOf(int fd, struct stat& st) {
  if (fd >= 0 && fd == upload_fd_) {
    st = upload_status_;
    return true;
  }
  return fstat(fd, &st) == 0;
}

Result<Handle> LinuxOs::OpenResolved(const std::string& host_path, OpenMode mode) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kExisting:
      // Never through a link: one planted at a copy's name is replaced by
      // the copy, not opened.
      flags |= O_RDWR | O_NOFOLLOW;
      break;
    case OpenMode::kAppend:
      flags |= O_RDWR | O_APPEND | O_CREAT;
      break;
    default:
      break;  // opened by OpenUnnamed, OpenList and OpenOwn
  }
  int fd;
  do fd = open(host_path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  // Only regular files are opened: a FIFO or a device put where a file was
  // expected must neither block the run nor be written.
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    int error_number = known && S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    close(fd);
    return Fail(error_number);
  }
  // O_NONBLOCK stays: it changes nothing on a regular file.
  if (flags & O_CREAT) Remember(host_path);
  return HandleOf(fd);
}

Result<> LinuxOs::LockAgainstWriters(int fd) {
  auto unsupported = [](int e) { return e == ENOLCK || e == EOPNOTSUPP || e == EINVAL; };
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kLockOffset;
  range.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &range) != 0 && !unsupported(errno))
    return Fail(errno == EAGAIN ? EWOULDBLOCK : errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && !unsupported(errno)) return Fail(errno);
  return {};
}

Result<size_t> LinuxOs::WriteSome(Handle file, const char* bytes, size_t size) {
  ssize_t stored;
  do stored = write(Fd(file), bytes, size);
  while (stored < 0 && errno == EINTR);
  if (stored <= 0 && size > 0) return Fail(stored < 0 ? errno : ENOSPC);
  return size_t(std::max<ssize_t>(stored, 0));
}

Result<size_t> LinuxOs::Read(Handle file, char* buffer, size_t size) {
  ssize_t got;
  do got = read(Fd(file), buffer, size);
  while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(errno);
  return size_t(got);
}

Result<size_t> LinuxOs::ReadAt(Handle file, int64_t offset, char* buffer, size_t size) {
  ssize_t got;
  do got = pread(Fd(file), buffer, size, off_t(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(errno);
  return size_t(got);
}

Result<> LinuxOs::Write(Handle file, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(Fd(file), bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return Fail(count < 0 ? errno : ENOSPC);
    bytes += count;
    size -= size_t(count);
  }
  return {};
}

// Copies up to left bytes from the offset of one descriptor to the offset
// of the other, both moved on; false where the kernel cannot.
bool LinuxOs::CopyByRange(int from, int to, int64_t& left) {
  while (left > 0) {
    size_t chunk = size_t(std::min<int64_t>(left, int64_t{1} << 30));
    ssize_t count = copy_file_range(from, nullptr, to, nullptr, chunk, 0);
    if (count > 0) {
      left -= count;
      continue;
    }
    if (count == 0) return true;
    if (errno == EINTR) continue;
    // Whatever the reason (an appending target among them), the buffered
    // copy goes on from the same offsets and tells a failed read from a
    // failed write.
    return false;
  }
  return true;
}

Result<CopyOutcome> LinuxOs::CopyByBuffer(int from, int to, int64_t& left) {
  if (!copy_buffer_) copy_buffer_ = std::make_unique<char[]>(kCopyBufferSize);
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, kCopyBufferSize));
    Result<size_t> read = Read(HandleOf(from), copy_buffer_.get(), want);
    if (!read) return CopyFailed(CopyOutcome::kReadFailed, read.failure());
    size_t count = read.value();
    if (count == 0) break;
    Result<> written = Write(HandleOf(to), copy_buffer_.get(), count);
    if (!written) return CopyFailed(CopyOutcome::kWriteFailed, written.failure());
    left -= int64_t(count);
  }
  return CopyOutcome::kDone;
}

Result<CopyOutcome> LinuxOs::CopyStretch(int from, int to, int64_t& left) {
  if (CopyByRange(from, to, left)) return CopyOutcome::kDone;
  return CopyByBuffer(from, to, left);
}

Result<CopyOutcome> LinuxOs::CopyData(Handle from_handle, Handle to_handle) {
  int from = Fd(from_handle), to = Fd(to_handle);
  // A long copy must not hold back what the screen was to show before it.
  FlushConsole();
  struct stat source;
  if (!StatusOf(from, source)) return CopyFailed(CopyOutcome::kReadFailed, Fail(errno));
  // Fewer blocks than bytes: the file has holes, which the copy keeps.
  bool holes = int64_t(source.st_blocks) * 512 < int64_t(source.st_size);
  if ((clone_works_ || holes) && StartsEmpty(from, to)) {
    if (clone_works_ && Clone(from, to)) return CopyOutcome::kDone;
    if (holes) return CopySparse(from, to, source);
  }
  // The bytes the file held when its status was read: what is added
  // meanwhile is not in the size or the date the copy is shown with.
  int64_t left = std::max<int64_t>(source.st_size, 0);
  return CopyStretch(from, to, left);
}

// Only a copy of the whole file into an empty one may take its blocks or
// its holes as they lie.
bool LinuxOs::StartsEmpty(int from, int to) {
  struct stat target;
  if (lseek(from, 0, SEEK_CUR) != 0 || fstat(to, &target) != 0 || target.st_size != 0) return false;
  // A file without a name is never opened for appending.
  return unnamed_.count(to) > 0 || !(fcntl(to, F_GETFL) & O_APPEND);
}

// A clone shares the blocks at once where the file system can.
bool LinuxOs::Clone(int from, int to) {
  if (ioctl(to, FICLONE, from) == 0) return true;
  if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY)
    clone_works_ = false;
  return false;
}

// Copies the stretches that hold data and leaves the holes between them
// unwritten, so that a file of holes costs no more than its data.
Result<CopyOutcome> LinuxOs::CopySparse(int from, int to, const struct stat& source) {
  off_t end = source.st_size;
  off_t copied_to = 0;
  for (off_t at = 0; at < end;) {
    off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    off_t hole = data < 0 ? -1 : lseek(from, data, SEEK_HOLE);
    if (hole < 0 || lseek(from, data, SEEK_SET) < 0)
      return CopyFailed(CopyOutcome::kReadFailed, Fail(errno));
    if (data >= end) break;
    hole = std::min(hole, end);
    if (lseek(to, data, SEEK_SET) < 0) return CopyFailed(CopyOutcome::kWriteFailed, Fail(errno));
    int64_t left = hole - data;
    Result<CopyOutcome> stretch = CopyStretch(from, to, left);
    if (!stretch) return stretch;
    copied_to = hole - off_t(left);
    if (left > 0) {  // the file was cut short meanwhile
      end = copied_to;
      break;
    }
    at = hole;
  }
  if (copied_to == end) return CopyOutcome::kDone;
  // A file that ends in a hole gets its length, but one cut short meanwhile
  // no tail of zeros it never had.
  struct stat now;
  if (fstat(from, &now) == 0 && now.st_size < end) end = now.st_size;
  if (ftruncate(to, end) != 0) return CopyFailed(CopyOutcome::kWriteFailed, Fail(errno));
  return CopyOutcome::kDone;
}

bool LinuxOs::SameFile(Handle a, Handle b) {
  struct stat first, second;
  if (!StatusOf(Fd(a), first) || !StatusOf(Fd(b), second)) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool LinuxOs::SamePlace(const std::string& a, const std::string& b) {
  auto same = [](const std::string& x, const std::string& y) {
    struct stat first, second;
    return stat(x.empty() ? "." : x.c_str(), &first) == 0 &&
           stat(y.empty() ? "." : y.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  };
  std::string host_a = Resolve(a);
  std::string dir_a, leaf_a, dir_b, leaf_b;
  if (!SplitLast(host_a, dir_a, leaf_a) || !SplitLast(HostSeparators(b), dir_b, leaf_b))
    return false;
  // Resolving a leaf keeps its folded form, so only b's directory needs it.
  if (UpperCased(leaf_a) == UpperCased(leaf_b) && same(dir_a, ResolveDirectory(dir_b))) return true;
  // Where a's directory holds no such name, no file there can be b's.
  return !NoneNamed(dir_a, leaf_a) && same(host_a, Resolve(b));
}

// Whether a directory whose names were read holds none that folds to the
// leaf: a question answered without a call to the host.
bool LinuxOs::NoneNamed(const std::string& host_dir, const std::string& leaf) {
  auto loaded = tables_.find(host_dir);
  return loaded != tables_.end() && loaded->second.count(UpperCased(leaf)) == 0;
}

Result<int64_t> LinuxOs::Size(Handle file) {
  struct stat st;
  if (!StatusOf(Fd(file), st)) return Fail(errno);
  return int64_t(st.st_size);
}

Result<FileId> LinuxOs::Identify(Handle file) {
  struct stat st;
  if (!StatusOf(Fd(file), st)) return Fail(errno);
  return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Result<> LinuxOs::Truncate(Handle file, int64_t length) {
  if (ftruncate(Fd(file), off_t(length)) == 0) return {};
  return Fail(errno);
}

Result<Stamp> LinuxOs::GetStamp(Handle file) {
  struct stat st;
  if (!StatusOf(Fd(file), st)) return Fail(errno);
  return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_atim.tv_sec, st.st_atim.tv_nsec};
}

Result<> LinuxOs::SetStamp(Handle file, const Stamp& stamp) {
  struct timespec times[2] = {{time_t(stamp.accessed_sec), long(stamp.accessed_nsec)},
                              {time_t(stamp.modified_sec), long(stamp.modified_nsec)}};
  if (futimens(Fd(file), times) == 0) return {};
  return Fail(errno);
}

Result<> LinuxOs::Sync(Handle file) {
  if (fsync(Fd(file)) == 0) return {};
  return Fail(errno);
}

Result<> LinuxOs::SyncDisk(const std::string& path) {
  std::string host_path = Resolve(path);
  int fd = open(host_path.empty() ? "." : host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(errno);
  bool synced = syncfs(fd) == 0;
  int error_number = errno;
  close(fd);
  if (synced) return {};
  return Fail(error_number);
}

Result<> LinuxOs::Close(Handle file) {
  if (Fd(file) == upload_fd_) upload_fd_ = -1;
  // An unnamed file that was never published goes with its descriptor;
  // its hidden stand-in has to be removed.
  auto unnamed = unnamed_.find(Fd(file));
  if (unnamed != unnamed_.end()) {
    if (!unnamed->second.empty()) unlink(unnamed->second.c_str());
    unnamed_.erase(unnamed);
  }
  // After EINTR the descriptor is gone on Linux; only a real error counts.
  if (close(Fd(file)) == 0 || errno == EINTR) return {};
  return Fail(errno);
}

Result<> LinuxOs::DeleteOwn(const std::string& path) {
  std::string host_path = HostSeparators(path);
  if (unlink(host_path.c_str()) != 0) return Fail(errno);
  Forget(host_path);
  return {};
}

namespace {

// A new file under a hidden name of its own: created exclusively and never
// through a link, so that nothing planted in the directory is written into.
int CreateHidden(int dir_fd, const std::string& leaf, std::string& hidden_leaf) {
  for (int tries = 0; tries < kHiddenNameTries; ++tries) {
    hidden_leaf = HiddenLeaf(leaf);
    int fd = openat(dir_fd, hidden_leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kCopyMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Result<> LinuxOs::Rename(const std::string& from, const std::string& to) {
  // The program's own files, by their exact names.
  std::string host_from = HostSeparators(from);
  std::string host_to = HostSeparators(to);
  if (rename(host_from.c_str(), host_to.c_str()) != 0) return Fail(errno);
  return Renamed(host_from, host_to);
}

Result<> LinuxOs::RenameNoReplace(const std::string& from, const std::string& to) {
  std::string host_from = HostSeparators(from);
  std::string host_to = HostSeparators(to);
  int done = renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE);
  // A file system without the flag: a second name, then the first taken
  // away, which never replaces either.
  if (done != 0 && errno == EINVAL) {
    done = link(host_from.c_str(), host_to.c_str());
    if (done == 0 && unlink(host_from.c_str()) != 0) {
      int error_number = errno;
      unlink(host_to.c_str());
      return Fail(error_number);
    }
  }
  if (done != 0) return errno == EEXIST ? Failure{kErrorExists} : Fail(errno);
  return Renamed(host_from, host_to);
}

// After a rename: the tables of names learn it, and the new name lasts
// only once its directory is on disk.
Result<> LinuxOs::Renamed(const std::string& host_from, const std::string& host_to) {
  Forget(host_from);
  Remember(host_to);
  std::string dir, leaf;
  SplitLast(host_to, dir, leaf);
  int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  bool synced = fsync(fd) == 0;
  int error_number = errno;
  close(fd);
  if (synced) return {};
  return Fail(error_number);
}

// Held open for the run: many copies cost one open of their directory.
int LinuxOs::HoldCopyDir(const std::string& host_dir) {
  auto held = copy_dirs_.find(host_dir);
  if (held != copy_dirs_.end()) return held->second;
  int fd = open(host_dir.empty() ? "." : host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) copy_dirs_.emplace(host_dir, fd);
  return fd;
}

Result<Handle> LinuxOs::OpenUnnamed(const std::string& host_path) {
  std::string dir, leaf;
  SplitLast(host_path, dir, leaf);
  int held = HoldCopyDir(dir);
  if (held < 0) return Fail(errno);
  int fd = openat(held, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, kCopyMode);
  std::string hidden;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string hidden_leaf;
    fd = CreateHidden(held, leaf, hidden_leaf);
    if (fd >= 0) hidden = Join(dir, hidden_leaf);
  }
  if (fd < 0) return Fail(errno);
  unnamed_[fd] = hidden;
  return HandleOf(fd);
}

bool LinuxOs::LinkUnnamed(int fd, const std::string& host_path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, host_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  // Without /proc the descriptor itself can be linked, where allowed.
  return errno == ENOENT && linkat(fd, "", AT_FDCWD, host_path.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives an unnamed file a hidden name of its own beside host_path.
bool LinuxOs::LinkHidden(int fd, const std::string& host_path, std::string& hidden) {
  std::string dir, leaf;
  SplitLast(host_path, dir, leaf);
  for (int tries = 0; tries < kHiddenNameTries; ++tries) {
    hidden = Join(dir, HiddenLeaf(leaf));
    if (LinkUnnamed(fd, hidden)) return true;
    if (errno != EEXIST) break;
  }
  hidden.clear();
  return false;
}

Result<> LinuxOs::Publish(Handle file, const std::string& path) {
  auto unnamed = unnamed_.find(Fd(file));
  if (unnamed == unnamed_.end()) return Fail(EBADF);
  std::string host_path = Resolve(path);
  std::string hidden = unnamed->second;
  if (hidden.empty()) {
    if (LinkUnnamed(Fd(file), host_path)) {
      unnamed_.erase(unnamed);
      Remember(host_path);
      return {};
    }
    if (errno != EEXIST) return Fail(errno);
    // An older file has the name: the new one takes a hidden name first and
    // then replaces it in one step.
    if (!LinkHidden(Fd(file), host_path, hidden)) return Fail(errno);
    unnamed->second = hidden;
  }
  if (rename(hidden.c_str(), host_path.c_str()) != 0) return Fail(errno);
  unnamed_.erase(unnamed);
  Remember(host_path);
  return {};
}

Result<Handle> LinuxOs::LockRun(const std::string& path) {
  std::string host_path = HostSeparators(path);
  Place place;
  if (!EnterPlace(host_path, place)) return Fail(errno);
  // Read access is all a lock needs, so a lock file left by another
  // account locks runs, never users out; it is never written.
  bool created = false;
  int fd = OpenOrCreate(place, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, true, 0644, created);
  if (fd < 0) return errno == ELOOP ? Failure{kErrorLink} : Fail(errno);
  if (created) {
    fchmod(fd, 0644);  // whatever the umask, so that every account can lock it
    Remember(host_path);
  }
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error_number = errno;
    close(fd);
    if (!regular) return Failure{kErrorNotRegular};
    if (error_number == EWOULDBLOCK) return Failure{kErrorLockHeld};
    return Fail(error_number);
  }
  return HandleOf(fd);
}

Result<int> LinuxOs::OpenHome(const std::string& host_home) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  std::string plain = PlainPath(host_home.empty() ? "." : host_home);
  if (plain == "/" || plain == ".") {
    int fd = open(plain.c_str(), kFlags);
    if (fd < 0) return Fail(errno);
    return fd;
  }
  Place place;
  if (!EnterPlace(plain, place)) return Fail(errno);
  int fd = openat(place.dir, place.leaf.c_str(), kFlags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  // A link stands there: O_PATH opens it as itself, which is no directory.
  int error_number = errno;
  if (error_number != ENOTDIR && error_number != ELOOP) return Fail(error_number);
  Result<int> linked =
      OpenThroughLink(place.dir, place.leaf, kFlags | O_NOFOLLOW, {running_account_, 0});
  if (!linked && linked.error() == kErrorLink) return Fail(error_number);
  return linked;
}

Result<HomeOwner> LinuxOs::TrustHome(const std::string& home) {
  Result<int> opened = OpenHome(HostSeparators(home));
  if (!opened) return opened.failure();
  // The owner of the very directory opened, whatever its name means by now.
  struct stat st;
  bool known = fstat(opened.value(), &st) == 0;
  int error_number = errno;
  close(opened.value());
  if (!known) return Fail(error_number);
  home_owner_ = st.st_uid;
  HomeOwner owner;
  owner.account = st.st_uid;
  owner.is_root = st.st_uid == 0;
  owner.run_as_root = running_account_ == 0;
  if (const struct passwd* entry = getpwuid(st.st_uid)) owner.name = entry->pw_name;
  return owner;
}

Result<> LinuxOs::BecomeAccount(uint64_t account) {
  const uid_t uid = uid_t(account);
  errno = 0;
  const struct passwd* entry = getpwuid(uid);
  if (!entry) return Fail(errno ? errno : ENOENT);
  // Copies: the next lookup may reuse the entry's storage.
  const std::string name = entry->pw_name, dir = entry->pw_dir;
  const gid_t gid = entry->pw_gid;
  // The groups first, while the rights to set them are still held.
  if (initgroups(name.c_str(), gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0)
    return Fail(errno);
  // No saved or real identity may lead back to root.
  if (uid != 0 && setresuid(0, 0, 0) == 0) return Failure{kErrorRightsKept};
  running_account_ = uid;
  home_owner_ = uid;
  setenv("HOME", dir.c_str(), 1);
  setenv("USER", name.c_str(), 1);
  setenv("LOGNAME", name.c_str(), 1);
  return {};
}

namespace {

// The directories a walk stands in, from the root down, held open so that
// each name is looked up in the directory that was reported.
class WalkedDirectories {
 public:
  WalkedDirectories() = default;
  WalkedDirectories(const WalkedDirectories&) = delete;
  WalkedDirectories& operator=(const WalkedDirectories&) = delete;
  ~WalkedDirectories() { Keep(0); }

  bool empty() const { return fds_.empty(); }
  int fd() const { return fds_.back(); }
  const std::string& path() const { return paths_.back(); }
  void Enter(int fd, std::string path) {
    fds_.push_back(fd);
    paths_.push_back(std::move(path));
  }
  // Back to the parent; the root is its own parent.
  void Leave() {
    if (fds_.size() > 1) Keep(fds_.size() - 1);
  }
  // Only the first count directories stay held.
  void Keep(size_t count) {
    while (fds_.size() > count) {
      close(fds_.back());
      fds_.pop_back();
      paths_.pop_back();
    }
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> paths_;
};

// Puts the components of a path text before those still to be walked.
void PutFirst(std::vector<std::string>& left, const std::string& text) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string component = text.substr(start, slash - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = slash + 1;
  }
  // left is walked from its back.
  left.insert(left.end(), components.rbegin(), components.rend());
}

PathStep StepOf(const std::string& path, const struct stat& st) {
  return {path, KindOfMode(st.st_mode), st.st_uid, st.st_gid, unsigned(st.st_mode & 07777)};
}

}  // namespace

Result<PathWalk> LinuxOs::WalkPath(const std::string& path) {
  constexpr int kMostLinks = 40;
  std::string host_path = Resolve(path);
  if (host_path.empty() || host_path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return Fail(errno);
    host_path = Join(cwd, host_path);
  }
  PathWalk walk;
  WalkedDirectories dirs;
  std::vector<std::string> left;
  PutFirst(left, host_path);
  int links = 0;
  while (true) {
    if (dirs.empty()) {  // the start, or a link's text that starts at the root
      int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (root < 0 || fstat(root, &st) != 0) {
        int error_number = errno;
        if (root >= 0) close(root);
        return Fail(error_number);
      }
      dirs.Enter(root, "/");
      walk.steps.push_back(StepOf("/", st));
    }
    if (left.empty()) break;
    std::string name = std::move(left.back());
    left.pop_back();
    // ".." is the parent of the directory walked into, not of a link's name.
    if (name == "..") {
      dirs.Leave();
      continue;
    }
    int fd = openat(dirs.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // A missing name, or a name under a file, ends the walk short of the path.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return walk;
    if (fd < 0) return Fail(errno);
    struct stat st;
    if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      int error_number = errno;
      close(fd);
      return Fail(error_number);
    }
    std::string step_path = Join(dirs.path(), name);
    walk.steps.push_back(StepOf(step_path, st));
    if (S_ISDIR(st.st_mode)) {
      dirs.Enter(fd, step_path);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t length = ++links > kMostLinks ? -1 : readlinkat(fd, "", target, sizeof target - 1);
      int error_number = links > kMostLinks ? ELOOP : errno;
      close(fd);
      if (length < 0) return Fail(error_number);
      std::string text(target, size_t(length));
      if (!text.empty() && text[0] == '/') dirs.Keep(0);
      PutFirst(left, text);
      continue;
    }
    close(fd);
    // A file ends the path, or the walk short of it.
    if (!left.empty()) return walk;
  }
  walk.reached = true;
  return walk;
}

bool LinuxOs::SameName(const std::string& a, const std::string& b) {
  std::string first = Resolve(a), second = Resolve(b);
  struct stat one, two;
  if (stat(first.c_str(), &one) == 0 && stat(second.c_str(), &two) == 0 &&
      one.st_dev == two.st_dev && one.st_ino == two.st_ino)
    return true;
  // Else by the places the names take, without case: a twin that differs
  // only in case is the same name to the program.
  auto place = [](const std::string& host_path) {
    std::string dir, leaf;
    char real[PATH_MAX];
    if (!SplitLast(host_path, dir, leaf) || !realpath(dir.empty() ? "." : dir.c_str(), real))
      return UpperCased(host_path);
    return UpperCased(Join(real, leaf));
  };
  return place(first) == place(second);
}

Result<std::string> LinuxOs::AbsolutePath(const std::string& path) {
  std::string host = HostSeparators(path);
  if (host.empty() || host[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return Fail(errno);
    host = Join(cwd, host);
    free(cwd);
  }
  // By the text alone, so that a link's target never decides the place.
  std::vector<std::string> components;
  for (size_t at = 0; at < host.size();) {
    size_t end = std::min(host.find('/', at), host.size());
    std::string component = host.substr(at, end - at);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(std::move(component));
    }
    at = end + 1;
  }
  std::string lexical = "/";
  for (const std::string& component : components) lexical = Join(lexical, component);
  return Resolve(lexical);
}

Result<> LinuxOs::RunProgram(const std::string& program, const std::string& argument) {
  FlushConsole();
  std::string program_path = SafeArgument(Resolve(program));
  std::string argument_path = SafeArgument(Resolve(argument));
  char* direct[] = {program_path.data(), argument_path.data(), nullptr};
  char shell[] = "/bin/sh";
  char* script[] = {shell, program_path.data(), argument_path.data(), nullptr};
  // The child only replaces itself, so it can share the parent's memory
  // until then: cheaper than a copy for each file.
  pid_t child = vfork();
  if (child == 0) {
    execve(direct[0], direct, environ);
    // A script without a "#!" line or without an execute bit runs through sh.
    if (errno == ENOEXEC || errno == EACCES) execve(script[0], script, environ);
    _exit(127);
  }
  // Any argument can be passed; a command that cannot be started is as
  // one that ran.
  if (child < 0) return {};
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

Result<std::string> LinuxOs::RunConfined(const std::function<std::string()>& work,
                                         const Confinement& bounds) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(errno);
  FlushConsole();  // the child's copy of what is held is never written
  pid_t child = fork();
  if (child < 0) {
    int error_number = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return Fail(error_number);
  }
  if (child == 0) {
    close(pipe_fds[0]);
    ConfineChild(bounds);
    // Nothing of the child may return into the run's own code, not even
    // memory that ran out.
    try {
      const std::string bytes = work();
      WriteAll(pipe_fds[1], bytes.data(), std::min(bytes.size(), bounds.most_bytes + 1));
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string result;
  bool complete = ReadUntil(pipe_fds[0], MonotonicMs() + int64_t(bounds.seconds) * 1000,
                            bounds.most_bytes, result);
  close(pipe_fds[0]);
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (complete && WIFEXITED(status) && WEXITSTATUS(status) == 0) return result;
  return Failure{kErrorPastBounds};
}

void LinuxOs::Sleep(int seconds) {
  FlushConsole();
  struct timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void LinuxOs::ConsoleWrite(const char* bytes, size_t size) {
  // Texts are gathered so that a listing of many names or entries does not
  // cost a write for each. What is held is written with the first text that
  // comes a tenth of a second or more after the last write, and before the
  // program runs a command, waits or ends; until then it may stay held.
  screen_.Draw(std::string_view(bytes, size), ConsoleWidth(), console_held_);
  int64_t now_ms = MonotonicMs();
  if (console_held_.size() > 8192 || now_ms - console_flushed_ms_ >= 100) {
    FlushConsole();
    console_flushed_ms_ = now_ms;
  }
}

void LinuxOs::FlushConsole() {
  WriteAll(console_fd_, console_held_.data(), console_held_.size());
  console_held_.clear();
}

int LinuxOs::ConsoleWidth() {
  if (!console_is_terminal_) return 0;
  struct winsize size {};
  if (ioctl(console_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace shelver
