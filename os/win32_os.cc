#include "os/win32_os.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "os/ascii.h"
#include "os/buffer_copy.h"
#include "os/cp437.h"
#include "os/errors.h"

namespace shelver {
namespace {

constexpr size_t kMaxFoundName = 12;
constexpr DWORD kCopyBufferSize = 1 << 20;
// 100-nanosecond intervals between 1601 and 1970, the two epochs.
constexpr int64_t kEpochGap = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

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
  wchar_t tag[32];
  swprintf(tag, 32, L".%08lx%08lx.part", GetCurrentProcessId(), DWORD(now.QuadPart));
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

bool IsListedKind(const WIN32_FIND_DATAW& found) {
  constexpr DWORD kNotListed =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  return (found.dwFileAttributes & kNotListed) == 0 &&
         !IsLink(found.dwFileAttributes, found.dwReserved0);
}

void WriteAll(HANDLE out, const char* bytes, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(out, bytes, DWORD(std::min<size_t>(size, 1 << 20)), &written, nullptr) ||
        written == 0)
      return;
    bytes += written;
    size -= written;
  }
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
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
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
      return kErrorUnknown;
  }
}

std::wstring WideFromCp437(const std::string& bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    wide.push_back(byte < 0x80 ? wchar_t(byte) : wchar_t(kCp437Glyphs[byte]));
  }
  return wide;
}

bool Cp437FromWide(const std::wstring& text, std::string& bytes) {
  bytes.clear();
  for (wchar_t c : text) {
    if (c < 0x80) {
      bytes.push_back(char(c));
      continue;
    }
    auto glyph = std::find(kCp437Glyphs.begin() + 0x80, kCp437Glyphs.end(), char16_t(c));
    if (glyph == kCp437Glyphs.end()) return false;
    bytes.push_back(char(glyph - kCp437Glyphs.begin()));
  }
  return true;
}

std::wstring HostPath(const std::string& path) {
  std::wstring host = WideFromCp437(path);
  std::replace(host.begin(), host.end(), L'/', L'\\');
  return host;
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

std::vector<std::string> StartWords(int, char**) {
  // The C runtime's words went through the ANSI code page; the wide
  // command line holds what was typed.
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return words;
  for (int i = 1; i < count; ++i) {
    std::string word;
    if (!Cp437FromWide(wide[i], word))
      for (wchar_t* c = wide[i]; *c; ++c) word.push_back(*c < 0x80 ? char(*c) : '?');
    words.push_back(std::move(word));
  }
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
  std::string bytes;
  Cp437FromWide(path, bytes);
  return bytes;
}

std::string EnvironmentValue(const char* name) {
  std::wstring wide_name = WideFromCp437(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  std::string bytes;
  return Cp437FromWide(value, bytes) ? bytes : std::string();
}

Win32Os::Win32Os() {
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
  for (size_t file = 0; file < files_.size(); ++file)
    if (files_[file].handle != INVALID_HANDLE_VALUE) Close(Handle(file));
  if (console_ == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(console_, console_mode_);
  CloseHandle(console_);
}

bool Win32Os::Fail(DWORD error) {
  last_error_ = ErrorCodeFromWin32(error);
  return false;
}

HANDLE Win32Os::Native(Handle file) {
  if (file < 0 || size_t(file) >= files_.size()) return INVALID_HANDLE_VALUE;
  return files_[size_t(file)].handle;
}

Handle Win32Os::Keep(HANDLE handle, std::wstring unnamed) {
  auto free_slot = std::find_if(files_.begin(), files_.end(),
                                [](const OpenFile& f) { return f.handle == INVALID_HANDLE_VALUE; });
  if (free_slot == files_.end()) free_slot = files_.insert(files_.end(), OpenFile{});
  *free_slot = {handle, std::move(unnamed)};
  return Handle(free_slot - files_.begin());
}

bool Win32Os::Exists(const std::string& path) {
  if (GetFileAttributesW(HostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return FailNow();
}

bool Win32Os::FindFiles(const std::string& dir, std::vector<std::string>& names) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(InDirectory(HostPath(dir), L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    names.clear();
    return error == ERROR_FILE_NOT_FOUND || Fail(error);
  }
  std::vector<std::pair<std::string, std::string>> listed;  // lower case, host spelling
  do {
    std::string name;
    // A name is listed only where a header line and a DOS path can hold
    // it: at most 12 code page 437 characters, not hidden.
    if (!IsListedKind(found) || found.cFileName[0] == L'.' ||
        wcslen(found.cFileName) > kMaxFoundName || !Cp437FromWide(found.cFileName, name))
      continue;
    std::string lower = name;
    for (char& c : lower) c = LowerAscii(c);
    listed.emplace_back(std::move(lower), std::move(name));
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return Fail(error);
  std::sort(listed.begin(), listed.end());
  names.clear();
  names.reserve(listed.size());
  for (auto& [lower, host] : listed) names.push_back(std::move(host));
  return true;
}

bool Win32Os::Status(const std::string& path, FileStatus& status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(HostPath(path).c_str(), GetFileExInfoStandard, &data)) return FailNow();
  status.size = int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  status.modified_sec = SecondsOf(data.ftLastWriteTime);
  return true;
}

CalendarDate Win32Os::LocalDate(int64_t seconds) {
  FILETIME when = FileTimeOf(seconds, 0);
  SYSTEMTIME universal, local;
  // The zone's rules for that date, summer time included, not today's.
  if (!FileTimeToSystemTime(&when, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return {};
  return {local.wYear, local.wMonth, local.wDay};
}

Handle Win32Os::Open(const std::string& path, OpenMode mode) {
  std::wstring host = HostPath(path);
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kAppendOnly = GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
  switch (mode) {
    case OpenMode::kRead:
      return OpenRegular(host, GENERIC_READ, kShareAll, OPEN_EXISTING);
    case OpenMode::kReadWrite:
      return OpenRegular(host, kReadWrite, kShareAll, OPEN_ALWAYS);
    case OpenMode::kExisting:
      return OpenRegular(host, kReadWrite, kShareAll, OPEN_EXISTING);
    case OpenMode::kCreateNew:
      return OpenRegular(host, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    case OpenMode::kUnnamed:
      return OpenUnnamed(host);
    case OpenMode::kAppend:
      return OpenRegular(host, kAppendOnly, kShareAll, OPEN_ALWAYS);
    case OpenMode::kAppendDenyWrite:
      // Others may read the list while it grows, but not write it.
      return OpenRegular(host, kAppendOnly, FILE_SHARE_READ, OPEN_ALWAYS);
  }
  return kNoHandle;
}

Handle Win32Os::OpenRegular(const std::wstring& path, DWORD access, DWORD share,
                            DWORD disposition) {
  // A link is opened as itself and refused, never followed.
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailNow();
    return kNoHandle;
  }
  // Only files on a disk are used: a device named where a file was
  // expected (NUL, COM1, a pipe) must neither block the run nor be written.
  FILE_ATTRIBUTE_TAG_INFO kind = {};
  DWORD refusal = ERROR_SUCCESS;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &kind, sizeof kind))
    refusal = ERROR_BAD_DEVICE;
  else if (kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    refusal = ERROR_ACCESS_DENIED;
  else if (IsLink(kind.FileAttributes, kind.ReparseTag))
    refusal = ERROR_CANT_RESOLVE_FILENAME;
  if (refusal != ERROR_SUCCESS) {
    CloseHandle(handle);
    Fail(refusal);
    return kNoHandle;
  }
  if (kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A file whose data a filter keeps is read through the filter.
    CloseHandle(handle);
    handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      FailNow();
      return kNoHandle;
    }
  }
  return Keep(handle);
}

Handle Win32Os::OpenUnnamed(const std::wstring& path) {
  // Written under a stand-in name made for it, and renamed onto the real
  // one while still open, which the rename needs the delete share for.
  std::wstring stand_in = StandInName(path);
  HANDLE handle = CreateFileW(stand_in.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailNow();
    return kNoHandle;
  }
  return Keep(handle, std::move(stand_in));
}

long Win32Os::Read(Handle file, char* buffer, size_t size) {
  DWORD count = 0;
  DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
  if (ReadFile(Native(file), buffer, chunk, &count, nullptr)) return long(count);
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  Fail(error);
  return -1;
}

bool Win32Os::Write(Handle file, const char* bytes, size_t size) {
  HANDLE handle = Native(file);
  while (size > 0) {
    DWORD count = 0;
    DWORD chunk = DWORD(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(handle, bytes, chunk, &count, nullptr)) return FailNow();
    if (count == 0) return Fail(ERROR_DISK_FULL);
    bytes += count;
    size -= count;
  }
  return true;
}

CopyOutcome Win32Os::CopyData(Handle from, Handle to) {
  if (!copy_buffer_) copy_buffer_ = std::make_unique<char[]>(kCopyBufferSize);
  return CopyThroughBuffer(*this, from, to, copy_buffer_.get(), kCopyBufferSize);
}

bool Win32Os::SameFile(Handle a, Handle b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  if (!GetFileInformationByHandle(Native(a), &first) ||
      !GetFileInformationByHandle(Native(b), &second))
    return FailNow();
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool Win32Os::Size(Handle file, int64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Native(file), &length)) return FailNow();
  size = length.QuadPart;
  return true;
}

bool Win32Os::Truncate(Handle file, int64_t length) {
  HANDLE handle = Native(file);
  LARGE_INTEGER where;
  where.QuadPart = length;
  if (!SetFilePointerEx(handle, where, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
    return FailNow();
  return true;
}

bool Win32Os::GetStamp(Handle file, Stamp& stamp) {
  FILETIME accessed, modified;
  if (!GetFileTime(Native(file), nullptr, &accessed, &modified)) return FailNow();
  stamp = {SecondsOf(modified), NanosecondsOf(modified), SecondsOf(accessed),
           NanosecondsOf(accessed)};
  return true;
}

bool Win32Os::SetStamp(Handle file, const Stamp& stamp) {
  FILETIME accessed = FileTimeOf(stamp.accessed_sec, stamp.accessed_nsec);
  FILETIME modified = FileTimeOf(stamp.modified_sec, stamp.modified_nsec);
  if (SetFileTime(Native(file), nullptr, &accessed, &modified)) return true;
  return FailNow();
}

bool Win32Os::Sync(Handle file) {
  if (FlushFileBuffers(Native(file))) return true;
  return FailNow();
}

bool Win32Os::Close(Handle file) {
  HANDLE handle = Native(file);
  if (handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  OpenFile& slot = files_[size_t(file)];
  // A copy never published goes with its handle.
  if (!slot.unnamed.empty()) {
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone)) {
      CloseHandle(handle);
      DeleteFileW(slot.unnamed.c_str());
      slot = {};
      return true;
    }
  }
  bool closed = CloseHandle(handle);
  DWORD error = GetLastError();
  slot = {};
  return closed || Fail(error);
}

bool Win32Os::Delete(const std::string& path) {
  if (DeleteFileW(HostPath(path).c_str())) return true;
  return FailNow();
}

bool Win32Os::Publish(Handle file, const std::string& path) {
  HANDLE handle = Native(file);
  if (handle == INVALID_HANDLE_VALUE || files_[size_t(file)].unnamed.empty())
    return Fail(ERROR_INVALID_HANDLE);
  OpenFile& slot = files_[size_t(file)];
  if (!MoveFileExW(slot.unnamed.c_str(), HostPath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FailNow();
  slot.unnamed.clear();
  return true;
}

Handle Win32Os::LockRun(const std::string& path) {
  // Held open with no sharing at all: a second run cannot open it until
  // this one ends, however it ends. Read access is all it takes.
  std::wstring host = HostPath(path);
  HANDLE lock = CreateFileW(host.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
    lock = CreateFileW(host.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    FailNow();
    return kNoHandle;
  }
  return Keep(lock);
}

void Win32Os::RunProgram(const std::string& program, const std::string& argument) {
  std::wstring application = HostPath(program);
  std::wstring path = SafeArgument(HostPath(argument));
  if (!IsBatchFile(application)) {
    Launch(application, QuoteArgument(application) + L" " + QuoteArgument(path));
    return;
  }
  // A batch file runs only through the command interpreter, which reads
  // %, ^, &, |, <, > and quotes even inside quotes: a name holding one is
  // not passed to it at all.
  if (InterpreterActsOn(path)) {
    std::string message = "External Command not called : the command interpreter would act on "
                          "a character of " + argument + "\n";
    ConsoleWrite(message.data(), message.size());
    return;
  }
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::wstring interpreter = InDirectory(system_dir, L"cmd.exe");
  // /d: no AutoRun commands; /v:off: "!" stays a plain character; /s: the
  // outer quotes are removed and nothing else of the line is changed.
  Launch(interpreter, QuoteArgument(interpreter) + L" /d /v:off /s /c \"\"" + application +
                          L"\" \"" + path + L"\"\"");
}

void Win32Os::Launch(const std::wstring& application, std::wstring command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The program shares the console and the standard streams; none of the
  // program's own files is inheritable.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process))
    return;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

void Win32Os::Sleep(int seconds) { ::Sleep(DWORD(seconds) * 1000); }

void Win32Os::ConsoleWrite(const char* bytes, size_t size) {
  if (console_ == INVALID_HANDLE_VALUE) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes, size);
    return;
  }
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes, int(size), nullptr, 0);
  console_wide_.resize(size_t(length));
  MultiByteToWideChar(CP_UTF8, 0, bytes, int(size), console_wide_.data(), length);
  const wchar_t* text = console_wide_.data();
  DWORD left = DWORD(length);
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console_, text, left, &written, nullptr) || written == 0) return;
    text += written;
    left -= written;
  }
}

int Win32Os::ConsoleWidth() {
  // The console itself moves to the next row when the last column is
  // drawn, and a line feed returns to the first column: nothing for the
  // program to add.
  return 0;
}

}  // namespace shelver
