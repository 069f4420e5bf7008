/*
 * Formats the program's texts for the host's console and turns error codes into words. Showbanner,
 * Showusage and Sysreport go through Console::Print, which formats into a buffer the Console keeps
 * and hands the result to Draw, where the bytes go to the host. An error text comes from one of
 * three sources: a table for codes from 0 up, a second one for codes below -1, or the host itself.
 */
#include "console/console.h"

#include <cstdarg>
#include <cstdio>

namespace shelver {
namespace {

// The one conversion takes kVersion. "1.1" fills its three columns exactly; a longer version would
// push the corner out of line with the frame.
constexpr auto kBanner = Cp437(
    "\t\t╒═════════════════════════════════════════╕\n"
    "\t\t│                                         │\n"
    "\t\t│ SHELVER - puts new uploads on the shelf │\n"
    "\t\t│ for the sysops of bulletin boards       │\n"
    "\t\t│                                         │\n"
    "\t\t│ Free software under the MIT licence     │\n"
    "\t\t│ Manual page: shelver(1)                 │\n"
    "\t\t│ Guide: README, with its documentation   │\n"
    "\t\t│                                         │\n"
    "\t\t│ MOD: Keeps ALL original Source files    │\n"
    "\t\t╘═══════════════════════════════════[%3s]═╛\n\n");

// The index is the error code, so the empty slots must stay: without the one at 14, "No such
// device" would move from code 15 to 14.
constexpr const char* kErrorTexts[] = {
    "Error 0",
    "Invalid function number",
    "No such file or directory",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory arena trashed",
    "Not enough core",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    nullptr,
    "No such device",
    "Attempted to remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Math argument",
    "Result too large",
};

// The texts of the codes below -1, from kErrorForeignLink down.
constexpr const char* kTrustTexts[] = {
    "Symbolic link of another account",
    "Symbolic link",
    "Not a regular file",
    "More than one link",
    "Owned by another account",
    "Writable by group or others",
    "Held by another run",
    "Passed its time or memory bounds",
    "File already exists",
    "Root's rights not given up",
    "No account of that owner",
    "Permission denied",  // a file another program holds, as a sharing violation shows
    "May be renamed by another account",
    "In use by another program",
    "Short name of another file",
};

// The table's text of an error code; "Unknown error" where it has none.
const char* ErrorText(int code) {
  constexpr int kCodes = int(sizeof kErrorTexts / sizeof kErrorTexts[0]);
  constexpr int kTrustCodes = int(sizeof kTrustTexts / sizeof kTrustTexts[0]);
  // Code -2 is index 0, -3 is index 1, and so on to -16, the last of the fifteen texts. -1 belongs
  // to neither table and falls through to "Unknown error".
  if (code < -1 && -code - 2 < kTrustCodes) return kTrustTexts[-code - 2];
  if (code < 0 || code >= kCodes || !kErrorTexts[code]) return "Unknown error";
  return kErrorTexts[code];
}

}  // namespace

void Console::Print(const char* format, ...) {
  // Formatted into the room the last text left; formatted again only when
  // a text is longer than any before it.
  if (formatted_.size() < 256) formatted_.resize(256);
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses args up, so a second pass needs a copy made before it.
  va_copy(again, args);
  int length = vsnprintf(formatted_.data(), formatted_.size(), format, args);
  // vsnprintf returns the length the whole text needs, without its NUL. In a room of 256 a text of
  // 255 fits, while one of 256 has lost its last character and needs 257.
  if (length >= 0 && size_t(length) >= formatted_.size()) {
    formatted_.resize(size_t(length) + 1);
    vsnprintf(formatted_.data(), formatted_.size(), format, again);
  }
  va_end(again);
  va_end(args);
  // A negative length is a failed conversion; that and an empty text draw nothing.
  if (length > 0) Draw(std::string_view(formatted_.data(), size_t(length)));
}

void Console::Draw(std::string_view bytes) { os_.ConsoleWrite(bytes.data(), bytes.size()); }

void Showbanner(Console& console) { console.Print(kBanner, kVersion); }

void Showusage(Console& console) {
  console.Print("Usage : SHELVER source_dir source_list dest_dir dest_list\n\n");
  console.Print("        Configuration file is used if no argument.\n");
}

std::string Console::ErrorTextOf(int code) {
  // Subtracting the base gives back the host's own number, which is what HostErrorText takes.
  return IsHostError(code) ? os_.HostErrorText(code - kErrorHostBase) : ErrorText(code);
}

void Sysreport(Console& console, int code, const char* label) {
  console.Print("%s :    %s\n", label, console.ErrorTextOf(code).c_str());
}

}  // namespace shelver
