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
#include <cstring>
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
constexpr size_t kRandomLetters = 12;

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

// Writes every byte, or returns false with errno set.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) {
      errno = EIO;
      return false;
    }
    bytes += count;
    size -= size_t(count);
  }
  return true;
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

// The names a directory holds but "." and "..", read through a descriptor
// of its own.
std::vector<std::string> NamesIn(int dir) {
  std::vector<std::string> names;
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!listing) {
    if (fd >= 0) close(fd);
    return names;
  }
  while (const dirent* entry = readdir(listing))
    if (!IsDotName(entry->d_name)) names.push_back(entry->d_name);
  closedir(listing);
  return names;
}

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

constexpr std::string_view kLettersAndDigits =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Twelve random letters and digits, so that nobody can plant a link or a
// file at a name made with them beforehand.
std::string RandomLetters() {
  unsigned char random[kRandomLetters];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
    // Without the kernel's random numbers the exclusive create still keeps
    // a planted name out; it only takes more tries.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid());
    for (unsigned char& byte : random) byte = (mix = mix * 6364136223846793005u + 1) >> 56;
  }
  std::string letters;
  for (unsigned char byte : random) letters += kLettersAndDigits[byte % kLettersAndDigits.size()];
  return letters;
}

// A hidden name beside the leaf with a random part.
std::string HiddenLeaf(const std::string& leaf) { return "." + leaf + "." + RandomLetters(); }

// A directory entry's kind, from the listing where the file system gives
// it, else from a status call that does not follow a link.
EntryKind KindOf(int dir, const dirent& entry) {
  mode_t type = DTTOIF(entry.d_type);
  struct stat st;
  if (entry.d_type == DT_UNKNOWN)
    type = fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0;
  if (S_ISREG(type)) return EntryKind::kFile;
  if (S_ISDIR(type)) return EntryKind::kDirectory;
  if (S_ISLNK(type)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// The failure that a host errno value stands for.
Failure Fail(int error_number) { return {ErrorCodeFromErrno(error_number)}; }

// Whether two statuses are of one file.
bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The facts the host keeps about a file, as the interface reports them.
FileFacts FactsOf(const struct stat& st) {
  FileFacts facts;
  facts.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
               : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
  facts.links = int64_t(st.st_nlink);
  facts.owner = std::to_string(st.st_uid);
  facts.group = std::to_string(st.st_gid);
  facts.group_writable = st.st_mode & S_IWGRP;
  facts.others_writable = st.st_mode & S_IWOTH;
  facts.sticky = st.st_mode & S_ISVTX;
  facts.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return facts;
}

// The names of a path, in order, "." and empty names left out.
std::vector<std::string> NamesOf(const std::string& host_path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= host_path.size()) {
    size_t slash = host_path.find('/', start);
    if (slash == std::string::npos) slash = host_path.size();
    std::string name = host_path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = slash + 1;
  }
  return names;
}

// The access an open asks for.
int AccessFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadSettled:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR;
    default:
      return O_RDWR | O_APPEND;
  }
}

// A path from the root with ".", ".." and repeated separators taken out by
// the text alone: "a/b/.." is "a" whatever "b" is, so that no link decides
// where ".." leads.
std::string Lexical(const std::string& absolute) {
  std::vector<std::string> kept;
  for (std::string& name : NamesOf(absolute)) {
    if (name != "..")
      kept.push_back(std::move(name));
    else if (!kept.empty())
      kept.pop_back();
  }
  std::string lexical;
  for (const std::string& name : kept) lexical += "/" + name;
  return lexical.empty() ? "/" : lexical;
}

// The same path taken before any walk, a relative one from the working
// directory.
std::string LexicalPath(const std::string& path) {
  std::string host_path = HostSeparators(path);
  if (host_path.empty() || host_path[0] != '/') {
    char cwd[PATH_MAX];
    host_path = Join(getcwd(cwd, sizeof cwd) ? cwd : "/", host_path);
  }
  return Lexical(host_path);
}

// The directory part of a lexical path and its last name; the root has none.
bool SplitLexical(std::string lexical, std::string& dir, std::string& leaf) {
  size_t slash = lexical.rfind('/');
  if (lexical == "/" || slash == std::string::npos) return false;
  leaf = lexical.substr(slash + 1);
  dir = slash == 0 ? "/" : lexical.substr(0, slash);
  return true;
}

int OpenRoot() { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool IsDirectory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// A descriptor closed at the end of its scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// As many links as the kernel follows on one path.
constexpr int kMostLinks = 40;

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
      return kErrorAccessDenied;
    // A lock another program holds; EBUSY is what an SMB mount says of a
    // file a Windows program opened deny-write.
    case EWOULDBLOCK:
    case EBUSY:
      return kErrorBusy;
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
      return HostError(error_number);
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
  for (auto& [path, held] : held_) close(held.fd);
  if (console_fd_ != 2) close(console_fd_);
}

const LinuxOs::FoldTable& LinuxOs::Table(const std::string& host_dir, int dir_fd) {
  auto found = tables_.find(host_dir);
  if (found != tables_.end()) return found->second;
  FoldTable& table = tables_[host_dir];
  UniqueFd by_path(dir_fd >= 0 ? -1
                               : open(host_dir.empty() ? "." : host_dir.c_str(),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : NamesIn(dir_fd >= 0 ? dir_fd : by_path.get()))
    AddName(table, name);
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

Result<> LinuxOs::ListDirectory(const std::string& dir, const ListingVisitor& visit) {
  // The directory stays held: the files listed are walked from it.
  Result<const Held*> place = PlaceOf(LexicalPath(dir));
  if (!place) return place.failure();
  int fd = openat(place.value()->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

LocalTime LinuxOs::Now() {
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return {};
  return {
      local.tm_year + 1900, local.tm_mon + 1,         local.tm_mday, local.tm_hour, local.tm_min,
      local.tm_sec,         int(local.tm_gmtoff / 60)};
}

long LinuxOs::ProcessId() { return long(getpid()); }

Result<Handle> LinuxOs::Open(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::kUnnamed) return OpenUnnamed(path);
  return OpenResolved(Resolve(path), mode);
}

Result<Walked> LinuxOs::Walk(const std::string& path, Spelling spelling) {
  std::string lexical = LexicalPath(path);
  std::deque<WalkName> names;
  const Held* start = HeldAbove(lexical, names);
  if (!names.empty()) names.back().fold = spelling == Spelling::kAnyCase;
  return WalkFrom(start, std::move(names));
}

Result<Walked> LinuxOs::WalkFrom(const Held* start, std::deque<WalkName> names) {
  Walked walked;
  UniqueFd from(start ? fcntl(start->fd, F_DUPFD_CLOEXEC, 0) : OpenRoot());
  std::string from_path = start ? start->walked : "/";
  struct stat st;
  if (from.get() < 0 || fstat(from.get(), &st) != 0) return {walked, Fail(errno)};
  walked.steps.push_back({from_path, FactsOf(st)});
  int fd = WalkNames(from.get(), from_path, std::move(names), walked.steps);
  if (fd < 0) return {walked, Fail(errno)};
  walked.place = HandleOf(fd);
  return walked;
}

Result<std::vector<Step>> LinuxOs::HoldPath(const std::string& path) {
  std::string lexical = LexicalPath(path);
  std::deque<WalkName> names;
  for (std::string& name : NamesOf(lexical)) names.push_back({std::move(name), true});
  Result<Walked> walked = WalkFrom(nullptr, std::move(names));
  const std::vector<Step>& steps = walked.value().steps;
  if (!walked) return {steps, walked.failure()};
  Held& held = held_[lexical];
  if (held.fd >= 0) close(held.fd);
  held = {Fd(walked.value().place), steps.back().path};
  return steps;
}

const LinuxOs::Held* LinuxOs::HeldAbove(const std::string& lexical, std::deque<WalkName>& names) {
  std::string dir = lexical, leaf;
  for (;;) {
    auto held = held_.find(dir);
    if (held != held_.end()) return &held->second;
    if (!SplitLexical(dir, dir, leaf)) break;
    names.push_front({leaf, true});
  }
  return nullptr;
}

Result<const LinuxOs::Held*> LinuxOs::PlaceOf(const std::string& lexical) {
  auto held = held_.find(lexical);
  if (held != held_.end()) return &held->second;
  // A place the settings check did not walk, as in a test of the backend
  // alone: walked now and held from now on.
  std::deque<WalkName> names;
  const Held* start = HeldAbove(lexical, names);
  Result<Walked> walked = WalkFrom(start, std::move(names));
  if (!walked) return walked.failure();
  Held& place = held_[lexical];
  place = {Fd(walked.value().place), walked.value().steps.back().path};
  return &place;
}

Result<LinuxOs::NameIn> LinuxOs::NameOf(const std::string& path, Spelling spelling) {
  std::string dir, leaf;
  if (!SplitLexical(LexicalPath(path), dir, leaf)) return Fail(ENOENT);
  Result<const Held*> place = PlaceOf(dir);
  if (!place) return place.failure();
  const Held& held = *place.value();
  // A name found without case takes an existing one of any case.
  if (spelling == Spelling::kAnyCase) {
    struct stat st;
    if (fstatat(held.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::string folded = FoldedName(held.fd, held.walked, leaf);
      if (!folded.empty()) leaf = folded;
    }
  }
  return NameIn{held.fd, held.walked, leaf};
}

int LinuxOs::WalkNames(int start_fd, const std::string& start_path, std::deque<WalkName> names,
                       std::vector<Step>& steps) {
  struct Level {
    UniqueFd fd;
    std::string path;
  };
  std::vector<Level> levels;
  levels.push_back({UniqueFd(fcntl(start_fd, F_DUPFD_CLOEXEC, 0)), start_path});
  int links = 0;
  while (!names.empty()) {
    WalkName name = std::move(names.front());
    names.pop_front();
    if (name.text == "..") {
      // Taken lexically: back to the directory the walk came through, or
      // from the root again to the parent of the one it started in.
      if (levels.size() > 1) {
        levels.pop_back();
        continue;
      }
      std::vector<std::string> parent = NamesOf(levels.back().path);
      if (!parent.empty()) parent.pop_back();
      for (auto it = parent.rbegin(); it != parent.rend(); ++it) names.push_front({*it, false});
      levels.clear();
      levels.push_back({UniqueFd(OpenRoot()), "/"});
      continue;
    }
    const Level& dir = levels.back();
    if (dir.fd.get() < 0) return -1;
    UniqueFd next(openat(dir.fd.get(), name.text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 && errno == ENOENT && name.fold) {
      std::string folded = FoldedName(dir.fd.get(), dir.path, name.text);
      if (!folded.empty()) {
        name.text = folded;
        next = UniqueFd(openat(dir.fd.get(), name.text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      }
      if (next.get() < 0) errno = ENOENT;
    }
    struct stat st;
    if (next.get() < 0 || fstat(next.get(), &st) != 0) return -1;
    std::string path = Join(dir.path, name.text);
    steps.push_back({path, FactsOf(st)});
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return errno = ELOOP, -1;
      // The text comes from the link's own descriptor: a link swapped since
      // it was met is never followed in its place.
      char target[PATH_MAX];
      ssize_t length = readlinkat(next.get(), "", target, sizeof target - 1);
      if (length <= 0) return errno = length == 0 ? ENOENT : errno, -1;
      std::string text(target, size_t(length));
      std::vector<std::string> through = NamesOf(text);
      for (auto it = through.rbegin(); it != through.rend(); ++it) names.push_front({*it, false});
      if (text[0] == '/') {
        // From the root again, which is met as a name of the way too.
        levels.clear();
        levels.push_back({UniqueFd(OpenRoot()), "/"});
        struct stat root;
        if (fstat(levels.back().fd.get(), &root) != 0) return -1;
        steps.push_back({"/", FactsOf(root)});
      }
      continue;
    }
    if (!names.empty() && !S_ISDIR(st.st_mode)) return errno = ENOTDIR, -1;
    levels.push_back({std::move(next), path});
  }
  return levels.back().fd.release();
}

std::string LinuxOs::FoldedName(int dir_fd, const std::string& host_dir, const std::string& name) {
  const FoldTable& table = Table(host_dir, dir_fd);
  auto fold = table.find(UpperCased(name));
  if (fold == table.end()) return {};
  const std::vector<std::string>& names = fold->second;
  return std::binary_search(names.begin(), names.end(), name) ? std::string() : names.front();
}

Result<Handle> LinuxOs::Reopen(Handle place, OpenMode mode) {
  if (mode == OpenMode::kUnnamed) return Fail(EINVAL);
  struct stat found;
  if (fstat(Fd(place), &found) != 0) return Fail(errno);
  // Whatever the caller made of the walk, a FIFO or a device is never
  // opened: an open could wake a writer waiting on it.
  if (!S_ISREG(found.st_mode)) return Fail(S_ISDIR(found.st_mode) ? EISDIR : ENXIO);
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= AccessFlags(mode);
  // The descriptor's own name in /proc reaches the file the walk held,
  // whatever stands at its path now.
  std::string self = "/proc/self/fd/" + std::to_string(Fd(place));
  int fd;
  do fd = open(self.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameInode(st, found)) {
    close(fd);
    return Fail(ENXIO);
  }
  if (mode == OpenMode::kRead || mode == OpenMode::kReadSettled) {
    read_fd_ = fd;
    read_status_ = st;
  }
  return KeptAlone(fd, mode);
}

Result<Handle> LinuxOs::CreateNew(const std::string& path, Spelling spelling, OpenMode mode,
                                  Permissions permissions) {
  // Where the name exists in another case, the exclusive create refuses it:
  // no twin in another case is made for a name found without case.
  Result<NameIn> name = NameOf(path, spelling);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  mode_t bits = permissions == Permissions::kPrivate    ? 0600
                : permissions == Permissions::kReadable ? 0644
                                                        : 0664;
  int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | AccessFlags(mode);
  int fd = openat(at.dir_fd, at.leaf.c_str(), flags, bits);
  if (fd < 0) return Fail(errno);
  Remember(Join(at.dir_path, at.leaf));
  return KeptAlone(fd, mode);
}

HostAccounts LinuxOs::Accounts() { return {std::to_string(geteuid()), {"0"}, "0", "0"}; }

Result<> LinuxOs::BecomeAccount(const Account& account) {
  char* end = nullptr;
  unsigned long number = std::strtoul(account.c_str(), &end, 10);
  uid_t uid = uid_t(number);
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (account.empty() || *end != '\0' ||
      getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return Failure{kErrorNoAccount};
  // Groups first, then the group, then the user: once the user is given up
  // nothing else may change.
  gid_t gid = entry.pw_gid;
  if (initgroups(entry.pw_name, gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0)
    return Fail(errno);
  // Root's rights must be gone for good, not only set aside.
  if (setresuid(0, 0, 0) == 0) return Failure{kErrorRightsKept};
  setenv("HOME", entry.pw_dir, 1);
  setenv("USER", entry.pw_name, 1);
  setenv("LOGNAME", entry.pw_name, 1);
  return {};
}

bool LinuxOs::StatusOf(int fd, struct stat& st) {
  if (fd >= 0 && fd == read_fd_) {
    st = read_status_;
    return true;
  }
  return fstat(fd, &st) == 0;
}

Result<Handle> LinuxOs::OpenResolved(const std::string& host_path, OpenMode mode) {
  // Every open that writes makes the file where it is missing.
  int flags = O_CLOEXEC | O_NONBLOCK | AccessFlags(mode);
  if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_CREAT;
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
  return KeptAlone(fd, mode);
}

Result<Handle> LinuxOs::KeptAlone(int fd, OpenMode mode) {
  if (mode != OpenMode::kAppendDenyWrite) return HandleOf(fd);
  if (Result<> locked = LockAgainstWriters(fd); !locked) {
    close(fd);
    return locked.failure();
  }
  return HandleOf(fd);
}

Result<> LinuxOs::LockAgainstWriters(int fd) {
  auto unsupported = [](int e) { return e == ENOLCK || e == EOPNOTSUPP || e == EINVAL; };
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kLockOffset;
  range.l_len = 1;
  // A conflict is told by EAGAIN or, on some systems, EACCES.
  if (fcntl(fd, F_OFD_SETLK, &range) != 0 && !unsupported(errno))
    return Fail(errno == EACCES ? EWOULDBLOCK : errno);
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
  Result<CopyOutcome> outcome = CopyWhole(Fd(from_handle), Fd(to_handle));
  // After the last byte an upload's status is read afresh: one that
  // another program wrote meanwhile is told from the bytes copied.
  if (Fd(from_handle) == read_fd_) read_fd_ = -1;
  return outcome;
}

Result<CopyOutcome> LinuxOs::CopyWhole(int from, int to) {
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
  return SameInode(first, second);
}

bool LinuxOs::SamePlace(const std::string& a, const std::string& b) {
  auto same = [](const std::string& x, const std::string& y) {
    struct stat first, second;
    return stat(x.empty() ? "." : x.c_str(), &first) == 0 &&
           stat(y.empty() ? "." : y.c_str(), &second) == 0 && SameInode(first, second);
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
  // The file system of a held directory, else of the directory that holds
  // the path's last name.
  auto held = held_.find(LexicalPath(path));
  int dir_fd = held != held_.end() ? held->second.fd : -1;
  if (dir_fd < 0 || !IsDirectory(dir_fd)) {
    Result<NameIn> name = NameOf(path, Spelling::kAnyCase);
    if (!name) return name.failure();
    dir_fd = name.value().dir_fd;
  }
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(errno);
  bool synced = syncfs(fd) == 0;
  int error_number = errno;
  close(fd);
  if (synced) return {};
  return Fail(error_number);
}

Result<> LinuxOs::Close(Handle file) {
  if (Fd(file) == read_fd_) read_fd_ = -1;
  staged_.erase(Fd(file));
  if (staging_dirs_.count(Fd(file)) > 0) RemoveStaging(Fd(file));
  // An unnamed file that was never published goes with its descriptor;
  // its hidden stand-in has to be removed.
  auto unnamed = unnamed_.find(Fd(file));
  if (unnamed != unnamed_.end()) {
    const Unnamed& copy = unnamed->second;
    if (!copy.hidden.empty()) unlinkat(copy.dir_fd, copy.hidden.c_str(), 0);
    unnamed_.erase(unnamed);
  }
  // After EINTR the descriptor is gone on Linux; only a real error counts.
  if (close(Fd(file)) == 0 || errno == EINTR) return {};
  return Fail(errno);
}

Result<> LinuxOs::DeleteOwn(const std::string& path) {
  Result<NameIn> name = NameOf(path, Spelling::kExact);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  if (unlinkat(at.dir_fd, at.leaf.c_str(), 0) != 0) return Fail(errno);
  Forget(Join(at.dir_path, at.leaf));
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
  return RenameOwn(from, to, 0);
}

Result<> LinuxOs::RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameOwn(from, to, RENAME_NOREPLACE);
}

Result<> LinuxOs::RenameOwn(const std::string& from, const std::string& to, unsigned flags) {
  // The program's own files, by their exact names in the held home.
  Result<NameIn> old_name = NameOf(from, Spelling::kExact);
  Result<NameIn> new_name = NameOf(to, Spelling::kExact);
  if (!old_name) return old_name.failure();
  if (!new_name) return new_name.failure();
  const NameIn& source = old_name.value();
  const NameIn& target = new_name.value();
  const char* old_leaf = source.leaf.c_str();
  const char* new_leaf = target.leaf.c_str();
  int done = renameat2(source.dir_fd, old_leaf, target.dir_fd, new_leaf, flags);
  // A file system without the flag: a second name, then the first taken
  // away, which never replaces either.
  if (done != 0 && errno == EINVAL && flags == RENAME_NOREPLACE) {
    done = linkat(source.dir_fd, old_leaf, target.dir_fd, new_leaf, 0);
    if (done == 0 && unlinkat(source.dir_fd, old_leaf, 0) != 0) {
      int error_number = errno;
      unlinkat(target.dir_fd, new_leaf, 0);
      return Fail(error_number);
    }
  }
  if (done != 0) return errno == EEXIST ? Failure{kErrorExists} : Fail(errno);
  Forget(Join(source.dir_path, source.leaf));
  Remember(Join(target.dir_path, target.leaf));
  // The new name lasts only once its directory is on disk.
  int fd = openat(target.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  bool synced = fsync(fd) == 0;
  int error_number = errno;
  close(fd);
  if (synced) return {};
  return Fail(error_number);
}

Result<Handle> LinuxOs::OpenUnnamed(const std::string& path) {
  Result<NameIn> name = NameOf(path, Spelling::kAnyCase);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  int fd = openat(at.dir_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, kCopyMode);
  std::string hidden;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    fd = CreateHidden(at.dir_fd, at.leaf, hidden);
  if (fd < 0) return Fail(errno);
  unnamed_[fd] = {at.dir_fd, hidden};
  return HandleOf(fd);
}

bool LinuxOs::LinkUnnamed(int fd, int dir_fd, const std::string& leaf) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), dir_fd, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc the descriptor itself can be linked, where allowed.
  return errno == ENOENT && linkat(fd, "", dir_fd, leaf.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives an unnamed file a hidden name of its own beside host_path.
bool LinuxOs::LinkHidden(int fd, int dir_fd, const std::string& leaf, std::string& hidden) {
  for (int tries = 0; tries < kHiddenNameTries; ++tries) {
    hidden = HiddenLeaf(leaf);
    if (LinkUnnamed(fd, dir_fd, hidden)) return true;
    if (errno != EEXIST) break;
  }
  hidden.clear();
  return false;
}

Result<> LinuxOs::Publish(Handle file, const std::string& path) {
  auto staged = staged_.find(Fd(file));
  if (staged != staged_.end()) return PublishStaged(Fd(file), staged->second, path);
  auto unnamed = unnamed_.find(Fd(file));
  if (unnamed == unnamed_.end()) return Fail(EBADF);
  // Named in the directory the copy was made in, which the run holds: a
  // directory swapped in at its path since gets nothing.
  Result<NameIn> name = NameOf(path, Spelling::kAnyCase);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  Unnamed& copy = unnamed->second;
  if (copy.hidden.empty()) {
    if (LinkUnnamed(Fd(file), copy.dir_fd, at.leaf)) {
      unnamed_.erase(unnamed);
      Remember(Join(at.dir_path, at.leaf));
      return {};
    }
    if (errno != EEXIST) return Fail(errno);
    // An older file has the name: the new one takes a hidden name first and
    // then replaces it in one step.
    if (!LinkHidden(Fd(file), copy.dir_fd, at.leaf, copy.hidden)) return Fail(errno);
  }
  if (renameat(copy.dir_fd, copy.hidden.c_str(), copy.dir_fd, at.leaf.c_str()) != 0)
    return Fail(errno);
  unnamed_.erase(unnamed);
  Remember(Join(at.dir_path, at.leaf));
  return {};
}

namespace {

constexpr char kStagingPrefix[] = ".shelver-";
// How deep a command may nest directories in its staging directory and
// still have them removed.
constexpr int kStagingDepth = 16;

bool IsStagingName(std::string_view name) {
  constexpr size_t kPrefix = sizeof kStagingPrefix - 1;
  return name.size() == kPrefix + kRandomLetters && name.substr(0, kPrefix) == kStagingPrefix &&
         name.find_first_not_of(kLettersAndDigits, kPrefix) == std::string_view::npos;
}

// Removes what a directory holds, name by name and never through a link:
// a link is removed as itself, a directory of the running account emptied
// in the same way and removed, down to a depth.
void RemoveEntries(int dir, int depth, uid_t account) {
  for (const std::string& name : NamesIn(dir)) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM) || depth == 0)
      continue;
    int inner = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (inner < 0) continue;
    if (fstat(inner, &st) == 0 && st.st_uid == account) {
      RemoveEntries(inner, depth - 1, account);
      unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    close(inner);
  }
}

// Staging directories that runs ended on the way left in a directory: only
// those of the running account that no run holds.
void RemoveLeftStaging(int parent, uid_t account) {
  for (const std::string& name : NamesIn(parent)) {
    if (!IsStagingName(name)) continue;
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == account && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveEntries(fd, kStagingDepth, account);
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
}

// Whether an account other than the running one and root could rename a
// name of that owner in the directory: the directory's owner could, and
// whoever may write it, but in a sticky directory only the name's owner
// besides. Root's group is root's.
bool OthersMayRename(const struct stat& dir, uid_t owner, uid_t account) {
  auto trusted = [account](uid_t uid) { return uid == account || uid == 0; };
  if (!trusted(dir.st_uid)) return true;
  bool writable = (dir.st_mode & S_IWOTH) || ((dir.st_mode & S_IWGRP) && dir.st_gid != 0);
  return writable && (!(dir.st_mode & S_ISVTX) || !trusted(owner));
}

}  // namespace

Result<Handle> LinuxOs::MakeStaging(const std::string& dir) {
  // Made in the destination directory as the run holds it.
  Result<const Held*> place = PlaceOf(LexicalPath(dir));
  if (!place) return place.failure();
  const int held = place.value()->fd;
  RemoveLeftStaging(held, geteuid());
  for (int tries = 0; tries < kHiddenNameTries; ++tries) {
    std::string name = kStagingPrefix + RandomLetters();
    if (mkdirat(held, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return Fail(errno);
    }
    // Locked at once; a directory that another run's clearing took in
    // between, or that another account put at the name, is not used.
    int fd = openat(held, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0 &&
        st.st_uid == geteuid() && fchmod(fd, 0700) == 0) {
      staging_dirs_[fd] = {held, name, 0, {}};
      return HandleOf(fd);
    }
    if (fd >= 0) close(fd);
  }
  return Fail(EEXIST);
}

void LinuxOs::RemoveStaging(int fd) {
  auto staging = staging_dirs_.find(fd);
  RemoveEntries(fd, kStagingDepth, geteuid());
  // Only the directory this run made, should another have taken its name.
  struct stat held, named;
  const char* name = staging->second.name.c_str();
  if (fstat(fd, &held) == 0 &&
      fstatat(staging->second.parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameInode(held, named))
    unlinkat(staging->second.parent, name, AT_REMOVEDIR);
  staging_dirs_.erase(staging);
}

Result<Handle> LinuxOs::Stage(Handle staging, const std::string& name) {
  auto held = staging_dirs_.find(Fd(staging));
  if (held == staging_dirs_.end()) return Fail(EBADF);
  RemoveEntries(held->first, kStagingDepth, geteuid());
  int fd = openat(held->first, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kCopyMode);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int error_number = errno;
    if (fd >= 0) close(fd);
    return Fail(error_number);
  }
  held->second.copy_mode = st.st_mode & 07777;
  return HandleOf(fd);
}

Result<> LinuxOs::ClearStaging(Handle staging) {
  auto held = staging_dirs_.find(Fd(staging));
  if (held == staging_dirs_.end()) return Fail(EBADF);
  RemoveEntries(held->first, kStagingDepth, geteuid());
  if (!NamesIn(held->first).empty()) return Fail(ENOTEMPTY);
  return {};
}

Result<std::string> LinuxOs::StagedPath(Handle staging, const std::string& name) {
  auto found = staging_dirs_.find(Fd(staging));
  struct stat held;
  if (found == staging_dirs_.end() || fstat(found->first, &held) != 0) return Fail(EBADF);
  // The staging directory itself is the running account's, whose command
  // could open it to others.
  std::string& walked = found->second.path;
  if (walked.empty()) {
    Result<std::string> path = WalkStagingPath(found->first, held);
    if (!path) return path;
    walked = path.value();
  }
  if (name.empty()) return walked;
  std::string path = Join(walked, name);
  if (OthersMayRename(held, geteuid(), geteuid())) return {path, Failure{kErrorRenamable}};
  return path;
}

// The path of a held staging directory, once: every directory above it is
// then the running account's or root's and writable by no other account,
// so that none but they could change it for the rest of the pass.
Result<std::string> LinuxOs::WalkStagingPath(int dir, const struct stat& held) {
  // The directory as the kernel names it now, with no link on the way.
  char real[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(dir);
  ssize_t length = readlink(self.c_str(), real, sizeof real - 1);
  if (length <= 0 || real[0] != '/') return Fail(length < 0 ? errno : ENOENT);
  const std::string dir_path(real, size_t(length));
  // Walked from the root, each directory held while the next is looked up
  // in it: none may be renamed by another account, and the walk must end
  // at the directory held.
  UniqueFd at(OpenRoot());
  struct stat parent;
  if (at.get() < 0 || fstat(at.get(), &parent) != 0) return Fail(errno);
  std::string walked;
  for (const std::string& name : NamesOf(dir_path)) {
    UniqueFd next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (next.get() < 0 || fstat(next.get(), &st) != 0) return Fail(errno);
    walked += "/" + name;
    if (OthersMayRename(parent, st.st_uid, geteuid())) return {walked, Failure{kErrorRenamable}};
    at = std::move(next);
    parent = st;
  }
  if (!SameInode(parent, held)) return Fail(ENOENT);
  return dir_path;
}

Result<Handle> LinuxOs::Unstage(Handle staging, const std::string& name) {
  auto held = staging_dirs_.find(Fd(staging));
  if (held == staging_dirs_.end()) return Fail(EBADF);
  // Non-blocking, so that a FIFO the command left cannot hold the run.
  int fd;
  do fd = openat(held->first, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno == ELOOP ? ENXIO : errno);
  struct stat st;
  int refusal = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? ENXIO : 0;
  if (refusal == 0 && st.st_uid != geteuid()) {
    close(fd);
    return Failure{kErrorForeignOwner};
  }
  // The copy takes the mode of any copy, whatever the command made it.
  if (refusal == 0 && (st.st_mode & 07777) != held->second.copy_mode &&
      fchmod(fd, held->second.copy_mode) != 0)
    refusal = errno;
  if (refusal != 0) {
    close(fd);
    return Fail(refusal);
  }
  staged_[fd] = {held->first, name};
  return HandleOf(fd);
}

Result<> LinuxOs::PublishStaged(int fd, const StagedCopy& copy, const std::string& path) {
  // Named in the destination directory the run holds.
  Result<NameIn> name = NameOf(path, Spelling::kAnyCase);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  // The name still stands for the file that was checked.
  struct stat mine, named;
  if (fstat(fd, &mine) != 0 ||
      fstatat(copy.staging, copy.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(mine, named))
    return Fail(ENOENT);
  if (renameat(copy.staging, copy.name.c_str(), at.dir_fd, at.leaf.c_str()) != 0)
    return Fail(errno);
  staged_.erase(fd);
  Remember(Join(at.dir_path, at.leaf));
  return {};
}

Result<> LinuxOs::StillListed(const std::string& path) {
  // The upload's exact name in the directory the search held.
  Result<NameIn> name = NameOf(path, Spelling::kExact);
  if (!name) return name.failure();
  struct stat st;
  if (fstatat(name.value().dir_fd, name.value().leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(errno);
  return {};
}

Result<Handle> LinuxOs::LockRun(const std::string& path) {
  Result<NameIn> name = NameOf(path, Spelling::kExact);
  if (!name) return name.failure();
  const NameIn& at = name.value();
  // Read access is all a lock needs, so a lock file left by another
  // account locks runs, never users out; it is never written. What stands
  // at the name is looked at before it is opened: a FIFO is never opened.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    UniqueFd found(openat(at.dir_fd, at.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (found.get() >= 0) {
      struct stat st;
      if (fstat(found.get(), &st) != 0) return Fail(errno);
      if (S_ISLNK(st.st_mode)) return Failure{kErrorLink};
      if (!S_ISREG(st.st_mode)) return Failure{kErrorNotRegular};
      std::string self = "/proc/self/fd/" + std::to_string(found.get());
      fd = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return Fail(errno);
      break;
    }
    if (errno != ENOENT) return Fail(errno);
    fd = openat(at.dir_fd, at.leaf.c_str(),
                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Remember(Join(at.dir_path, at.leaf));
    } else if (errno != EEXIST) {
      return Fail(errno);
    }
  }
  if (fd < 0) return Fail(EEXIST);
  // Any account that may open the lock could hold it and keep every pass
  // out: the running account's own lock is for it alone, whatever the
  // umask was or an older version made it.
  struct stat st;
  bool narrowed = fstat(fd, &st) == 0 &&
                  (st.st_uid != geteuid() || (st.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0);
  if (!narrowed || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error_number = errno;
    close(fd);
    if (narrowed && error_number == EWOULDBLOCK) return Failure{kErrorLockHeld};
    return Fail(error_number);
  }
  return HandleOf(fd);
}

bool LinuxOs::OthersMayHold(Handle lock) {
  struct stat st;
  return fstat(Fd(lock), &st) == 0 && st.st_uid != geteuid();
}

Result<> LinuxOs::MakeDirectories(const std::string& path) {
  // Made and entered one component at a time from a held directory, so
  // each step works on what the one before it found.
  std::string host_path = HostSeparators(path);
  bool absolute = !host_path.empty() && host_path[0] == '/';
  UniqueFd dir(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Fail(errno);
  for (const std::string& name : NamesOf(host_path)) {
    int next = -1;
    if (mkdirat(dir.get(), name.c_str(), 0700) == 0 || errno == EEXIST)
      next = openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return Fail(errno);
    dir = UniqueFd(next);
  }
  return {};
}

bool LinuxOs::SameName(const std::string& a, const std::string& b) {
  std::string first = Resolve(a), second = Resolve(b);
  struct stat one, two;
  if (stat(first.c_str(), &one) == 0 && stat(second.c_str(), &two) == 0 && SameInode(one, two))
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
  return Resolve(Lexical(host));
}

Result<ProgramEnd> LinuxOs::RunProgram(const std::string& program, const std::string& argument) {
  FlushConsole();
  std::string program_path = SafeArgument(Resolve(program));
  std::string argument_path = SafeArgument(Resolve(argument));
  // Only a regular file is a command: /bin/sh would start on anything else
  // and fail in its own words, which would read as a command that ran.
  struct stat st;
  if (stat(program_path.c_str(), &st) != 0) return Fail(errno);
  if (!S_ISREG(st.st_mode)) return Failure{kErrorNotRegular};
  char* direct[] = {program_path.data(), argument_path.data(), nullptr};
  char shell[] = "/bin/sh";
  char* script[] = {shell, program_path.data(), argument_path.data(), nullptr};
  // The child tells why it could not start through a pipe that closes by
  // itself when the program starts.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail(errno);
  // The child only replaces itself, so it can share the parent's memory
  // until then: cheaper than a copy for each file.
  pid_t child = vfork();
  if (child == 0) {
    execve(direct[0], direct, environ);
    // A script without a "#!" line or without an execute bit runs through sh.
    if (errno == ENOEXEC || errno == EACCES) execve(script[0], script, environ);
    int why = errno;
    if (write(report[1], &why, sizeof why) < 0) _exit(127);
    _exit(127);
  }
  int fork_error = errno;
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return Fail(fork_error);
  }
  int exec_error = 0;
  ssize_t told;
  while ((told = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (told == ssize_t(sizeof exec_error)) return Fail(exec_error);
  if (WIFSIGNALED(status)) return ProgramEnd{0, WTERMSIG(status)};
  return ProgramEnd{WEXITSTATUS(status), 0};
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

std::string LinuxOs::HostErrorText(int host_number) {
  // The program sets no locale: the texts are the C library's own.
  char text[256];
  return strerror_r(host_number, text, sizeof text);
}

Result<> LinuxOs::OutputWrite(const char* bytes, size_t size) {
  // What the console holds comes first, where both streams meet.
  FlushConsole();
  if (!WriteAll(STDOUT_FILENO, bytes, size)) return Fail(errno);
  return {};
}

int LinuxOs::ConsoleWidth() {
  if (!console_is_terminal_) return 0;
  struct winsize size {};
  if (ioctl(console_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace shelver
