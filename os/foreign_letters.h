// Letters that code page 437 cannot spell, in the texts a host hands the
// program (a name in a directory listing, the program's own path, the home,
// a command-line word). Such a letter is carried as kForeignLetter followed
// by its UTF-16 code in four hex digits. No file name on a host that makes
// them holds that control byte, so the backend alone turns the sequence back
// into the letter when a path reaches the host or a text the console; the
// rest of the program tells such a text by it, and shows each letter as "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shelver {

inline constexpr char kForeignLetter = '\x1b';
inline constexpr size_t kForeignLetterLength = 5;

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code of the foreign letter that starts at text[at]; -1 where
// none does.
inline int ForeignLetterAt(std::string_view text, size_t at) {
  if (at + kForeignLetterLength > text.size() || text[at] != kForeignLetter) return -1;
  int code = 0;
  for (size_t i = 1; i < kForeignLetterLength; ++i) {
    int digit = HexDigitValue(text[at + i]);
    if (digit < 0) return -1;
    code = code * 16 + digit;
  }
  return code;
}

// The sequence that carries a letter of that UTF-16 code.
inline std::string ForeignLetter(unsigned code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string letter(1, kForeignLetter);
  for (int shift = 12; shift >= 0; shift -= 4) letter += kDigits[(code >> shift) & 0xF];
  return letter;
}

inline bool HoldsForeignLetter(std::string_view text) {
  for (size_t at = text.find(kForeignLetter); at != std::string_view::npos;
       at = text.find(kForeignLetter, at + 1))
    if (ForeignLetterAt(text, at) >= 0) return true;
  return false;
}

// The text as messages show it where it cannot be spelled: "?" for each
// foreign letter. Letters counts them as one each.
inline std::string ShownSpelling(std::string_view text, size_t* letters = nullptr) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    bool foreign = ForeignLetterAt(text, at) >= 0;
    shown += foreign ? '?' : text[at];
    at += foreign ? kForeignLetterLength : 1;
  }
  if (letters) *letters = shown.size();
  return shown;
}

}  // namespace shelver
