// The error codes that failed services leave, and the few the program
// tells apart. The texts of all codes are the console's (Sysreport).
#pragma once

namespace shelver {

inline constexpr int kErrorNone = 0;
inline constexpr int kErrorNoFile = 2;        // "No such file or directory"
inline constexpr int kErrorTooManyOpen = 4;   // "Too many open files"
inline constexpr int kErrorAccessDenied = 5;  // "Permission denied"; also a lock held elsewhere
inline constexpr int kErrorNoDevice = 15;     // "No such device"; also a name that is no regular file
inline constexpr int kErrorUnknown = -1;      // outside the table: "Unknown error"

}  // namespace shelver
