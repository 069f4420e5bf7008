// The console on which every text of the program is shown: the banner, the
// usage, the system reports and the formatting every subsystem prints with.
// Texts are code page 437 bytes, which the host draws as a text screen does
// (see Os::ConsoleWrite).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/cp437.h"
#include "os/os.h"

namespace shelver {

// The version the banner and --version show.
inline constexpr char kVersion[] = "1.1";

// A text written in UTF-8 in the source, held as the code page 437 bytes it
// stands for; turned at compile time, so a glyph outside the code page does
// not compile.
template <size_t N>
struct Cp437Text {
  char bytes[N] = {};
  constexpr operator const char*() const { return bytes; }
};

namespace cp437_detail {
consteval char ByteOf(char32_t glyph) {
  if (glyph < 0x80) return char(glyph);
  for (unsigned byte = 0x80; byte < 256; ++byte)
    if (kCp437Glyphs[byte] == glyph) return char(byte);
  throw "glyph outside code page 437";
}
}  // namespace cp437_detail

template <size_t N>
consteval Cp437Text<N> Cp437(const char (&utf8)[N]) {
  Cp437Text<N> text;
  size_t out = 0;
  for (size_t in = 0; in < N && utf8[in] != '\0';) {
    unsigned char lead = static_cast<unsigned char>(utf8[in]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t glyph = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k)
      glyph = (glyph << 6) | (static_cast<unsigned char>(utf8[in + k]) & 0x3F);
    text.bytes[out++] = cp437_detail::ByteOf(glyph);
    in += length;
  }
  return text;
}

class Console {
 public:
  explicit Console(Os& os) : os_(os) {}

  // Formats with the C conversions and draws the result.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Draws bytes as they stand.
  void Draw(std::string_view bytes);

  // Another program has written to the screen; its output is taken to have
  // ended at the start of a row.
  void AssumeColumnOne() { os_.ConsoleAssumeColumnOne(); }

  // The text of an error code: the table's, or for a failure the table has
  // no code for, the host's own.
  std::string ErrorTextOf(int code);

 private:
  Os& os_;
  std::string formatted_;
};

void Showbanner(Console& console);
void Showusage(Console& console);
// One line: the label and the text of a failed call's error code.
void Sysreport(Console& console, int code, const char* label);

}  // namespace shelver
