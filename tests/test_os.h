// A double of the operating-system layer for tests: every call goes to the
// real host implementation, except that the console is captured, sleeps are
// only counted, an account is never become, any chosen call can be made to
// fail, once or for good, and the process can crash with the disk holding
// only what was flushed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/host_os.h"
#include "os/utf8_screen.h"
#include "tests/disk_model.h"

namespace shelver::testing {

// The calls the double counts and can make fail: one for each host call.
enum class Call {
#define SHELVER_CALL_ENUM(result, name, parameters, arguments) k##name,
  SHELVER_HOST_CALLS(SHELVER_CALL_ENUM)
#undef SHELVER_CALL_ENUM
};

const char* CallName(Call call);
extern const std::vector<Call> kAllCalls;

// Tells the double's calls apart by the host call they stand for.
template <Call call>
struct CallTag {};

// A parenthesised list of arguments without its parentheses.
#define SHELVER_ARGUMENTS(...) __VA_ARGS__

class TestOs final : public Os {
 public:
  // Over the host's own backend, or over any other held by the caller.
  TestOs() : own_(MakeHostOs()), real_(*own_) {}
  explicit TestOs(Os& real) : real_(real) {}
  TestOs(const TestOs&) = delete;
  TestOs& operator=(const TestOs&) = delete;

  // The nth call of a kind (counted from 1) fails with the error code,
  // which that call alone returns; with persistent, every later call of
  // that kind fails too. A question (SameFile, OthersMayHold) answers no.
  void FailCall(Call call, int nth, int code, bool persistent = false);
  // The next call of a kind fails.
  void FailNext(Call call, int code) { FailCall(call, Calls(call) + 1, code); }
  int Calls(Call call) const;
  // The nth call of a kind (counted from 1) ends the process at once, as a
  // kill would, before the call is made; with a loss, the files are first
  // put as a crash of that kind leaves the disk. For a pass run in a child
  // process.
  void CrashAt(Call call, int nth, Loss loss = Loss::kNothing);
  // Keeps track, from now on, of what the calls made durable; the flushes
  // then reach only the model.
  void ModelDisk();
  // Ends the process now, the files put as the loss leaves the disk.
  [[noreturn]] void Crash(Loss loss);

  std::string console;                     // every byte written to the console
  std::string output;                      // every byte written to standard output
  int width = 0;                           // the console's width; 0 for no screen
  int sleeps = 0;                          // seconds the program would have slept
  std::vector<std::string> programs_run;   // "program argument"
  std::function<void()> on_sleep;          // what happens while the program waits
  std::function<void()> on_injected;       // what happens right after an injected failure
  std::function<void(Call, int)> on_call;  // what happens before the nth call of a kind
  // Changes the facts a walk or a held path reports, as another file or
  // another host would have them; the places it reached stay as they are.
  std::function<void(const std::string& path, std::vector<Step>& steps)> on_walk;
  // The accounts as another host names them, where set.
  std::optional<HostAccounts> accounts;
  // The accounts a pass asked to become (BecomeAccount), which the host is
  // never asked: a pass in the test's own process keeps its rights.
  std::vector<Account> accounts_become;

  // Each host call is counted, fails where a plan says so, and is made on
  // the real host otherwise.
#define SHELVER_DOUBLE_CALL(result, name, parameters, arguments)                   \
  result name parameters override {                                                \
    return Pass(CallTag<Call::k##name>{}, &Os::name, SHELVER_ARGUMENTS arguments); \
  }
  SHELVER_HOST_CALLS(SHELVER_DOUBLE_CALL)
#undef SHELVER_DOUBLE_CALL

  bool SamePlace(const std::string& a, const std::string& b) override {
    return real_.SamePlace(a, b);
  }
  bool SameName(const std::string& a, const std::string& b) override {
    return real_.SameName(a, b);
  }
  char Separator() const override { return real_.Separator(); }
  CalendarDate LocalDate(int64_t seconds) override { return real_.LocalDate(seconds); }
  HostAccounts Accounts() override { return accounts ? *accounts : real_.Accounts(); }
  LocalTime Now() override { return real_.Now(); }
  long ProcessId() override { return real_.ProcessId(); }
  void Sleep(int seconds) override {
    sleeps += seconds;
    if (on_sleep) on_sleep();
  }
  // Captures what a terminal of the set width receives.
  void ConsoleWrite(const char* bytes, size_t size) override {
    screen_.Draw(std::string_view(bytes, size), width, console);
  }
  void ConsoleAssumeColumnOne() override { screen_.AssumeColumnOne(); }
  std::string HostErrorText(int host_number) override { return real_.HostErrorText(host_number); }

  Os& real() { return real_; }

 private:
  struct Plan {
    int nth = 0;
    int code = 0;
    bool persistent = false;
  };
  // Counts the call and gives the failure it is to return, if any.
  std::optional<Failure> Injected(Call call);

  // A host call through the double; a question that fails answers no.
  template <Call call, typename R, typename... Parameters, typename... Arguments>
  R Pass(CallTag<call>, R (Os::*method)(Parameters...), Arguments&&... arguments) {
    std::optional<Failure> failure = Injected(call);
    if (!failure) return Made(CallTag<call>{}, method, std::forward<Arguments>(arguments)...);
    if constexpr (std::is_same_v<R, bool>)
      return false;
    else
      return *failure;
  }
  // A call made on the real host. Where the disk is modelled, the model
  // sees each change of a file's data or date before it is made.
  template <Call call, typename R, typename... Parameters, typename First, typename... Rest>
  R Made(CallTag<call>, R (Os::*method)(Parameters...), First&& first, Rest&&... rest) {
    if constexpr (call == Call::kWriteSome || call == Call::kTruncate || call == Call::kSetStamp)
      BeforeChange(first);
    return (real_.*method)(std::forward<First>(first), std::forward<Rest>(rest)...);
  }
  // The calls that change names or make changes durable, as the model
  // sees them.
  Result<Handle> Made(CallTag<Call::kOpen>, decltype(&Os::Open), const std::string& path,
                      OpenMode mode);
  Result<Handle> Made(CallTag<Call::kReopen>, decltype(&Os::Reopen), Handle place, OpenMode mode);
  Result<Handle> Made(CallTag<Call::kCreateNew>, decltype(&Os::CreateNew), const std::string& path,
                      Spelling spelling, OpenMode mode, Permissions permissions);
  Result<> Made(CallTag<Call::kSync>, decltype(&Os::Sync), Handle file);
  Result<> Made(CallTag<Call::kSyncDisk>, decltype(&Os::SyncDisk), const std::string& path);
  Result<> Made(CallTag<Call::kDeleteOwn>, decltype(&Os::DeleteOwn), const std::string& path);
  Result<> Made(CallTag<Call::kRename>, decltype(&Os::Rename), const std::string& from,
                const std::string& to) {
    return Renaming(&Os::Rename, from, to);
  }
  Result<> Made(CallTag<Call::kRenameNoReplace>, decltype(&Os::RenameNoReplace),
                const std::string& from, const std::string& to) {
    return Renaming(&Os::RenameNoReplace, from, to);
  }
  // A rename, which makes its change last.
  Result<> Renaming(decltype(&Os::Rename) rename, const std::string& from, const std::string& to);
  Result<> Made(CallTag<Call::kPublish>, decltype(&Os::Publish), Handle file,
                const std::string& path);
  void BeforeChange(Handle file);
  // The calls whose injected failure does more than fail, as the host's do.
  Result<> Pass(CallTag<Call::kWrite>, decltype(&Os::Write), Handle file, const char* bytes,
                size_t size);
  Result<CopyOutcome> Pass(CallTag<Call::kCopyData>, decltype(&Os::CopyData), Handle from,
                           Handle to);
  Result<> Pass(CallTag<Call::kClose>, decltype(&Os::Close), Handle file);
  Result<Walked> Pass(CallTag<Call::kWalk>, decltype(&Os::Walk), const std::string& path,
                      Spelling spelling);
  Result<std::vector<Step>> Pass(CallTag<Call::kHoldPath>, decltype(&Os::HoldPath),
                                 const std::string& path);
  Result<> Pass(CallTag<Call::kBecomeAccount>, decltype(&Os::BecomeAccount),
                const Account& account);
  Result<ProgramEnd> Pass(CallTag<Call::kRunProgram>, decltype(&Os::RunProgram),
                          const std::string& program, const std::string& argument);
  // Captured, never the test's own standard output.
  Result<> Pass(CallTag<Call::kOutputWrite>, decltype(&Os::OutputWrite), const char* bytes,
                size_t size);

  std::unique_ptr<Os> own_;
  Os& real_;
  Utf8Screen screen_;
  std::map<Call, int> counts_;
  std::map<Call, Plan> plans_;
  std::pair<Call, int> crash_ = {Call::kHoldPath, 0};
  Loss crash_loss_ = Loss::kNothing;
  std::unique_ptr<DiskModel> disk_;  // while the disk is modelled
  // The path each place a walk holds was walked by, for the model.
  std::map<intptr_t, std::string> walked_paths_;
};

}  // namespace shelver::testing
