/*
 * Starts a program on a new pseudo-terminal, with pipes for its standard output and error, and
 * gathers what the three deliver until the run is over. Argument and environment arrays are built
 * before the fork, so the child only has to set up descriptors and limits and call execve. The
 * parent then closes its copies of the child's ends, polls its own three, and sends the chosen
 * signal once the time is up. Exit status and peak memory come from wait4. Two separate checks
 * tell a test why this host cannot support a certain kind of run.
 */
#include "tests/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace shelver::testing {
namespace {

// Runs in the forked child: only calls that are safe there, everything
// else was prepared before the fork.
[[noreturn]] void StartChild(const RunOptions& options, char* const* argv, char* const* envp,
                             int slave, int out, int err) {
  // TIOCSCTTY works only for a session leader that has no controlling terminal yet, so the new
  // session must come first. Without the ioctl the run has no controlling terminal, though its
  // standard input is still the slave.
  setsid();
  if (options.terminal) ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (options.file_size_limit) {
    struct rlimit limit = {rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The group goes first: once the user is no longer root, setgid would be refused. The chdir
  // below then happens with nobody's rights.
  if (options.as_nobody && getuid() == 0 && (setgid(kNogroup) != 0 || setuid(kNobody) != 0))
    _exit(125);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.closed_stderr) close(2);
  execve(argv[0], argv, envp);
  _exit(127);
}

// The test's environment without SHELVER_HOME, then the run's own variables.
std::vector<std::string> RunEnvironment(const RunOptions& options) {
  std::vector<std::string> variables;
  // The 13 characters include the "=", so a variable whose name merely begins with SHELVER_HOME is
  // kept.
  for (char** variable = environ; *variable; ++variable)
    if (strncmp(*variable, "SHELVER_HOME=", 13) != 0) variables.push_back(*variable);
  variables.insert(variables.end(), options.environment.begin(), options.environment.end());
  return variables;
}

}  // namespace

std::string WhyNotInZone(const std::string& zone, int) {
  // The C library reads the rules of every year from the zone's file.
  std::string file = "/usr/share/zoneinfo/" + zone;
  if (access(file.c_str(), R_OK) == 0) return {};
  return "no time-zone file " + file + " (install tzdata)";
}

std::string WhyNobodyCannotRunProgram() {
  char resolved[PATH_MAX];
  // Each turn cuts the last component: "/a/b/prog", "/a/b", "/a", then the empty string, which
  // ends the loop.
  if (!realpath(BuiltProgram().c_str(), resolved)) return "the built program cannot be found";
  // The program and each directory above it, up to the root.
  for (std::string path = resolved; !path.empty(); path.resize(path.rfind('/'))) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
      return path +
             " may not be entered or run by other accounts, so nobody cannot run the program";
  }
  return "";
}

RunResult RunShelver(const RunOptions& options) {
  RunResult result;
  result.columns = options.columns;
  int master, slave;
  struct winsize size = {25, static_cast<unsigned short>(options.columns), 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  int out[2], err[2];
  // dup2 does not copy the close-on-exec flag, so the program keeps only descriptors 1 and 2. A
  // write end left open elsewhere would hold back the end of file that the loop below waits for.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  std::string program = options.program.empty() ? BuiltProgram() : options.program;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> variables = RunEnvironment(options);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) StartChild(options, argv.data(), envp.data(), slave, out[1], err[1]);
  close(slave);
  close(out[1]);
  close(err[1]);
  auto started = std::chrono::steady_clock::now();
  struct pollfd fds[3] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[3] = {&result.terminal, &result.stdout_text, &result.stderr_text};
  int open_fds = 3;
  bool killed = false;
  int status = 0;
  bool reaped = false;
  struct rusage usage {};
  while (open_fds > 0) {
    if (options.kill_after_seconds > 0 && !killed &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
            options.kill_after_seconds) {
      kill(child, options.kill_signal);
      killed = true;
    }
    if (!reaped && wait4(child, &status, WNOHANG, &usage) == child) reaped = true;
    // Waits 20 ms at most, so that a silent run still has its time limit and its end checked.
    int ready = poll(fds, 3, 20);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, size_t(count));
      } else if (count == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    // Other programs started from the run may keep the terminal open; once
    // the run itself has ended and its pipes are drained, stop.
    if (reaped && fds[1].fd < 0 && fds[2].fd < 0 && fds[0].fd >= 0 && ready == 0) {
      close(fds[0].fd);
      fds[0].fd = -1;
      --open_fds;
    }
  }
  // The outputs can all close before the child has been seen to end, so this wait blocks.
  if (!reaped) wait4(child, &status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace shelver::testing
