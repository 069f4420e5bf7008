// What the run of the real program is on every host: the program built, and
// the screen drawn from the bytes its console received.
#include "tests/pty_run.h"

#include "os/utf8_screen.h"

namespace shelver::testing {

std::string BuiltProgram() { return SHELVER_BINARY; }

// Rows are kept as code points, so a column is one code point, not one byte. With 3 columns,
// "abcd" puts c in the last column and only notes a pending wrap; d then starts the second row. In
// "abc\r\nd" the carriage return cancels that wrap, so no blank row comes between.
std::vector<std::string> DrawScreen(const std::string& output, int columns, int* bells) {
  std::vector<std::u32string> rows(1);
  size_t row = 0, column = 0;
  bool pending_wrap = false;
  auto put = [&](char32_t c) {
    if (pending_wrap) {
      pending_wrap = false;
      column = 0;
      if (++row == rows.size()) rows.emplace_back();
    }
    std::u32string& line = rows[row];
    // A line feed keeps the column, so "ab\nc" draws c in the third column, after two blanks.
    if (line.size() <= column) line.resize(column + 1, U' ');
    line[column] = c;
    if (column + 1 == size_t(columns))
      pending_wrap = true;
    else
      ++column;
  };
  for (size_t i = 0; i < output.size();) {
    unsigned char lead = static_cast<unsigned char>(output[i]);
    // The lead byte gives the length and its own low bits: C3 A9 has length 2, and 3 shifted by 6
    // joined with 0x29 gives U+00E9. A sequence cut off by the end of the output is drawn from the
    // bytes there are.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < output.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(output[i + k]) & 0x3F);
    i += length;
    switch (c) {
      case U'\r':
        column = 0;
        pending_wrap = false;
        break;
      case U'\n':
        pending_wrap = false;
        if (++row == rows.size()) rows.emplace_back();
        break;
      case U'\b':
        if (pending_wrap)
          pending_wrap = false;
        else if (column > 0)
          --column;
        break;
      case U'\a':
        if (bells) ++*bells;
        break;
      default:
        put(c);
    }
  }
  std::vector<std::string> drawn;
  for (const std::u32string& line : rows) {
    std::string text;
    for (char32_t c : line) AppendUtf8(c, text);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    drawn.push_back(text);
  }
  // The row the cursor was left on, after a final line end, holds nothing.
  if (drawn.size() > 1 && drawn.back().empty()) drawn.pop_back();
  return drawn;
}

std::vector<std::string> RunResult::Screen() const { return DrawScreen(terminal, columns); }

std::string RunResult::ScreenText() const {
  std::string text;
  for (const std::string& row : Screen()) text += row + "\n";
  return text;
}

// Counts rows as drawn, wrapped ones included; a screen of 12 rows or fewer gives an empty text.
std::string RunResult::AfterBanner() const {
  std::vector<std::string> rows = Screen();
  std::string text;
  for (size_t i = 12; i < rows.size(); ++i) text += rows[i] + "\n";
  return text;
}

}  // namespace shelver::testing
