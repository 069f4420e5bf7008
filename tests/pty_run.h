// Runs the real program in a scratch directory and shows what its console
// received as the rows a screen would draw. On a POSIX host the program has
// a pseudo-terminal of its own (pty_run.cc); on Windows it is started
// without a console and its texts are read from standard error
// (win32_run.cc).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shelver::testing {

struct RunOptions {
  std::string program;  // the path it is started by; the built program by default
  std::vector<std::string> args;
  std::string cwd;       // the current directory; unchanged when empty
  bool terminal = true;  // with a controlling terminal
  int columns = 80;
  double kill_after_seconds = 0;  // kill_signal after this long; 0 never
  int kill_signal = 9;            // SIGKILL; Windows ends the program whatever it names
  uint64_t file_size_limit = 0;   // RLIMIT_FSIZE in bytes; 0 none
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
  // The rows drawn after the banner's 12, as one text.
  std::string AfterBanner() const;
  int columns = 80;
  long max_rss_kb = 0;  // the run's peak resident memory
};

RunResult RunShelver(const RunOptions& options);

// Draws UTF-8 terminal output on a screen as a terminal does: a glyph in the
// last column leaves the cursor there until the next one.
std::vector<std::string> DrawScreen(const std::string& output, int columns, int* bells = nullptr);

std::string BuiltProgram();

// Why a run given TZ=zone in its environment cannot be taken to show a date
// of that year by the zone's rules of the year; empty when it can. On
// Windows the zone is the one the tests themselves run in (Wine takes it
// from the Unix TZ), and Wine may map a zone to one without that year's
// rule (Europe/Moscow in 2012).
std::string WhyNotInZone(const std::string& zone, int year);

#ifndef _WIN32
// The account nobody and its group, as whom a run as_nobody works and to
// whom the tests give what another account would own.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
#endif

// Why a run as_nobody cannot start the built program (a directory on its
// path that other accounts may not enter, as a private clone's can be);
// empty when it can. POSIX only.
std::string WhyNobodyCannotRunProgram();

}  // namespace shelver::testing
