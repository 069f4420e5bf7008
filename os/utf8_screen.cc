#include "os/utf8_screen.h"

#include "os/cp437.h"

namespace shelver {
namespace {

// Bytes that stand for themselves in UTF-8 and take one column.
bool IsPlain(char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

void Utf8Screen::Draw(std::string_view bytes, int width, std::string& out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A run of plain characters that ends before the last column goes in
    // at once.
    size_t run = 0;
    size_t room = width <= 0 ? bytes.size() : column_ < width - 1 ? size_t(width - column_ - 1) : 0;
    while (i + run < bytes.size() && run < room && IsPlain(bytes[i + run])) ++run;
    if (run > 0) {
      out.append(bytes.substr(i, run));
      column_ += int(run);
      i += run - 1;
      continue;
    }
    char c = bytes[i];
    switch (c) {
      case '\n':
        // On a screen a line feed also returns to the first column, whatever
        // the terminal's own line discipline does.
        if (width > 0) out.push_back('\r');
        out.push_back(c);
        column_ = 0;
        break;
      case '\r':
        out.push_back(c);
        column_ = 0;
        break;
      case '\a':
        out.push_back(c);
        break;
      case '\b':
        if (column_ > 0) {
          out.push_back(c);
          --column_;
        }
        break;
      default:
        AppendUtf8(kCp437Glyphs[static_cast<unsigned char>(c)], out);
        // A text screen moves on as soon as the last column is drawn; a
        // terminal waits for the next byte, so the move is made here.
        if (width > 0 && ++column_ >= width) {
          out.append("\r\n");
          column_ = 0;
        }
    }
  }
}

}  // namespace shelver
