// The error codes that failed services leave, and the few the program
// tells apart. The texts of all codes are the console's (Sysreport).
#pragma once

namespace shelver {

inline constexpr int kErrorNone = 0;
inline constexpr int kErrorNoFile = 2;        // "No such file or directory"
inline constexpr int kErrorTooManyOpen = 4;   // "Too many open files"
inline constexpr int kErrorAccessDenied = 5;  // "Permission denied"
inline constexpr int kErrorNoDevice = 15;  // "No such device"; also a name that is no regular file
inline constexpr int kErrorUnknown = -1;   // outside the table: "Unknown error"

// A host failure that the table has no code for: the host's own error
// number above this base, shown with the host's own text
// (Os::HostErrorText), so that a full disk says so.
inline constexpr int kErrorHostBase = 0x10000;
constexpr int HostError(long long host_number) {
  return host_number >= 0 && host_number <= 0x7FFFFFFF - kErrorHostBase
             ? kErrorHostBase + int(host_number)
             : kErrorUnknown;
}
constexpr bool IsHostError(int code) { return code >= kErrorHostBase; }

// A file the run must be able to trust that is not what it must be. These
// are no DOS codes; each says what is wrong.
inline constexpr int kErrorForeignLink = -2;   // a symbolic link of another account
inline constexpr int kErrorLink = -3;          // a symbolic link where none may stand
inline constexpr int kErrorNotRegular = -4;    // no regular file
inline constexpr int kErrorManyLinks = -5;     // a file of more than one name
inline constexpr int kErrorForeignOwner = -6;  // owned by another account
inline constexpr int kErrorOpenToOthers = -7;  // writable by group or others
inline constexpr int kErrorLockHeld = -8;      // another run holds the run lock
inline constexpr int kErrorPastBounds = -9;    // confined work passed its time or memory
inline constexpr int kErrorExists = -10;       // a new name that is taken
inline constexpr int kErrorRightsKept = -11;   // root's rights could still be taken back
inline constexpr int kErrorNoAccount = -12;    // an owner the host knows no account of

// A file another program holds (a lock, a sharing mode, a busy device):
// shown as "Permission denied", as a sharing or lock violation is, but
// worth waiting for, where a refusal of the rights is not.
inline constexpr int kErrorBusy = -13;

inline constexpr int kErrorRenamable = -14;  // a directory another account may rename
inline constexpr int kErrorInUse = -15;      // an upload another program still writes
inline constexpr int kErrorShortName = -16;  // a name that is another file's short name

}  // namespace shelver
