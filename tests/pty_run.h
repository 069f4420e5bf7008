// Runs the real program in a scratch directory, on a pseudo-terminal of its
// own, and shows what the terminal received as the rows a screen would draw.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace shelver::testing {

struct RunOptions {
  std::string program;  // the path it is started by; the built program by default
  std::vector<std::string> args;
  std::string cwd;       // the current directory; unchanged when empty
  bool terminal = true;  // with a controlling terminal
  int columns = 80;
  double kill_after_seconds = 0;  // SIGKILL after this long; 0 never
  rlim_t file_size_limit = 0;     // RLIMIT_FSIZE in bytes; 0 none
  bool as_nobody = false;         // drop root's rights, so that permissions hold
  bool closed_stderr = false;     // start with standard error closed
  // "NAME=value" for the run's environment, which otherwise is the test's
  // without SHELVER_HOME, so that a sysop's own setting cannot leak in.
  std::vector<std::string> environment;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string terminal;     // bytes the terminal received
  std::string stdout_text;  // what reached standard output
  std::string stderr_text;  // what reached standard error
  // The terminal's bytes drawn on a screen of the run's width.
  std::vector<std::string> Screen() const;
  // The screen as one text, rows ending in "\n".
  std::string ScreenText() const;
  int columns = 80;
  long max_rss_kb = 0;  // the run's peak resident memory
};

RunResult RunShelver(const RunOptions& options);

// Draws UTF-8 terminal output on a screen as a terminal does: a glyph in the
// last column leaves the cursor there until the next one.
std::vector<std::string> DrawScreen(const std::string& output, int columns, int* bells = nullptr);

std::string BuiltProgram();

}  // namespace shelver::testing
