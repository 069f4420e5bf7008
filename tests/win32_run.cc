// Runs the real program as Windows starts a program without a console:
// CreateProcessW with no console of its own, standard output and standard
// error on pipes. The program then writes its texts to standard error, and
// they are drawn as a console would draw them.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "os/win32_os.h"
#include "tests/pty_run.h"

namespace shelver::testing {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

void Drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
    sink.append(buffer, count);
  CloseHandle(pipe);
}

// The test's environment without SHELVER_HOME, then the run's own
// variables, as the block CreateProcessW takes.
std::wstring RunEnvironment(const RunOptions& options) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* variable = strings; *variable; variable += wcslen(variable) + 1)
    if (_wcsnicmp(variable, L"SHELVER_HOME=", 13) != 0) block += std::wstring(variable) + L'\0';
  FreeEnvironmentStringsW(strings);
  for (const std::string& variable : options.environment) block += Wide(variable) + L'\0';
  return block + L'\0';
}

// A run not ended after this long hangs: it is ended and the test says so,
// rather than waiting until ctest's limit with nothing to show.
constexpr DWORD kHangMilliseconds = 120 * 1000;

// A job that ends every program in it once its handle closes.
HANDLE KillingJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

bool InheritablePipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

std::string WhyNotInZone(const std::string& zone, int year) {
  wchar_t tz[64];
  DWORD length = GetEnvironmentVariableW(L"TZ", tz, 64);
  if (length == 0 || length >= 64 || Wide(zone) != tz)
    return "the tests do not run in " + zone + " (TZ), whose zone a Windows program takes";
  DYNAMIC_TIME_ZONE_INFORMATION dynamic = {};
  GetDynamicTimeZoneInformation(&dynamic);
  DWORD first = 0, last = 0;
  if (GetDynamicTimeZoneInformationEffectiveYears(&dynamic, &first, &last) != ERROR_SUCCESS ||
      DWORD(year) < first || DWORD(year) > last) {
    std::string key;
    for (const wchar_t* c = dynamic.TimeZoneKeyName; *c; ++c) key.push_back(char(*c));
    return zone + " is " + key + " here, which has no rules for " + std::to_string(year);
  }
  return {};
}

RunResult RunShelver(const RunOptions& options) {
  RunResult result;
  result.columns = options.columns;
  std::string program = options.program.empty() ? BuiltProgram() : options.program;
  std::wstring command_line = QuoteArgument(Wide(program));
  for (const std::string& arg : options.args) command_line += L" " + QuoteArgument(Wide(arg));

  HANDLE out_read, out_write, err_read, err_write;
  if (!InheritablePipe(out_read, out_write)) return result;
  if (!InheritablePipe(err_read, err_write)) return result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  std::wstring cwd = Wide(options.cwd);
  std::wstring environment = RunEnvironment(options);
  // The program and whatever it starts are in a job, so that ending the
  // job ends every program that could hold the pipes open.
  HANDLE job = KillingJob();
  BOOL started =
      CreateProcessW(Wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                     environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(nothing);
  std::thread out_reader(Drain, out_read, std::ref(result.stdout_text));
  std::thread err_reader(Drain, err_read, std::ref(result.stderr_text));
  if (started) {
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    const bool bounded = options.kill_after_seconds > 0;
    DWORD wait = bounded ? DWORD(options.kill_after_seconds * 1000) : kHangMilliseconds;
    if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
      if (!bounded)
        std::fprintf(stderr, "%s had not ended after %lu s: it hangs, and was ended\n",
                     program.c_str(), kHangMilliseconds / 1000);
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      result.signal = 9;
    } else {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result.exit_code = int(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // What the program left running ends with the job.
  if (job) CloseHandle(job);
  out_reader.join();
  err_reader.join();
  // A console returns to the first column at each line feed.
  for (char c : result.stderr_text) {
    if (c == '\n') result.terminal.push_back('\r');
    result.terminal.push_back(c);
  }
  return result;
}

}  // namespace shelver::testing
