// A code page 437 text screen drawn on a terminal that shows UTF-8: each
// byte as its glyph, line feed, carriage return, bell and backspace acting
// as on a text screen, and the column followed, so that a byte drawn in the
// last column moves on to the next row at once, as a text screen does.
#pragma once

#include <string>
#include <string_view>

namespace shelver {

// The UTF-8 form of a character of the Basic Multilingual Plane, appended
// to out.
void AppendUtf8(char32_t c, std::string& out);

class Utf8Screen {
 public:
  // Appends to out what the terminal is sent to draw the bytes on a screen
  // of width columns; 0 for no screen, where nothing wraps and a line feed
  // stays a line feed.
  void Draw(std::string_view bytes, int width, std::string& out);

  // Another program has written to the screen; its output is taken to have
  // ended at the start of a row.
  void AssumeColumnOne() { column_ = 0; }

 private:
  int column_ = 0;  // from 0
};

}  // namespace shelver
