// The parts of the scratch directory that reach a Windows host: where it is
// made, and the status and dates of its files. The program is copied in
// rather than linked, which Windows allows only to the privileged.
#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {

namespace fs = std::filesystem;

namespace {

constexpr long long kEpochGap = 116444736000000000LL;  // 1601 to 1970, in 100 ns
constexpr long long kTicksPerSecond = 10000000;

std::wstring Wide(const std::string& path) { return fs::path(path).wstring(); }

}  // namespace

Scratch::Scratch() {
  wchar_t base[MAX_PATH + 1];
  // A result above MAX_PATH is the size the buffer would have needed, and base then holds no
  // usable path.
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary directory");
  for (unsigned tries = 0; tries < 100; ++tries) {
    fs::path dir = fs::path(base) / ("shelver-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(GetTickCount() + tries));
    // Creation fails if the name exists, so success means the directory is new and belongs to this
    // object alone. Adding tries to the tick count gives the next attempt another name.
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      root_ = dir.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

std::string Scratch::Verbatim(const std::string& relative) const {
  std::string path = Path(relative);
  // Windows does not turn slashes into backslashes after the "\\?\" prefix, so it has to be done
  // here.
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "\\\\?\\" + path;
}

bool Scratch::Exists(const std::string& relative) const {
  return GetFileAttributesW(Wide(Verbatim(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Scratch::SetModified(const std::string& relative, long long seconds) const {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, so directories can be
  // dated too. If the open fails, the date silently stays as it was.
  HANDLE file = CreateFileW(Wide(Path(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  unsigned long long ticks = (unsigned long long)(seconds * kTicksPerSecond + kEpochGap);
  // FILETIME holds the 64-bit tick count as two halves, low first; the cast to DWORD keeps the low
  // 32 bits.
  FILETIME time = {DWORD(ticks), DWORD(ticks >> 32)};
  SetFileTime(file, nullptr, &time, &time);
  CloseHandle(file);
}

long long Scratch::Modified(const std::string& relative) const {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(Path(relative)).c_str(), GetFileExInfoStandard, &data)) return -1;
  long long ticks = (long long)(((unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32) |
                                data.ftLastWriteTime.dwLowDateTime);
  // Undoes the sum in SetModified: second 1 is stored as 116444736010000000 ticks and comes back
  // as 1. Fractions of a second are dropped.
  return (ticks - kEpochGap) / kTicksPerSecond;
}

std::string Scratch::LinkProgram(const std::string& relative) const {
  fs::path copy = Path(relative);
  // "shelver" becomes "shelver.exe", so callers must start the program by the returned path, not
  // by the name they passed.
  if (copy.extension() != ".exe") copy += ".exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(BuiltProgram(), copy, fs::copy_options::overwrite_existing);
  return copy.string();
}

}  // namespace shelver::testing
