// A double of the operating-system layer for tests: every call goes to the
// real host implementation, except that the console is captured, sleeps are
// only counted, and any chosen call can be made to fail, once or for good.
#pragma once

#include <functional>
#include <map>
#include <memory>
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

  // The nth call of a kind (counted from 1) fails with the error code; with
  // persistent, every later call of that kind fails too.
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
  bool ListDirectory(const std::string& dir, const ListingVisitor& visit) override;
  bool Status(Handle file, FileStatus& status) override;
  CalendarDate LocalDate(int64_t seconds) override { return real_.LocalDate(seconds); }
  Handle Open(const std::string& path, OpenMode mode) override;
  bool Read(Handle file, char* buffer, size_t size, size_t& count) override;
  bool ReadAt(Handle file, int64_t offset, char* buffer, size_t size, size_t& count) override;
  bool Write(Handle file, const char* bytes, size_t size) override;
  // Counted as a write; an injected failure stores nothing, as write(2).
  bool WriteSome(Handle file, const char* bytes, size_t size, size_t& count) override;
  CopyOutcome CopyData(Handle from, Handle to) override;
  bool SameFile(Handle a, Handle b) override;
  bool SamePlace(const std::string& a, const std::string& b) override {
    return real_.SamePlace(a, b);
  }
  bool Size(Handle file, int64_t& size) override;
  bool Identify(Handle file, FileId& id) override;
  bool Truncate(Handle file, int64_t length) override;
  bool GetStamp(Handle file, Stamp& stamp) override;
  bool SetStamp(Handle file, const Stamp& stamp) override;
  bool Sync(Handle file) override;
  bool SyncDisk(const std::string& path) override;
  bool Close(Handle file) override;
  // Counted as a delete.
  bool DeleteOwn(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Publish(Handle file, const std::string& path) override;
  Handle LockRun(const std::string& path) override;
  void TrustHome(const std::string& home) override { real_.TrustHome(home); }
  bool SameName(const std::string& a, const std::string& b) override {
    return real_.SameName(a, b);
  }
  bool RunProgram(const std::string& program, const std::string& argument) override;
  void Sleep(int seconds) override {
    sleeps += seconds;
    if (on_sleep) on_sleep();
  }
  // Captures what a terminal of the set width receives.
  void ConsoleWrite(const char* bytes, size_t size) override {
    screen_.Draw(std::string_view(bytes, size), width, console);
  }
  void ConsoleAssumeColumnOne() override { screen_.AssumeColumnOne(); }
  int LastError() const override { return injected_ ? injected_code_ : real_.LastError(); }

  Os& real() { return real_; }

 private:
  struct Plan {
    int nth = 0;
    int code = 0;
    bool persistent = false;
  };
  // Counts the call and tells whether it is to fail.
  bool Injected(Call call);

  std::unique_ptr<Os> own_;
  Os& real_;
  Utf8Screen screen_;
  std::map<Call, int> counts_;
  std::map<Call, Plan> plans_;
  std::pair<Call, int> crash_ = {Call::kExists, 0};
  bool injected_ = false;
  int injected_code_ = 0;
};

}  // namespace shelver::testing
