#include "os/win32_os.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <optional>
#include <utility>

#include "os/ascii.h"
#include "os/buffer_copy.h"
#include "os/cp437.h"
#include "os/errors.h"
#include "os/foreign_letters.h"

namespace shelver {
namespace {

constexpr DWORD kCopyBufferSize = 1 << 20;
// 100-nanosecond intervals between 1601 and 1970, the two epochs.
constexpr int64_t kEpochGap = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

// The failure that a Win32 error code stands for.
Failure Fail(DWORD error) { return {ErrorCodeFromWin32(error)}; }
// The failure of the host call just made.
Failure FailNow() { return Fail(GetLastError()); }

int64_t TicksOf(const FILETIME& time) {
  return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) - kEpochGap;
}

FILETIME FileTimeOf(int64_t seconds, int64_t nanoseconds) {
  uint64_t ticks = uint64_t(seconds * kTicksPerSecond + nanoseconds / 100 + kEpochGap);
  return {DWORD(ticks), DWORD(ticks >> 32)};
}

int64_t SecondsOf(const FILETIME& time) {
  int64_t ticks = TicksOf(time);
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

int64_t NanosecondsOf(const FILETIME& time) {
  return (TicksOf(time) - SecondsOf(time) * kTicksPerSecond) * 100;
}

std::wstring InDirectory(const std::wstring& dir, const std::wstring& leaf) {
  if (dir.empty()) return leaf;
  wchar_t last = dir.back();
  return last == L'\\' || last == L':' ? dir + leaf : dir + L"\\" + leaf;
}

// The name a copy is written under until it is published: longer than any
// name the search lists, hidden by its leading dot, and new each time.
std::wstring StandInName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\:");
  std::wstring dir = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t tag[40];
  swprintf(tag, 40, L".%08lx%016llx.part", GetCurrentProcessId(),
           static_cast<unsigned long long>(now.QuadPart));
  return dir + L"." + leaf + tag;
}

// A path handed to another program as an argument must not read as an
// option, whatever name an uploader chose.
std::wstring SafeArgument(const std::wstring& path) {
  return !path.empty() && path[0] == L'-' ? L".\\" + path : path;
}

// A reparse point that names another file (a symbolic link, a junction):
// never followed. Other reparse points (deduplicated or cloud files) hold
// the file's own data.
bool IsLink(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparse_tag);
}

// What an open finds at a name.
enum class Kind {
  kFile,      // a file on a disk
  kFiltered,  // a file whose data a filter keeps (deduplicated, in a cloud)
  kLink,      // a symbolic link or a junction
  kDirectory,
  kOther,  // a device, a pipe, a console
};

Kind KindOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return Kind::kOther;
  if (IsLink(tag.FileAttributes, tag.ReparseTag)) return Kind::kLink;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDirectory;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kFiltered;
  return Kind::kFile;
}

// Plain opens: a link is not followed, so for them it names nothing.
constexpr OpenRefusals kPlainRefusals = {kErrorNoFile, kErrorAccessDenied, kErrorNoDevice};
constexpr OpenRefusals kLockRefusals = {kErrorLink, kErrorNotRegular, kErrorNotRegular};

bool FileIdOf(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // A file system of 128-bit file numbers (ReFS) gives the whole number;
  // on the others its low half is the index above.
  FILE_ID_INFO whole;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &whole, sizeof whole)) {
    std::memcpy(&id.inode, whole.FileId.Identifier, sizeof id.inode);
    std::memcpy(&id.inode_high, whole.FileId.Identifier + sizeof id.inode, sizeof id.inode_high);
  }
  return true;
}

// The identity of the file or directory a path reaches, links followed.
bool FileIdOfPath(const std::wstring& path, FileId& id) {
  HANDLE handle =
      CreateFileW(Verbatim(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = FileIdOf(handle, id);
  CloseHandle(handle);
  return known;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full;
}

// The length of a full path's root: "C:\\", or "\\\\server\\share\\".
size_t RootLength(const std::wstring& full) {
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return 3;
  if (full.rfind(L"\\\\", 0) != 0) return 0;
  size_t server_end = full.find(L'\\', 2);
  size_t share_end =
      server_end == std::wstring::npos ? server_end : full.find(L'\\', server_end + 1);
  return share_end == std::wstring::npos ? full.size() : share_end + 1;
}

void SplitLeaf(const std::wstring& path, std::wstring& dir, std::wstring& leaf) {
  size_t slash = path.find_last_of(L"\\:");
  dir = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
  leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A SID text as the interface names accounts: its characters are ASCII.
Account AccountOf(const std::wstring& sid) { return Account(sid.begin(), sid.end()); }

// An account as its SID text; empty when it cannot be told.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring copy = text;
  LocalFree(text);
  return copy;
}

std::wstring RunningAccount() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  std::wstring account;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
    account = SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  CloseHandle(token);
  return account;
}

// The owner of an open file, which needs READ_CONTROL on the handle. Empty
// on a file system that keeps no owners.
bool OwnerOf(HANDLE handle, std::wstring& owner) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                                nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  owner = SidText(sid);
  LocalFree(descriptor);
  return true;
}

// The accounts that stand where root stands on a POSIX host.
constexpr const wchar_t* kLocalSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";

// What a walk reports of a name it opened as itself: a file system that
// keeps no owners reports none, and no mode bits are reported at all.
FileFacts FactsOf(HANDLE handle) {
  FileFacts facts;
  switch (KindOf(handle)) {
    case Kind::kFile:
    case Kind::kFiltered:
      facts.kind = EntryKind::kFile;
      break;
    case Kind::kLink:
      facts.kind = EntryKind::kLink;
      break;
    case Kind::kDirectory:
      facts.kind = EntryKind::kDirectory;
      break;
    case Kind::kOther:
      facts.kind = EntryKind::kOther;
      break;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) facts.links = info.nNumberOfLinks;
  FileIdOf(handle, facts.id);
  std::wstring owner;
  if (OwnerOf(handle, owner)) facts.owner = AccountOf(owner);
  return facts;
}

// A new file that only the running account and the system may open; for a
// staging directory, owned by the account, and passed on to what is made
// in it.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(const std::wstring& account, bool staging = false) {
    const std::wstring inherited = staging ? L"OICI" : L"";
    std::wstring text = (staging ? L"O:" + account : L"") + L"D:P(A;" + inherited + L";FA;;;" +
                        account + L")(A;" + inherited + L";FA;;;SY)";
    if (!account.empty())
      ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
    attributes_.lpSecurityDescriptor = descriptor_;
  }
  ~PrivateSecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
  // Gives an open file, held with WRITE_DAC, this access list alone.
  bool Apply(HANDLE handle) const {
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (!descriptor_ || !GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted))
      return false;
    DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
    SetLastError(error);
    return error == ERROR_SUCCESS;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_ = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The target a symbolic link stores, as the reparse data of its open
// handle holds it.
struct SymbolicLinkData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  ULONG flags;
  WCHAR names[1];
};
constexpr ULONG kRelativeLink = 1;

bool StoredTarget(HANDLE link, std::wstring& stored, bool& relative) {
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       DWORD(buffer.size()), &size, nullptr))
    return false;
  const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
  size_t names_at = offsetof(SymbolicLinkData, names);
  if (size < names_at || data->tag != IO_REPARSE_TAG_SYMLINK ||
      names_at + data->substitute_offset + data->substitute_length > size) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  stored.assign(data->names + data->substitute_offset / sizeof(WCHAR),
                data->substitute_length / sizeof(WCHAR));
  relative = data->flags & kRelativeLink;
  return true;
}

constexpr std::wstring_view kLettersAndDigits =
    L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kRandomLetters = 12;

// Twelve random letters and digits, so that nobody can plant a name made
// with them beforehand.
std::wstring RandomLetters() {
  unsigned char random[kRandomLetters];
  if (!RtlGenRandom(random, sizeof random)) {
    // Without the system's random numbers the exclusive create still keeps
    // a planted name out; it only takes more tries.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t mix = uint64_t(now.QuadPart) * 0x9E3779B97F4A7C15u ^ GetCurrentProcessId();
    for (unsigned char& byte : random) byte = (mix = mix * 6364136223846793005u + 1) >> 56;
  }
  std::wstring letters;
  for (unsigned char byte : random) letters += kLettersAndDigits[byte % kLettersAndDigits.size()];
  return letters;
}

constexpr wchar_t kStagingPrefix[] = L".shelver-";
// How deep a command may nest directories in its staging directory and
// still have them removed.
constexpr int kStagingDepth = 16;

bool IsStagingName(const std::wstring& name) {
  constexpr size_t kPrefix = sizeof kStagingPrefix / sizeof(wchar_t) - 1;
  return name.size() == kPrefix + kRandomLetters && name.compare(0, kPrefix, kStagingPrefix) == 0 &&
         name.find_first_not_of(kLettersAndDigits, kPrefix) == std::wstring::npos;
}

bool IsDotName(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Removes what a directory holds, name by name and never through a link:
// a link or a junction is removed as itself, a directory emptied in the
// same way and removed, down to a depth. The directory's path is verbatim,
// so that no name a command left there ("a.zip.", "aux") is read as
// another.
void RemoveEntries(const std::wstring& dir, int depth) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(InDirectory(dir, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDotName(found.cFileName)) continue;
    std::wstring path = InDirectory(dir, found.cFileName);
    bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (!link && (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (directory && !link && depth > 0) RemoveEntries(path, depth - 1);
    if (directory)
      RemoveDirectoryW(path.c_str());
    else
      DeleteFileW(path.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Opens a directory as itself, by its verbatim path, and holds it: without
// the delete share, so that nobody can rename or remove it, nor a
// directory above it, while the handle is open. With delete access, the
// open fails while a run holds it.
HANDLE HoldDirectory(const std::wstring& path, DWORD rights) {
  return CreateFileW(path.c_str(), rights | FILE_LIST_DIRECTORY | READ_CONTROL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Empties a directory held while that is done, and removes it.
void RemoveHeld(HANDLE held, const std::wstring& path) {
  RemoveEntries(path, kStagingDepth);
  CloseHandle(held);
  RemoveDirectoryW(path.c_str());
}

// One write of up to 1 GiB; at the end of the file whatever the position,
// for a file opened to append.
bool WriteOnce(HANDLE handle, bool at_end, const char* bytes, size_t size, DWORD& count) {
  OVERLAPPED end = {};
  end.Offset = end.OffsetHigh = 0xFFFFFFFF;
  return WriteFile(handle, bytes, DWORD(std::min<size_t>(size, 1u << 30)), &count,
                   at_end ? &end : nullptr);
}

// Writes every byte; false when the host stored fewer.
bool WriteAll(HANDLE out, const char* bytes, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(out, bytes, DWORD(std::min<size_t>(size, 1 << 20)), &written, nullptr) ||
        written == 0)
      return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// The command a path names, by the path of the file it reaches as the
// file system names it (C:\BBS\SCAN.BAT, or \\server\share\SCAN.BAT): a
// short name or another spelling of it tells the real extension, and
// nothing of it is read as another name when the program is started. Only
// a regular file is a command.
Result<std::wstring> CommandPath(const std::wstring& verbatim) {
  HANDLE command =
      CreateFileW(verbatim.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (command == INVALID_HANDLE_VALUE) return FailNow();
  std::wstring named(32768, L'\0');
  bool directory = KindOf(command) == Kind::kDirectory;
  DWORD length = directory ? 0
                           : GetFinalPathNameByHandleW(command, named.data(), DWORD(named.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  DWORD error = GetLastError();
  CloseHandle(command);
  if (directory) return Failure{kErrorNotRegular};
  if (length == 0 || length >= named.size()) return Fail(error);
  named.resize(length);
  return PlainPath(named);
}

// Sets or takes back the mark that has the system delete a file once its
// last handle is closed.
bool MarkForDeletion(HANDLE handle, bool gone) {
  FILE_DISPOSITION_INFO disposition = {BOOLEAN(gone)};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// True for a name StandInName makes: "." and the leaf, ".", 24 hex
// digits, ".part".
bool IsStandInName(const std::wstring& name) {
  constexpr size_t kTag = 1 + 24 + 5;
  if (name.size() < 2 + kTag || name[0] != L'.' || name.compare(name.size() - 5, 5, L".part") != 0)
    return false;
  size_t digits = name.size() - kTag + 1;
  if (name[digits - 1] != L'.') return false;
  for (size_t i = digits; i < digits + 24; ++i)
    if (!iswxdigit(name[i])) return false;
  return true;
}

// The name of the file a handle reaches, as its directory holds it.
std::wstring LongNameOf(HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, DWORD(buffer.size()))) return {};
  std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  size_t slash = name.find_last_of(L'\\');
  return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// The file at a path is known by the name asked, not by another file's
// short name that the file system resolved it through.
Result<> NamedAs(HANDLE handle, const std::wstring& path) {
  std::wstring dir, leaf, long_name = LongNameOf(handle);
  SplitLeaf(path, dir, leaf);
  if (long_name.empty() || SameText(long_name, leaf)) return {};
  return Failure{kErrorShortName};
}

// The same for the file, if any, that a copy would replace.
Result<> TargetNamedAs(const std::wstring& path) {
  HANDLE target = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return {};
  Result<> named = NamedAs(target, path);
  CloseHandle(target);
  return named;
}

// Removes the stand-ins that runs which died left in a directory, where
// nobody holds them: the stand-in of a run at work is held open, and
// marked for deletion, so it cannot be opened here.
void RemoveStandIns(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Verbatim(InDirectory(dir, L".*.part")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsStandInName(found.cFileName)) continue;
    HANDLE left = CreateFileW(Verbatim(InDirectory(dir, found.cFileName)).c_str(), DELETE, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (left == INVALID_HANDLE_VALUE) continue;
    if (KindOf(left) == Kind::kFile) MarkForDeletion(left, true);
    CloseHandle(left);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

int ErrorCodeFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kErrorNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
      return kErrorNoFile;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kErrorTooManyOpen;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kErrorBusy;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
      return kErrorAccessDenied;
    case ERROR_INVALID_HANDLE:
      return 6;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return 8;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_DEVICE:
      return 15;
    case ERROR_NOT_SAME_DEVICE:
      return 17;
    case ERROR_INVALID_PARAMETER:
      return 19;
    case ERROR_BAD_EXE_FORMAT:
      return 21;
    default:
      return HostError(error);
  }
}

std::wstring WideFromCp437(const std::string& bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (int letter = ForeignLetterAt(bytes, at); letter >= 0) {
      wide.push_back(wchar_t(letter));
      at += kForeignLetterLength - 1;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(bytes[at]);
    wide.push_back(byte < 0x80 ? wchar_t(byte) : wchar_t(kCp437Glyphs[byte]));
  }
  return wide;
}

std::string ProgramText(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t c : text) {
    // The byte that starts a foreign letter is one itself, so that it
    // never makes a letter of what follows.
    if (c < 0x80 && c != wchar_t(kForeignLetter)) {
      bytes.push_back(char(c));
      continue;
    }
    auto glyph = std::find(kCp437Glyphs.begin() + 0x80, kCp437Glyphs.end(), char16_t(c));
    if (glyph != kCp437Glyphs.end())
      bytes.push_back(char(glyph - kCp437Glyphs.begin()));
    else
      bytes += ForeignLetter(unsigned(c));
  }
  return bytes;
}

std::wstring HostPath(const std::string& path) {
  std::wstring host = WideFromCp437(path);
  std::replace(host.begin(), host.end(), L'/', L'\\');
  return host;
}

std::wstring FullHostPath(const std::string& path) {
  std::wstring host = HostPath(path.empty() ? "." : path);
  // A path given verbatim is taken as it stands.
  if (host.rfind(L"\\\\?\\", 0) == 0) return host;
  std::wstring dir, leaf;
  SplitLeaf(host, dir, leaf);
  bool dots = leaf == L"." || leaf == L"..";
  if (!leaf.empty() && !dots && (leaf.back() == L'.' || leaf.back() == L' ')) return {};
  std::wstring full = FullPath(host);
  if (full.rfind(L"\\\\.\\", 0) == 0) return {};  // a device
  return full;
}

std::wstring Verbatim(const std::wstring& full) {
  if (full.empty() || full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring VerbatimPath(const std::string& path) { return Verbatim(FullHostPath(path)); }

std::wstring PlainPath(const std::wstring& verbatim) {
  if (verbatim.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + verbatim.substr(8);
  if (verbatim.rfind(L"\\\\?\\", 0) == 0) return verbatim.substr(4);
  return verbatim;
}

std::wstring QuoteArgument(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  // Backslashes are literal except before a quote, where each stands for
  // half of itself: those before an inner quote or the closing one double.
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

bool IsBatchFile(const std::wstring& program) {
  size_t dot = program.find_last_of(L".\\/:");
  if (dot == std::wstring::npos || program[dot] != L'.') return false;
  std::wstring extension = program.substr(dot);
  for (wchar_t& c : extension) c = wchar_t(LowerAscii(char(c < 0x80 ? c : L'?')));
  return extension == L".bat" || extension == L".cmd";
}

bool InterpreterActsOn(const std::wstring& text) {
  return text.find_first_of(L"%^&|<>\"") != std::wstring::npos;
}

EntryKind ListedKind(const WIN32_FIND_DATAW& found) {
  DWORD attributes = found.dwFileAttributes;
  // The reparse tag of a listed name is in dwReserved0.
  if (IsLink(attributes, found.dwReserved0)) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE))
    return EntryKind::kOther;
  return EntryKind::kFile;
}

std::wstring ConsoleText(const char* bytes, size_t size) {
  std::wstring text;
  text.reserve(size);
  std::string_view view(bytes, size);
  for (size_t i = 0; i < size; ++i) {
    // A letter that code page 437 lacks is drawn as itself.
    if (int letter = ForeignLetterAt(view, i); letter >= 0) {
      text.push_back(wchar_t(letter));
      i += kForeignLetterLength - 1;
      continue;
    }
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    bool acts = byte == '\n' || byte == '\r' || byte == '\a' || byte == '\b';
    text.push_back(acts ? wchar_t(byte) : wchar_t(kCp437Glyphs[byte]));
  }
  return text;
}

std::wstring LinkTarget(const std::wstring& link_path, const std::wstring& stored, bool relative) {
  if (relative) {
    std::wstring dir, leaf;
    SplitLeaf(link_path, dir, leaf);
    return InDirectory(dir, stored);
  }
  // The native "\??\" prefix names the same place as the host's "\\?\".
  if (stored.rfind(L"\\??\\", 0) == 0) return L"\\\\?\\" + stored.substr(4);
  return stored;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartedFromSystemDirectory(const std::string&) {
  // No directory of programs is shared by every board on Windows: the
  // program is copied into each board's directory or given SHELVER_HOME.
  return false;
}

std::vector<std::string> StartWords(int, char**) {
  // The C runtime's words went through the ANSI code page; the wide
  // command line holds what was typed.
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return words;
  for (int i = 1; i < count; ++i) words.push_back(ProgramText(wide[i]));
  LocalFree(wide);
  return words;
}

std::string StartedProgramPath(const char*) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return ProgramText(path);
}

std::string EnvironmentValue(const char* name) {
  std::wstring wide_name = WideFromCp437(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return ProgramText(value);
}

Win32Os::Win32Os() : account_(RunningAccount()) {
  // The console of the program, even when standard output is redirected;
  // a program started without one writes to standard error instead.
  console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console_ != INVALID_HANDLE_VALUE && GetConsoleMode(console_, &console_mode_)) {
    // Line feed, carriage return, bell and backspace act, and a character
    // drawn in the last column moves on to the next row at once, as on a
    // text screen; the console is handed back as it was found.
    SetConsoleMode(console_, (console_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT) &
                                 ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
  } else if (console_ != INVALID_HANDLE_VALUE) {
    CloseHandle(console_);
    console_ = INVALID_HANDLE_VALUE;
  }
}

Win32Os::~Win32Os() {
  // A copy never published goes with the run.
  while (!files_.empty())
    static_cast<void>(Close(Handle(reinterpret_cast<intptr_t>(files_.begin()->first))));
  for (auto& [path, dir] : listed_dirs_) CloseHandle(dir);
  if (console_ == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(console_, console_mode_);
  CloseHandle(console_);
}

HANDLE Win32Os::Native(Handle file) {
  // Only a handle this backend gave out and has not closed reaches the host.
  HANDLE handle = reinterpret_cast<HANDLE>(file.host());
  return files_.count(handle) ? handle : INVALID_HANDLE_VALUE;
}

Handle Win32Os::Keep(HANDLE handle, const Access& access, std::wstring unnamed,
                     std::wstring reached) {
  files_[handle] = {std::move(unnamed), access.append, std::move(reached), {}, {}};
  return Handle(reinterpret_cast<intptr_t>(handle));
}

Result<> Win32Os::ListDirectory(const std::string& dir, const ListingVisitor& visit) {
  std::wstring host_dir = FullHostPath(dir);
  // Held without the delete share, the directory can be neither renamed
  // nor removed, nor can a directory above it: the names listed are
  // opened later in the directory that was listed.
  HANDLE held = CreateFileW(Verbatim(host_dir).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return FailNow();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(InDirectory(Verbatim(host_dir), L"*").c_str(), &found);
  // The root of a drive has no "." or "..": empty, it lists nothing at all.
  DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_NO_MORE_FILES;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // A letter that code page 437 cannot spell comes as a foreign letter,
      // so that the search can name the upload it passes over.
      if (!IsDotName(found.cFileName)) visit(ProgramText(found.cFileName), ListedKind(found));
    } while (FindNextFileW(search, &found));
    error = GetLastError();
    FindClose(search);
  }
  if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
    CloseHandle(held);
    return Fail(error);
  }
  KeepPlace(host_dir, held);
  return {};
}

void Win32Os::KeepPlace(std::wstring full, HANDLE held) {
  while (full.size() > RootLength(full) && full.back() == L'\\') full.pop_back();
  auto [kept, added] = listed_dirs_.try_emplace(full, held);
  if (!added) {
    CloseHandle(kept->second);
    kept->second = held;
  }
}

std::wstring Win32Os::HeldAbove(const std::wstring& full) const {
  for (std::wstring at = full; at.size() > RootLength(full);) {
    for (const auto& [held, handle] : listed_dirs_)
      if (SameText(held, at)) return held;
    size_t slash = at.find_last_of(L'\\');
    if (slash == std::wstring::npos) break;
    at.resize(slash);
  }
  return full.substr(0, RootLength(full));
}

Result<FileStatus> Win32Os::Status(Handle file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(file), &info)) return FailNow();
  return FileStatus{int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
                    SecondsOf(info.ftLastWriteTime), int64_t(info.nNumberOfLinks)};
}

CalendarDate Win32Os::LocalDate(int64_t seconds) {
  FILETIME when = FileTimeOf(seconds, 0);
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&when, &universal)) return {};
  // The zone's rules of the year the date falls in, summer time included,
  // not today's; the local year decides where it differs from the UTC one.
  const TIME_ZONE_INFORMATION* rules = ZoneRulesFor(universal.wYear);
  if (!rules || !SystemTimeToTzSpecificLocalTime(rules, &universal, &local)) return {};
  if (local.wYear != universal.wYear) {
    rules = ZoneRulesFor(local.wYear);
    if (!rules || !SystemTimeToTzSpecificLocalTime(rules, &universal, &local)) return {};
  }
  return {local.wYear, local.wMonth, local.wDay};
}

LocalTime Win32Os::Now() {
  FILETIME universal_time;
  GetSystemTimeAsFileTime(&universal_time);
  SYSTEMTIME universal, local;
  FILETIME local_time;
  if (!FileTimeToSystemTime(&universal_time, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) ||
      !SystemTimeToFileTime(&local, &local_time))
    return {};
  // The zone's distance from UTC now, in 100 ns units, to the nearest minute.
  constexpr int64_t kMinute = 600000000;
  int64_t apart = TicksOf(local_time) - TicksOf(universal_time);
  int64_t minutes = (apart + (apart < 0 ? -kMinute / 2 : kMinute / 2)) / kMinute;
  return {local.wYear,   local.wMonth,  local.wDay,  local.wHour,
          local.wMinute, local.wSecond, int(minutes)};
}

long Win32Os::ProcessId() { return long(GetCurrentProcessId()); }

const TIME_ZONE_INFORMATION* Win32Os::ZoneRulesFor(int year) {
  auto known = zone_rules_.find(year);
  if (known != zone_rules_.end()) return &known->second;
  DYNAMIC_TIME_ZONE_INFORMATION zone = {};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return nullptr;
  // A year before the first the zone has rules for takes that first
  // year's, as Windows does (Wine takes today's).
  DWORD first = 0, last = 0;
  int ruled = year;
  if (GetDynamicTimeZoneInformationEffectiveYears(&zone, &first, &last) == ERROR_SUCCESS &&
      DWORD(year) < first)
    ruled = int(first);
  TIME_ZONE_INFORMATION rules = {};
  if (!GetTimeZoneInformationForYear(USHORT(ruled), &zone, &rules)) return nullptr;
  return &zone_rules_.emplace(year, rules).first->second;
}

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A walk holds what it reached without keeping anyone from using it.
constexpr DWORD kShareEvery = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// As many links as a walk follows on one path.
constexpr int kMostLinks = 40;

}  // namespace

Result<Handle> Win32Os::Open(const std::string& path, OpenMode mode) {
  std::wstring host = FullHostPath(path);
  switch (mode) {
    case OpenMode::kRead:
      return OpenRegular(host, {GENERIC_READ, kShareAll, OPEN_EXISTING});
    case OpenMode::kReadSettled:
      return OpenRegular(host, {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING});
    case OpenMode::kReadWrite:
      return OpenRegular(host, {kReadWrite, kShareAll, OPEN_ALWAYS});
    case OpenMode::kAppend:
      return OpenRegular(host, {kReadWrite, kShareAll, OPEN_ALWAYS, true});
    case OpenMode::kAppendDenyWrite:
      return OpenRegular(host, {kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS, true});
    case OpenMode::kAppendShared:
      return OpenRegular(host, {kReadWrite, kShareAll, OPEN_ALWAYS, true});
    case OpenMode::kUnnamed:
      return OpenUnnamed(host);
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

Result<Walked> Win32Os::Walk(const std::string& path, Spelling) {
  // Names are found without case by Windows itself, the exact one first;
  // the full path takes ".." lexically. The walk starts from the place held
  // nearest above the path: what lies above it was judged when it was
  // walked, and cannot be renamed since.
  std::wstring full = FullHostPath(path);
  if (full.empty()) return {Walked{}, Fail(ERROR_INVALID_NAME)};
  std::wstring from = HeldAbove(full);
  return WalkFrom(from, full.substr(from.size()));
}

Result<Walked> Win32Os::WalkFrom(std::wstring at, std::wstring rest) {
  Walked walked;
  constexpr DWORD kLookAt = READ_CONTROL | FILE_READ_ATTRIBUTES;
  Result<HANDLE> root = OpenNoFollow(at, {kLookAt, kShareEvery, OPEN_EXISTING});
  if (!root) return {walked, root.failure()};
  walked.steps.push_back({ProgramText(at), FactsOf(root.value())});
  HANDLE handle = root.value();
  for (int links = 0; !rest.empty();) {
    size_t slash = rest.find(L'\\');
    std::wstring name = rest.substr(0, slash);
    rest.erase(0, slash == std::wstring::npos ? rest.size() : slash + 1);
    if (name.empty()) continue;
    // Each name as itself, a link never followed by the open: its owner and
    // its target come from the one handle.
    std::wstring next = InDirectory(at, name);
    Result<HANDLE> found = OpenNoFollow(next, {kLookAt, kShareEvery, OPEN_EXISTING});
    CloseHandle(handle);
    if (!found) return {walked, found.failure()};
    handle = found.value();
    walked.steps.push_back({ProgramText(next), FactsOf(handle)});
    if (walked.steps.back().facts.kind != EntryKind::kLink) {
      at = next;
      continue;
    }
    std::wstring stored;
    bool relative = false;
    bool read = ++links <= kMostLinks && StoredTarget(handle, stored, relative);
    DWORD error = links > kMostLinks ? ERROR_CANT_RESOLVE_FILENAME : GetLastError();
    if (!read) {
      CloseHandle(handle);
      return {walked, Fail(error)};
    }
    // The target's names take the link's place, from its own root.
    std::wstring target = FullPath(LinkTarget(next, stored, relative));
    rest = rest.empty() ? target.substr(RootLength(target))
                        : InDirectory(target, rest).substr(RootLength(target));
    at = target.substr(0, RootLength(target));
    CloseHandle(handle);
    Result<HANDLE> target_root = OpenNoFollow(at, {kLookAt, kShareEvery, OPEN_EXISTING});
    if (!target_root) return {walked, target_root.failure()};
    handle = target_root.value();
  }
  walked.place = Keep(handle, {}, {}, at);
  return walked;
}

Result<std::vector<Step>> Win32Os::HoldPath(const std::string& path) {
  std::wstring full = FullHostPath(path);
  if (full.empty()) return Fail(ERROR_INVALID_NAME);
  size_t root = RootLength(full);
  Result<Walked> walked = WalkFrom(full.substr(0, root), full.substr(root));
  const std::vector<Step>& steps = walked.value().steps;
  if (!walked) return {steps, walked.failure()};
  // Held without the delete share, neither what the walk reached nor a
  // directory above it can be renamed or removed while the run works.
  std::wstring reached = files_[Native(walked.value().place)].reached;
  static_cast<void>(Close(walked.value().place));
  HANDLE held = CreateFileW(Verbatim(reached).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return {steps, FailNow()};
  KeepPlace(reached, held);
  return steps;
}

Result<Handle> Win32Os::Reopen(Handle place, OpenMode mode) {
  HANDLE held = Native(place);
  if (held == INVALID_HANDLE_VALUE || mode == OpenMode::kUnnamed) return Fail(ERROR_INVALID_HANDLE);
  // The own files and the destination list may be read by others while
  // they grow, never written; an upload is read only while nobody else
  // writes it; a shared log is written by every pass.
  Access access =
      mode == OpenMode::kRead           ? Access{GENERIC_READ, kShareAll, OPEN_EXISTING}
      : mode == OpenMode::kReadSettled  ? Access{GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}
      : mode == OpenMode::kReadWrite    ? Access{kReadWrite, kShareAll, OPEN_EXISTING}
      : mode == OpenMode::kAppendShared ? Access{kReadWrite, kShareAll, OPEN_EXISTING, true}
                                        : Access{kReadWrite, FILE_SHARE_READ, OPEN_EXISTING, true};
  const std::wstring reached = files_[held].reached;
  Kind kind = KindOf(held);
  if (kind != Kind::kFile && kind != Kind::kFiltered) return Failure{kErrorNoDevice};
  Result<HANDLE> opened = OpenNoFollow(reached, access);
  if (!opened && mode == OpenMode::kReadSettled && GetLastError() == ERROR_SHARING_VIOLATION)
    return Failure{kErrorInUse};
  if (!opened) return opened.failure();
  if (KindOf(opened.value()) == Kind::kFiltered)
    opened = ThroughFilter(opened.value(), reached, access);
  if (!opened) return opened.failure();
  // The name may have been given to another file since the walk.
  FileId walked_id, opened_id;
  if (!FileIdOf(held, walked_id) || !FileIdOf(opened.value(), opened_id) ||
      !(walked_id == opened_id)) {
    CloseHandle(opened.value());
    return Failure{kErrorNoFile};
  }
  return Keep(opened.value(), access);
}

Result<Handle> Win32Os::CreateNew(const std::string& path, Spelling, OpenMode mode,
                                  Permissions permissions) {
  bool append = mode == OpenMode::kAppend || mode == OpenMode::kAppendDenyWrite ||
                mode == OpenMode::kAppendShared;
  DWORD rights =
      mode == OpenMode::kRead || mode == OpenMode::kReadSettled ? GENERIC_READ : kReadWrite;
  DWORD share = mode == OpenMode::kAppendShared ? kShareAll : FILE_SHARE_READ;
  Access access = {rights, share, CREATE_NEW, append, permissions == Permissions::kPrivate};
  Result<HANDLE> created = OpenNoFollow(FullHostPath(path), access);
  if (!created) return created.failure();
  return Keep(created.value(), access);
}

HostAccounts Win32Os::Accounts() {
  // No account takes another's identity here: a run keeps its own.
  return {AccountOf(account_), {AccountOf(kLocalSystem), AccountOf(kAdministrators)}, {}, {}};
}

Result<> Win32Os::BecomeAccount(const Account&) { return Failure{kErrorAccessDenied}; }

Result<HANDLE> Win32Os::OpenNoFollow(const std::wstring& path, const Access& access) {
  std::optional<PrivateSecurity> security;
  if (access.private_file) security.emplace(account_);
  if (security && !security->attributes()) return FailNow();
  // A link is opened as itself, never followed, and nothing is created
  // through it; a directory is opened too, so that its kind is told.
  HANDLE handle = CreateFileW(
      Verbatim(path).c_str(), access.rights, access.share,
      security ? security->attributes() : nullptr, access.disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailNow();
  return handle;
}

Result<HANDLE> Win32Os::ThroughFilter(HANDLE handle, const std::wstring& path,
                                      const Access& access) {
  // The data of a deduplicated or cloud file is read through its filter,
  // by a second open that must reach the same file.
  HANDLE filtered = CreateFileW(Verbatim(path).c_str(), access.rights, access.share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  FileId first, second;
  bool same = filtered != INVALID_HANDLE_VALUE && FileIdOf(handle, first) &&
              FileIdOf(filtered, second) && first == second;
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (same) return filtered;
  if (filtered != INVALID_HANDLE_VALUE) {
    CloseHandle(filtered);
    error = ERROR_FILE_NOT_FOUND;  // the name was given to another file
  }
  SetLastError(error);
  return Fail(error);
}

Result<Handle> Win32Os::KeepFile(HANDLE handle, const std::wstring& path, const Access& access,
                                 const OpenRefusals& refusals) {
  int refusal = kErrorNone;
  switch (KindOf(handle)) {
    case Kind::kFile:
      return Keep(handle, access);
    case Kind::kFiltered: {
      Result<HANDLE> filtered = ThroughFilter(handle, path, access);
      if (!filtered) return filtered.failure();
      return Keep(filtered.value(), access);
    }
    case Kind::kLink:
      refusal = refusals.link;
      break;
    case Kind::kDirectory:
      refusal = refusals.directory;
      break;
    case Kind::kOther:
      refusal = refusals.other;
      break;
  }
  CloseHandle(handle);
  return Failure{refusal};
}

Result<Handle> Win32Os::OpenRegular(const std::wstring& path, const Access& access) {
  Result<HANDLE> handle = OpenNoFollow(path, access);
  if (!handle) return handle.failure();
  // Plain opens never follow a link: for them it names nothing.
  return KeepFile(handle.value(), path, access, kPlainRefusals);
}

Result<Handle> Win32Os::OpenUnnamed(const std::wstring& path) {
  if (path.empty()) return Fail(ERROR_INVALID_NAME);
  // Written under a stand-in name made for it, and renamed onto the real
  // one while still open, which the rename needs the delete share for.
  // Made new each time, never through a link: nothing planted in the area
  // is written into.
  std::wstring dir, leaf;
  SplitLeaf(path, dir, leaf);
  if (swept_dirs_.insert(dir).second) RemoveStandIns(dir);
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring stand_in = StandInName(path);
    HANDLE handle =
        CreateFileW(Verbatim(stand_in).c_str(), kReadWrite | DELETE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (handle == INVALID_HANDLE_VALUE) break;
    // Marked for deletion at once, so that the system removes it when the
    // program dies, however it dies; Publish takes the mark back.
    MarkForDeletion(handle, true);
    return Keep(handle, {}, std::move(stand_in));
  }
  return FailNow();
}

Result<size_t> Win32Os::Read(Handle file, char* buffer, size_t size) {
  DWORD read = 0;
  DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
  if (ReadFile(Native(file), buffer, chunk, &read, nullptr)) return size_t(read);
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return size_t(0);
  return Fail(error);
}

Result<size_t> Win32Os::ReadAt(Handle file, int64_t offset, char* buffer, size_t size) {
  HANDLE handle = Native(file);
  // A read at an offset moves a handle's position: it is put back.
  LARGE_INTEGER position, zero = {};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return FailNow();
  OVERLAPPED at = {};
  at.Offset = DWORD(uint64_t(offset));
  at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD read = 0;
  bool done = ReadFile(handle, buffer, DWORD(std::min<size_t>(size, 1u << 30)), &read, &at);
  DWORD error = GetLastError();
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  if (done) return size_t(read);
  if (error == ERROR_HANDLE_EOF) return size_t(0);
  return Fail(error);
}

Result<size_t> Win32Os::WriteSome(Handle file, const char* bytes, size_t size) {
  HANDLE handle = Native(file);
  bool at_end = handle != INVALID_HANDLE_VALUE && files_[handle].append;
  DWORD written = 0;
  if (!WriteOnce(handle, at_end, bytes, size, written)) return FailNow();
  if (written == 0 && size > 0) return Fail(ERROR_DISK_FULL);
  return size_t(written);
}

Result<> Win32Os::Write(Handle file, const char* bytes, size_t size) {
  while (size > 0) {
    Result<size_t> count = WriteSome(file, bytes, size);
    if (!count) return count.failure();
    bytes += count.value();
    size -= count.value();
  }
  return {};
}

Result<CopyOutcome> Win32Os::CopyData(Handle from, Handle to) {
  if (!copy_buffer_) copy_buffer_ = std::make_unique<char[]>(kCopyBufferSize);
  return CopyThroughBuffer(*this, from, to, copy_buffer_.get(), kCopyBufferSize);
}

bool Win32Os::SameFile(Handle a, Handle b) {
  Result<FileId> first = Identify(a);
  Result<FileId> second = Identify(b);
  return first && second && first.value() == second.value();
}

bool Win32Os::SameLocation(const std::string& a, const std::string& b) {
  std::wstring first = FullHostPath(a), second = FullHostPath(b);
  if (first.empty() || second.empty()) return false;
  if (SameText(first, second)) return true;
  FileId one, two;
  if (FileIdOfPath(first, one) && FileIdOfPath(second, two)) return one == two;
  // A name still to be made: alike in the one directory that two
  // spellings (a short name, a link) reach.
  std::wstring dir_a, leaf_a, dir_b, leaf_b;
  SplitLeaf(first, dir_a, leaf_a);
  SplitLeaf(second, dir_b, leaf_b);
  return SameText(leaf_a, leaf_b) && FileIdOfPath(dir_a, one) && FileIdOfPath(dir_b, two) &&
         one == two;
}

bool Win32Os::SamePlace(const std::string& a, const std::string& b) { return SameLocation(a, b); }

Result<std::string> Win32Os::AbsolutePath(const std::string& path) {
  std::wstring host = HostPath(path);
  DWORD size = GetFullPathNameW(host.c_str(), 0, nullptr, nullptr);
  if (size == 0) return FailNow();
  // Joined with the working directory and cleaned by the text alone.
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(host.c_str(), size, full.data(), nullptr));
  const size_t root = RootLength(full);
  std::wstring spelled = full.substr(0, root);
  if (root == 3) spelled[0] = wchar_t(std::towupper(spelled[0]));
  // Each component that exists as its directory spells it: the search
  // reports a link's own name and a short name's long one, and follows
  // nothing.
  for (size_t at = root; at < full.size();) {
    size_t end = std::min(full.find(L'\\', at), full.size());
    std::wstring component = full.substr(at, end - at);
    WIN32_FIND_DATAW found;
    HANDLE search = component.find_first_of(L"*?") == std::wstring::npos
                        ? FindFirstFileW((spelled + component).c_str(), &found)
                        : INVALID_HANDLE_VALUE;
    if (search != INVALID_HANDLE_VALUE) {
      component = found.cFileName;
      FindClose(search);
    }
    spelled += component;
    if (end < full.size()) spelled += L'\\';
    at = end + 1;
  }
  return ProgramText(spelled);
}

bool Win32Os::SameName(const std::string& a, const std::string& b) { return SameLocation(a, b); }

Result<int64_t> Win32Os::Size(Handle file) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Native(file), &length)) return FailNow();
  return int64_t(length.QuadPart);
}

Result<FileId> Win32Os::Identify(Handle file) {
  FileId id;
  if (FileIdOf(Native(file), id)) return id;
  return FailNow();
}

Result<> Win32Os::Truncate(Handle file, int64_t length) {
  HANDLE handle = Native(file);
  LARGE_INTEGER where;
  where.QuadPart = length;
  if (!SetFilePointerEx(handle, where, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
    return FailNow();
  return {};
}

Result<Stamp> Win32Os::GetStamp(Handle file) {
  FILETIME accessed, modified;
  if (!GetFileTime(Native(file), nullptr, &accessed, &modified)) return FailNow();
  return Stamp{SecondsOf(modified), NanosecondsOf(modified), SecondsOf(accessed),
               NanosecondsOf(accessed)};
}

Result<> Win32Os::SetStamp(Handle file, const Stamp& stamp) {
  FILETIME accessed = FileTimeOf(stamp.accessed_sec, stamp.accessed_nsec);
  FILETIME modified = FileTimeOf(stamp.modified_sec, stamp.modified_nsec);
  if (SetFileTime(Native(file), nullptr, &accessed, &modified)) return {};
  return FailNow();
}

Result<> Win32Os::Sync(Handle file) {
  if (FlushFileBuffers(Native(file))) return {};
  return FailNow();
}

Result<> Win32Os::SyncDisk(const std::string&) {
  // Windows lets only the privileged flush a whole volume. Each copy was
  // flushed on its own handle before Publish named it, and each name was
  // written through: what a flush of the volume would add is done.
  return {};
}

Result<> Win32Os::Close(Handle file) {
  HANDLE handle = Native(file);
  if (handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  auto open = files_.find(handle);
  std::wstring unnamed = std::move(open->second.unnamed);
  std::wstring staging = std::move(open->second.staging);
  files_.erase(open);
  // No staging directory outlives its pass.
  if (!staging.empty()) {
    RemoveHeld(handle, staging);
    return {};
  }
  // A copy never published goes with its handle, which is marked for
  // deletion since it was made.
  if (!unnamed.empty() && !MarkForDeletion(handle, true)) {
    CloseHandle(handle);
    DeleteFileW(Verbatim(unnamed).c_str());
    return {};
  }
  if (CloseHandle(handle)) return {};
  return FailNow();
}

Result<> Win32Os::DeleteOwn(const std::string& path) {
  // The host finds names without case itself, so the exact name is the
  // only one; a link there is deleted as itself.
  if (DeleteFileW(VerbatimPath(path).c_str())) return {};
  return FailNow();
}

Result<> Win32Os::Rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(VerbatimPath(from).c_str(), VerbatimPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return FailNow();
}

Result<> Win32Os::RenameNoReplace(const std::string& from, const std::string& to) {
  if (MoveFileExW(VerbatimPath(from).c_str(), VerbatimPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
    return {};
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Failure{kErrorExists};
  return Fail(error);
}

Result<> Win32Os::Publish(Handle file, const std::string& path) {
  HANDLE handle = Native(file);
  if (handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  OpenFile& slot = files_[handle];
  if (slot.unnamed.empty() && slot.staged.empty()) return Fail(ERROR_INVALID_HANDLE);
  std::wstring target = VerbatimPath(path);
  if (target.empty()) return Fail(ERROR_INVALID_NAME);
  // A file there under another long name (the name asked is its short
  // name) is not the one the copy may replace, however the copy was made.
  if (Result<> named = TargetNamedAs(target); !named) return named;
  if (!slot.staged.empty()) return PublishStaged(handle, slot.staged, target);
  // The bytes reach the disk before the name does (SyncDisk has nothing
  // left to do).
  if (!FlushFileBuffers(handle)) return FailNow();
  if (!MarkForDeletion(handle, false)) return FailNow();
  if (!MoveFileExW(Verbatim(slot.unnamed).c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    MarkForDeletion(handle, true);
    return Fail(error);
  }
  slot.unnamed.clear();
  return {};
}

std::wstring Win32Os::StagingPath(Handle staging) {
  HANDLE handle = Native(staging);
  return handle == INVALID_HANDLE_VALUE ? std::wstring() : files_[handle].staging;
}

void Win32Os::RemoveLeftStaging(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileW(InDirectory(dir, std::wstring(kStagingPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsStagingName(found.cFileName)) continue;
    std::wstring path = InDirectory(dir, found.cFileName);
    // Held by a run, or gone: left alone.
    HANDLE unheld = HoldDirectory(path, DELETE);
    if (unheld == INVALID_HANDLE_VALUE) continue;
    CloseHandle(unheld);
    HANDLE held = HoldDirectory(path, 0);
    std::wstring owner;
    if (held != INVALID_HANDLE_VALUE && KindOf(held) == Kind::kDirectory && OwnerOf(held, owner) &&
        owner == account_)
      RemoveHeld(held, path);
    else if (held != INVALID_HANDLE_VALUE)
      CloseHandle(held);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Result<Handle> Win32Os::MakeStaging(const std::string& dir) {
  // Every name in it is reached by its verbatim path from now on.
  std::wstring host_dir = VerbatimPath(dir);
  if (host_dir.empty()) return Fail(ERROR_INVALID_NAME);
  RemoveLeftStaging(host_dir);
  PrivateSecurity security(account_, true);
  if (!security.attributes()) return FailNow();
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring path = InDirectory(host_dir, kStagingPrefix + RandomLetters());
    if (!CreateDirectoryW(path.c_str(), security.attributes())) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return FailNow();
    }
    // Held from now on, so another run's clearing passes it over. One that
    // was taken in between, or is not the running account's, is not used.
    HANDLE held = HoldDirectory(path, 0);
    std::wstring owner;
    if (held != INVALID_HANDLE_VALUE && KindOf(held) == Kind::kDirectory && OwnerOf(held, owner) &&
        owner == account_) {
      Handle staging = Keep(held, {});
      files_[held].staging = path;
      return staging;
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  }
  return Fail(ERROR_ALREADY_EXISTS);
}

Result<Handle> Win32Os::Stage(Handle staging, const std::string& name) {
  std::wstring dir = StagingPath(staging);
  if (dir.empty()) return Fail(ERROR_INVALID_HANDLE);
  RemoveEntries(dir, kStagingDepth);
  // Made new, for the running account alone, as the directory is.
  PrivateSecurity security(account_, true);
  HANDLE handle = CreateFileW(InDirectory(dir, WideFromCp437(name)).c_str(), kReadWrite, 0,
                              security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailNow();
  return Keep(handle, {});
}

Result<std::string> Win32Os::StagedPath(Handle staging, const std::string& name) {
  // The staging directory is held without the delete share, so neither it
  // nor a directory above it can be renamed while the run holds it.
  std::wstring dir = StagingPath(staging);
  if (dir.empty()) return Fail(ERROR_INVALID_HANDLE);
  std::wstring verbatim = name.empty() ? dir : InDirectory(dir, WideFromCp437(name));
  // The command is given the plain path, which a batch file and the
  // programs it starts can use, only where Windows reads it as the very
  // name the copy has: nothing of it is dropped or read as a device.
  std::wstring plain = PlainPath(verbatim);
  if (Verbatim(FullPath(plain)) != verbatim) return Fail(ERROR_INVALID_NAME);
  return ProgramText(plain);
}

Result<Handle> Win32Os::Unstage(Handle staging, const std::string& name) {
  std::wstring dir = StagingPath(staging);
  if (dir.empty()) return Fail(ERROR_INVALID_HANDLE);
  std::wstring path = InDirectory(dir, WideFromCp437(name));
  // Opened as itself, so that its kind is told; shared for its delete
  // alone, which the move into place needs.
  HANDLE handle = CreateFileW(path.c_str(), kReadWrite | READ_CONTROL, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailNow();
  std::wstring owner;
  int refusal = KindOf(handle) != Kind::kFile                  ? kErrorNoDevice
                : !OwnerOf(handle, owner) || owner != account_ ? kErrorForeignOwner
                                                               : kErrorNone;
  if (refusal != kErrorNone) {
    CloseHandle(handle);
    return Failure{refusal};
  }
  Handle copy = Keep(handle, {});
  files_[handle].staged = path;
  return copy;
}

Result<> Win32Os::ClearStaging(Handle staging) {
  std::wstring dir = StagingPath(staging);
  if (dir.empty()) return Fail(ERROR_INVALID_HANDLE);
  RemoveEntries(dir, kStagingDepth);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(InDirectory(dir, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return FailNow();
  bool empty = true;
  do {
    if (!IsDotName(found.cFileName)) empty = false;
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  if (!empty) return Fail(ERROR_DIR_NOT_EMPTY);
  return {};
}

Result<> Win32Os::PublishStaged(HANDLE handle, const std::wstring& staged,
                                const std::wstring& target) {
  // The bytes reach the disk before the name does, and the name still
  // stands for the file that was checked.
  FileId mine, named;
  if (!FlushFileBuffers(handle)) return FailNow();
  if (!FileIdOf(handle, mine) || !FileIdOfPath(staged, named) || !(mine == named))
    return Fail(ERROR_FILE_NOT_FOUND);
  if (!MoveFileExW(staged.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FailNow();
  files_[handle].staged.clear();
  // The copy takes the access list of its directory, as any copy does,
  // in place of the staging directory's.
  ACL empty;
  if (InitializeAcl(&empty, sizeof empty, ACL_REVISION))
    SetNamedSecurityInfoW(const_cast<wchar_t*>(target.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &empty, nullptr);
  return {};
}

Result<> Win32Os::StillListed(const std::string& path) {
  // The listed directory is held, so the name is looked up where it was listed.
  if (GetFileAttributesW(HostPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) return FailNow();
  return {};
}

Result<Handle> Win32Os::LockRun(const std::string& path) {
  // Held open with no sharing at all: a second run cannot open it until
  // this one ends, however it ends. Read access is all it takes, and the
  // file is never written, whoever made it. Any account that may open it
  // could keep every pass out: a new lock, and the running account's own,
  // get an access list for that account alone. Another account's lock is
  // only opened.
  std::wstring host = FullHostPath(path);
  Access access = {GENERIC_READ | READ_CONTROL | WRITE_DAC, 0, OPEN_ALWAYS, false, true};
  Result<HANDLE> lock = OpenNoFollow(host, access);
  if (!lock && GetLastError() == ERROR_ACCESS_DENIED) {
    access = {GENERIC_READ | READ_CONTROL, 0, OPEN_EXISTING};
    lock = OpenNoFollow(host, access);
  }
  if (!lock) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return Failure{kErrorLockHeld};
    return lock.failure();
  }
  bool created = access.disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS;
  Result<Handle> held = KeepFile(lock.value(), host, access, kLockRefusals);
  if (!held || created || (access.rights & WRITE_DAC) == 0 || OthersMayHold(held.value()) ||
      PrivateSecurity(account_).Apply(Native(held.value())))
    return held;
  Failure failure = FailNow();
  static_cast<void>(Close(held.value()));
  return failure;
}

bool Win32Os::OthersMayHold(Handle lock) {
  std::wstring owner;
  return OwnerOf(Native(lock), owner) && !owner.empty() && owner != account_;
}

Result<> Win32Os::MakeDirectories(const std::string& path) {
  // Each directory of the path from the top, the new ones with their
  // parent's access list. Prefixes that are no directory of their own (a
  // drive, a share's server) fail harmlessly: what counts is the end.
  std::wstring host = HostPath(path);
  DWORD error = ERROR_PATH_NOT_FOUND;
  for (size_t end = 0; end != std::wstring::npos;) {
    end = host.find(L'\\', end + 1);
    if (!CreateDirectoryW(host.substr(0, end).c_str(), nullptr)) error = GetLastError();
  }
  DWORD attributes = GetFileAttributesW(host.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return Fail(error);
}

Result<ProgramEnd> Win32Os::RunProgram(const std::string& program, const std::string& argument) {
  Result<std::wstring> named = CommandPath(VerbatimPath(program));
  if (!named) return named.failure();
  const std::wstring& application = named.value();
  std::wstring path = SafeArgument(HostPath(argument));
  if (!IsBatchFile(application))
    return Launch(application, QuoteArgument(application) + L" " + QuoteArgument(path));
  // A batch file runs only through the command interpreter, which reads
  // %, ^, &, |, <, > and quotes even inside quotes: a name holding one is
  // not passed to it at all, and the file is not published unscanned.
  if (InterpreterActsOn(path)) {
    std::string message =
        "External Command not called : the command interpreter would act on "
        "a character of " +
        argument + "\n";
    ConsoleWrite(message.data(), message.size());
    return Fail(ERROR_INVALID_PARAMETER);
  }
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FailNow();
  std::wstring interpreter = InDirectory(system_dir, L"cmd.exe");
  // /d: no AutoRun commands; /v:off: "!" stays a plain character; /s: the
  // outer quotes are removed and nothing else of the line is changed.
  return Launch(interpreter, QuoteArgument(interpreter) + L" /d /v:off /s /c \"\"" + application +
                                 L"\" \"" + path + L"\"\"");
}

Result<ProgramEnd> Win32Os::Launch(const std::wstring& application, std::wstring command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The program shares the console and the standard streams; none of the
  // program's own files is inheritable.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return FailNow();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ProgramEnd{int(code), 0};
}

// Windows has no child that shares the run's open handles as a fork does:
// the work runs here, and is bounded by what it is (the archive reader of
// this host reads at most a budget of bytes and keeps at most a member's
// first bytes), so that it needs no clock or memory limit of its own.
Result<std::string> Win32Os::RunConfined(const std::function<std::string()>& work,
                                         const Confinement& bounds) {
  try {
    std::string result = work();
    if (result.size() <= bounds.most_bytes) return result;
  } catch (const std::bad_alloc&) {
  }
  return Failure{kErrorPastBounds};
}

void Win32Os::Sleep(int seconds) { ::Sleep(DWORD(seconds) * 1000); }

std::string Win32Os::HostErrorText(int host_number) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(host_number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text ? text : L"", length);
  LocalFree(text);
  // The system's texts end in a line end.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return "Unknown error";
  return ProgramText(wide);
}

Result<> Win32Os::OutputWrite(const char* bytes, size_t size) {
  if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size)) return FailNow();
  return {};
}

void Win32Os::ConsoleWrite(const char* bytes, size_t size) {
  // The console itself moves to the next row when the last column is
  // drawn, and a line feed returns to the first column: nothing for the
  // program to add.
  std::wstring wide = ConsoleText(bytes, size);
  if (console_ == INVALID_HANDLE_VALUE) {
    // Without a console the texts go to standard error as UTF-8, as on a
    // host without a terminal.
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string text(size_t(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr,
                        nullptr);
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
    return;
  }
  const wchar_t* text = wide.data();
  DWORD left = DWORD(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console_, text, left, &written, nullptr) || written == 0) return;
    text += written;
    left -= written;
  }
}

}  // namespace shelver
