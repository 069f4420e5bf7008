/*
 * Runs a program under strace and turns the trace file into a list of calls. RunTraced rewrites
 * the options so that strace is what RunShelver starts, with the real program and its arguments at
 * the end of strace's own, then reads the trace back.
 */
#include "tests/traced_run.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/scratch.h"

namespace shelver::testing {

std::string WhyCannotTrace() {
  if (system("command -v strace > /dev/null 2>&1") != 0) return "strace is not installed";
  // An installed strace can still be denied ptrace, so a trivial program is traced to find out.
  if (system("strace -qq -o /dev/null true > /dev/null 2>&1") != 0)
    return "strace may not trace here (no ptrace)";
  return "";
}

TracedRun RunTraced(RunOptions options, const std::string& calls, const std::string& trace_path,
                    const std::vector<std::string>& strace_options) {
  std::vector<std::string> args = {"-f", "-qq",           "-y", "-s", "512", "-o", trace_path,
                                   "-e", "trace=" + calls};
  args.insert(args.end(), strace_options.begin(), strace_options.end());
  // strace takes everything from the program's name on as the program's command line, so its own
  // options must come first.
  args.push_back(options.program.empty() ? BuiltProgram() : options.program);
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = "/usr/bin/strace";
  options.args = std::move(args);
  // A sanitized program cannot look for leaks while it is traced.
  const std::string kAsan = "ASAN_OPTIONS=";
  auto given = std::find_if(options.environment.begin(), options.environment.end(),
                            [&](const std::string& v) { return v.rfind(kAsan, 0) == 0; });
  if (given == options.environment.end()) {
    const char* asan = getenv("ASAN_OPTIONS");
    // Starts from the inherited value, so other sanitizer settings survive the addition below.
    given = options.environment.insert(options.environment.end(), kAsan + (asan ? asan : ""));
  }
  *given += ":detect_leaks=0";
  if (options.kill_after_seconds == 0) options.kill_after_seconds = 60;
  TracedRun run;
  run.result = RunShelver(options);
  std::istringstream lines(Scratch::ReadFile(trace_path));
  for (std::string line; std::getline(lines, line);) {
    // Each line starts with the process id, padded with blanks; what a
    // child does is kept too, signals and ends ("+++ killed by SIGKILL +++")
    // are not.
    size_t pid = line.find_first_not_of(' ');
    // For "  123 write(6", pid is 2 and call is 6, the index of the "w".
    size_t call = pid == std::string::npos ? pid : line.find_first_not_of("0123456789 ", pid);
    if (call == std::string::npos || line.compare(call, 3, "+++") == 0 ||
        line.compare(call, 3, "---") == 0)
      continue;
    run.calls.push_back(line.substr(call));
  }
  return run;
}

// Without a parenthesis, find gives npos and the whole line comes back.
std::string TracedCall(const std::string& line) { return line.substr(0, line.find('(')); }

}  // namespace shelver::testing
