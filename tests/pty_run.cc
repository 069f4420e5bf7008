#include "tests/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace shelver::testing {
namespace {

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

// Runs in the forked child: only calls that are safe there, everything
// else was prepared before the fork.
[[noreturn]] void StartChild(const RunOptions& options, char* const* argv, char* const* envp,
                             int slave, int out, int err) {
  setsid();
  if (options.terminal) ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (options.file_size_limit) {
    struct rlimit limit = {options.file_size_limit, options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.as_nobody && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.closed_stderr) close(2);
  execve(argv[0], argv, envp);
  _exit(127);
}

// The test's environment without SHELVER_HOME, then the run's own variables.
std::vector<std::string> RunEnvironment(const RunOptions& options) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable)
    if (strncmp(*variable, "SHELVER_HOME=", 13) != 0) variables.push_back(*variable);
  variables.insert(variables.end(), options.environment.begin(), options.environment.end());
  return variables;
}

}  // namespace

std::string BuiltProgram() { return SHELVER_BINARY; }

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
    if (line.size() <= column) line.resize(column + 1, U' ');
    line[column] = c;
    if (column + 1 == size_t(columns))
      pending_wrap = true;
    else
      ++column;
  };
  for (size_t i = 0; i < output.size();) {
    unsigned char lead = static_cast<unsigned char>(output[i]);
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

RunResult RunShelver(const RunOptions& options) {
  RunResult result;
  result.columns = options.columns;
  int master, slave;
  struct winsize size = {25, static_cast<unsigned short>(options.columns), 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  int out[2], err[2];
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
      kill(child, SIGKILL);
      killed = true;
    }
    if (!reaped && wait4(child, &status, WNOHANG, &usage) == child) reaped = true;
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
  if (!reaped) wait4(child, &status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace shelver::testing
