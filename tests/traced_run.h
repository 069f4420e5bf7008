// The real program run under strace, for the tests that check what reaches
// the host and in which order: the flushes, the names copies are written
// under. POSIX only.
#pragma once

#include <string>
#include <vector>

#include "tests/pty_run.h"

namespace shelver::testing {

struct TracedRun {
  RunResult result;
  // One traced call a line, as strace shows it with descriptors followed by
  // the paths they reach: write(6</tmp/a/board/SHELVER.NEW>, "...", 60) = 60
  std::vector<std::string> calls;
};

// Why the program cannot be traced here; empty when it can.
std::string WhyCannotTrace();

// Runs the program of the options (the built one by default) under strace,
// tracing the calls named ("openat,rename"); strace_options go before the
// program (an inject, an environment variable for the program alone). The
// trace is written to trace_path, which a test keeps in its scratch area.
TracedRun RunTraced(RunOptions options, const std::string& calls, const std::string& trace_path,
                    const std::vector<std::string>& strace_options = {});

// The name of a call line ("fsync").
std::string TracedCall(const std::string& line);

}  // namespace shelver::testing
