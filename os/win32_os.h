// The services of os.h on a Windows host, through the wide-character Win32
// calls, and its start-up services (see host_os.h). The program's texts are
// code page 437 bytes; they become UTF-16 where they reach the host, and the
// host's names come back as those bytes.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "os/host_os.h"
#include "os/os.h"

namespace shelver {

// The program's error code for a Win32 error code.
int ErrorCodeFromWin32(DWORD error);

// The UTF-16 text that code page 437 bytes stand for, foreign letters
// (os/foreign_letters.h) as the letters they carry.
std::wstring WideFromCp437(const std::string& bytes);
// The program's text of a UTF-16 text: code page 437 bytes, and foreign
// letters for the characters the code page lacks.
std::string ProgramText(const std::wstring& text);
// A program's path as the host's text: "/" turned into "\".
std::wstring HostPath(const std::string& path);
// The full path of a program's path; empty, which names nothing, where
// Windows would read its last name as another ("a.zip." as "a.zip", a name
// ending in a blank) or the path as a device.
std::wstring FullHostPath(const std::string& path);
// A full path as Windows reaches it without reading it as another name:
// prefixed "\\?\" ("\\?\UNC\" for a share), so that no dot or blank is
// dropped from a name and no device name is read into it.
std::wstring Verbatim(const std::wstring& full);
// Both: the path as every open reaches it.
std::wstring VerbatimPath(const std::string& path);
// A verbatim path as a program that does not take the prefix reads it: the
// full path without "\\?\" ("\\server\share" for "\\?\UNC\server\share").
std::wstring PlainPath(const std::wstring& verbatim);

// One word of a command line, quoted so that CommandLineToArgvW and the
// C runtime of the program started read it back unchanged.
std::wstring QuoteArgument(const std::wstring& word);
// True for a program that only the command interpreter can run.
bool IsBatchFile(const std::wstring& program);
// True when the command interpreter would act on a character of the text,
// even inside quotes.
bool InterpreterActsOn(const std::wstring& text);
// What a directory listing says a name stands for. Hidden, system and
// device files count as other: the search passes them over, as the
// host's own listings do.
EntryKind ListedKind(const WIN32_FIND_DATAW& found);
// The UTF-16 a console draws for code page 437 bytes: each byte as its
// glyph, save line feed, carriage return, bell and backspace, which act.
std::wstring ConsoleText(const char* bytes, size_t size);
// Where a symbolic link's stored target leads: an absolute target as the
// host takes it, a relative one against the directory of the link.
std::wstring LinkTarget(const std::wstring& link_path, const std::wstring& stored, bool relative);
// True when two paths are one text to the file system, letters compared
// without case.
bool SameText(const std::wstring& a, const std::wstring& b);

// The error code an open leaves for each kind of file it must not use.
struct OpenRefusals {
  int link;
  int directory;
  int other;  // a device, a pipe, a console
};

class Win32Os final : public Os {
 public:
  Win32Os();
  ~Win32Os() override;
  Win32Os(const Win32Os&) = delete;
  Win32Os& operator=(const Win32Os&) = delete;

  SHELVER_HOST_CALLS(SHELVER_OVERRIDE)
  SHELVER_HOST_SERVICES(SHELVER_OVERRIDE)

  char Separator() const override { return '\\'; }
  // The console keeps its own column.
  void ConsoleAssumeColumnOne() override {}

 private:
  // How a file is opened: the access, the sharing, the disposition,
  // whether every write goes to the end, and whether a file created is for
  // the running account only.
  struct Access {
    DWORD rights;
    DWORD share;
    DWORD disposition;
    bool append = false;
    bool private_file = false;
  };
  // What the backend keeps beside a HANDLE it gave out.
  struct OpenFile {
    std::wstring unnamed;  // the stand-in name of a file not yet published
    bool append = false;
    std::wstring reached;  // where a walk's place was found, for Reopen
    std::wstring staging;  // the verbatim path of a staging directory held
    std::wstring staged;   // the verbatim path of a copy Unstage opened, until published
  };

  HANDLE Native(Handle file);
  Handle Keep(HANDLE handle, const Access& access, std::wstring unnamed = {},
              std::wstring reached = {});
  // The verbatim path of a staging directory held, or "" for any other handle.
  std::wstring StagingPath(Handle staging);
  void RemoveLeftStaging(const std::wstring& dir);
  Result<> PublishStaged(HANDLE handle, const std::wstring& staged, const std::wstring& target);
  // Where these fail, the host's own last error stays that of the failed call.
  Result<HANDLE> OpenNoFollow(const std::wstring& path, const Access& access);
  Result<HANDLE> ThroughFilter(HANDLE handle, const std::wstring& path, const Access& access);
  Result<Handle> KeepFile(HANDLE handle, const std::wstring& path, const Access& access,
                          const OpenRefusals& refusals);
  Result<Handle> OpenRegular(const std::wstring& path, const Access& access);
  Result<Handle> OpenUnnamed(const std::wstring& path);
  // Walks the rest of a full path from a place, each name as itself.
  Result<Walked> WalkFrom(std::wstring at, std::wstring rest);
  // Holds a directory or a file for the run by its full path.
  void KeepPlace(std::wstring full, HANDLE held);
  // The held place nearest above a full path, else the path's root.
  std::wstring HeldAbove(const std::wstring& full) const;
  bool SameLocation(const std::string& a, const std::string& b);
  const TIME_ZONE_INFORMATION* ZoneRulesFor(int year);
  Result<ProgramEnd> Launch(const std::wstring& application, std::wstring command_line);

  std::wstring account_;  // the running account, as a SID text
  // Every file open, by the HANDLE its Handle holds.
  std::unordered_map<HANDLE, OpenFile> files_;
  // The directories listed, held open by host path so that nobody can
  // rename or remove them while the run opens the files it listed there.
  std::unordered_map<std::wstring, HANDLE> listed_dirs_;
  // The time-zone rules of each year a date was shown for.
  std::unordered_map<int, TIME_ZONE_INFORMATION> zone_rules_;
  // The directories copies were made in, cleared once of the stand-ins that
  // earlier runs left.
  std::unordered_set<std::wstring> swept_dirs_;
  std::unique_ptr<char[]> copy_buffer_;
  HANDLE console_ = INVALID_HANDLE_VALUE;  // CONOUT$, when there is a console
  DWORD console_mode_ = 0;                 // its mode before the run
};

}  // namespace shelver
