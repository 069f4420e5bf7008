// Case of the ASCII letters. Names and settings are code page 437 bytes, and
// only the letters A to Z and a to z have a case.
#pragma once

#include <string>

namespace shelver {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline void UpperCase(char* text) {
  for (; *text; ++text) *text = UpperAscii(*text);
}

inline void UpperCase(std::string& text) {
  for (char& c : text) c = UpperAscii(c);
}

inline std::string UpperCased(std::string text) {
  UpperCase(text);
  return text;
}

}  // namespace shelver
