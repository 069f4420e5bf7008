// A double of the operating-system layer for tests: every call goes to the
// real host implementation, except that the console is captured, sleeps are
// only counted, and any chosen call can be made to fail, once or for good.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/host_os.h"
#include "os/utf8_screen.h"

namespace shelver::testing {

enum class Call {
  kExists,
  kListDirectory,
  kStatus,
  kOpen,
  kRead,
  kReadAt,
  kWrite,
  kCopyData,
  kSameFile,
  kSize,
  kIdentify,
  kTruncate,
  kGetStamp,
  kSetStamp,
  kSync,
  kSyncDisk,
  kClose,
  kDelete,
  kRename,
  kPublish,
  kLockRun,
  kRunProgram,
};

const char* CallName(Call call);
extern const std::vector<Call> kAllCalls;

class TestOs final : public Os {
 public:
  // Over the host's own backend, or over any other held by the caller.
  TestOs() : own_(MakeHostOs()), real_(*own_) {}
  explicit TestOs(Os& real) : real_(real) {}
  TestOs(const TestOs&) = delete;
  TestOs& operator=(const TestOs&) = delete;

  // The nth call of a kind (counted from 1) fails with the error code,
  // which that call alone returns; with persistent, every later call of
  // that kind fails too. A question (Exists, SameFile) answers no.
  void FailCall(Call call, int nth, int code, bool persistent = false);
  // The next call of a kind fails.
  void FailNext(Call call, int code) { FailCall(call, Calls(call) + 1, code); }
  int Calls(Call call) const;
  // The nth call of a kind (counted from 1) ends the process at once, as a
  // kill would, before the call is made. For a pass run in a child process.
  void CrashAt(Call call, int nth) { crash_ = {call, nth}; }

  std::string console;                    // every byte written to the console
  int width = 0;                          // the console's width; 0 for no screen
  int sleeps = 0;                         // seconds the program would have slept
  std::vector<std::string> programs_run;  // "program argument"
  std::function<void()> on_sleep;         // what happens while the program waits
  std::function<void()> on_injected;      // what happens right after an injected failure
  std::function<void(Call, int)> on_call;  // what happens before the nth call of a kind

  char Separator() const override { return real_.Separator(); }
  bool Exists(const std::string& path) override;
  Result<> ListDirectory(const std::string& dir, const ListingVisitor& visit) override;
  Result<FileStatus> Status(Handle file) override;
  CalendarDate LocalDate(int64_t seconds) override { return real_.LocalDate(seconds); }
  Result<Handle> Open(const std::string& path, OpenMode mode) override;
  Result<size_t> Read(Handle file, char* buffer, size_t size) override;
  Result<size_t> ReadAt(Handle file, int64_t offset, char* buffer, size_t size) override;
  Result<> Write(Handle file, const char* bytes, size_t size) override;
  // Counted as a write; an injected failure stores nothing, as write(2).
  Result<size_t> WriteSome(Handle file, const char* bytes, size_t size) override;
  Result<CopyOutcome> CopyData(Handle from, Handle to) override;
  bool SameFile(Handle a, Handle b) override;
  bool SamePlace(const std::string& a, const std::string& b) override {
    return real_.SamePlace(a, b);
  }
  Result<int64_t> Size(Handle file) override;
  Result<FileId> Identify(Handle file) override;
  Result<> Truncate(Handle file, int64_t length) override;
  Result<Stamp> GetStamp(Handle file) override;
  Result<> SetStamp(Handle file, const Stamp& stamp) override;
  Result<> Sync(Handle file) override;
  Result<> SyncDisk(const std::string& path) override;
  Result<> Close(Handle file) override;
  // Counted as a delete.
  Result<> DeleteOwn(const std::string& path) override;
  Result<> Rename(const std::string& from, const std::string& to) override;
  Result<> Publish(Handle file, const std::string& path) override;
  Result<Handle> LockRun(const std::string& path) override;
  void TrustHome(const std::string& home) override { real_.TrustHome(home); }
  bool SameName(const std::string& a, const std::string& b) override {
    return real_.SameName(a, b);
  }
  Result<> RunProgram(const std::string& program, const std::string& argument) override;
  void Sleep(int seconds) override {
    sleeps += seconds;
    if (on_sleep) on_sleep();
  }
  // Captures what a terminal of the set width receives.
  void ConsoleWrite(const char* bytes, size_t size) override {
    screen_.Draw(std::string_view(bytes, size), width, console);
  }
  void ConsoleAssumeColumnOne() override { screen_.AssumeColumnOne(); }

  Os& real() { return real_; }

 private:
  struct Plan {
    int nth = 0;
    int code = 0;
    bool persistent = false;
  };
  // Counts the call and gives the failure it is to return, if any.
  std::optional<Failure> Injected(Call call);

  std::unique_ptr<Os> own_;
  Os& real_;
  Utf8Screen screen_;
  std::map<Call, int> counts_;
  std::map<Call, Plan> plans_;
  std::pair<Call, int> crash_ = {Call::kExists, 0};
};

}  // namespace shelver::testing
