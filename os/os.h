// The operating-system services the program relies on, as one small
// interface. Every other folder reaches files, programs, the clock and the
// console only through it, so a test can put a fault-injecting double in its
// place and another host can get an implementation of its own.
//
// Paths are the program's own texts: "\" and "/" both separate components,
// and names are found without regard to ASCII case. Every call that can
// fail reads the same way: it returns a Result, which tests true on success
// and otherwise carries the call's error code (see errors.h); a call that
// gives something (a handle, a count, a status) gives it in the Result. A
// question (SameFile, OthersMayHold, SamePlace, SameName) answers yes or no, and no
// also when the host cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/errors.h"

namespace shelver {

// The error code of a failed host call, which any Result takes.
struct Failure {
  int error = kErrorUnknown;
};

// What a host call returns: success, or the error code of its failure;
// and what the call gives (a handle, a count, ...) beside it. A failure
// may carry a value too, where the call says what failed (CopyData).
template <typename Value = void>
class [[nodiscard]] Result {
 public:
  Result(Value value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(failure.error), failed_(true) {}
  Result(Value value, Failure failure)
      : value_(std::move(value)), error_(failure.error), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  const Value& value() const { return value_; }
  // kErrorNone on success.
  int error() const { return error_; }
  Failure failure() const { return {error_}; }

 private:
  Value value_{};
  int error_ = kErrorNone;
  bool failed_ = false;
};

// The Result of a call that gives nothing but success or failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(failure.error), failed_(true) {}

  explicit operator bool() const { return !failed_; }
  int error() const { return error_; }
  Failure failure() const { return {error_}; }

 private:
  int error_ = kErrorNone;
  bool failed_ = false;
};

// A file held open, as the host names it: only the backend that opened it
// looks inside (a descriptor on one host, a handle object on another).
class Handle {
 public:
  constexpr Handle() = default;
  constexpr explicit Handle(intptr_t host) : host_(host) {}
  constexpr intptr_t host() const { return host_; }
  // True for an open file.
  constexpr explicit operator bool() const { return host_ != -1; }
  friend constexpr bool operator==(Handle, Handle) = default;

 private:
  intptr_t host_ = -1;
};

inline constexpr Handle kNoHandle{};

// A file's last-write (and last-access) time as the host records it. It is
// read from one file and put on another unchanged, never interpreted.
struct Stamp {
  int64_t modified_sec = 0;
  int64_t modified_nsec = 0;
  int64_t accessed_sec = 0;
  int64_t accessed_nsec = 0;
};

struct FileStatus {
  int64_t size = 0;
  int64_t modified_sec = 0;
  int64_t links = 1;  // names the file has in the file system
};

// Which file a handle reaches, whatever its name: the same file under
// another name, or through a link, has the same identity.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;       // the file's number, or the low half of a 128-bit one
  uint64_t inode_high = 0;  // the high half of a 128-bit file number
  bool known() const { return device != 0 || inode != 0 || inode_high != 0; }
  bool operator==(const FileId&) const = default;
};

// What a directory's name stands for, as the host sees it without following
// a link.
enum class EntryKind { kFile, kDirectory, kLink, kOther };

// An account as the host names it: a uid's digits on POSIX, a SID's text
// on Windows; empty where the file system keeps no owners.
using Account = std::string;

// What the host found at a name, as plain facts: a backend judges none of
// them (see trust/trust.h for what the run makes of them).
struct FileFacts {
  EntryKind kind = EntryKind::kOther;
  int64_t links = 1;  // names the file has in the file system
  Account owner;
  Account group;
  bool group_writable = false;  // hosts without mode bits report neither
  bool others_writable = false;
  bool sticky = false;  // a directory whose names only their owners may remove
  FileId id;
};

struct CalendarDate {
  int year = 0;   // full year, 1994
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// A name a walk met, and what the host says it is without following it: a
// link as itself, its target's names after it.
struct Step {
  std::string path;  // the host's path of the name, as the walk reached it
  FileFacts facts;
};

// What a walk reached: the place held, and the names met on the way there,
// the place the walk started from first.
struct Walked {
  Handle place;  // kNoHandle where the walk failed
  std::vector<Step> steps;
};

// Whether the last name of a path must stand as spelled: the program's own
// files and the uploads it listed are found by their exact names, any other
// name without regard to case.
enum class Spelling { kAnyCase, kExact };

// The accounts of the host's facts that the rules start from.
struct HostAccounts {
  Account running;
  std::vector<Account> privileged;  // root; on Windows SYSTEM and Administrators
  Account root;        // the account that may become another (BecomeAccount); empty where none may
  Account root_group;  // root's group
};

// A moment of the local clock, and how far the zone then stood from UTC.
struct LocalTime {
  int year = 0;  // full year
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_minutes = 0;  // east of UTC positive
};

// How a file is opened: the host's mechanism only. Whether a file may be
// opened at all is the rules' (trust/trust.h).
enum class OpenMode {
  kRead,             // read only
  kReadSettled,      // read only; where the host keeps others out of an open
                     // file, refused (kErrorInUse) while another program has
                     // it open for writing: an upload still arriving
  kReadWrite,        // read-write, never truncated
  kAppend,           // read-write, every write at the end
  kAppendDenyWrite,  // as kAppend, refused while another program holds the file
  kAppendShared,     // as kAppend, while other programs write it too (a log
                     // that passes share)
  kUnnamed,          // read-write, a new file in the path's directory that
                     // has no name until Publish gives it the path's; never
                     // writable by others
};

// Who may use a file the run creates, whatever the umask leaves.
enum class Permissions {
  kPrivate,   // the running account only (0600)
  kReadable,  // others may read it, as the umask allows (0644)
  kShared,    // as the umask allows, but never writable by others (0664)
};

enum class CopyOutcome { kDone, kReadFailed, kWriteFailed };

// How a program that RunProgram started ended.
struct ProgramEnd {
  int exit_value = 0;  // what it exited with, when it ended by itself
  int signal = 0;      // the signal that ended it; 0 when it exited
};

// The bounds of a piece of work run apart from the run (Os::RunConfined).
struct Confinement {
  int64_t address_space = 0;  // bytes of memory it may map in all
  int seconds = 0;            // of the clock on the wall
  size_t most_bytes = 0;      // of its result
};

// Takes each name of a directory listing, as the host spells it, with its
// kind; the name lasts only for the call.
using ListingVisitor = std::function<void(std::string_view name, EntryKind kind)>;

// Every host call that can fail, once: what it returns, its name, its
// parameters and the arguments they are passed on as. Os declares each from
// this list, each backend overrides each (SHELVER_OVERRIDE), and the test
// double counts each and can make any of them fail, so a new host call is
// written here and in each backend, and nowhere else (HACKING.md). Two
// questions are among them, SameFile and OthersMayHold, whose no a test can make up.
#define SHELVER_HOST_CALLS(X)                                                                      \
  /* Walks a path from the root one name at a time, as Walk does, and holds the place it           \
     reached for the run: every later call on the path, or on a name in it (a walk, a search, a    \
     copy and its name, a new file), starts from that place, whatever is put at the path later.    \
     Gives every name met, the root first. */                                                      \
  X(Result<std::vector<Step>>, HoldPath, (const std::string& path), (path))                        \
  /* Hands every name of a directory but "." and "..", with its kind, to the visitor in the        \
     host's order. The directory stays held, so that a name listed is walked in the directory      \
     that was listed. Fails when it cannot be read. */                                             \
  X(Result<>, ListDirectory, (const std::string& dir, const ListingVisitor& visit), (dir, visit))  \
  /* The status of an open file. */                                                                \
  X(Result<FileStatus>, Status, (Handle file), (file))                                             \
  /* The file at the path opened as the host opens it, links followed, only when it is a           \
     regular file; kReadWrite and kAppend create it when missing. kNoHandle on failure. */         \
  X(Result<Handle>, Open, (const std::string& path, OpenMode mode), (path, mode))                  \
  /* Walks a path one name at a time from the place held nearest above it (else from the root;     \
     a relative path from the working directory, ".." taken lexically first), each name opened     \
     in the directory before it, following each symbolic link (at most 40) and reporting every     \
     name met, a link as itself, the place it started from first. Nothing met is opened for        \
     reading or writing: a FIFO or a device is never woken. The place reached is held until        \
     Close; Reopen opens it. Fails where a name is missing or no directory stands where one must,  \
     with the names met before. */                                                                 \
  X(Result<Walked>, Walk, (const std::string& path, Spelling spelling), (path, spelling))          \
  /* Opens the regular file a walk reached for reading or writing, the file itself whatever its    \
     name holds now; kAppendDenyWrite is refused while another program holds it. */                \
  X(Result<Handle>, Reopen, (Handle place, OpenMode mode), (place, mode))                          \
  /* A new file at the path's name, created exclusively and never through a link; fails where      \
     the name exists, in any case unless the spelling must be exact. */                            \
  X(Result<Handle>, CreateNew,                                                                     \
    (const std::string& path, Spelling spelling, OpenMode mode, Permissions permissions),          \
    (path, spelling, mode, permissions))                                                           \
  /* Reads up to size bytes and gives their count, 0 at the end of the file. */                    \
  X(Result<size_t>, Read, (Handle file, char* buffer, size_t size), (file, buffer, size))          \
  /* The same from an offset, without moving the handle's position; 0 past the end. */             \
  X(Result<size_t>, ReadAt, (Handle file, int64_t offset, char* buffer, size_t size),              \
    (file, offset, buffer, size))                                                                  \
  /* Stores all of the bytes or fails. */                                                          \
  X(Result<>, Write, (Handle file, const char* bytes, size_t size), (file, bytes, size))           \
  /* Stores what one write takes and gives its count, at least one byte of any; a write that       \
     stores nothing fails. */                                                                      \
  X(Result<size_t>, WriteSome, (Handle file, const char* bytes, size_t size), (file, bytes, size)) \
  /* Copies the rest of one file to the end of another. Into a new empty file the whole file       \
     is copied, its holes kept as holes. What the console holds is shown first. A failure          \
     says whether the read or the write failed. */                                                 \
  X(Result<CopyOutcome>, CopyData, (Handle from, Handle to), (from, to))                           \
  /* True when two handles reach one file. */                                                      \
  X(bool, SameFile, (Handle a, Handle b), (a, b))                                                  \
  X(Result<int64_t>, Size, (Handle file), (file))                                                  \
  X(Result<FileId>, Identify, (Handle file), (file))                                               \
  /* Cuts the file to the given length. */                                                         \
  X(Result<>, Truncate, (Handle file, int64_t length), (file, length))                             \
  X(Result<Stamp>, GetStamp, (Handle file), (file))                                                \
  X(Result<>, SetStamp, (Handle file, const Stamp& stamp), (file, stamp))                          \
  X(Result<>, Sync, (Handle file), (file))                                                         \
  /* Writes to disk whatever the file system that holds the path keeps in memory: data, names      \
     and directories. */                                                                           \
  X(Result<>, SyncDisk, (const std::string& path), (path))                                         \
  /* Releases the handle, also when it fails. */                                                   \
  X(Result<>, Close, (Handle file), (file))                                                        \
  /* Deletes one of the program's own files, by its exact name. */                                 \
  X(Result<>, DeleteOwn, (const std::string& path), (path))                                        \
  /* Gives a file the name of another in one step, replacing it, and makes the change last         \
     across a crash. */                                                                            \
  X(Result<>, Rename, (const std::string& from, const std::string& to), (from, to))                \
  /* The same, but never replacing: fails with kErrorExists where the new name is taken. */        \
  X(Result<>, RenameNoReplace, (const std::string& from, const std::string& to), (from, to))       \
  /* Gives a file opened kUnnamed its name, replacing a file of that name. Closed without it,      \
     the file is gone. */                                                                          \
  X(Result<>, Publish, (Handle file, const std::string& path), (file, path))                       \
  /* The external command is never given an upload, only a copy of it in a private staging         \
     directory that the run makes inside the destination directory, so that nobody else can        \
     change it between the command's look and the copy published.                                  \
     MakeStaging makes a new staging directory in dir, under a random name, for the running        \
     account alone, and holds it against other runs until Close, which removes it with all it      \
     holds. Staging directories that runs left behind are removed first: only those of the         \
     running account that no run holds, never through a link. */                                   \
  X(Result<Handle>, MakeStaging, (const std::string& dir), (dir))                                  \
  /* A new file under the name in the staging directory, read-write, for the copy; whatever an     \
     earlier command left there is removed first. */                                               \
  X(Result<Handle>, Stage, (Handle staging, const std::string& name), (staging, name))             \
  /* The full path of the name in the staging directory (of the directory itself for an empty      \
     name), as the command is given it. Fails with kErrorRenamable, and gives the directory that   \
     is, where an account other than the running one and root could rename a directory on it       \
     and so put other bytes at that path. */                                                       \
  X(Result<std::string>, StagedPath, (Handle staging, const std::string& name), (staging, name))   \
  /* The name in the staging directory opened again, read only and never through a link, after     \
     the command: only a regular file of the running account (else kErrorNoDevice or               \
     kErrorForeignOwner), its mode put back to the one Stage made it with. */                      \
  X(Result<Handle>, Unstage, (Handle staging, const std::string& name), (staging, name))           \
  /* Removes what the staging directory holds, name by name from the directory held and never      \
     through a link, as Stage does first: a copy that is not to be published goes at once, with    \
     whatever the command left beside it. Fails where a name stays there, which then goes with     \
     the directory. */                                                                             \
  X(Result<>, ClearStaging, (Handle staging), (staging))                                           \
  /* Succeeds while the directory the search listed still holds the name; fails with               \
     kErrorNoFile when it holds it no more, else with the reason the host cannot tell. */          \
  X(Result<>, StillListed, (const std::string& path), (path))                                      \
  /* An exclusive hold on a lock file that keeps other runs out, taken without waiting on a        \
     read-only open of it, by its exact name and never through a link; fails with                  \
     kErrorLockHeld when another run holds it. Close releases it. The file is never written,       \
     whoever owns it. A new lock, and one of the running account, is made that account's alone. */ \
  X(Result<Handle>, LockRun, (const std::string& path), (path))                                    \
  /* True when the lock held belongs to another account, which (with any account it lets open      \
     the file) could hold it too and keep runs out. */                                             \
  X(bool, OthersMayHold, (Handle lock), (lock))                                                    \
  /* Runs a program with one argument, waits for its end and gives how it ended. Fails, with       \
     why, when the program never started: it is no regular file, or the host cannot start it,      \
     or the host refuses to give it that argument (after a message), so that the file is not       \
     published unscanned. */                                                                       \
  X(Result<ProgramEnd>, RunProgram, (const std::string& program, const std::string& argument),     \
    (program, argument))                                                                           \
  /* Takes the identity of the account for the rest of the run, the programs it runs with it: its  \
     groups, its group and its user, each checked, and then makes sure root's rights cannot be     \
     taken back; HOME, USER and LOGNAME become its own. Fails with kErrorNoAccount where the host  \
     knows no such account. */                                                                     \
  X(Result<>, BecomeAccount, (const Account& account), (account))                                  \
  /* Runs work that reads outside input apart from the run, with the run's own identity, and       \
     hands back the bytes it returns: on a host that has them in a child process held to the       \
     bounds' memory and time, whose end the run does not share. The work reads only through        \
     handles already open, and prints and writes nothing. Fails with kErrorPastBounds when the     \
     work passed a bound, died, or returned more than most_bytes. */                               \
  X(Result<std::string>, RunConfined,                                                              \
    (const std::function<std::string()>& work, const Confinement& bounds), (work, bounds))         \
  /* The path made absolute: the working directory and the path joined, ".", ".." and repeated     \
     separators taken out by the text alone, each component that exists spelled as the             \
     case-blind lookup finds it, links not resolved. The same file reached by the same value       \
     from two directories gets two places; one place is spelled alike by any run. */               \
  X(Result<std::string>, AbsolutePath, (const std::string& path), (path))                          \
  /* Creates a directory and those of its parents that are missing, each 0700 before the umask;    \
     a success is a directory there afterwards. */                                                 \
  X(Result<>, MakeDirectories, (const std::string& path), (path))                                  \
  /* Standard output, which only what a script reads goes to (the help, the version): the bytes    \
     unchanged, all of them or a failure. */                                                       \
  X(Result<>, OutputWrite, (const char* bytes, size_t size), (bytes, size))

// A host call of the list as Os declares it, and as a backend overrides it.
// The host services that cannot fail, once, in the form of the list above:
// Os declares each and each backend overrides each.
#define SHELVER_HOST_SERVICES(X)                                                                   \
  /* True when two paths name one file: names alike without case in one directory, or one file    \
     where both exist, whatever links lead there. */                                               \
  X(bool, SamePlace, (const std::string& a, const std::string& b), (a, b))                         \
  /* The account the program runs as, and those that stand where root does. */                     \
  X(HostAccounts, Accounts, (), ())                                                                \
  /* True when two paths may name one file: one file where both exist, or one place by their       \
     resolved paths, letters compared without case. */                                             \
  X(bool, SameName, (const std::string& a, const std::string& b), (a, b))                          \
  X(CalendarDate, LocalDate, (int64_t seconds), (seconds))                                         \
  X(LocalTime, Now, (), ())                                                                        \
  /* The number the host knows this run's process by. */                                          \
  X(long, ProcessId, (), ())                                                                       \
  X(void, Sleep, (int seconds), (seconds))                                                         \
  /* The console: every message goes here, never to standard output. The bytes are code page 437  \
     text, drawn as a text screen draws them: each byte as its glyph, line feed, carriage return,  \
     bell and backspace acting on the screen, and a byte drawn in the last column moving on to     \
     the next row at once. Without a screen the text goes where messages are kept. */             \
  X(void, ConsoleWrite, (const char* bytes, size_t size), (bytes, size))                           \
  /* The host's own text for one of its error numbers (see HostError). */                          \
  X(std::string, HostErrorText, (int host_number), (host_number))

#define SHELVER_DECLARE(result, name, parameters, arguments) virtual result name parameters = 0;
#define SHELVER_OVERRIDE(result, name, parameters, arguments) result name parameters override;

class Os {
 public:
  virtual ~Os() = default;

  SHELVER_HOST_CALLS(SHELVER_DECLARE)
  SHELVER_HOST_SERVICES(SHELVER_DECLARE)

  // The separator the host appends to a directory value.
  virtual char Separator() const = 0;
  // Another program has written to the screen; its output is taken to have
  // ended at the start of a row.
  virtual void ConsoleAssumeColumnOne() = 0;
};

// A handle closed at the end of its owner's scope, taken with the outcome
// of the open that gave it. Where the result of the close matters (a file
// written), Close makes it early and reports it.
class OwnedHandle {
 public:
  // None held, as after an open that failed without saying why.
  explicit OwnedHandle(Os& os) : os_(&os), opened_(Failure{}) {}
  OwnedHandle(Os& os, const Result<Handle>& opened)
      : os_(&os), handle_(opened.value()), opened_(opened ? Result<>() : opened.failure()) {}
  OwnedHandle(OwnedHandle&& other) noexcept
      : os_(other.os_), handle_(other.release()), opened_(other.opened_) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Drop();
      os_ = other.os_;
      handle_ = other.release();
      opened_ = other.opened_;
    }
    return *this;
  }
  ~OwnedHandle() { Drop(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return bool(handle_); }
  // The outcome of the open, and why it gave no handle.
  const Result<>& opened() const { return opened_; }
  int error() const { return opened_.error(); }

  // Closes the handle now; succeeds when it closed cleanly or none was held.
  Result<> Close() {
    Handle handle = release();
    if (!handle) return {};
    return os_->Close(handle);
  }
  // Closes the handle now where nothing was written that a failed close
  // could lose (a file only read).
  void Drop() { static_cast<void>(Close()); }

 private:
  Handle release() { return std::exchange(handle_, kNoHandle); }

  Os* os_;
  Handle handle_;
  Result<> opened_;
};

}  // namespace shelver
