/*
 * Carries out the host calls that the double does more with than count and forward. Each override
 * in the header enters a Pass overload, which asks Injected whether the call crashes or fails. The
 * general Pass then goes on to Made, which makes the call on real_ and reports it to disk_ where a
 * model exists; the Pass overloads defined here do that work themselves. Walk, Reopen and Close
 * share walked_paths_, which ties a place's handle to the path it was reached by.
 */
#include "tests/test_os.h"

#include <filesystem>

namespace shelver::testing {

const std::vector<Call> kAllCalls = {
#define SHELVER_CALL_ENTRY(result, name, parameters, arguments) Call::k##name,
    SHELVER_HOST_CALLS(SHELVER_CALL_ENTRY)
#undef SHELVER_CALL_ENTRY
};

// The names and the enum expand the same macro list, so a call's enum value is also its index
// here.
const char* CallName(Call call) {
  static const char* const kNames[] = {
#define SHELVER_CALL_NAME(result, name, parameters, arguments) #name,
      SHELVER_HOST_CALLS(SHELVER_CALL_NAME)
#undef SHELVER_CALL_NAME
  };
  return kNames[int(call)];
}

void TestOs::CrashAt(Call call, int nth, Loss loss) {
  // There is one crash point, and a later CrashAt replaces it. Counting starts at 1, so an nth of
  // 0 never matches.
  crash_ = {call, nth};
  crash_loss_ = loss;
  if (loss != Loss::kNothing) ModelDisk();
}

void TestOs::ModelDisk() {
  // A second request keeps the model already there, with all it has recorded.
  if (!disk_) disk_ = std::make_unique<DiskModel>(real_);
}

void TestOs::Crash(Loss loss) {
  if (disk_) disk_->Crash(loss);
  // _exit skips destructors, exit handlers and stdio flushes, so nothing in the process tidies up
  // after the crash.
  _exit(137);
}

void TestOs::FailCall(Call call, int nth, int code, bool persistent) {
  // Each kind has one plan, and a new one replaces the old. nth counts from the double's
  // construction, not from this call, which is why FailNext adds 1 to Calls.
  plans_[call] = {nth, code, persistent};
}

int TestOs::Calls(Call call) const {
  // Looked up with find because operator[] would insert an entry, which a const method may not do.
  auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

std::optional<Failure> TestOs::Injected(Call call) {
  // The count rises before anything else, so failed calls are counted too. The plan is looked up
  // after on_call, so that hook can still plan a failure for this very call. With nth 2, call 1
  // passes and call 2 fails; call 3 fails only if the plan is persistent.
  int count = ++counts_[call];
  if (crash_.first == call && crash_.second == count) Crash(crash_loss_);
  if (on_call) on_call(call, count);
  auto plan = plans_.find(call);
  bool injected = plan != plans_.end() && (count == plan->second.nth ||
                                           (plan->second.persistent && count > plan->second.nth));
  if (!injected) return std::nullopt;
  if (on_injected) on_injected();
  return Failure{plan->second.code};
}

Result<> TestOs::Pass(CallTag<Call::kWrite>, decltype(&Os::Write), Handle file, const char* bytes,
                      size_t size) {
  std::optional<Failure> failure = Injected(Call::kWrite);
  // The model is told in both cases, because the failing branch changes the file too. Of 5 bytes
  // it stores 2; of a single byte, none.
  BeforeChange(file);
  if (!failure) return real_.Write(file, bytes, size);
  // A failed write may have stored a part of the bytes, as a full disk does.
  if (size > 1) static_cast<void>(real_.Write(file, bytes, size / 2));
  return *failure;
}

Result<CopyOutcome> TestOs::Pass(CallTag<Call::kCopyData>, decltype(&Os::CopyData), Handle from,
                                 Handle to) {
  std::optional<Failure> failure = Injected(Call::kCopyData);
  BeforeChange(to);
  if (!failure) return real_.CopyData(from, to);
  // A part of the file reached the copy before the write failed.
  char half[512];
  // Reads at most 256 bytes, half the buffer, however long the source is.
  Result<size_t> count = real_.Read(from, half, sizeof half / 2);
  if (count && count.value() > 0) static_cast<void>(real_.Write(to, half, count.value()));
  return {CopyOutcome::kWriteFailed, *failure};
}

Result<> TestOs::Pass(CallTag<Call::kClose>, decltype(&Os::Close), Handle file) {
  // The handle is released either way, as a failed close does on the host.
  Result<> closed = real_.Close(file);
  // The model and the path map let go of the handle even when a failure is injected: the host may
  // give the same number to another file, which must not inherit this path.
  if (disk_) disk_->Closed(file);
  walked_paths_.erase(file.host());
  if (std::optional<Failure> failure = Injected(Call::kClose)) return *failure;
  return closed;
}

Result<Walked> TestOs::Pass(CallTag<Call::kWalk>, decltype(&Os::Walk), const std::string& path,
                            Spelling spelling) {
  if (std::optional<Failure> failure = Injected(Call::kWalk)) return *failure;
  Result<Walked> walked = real_.Walk(path, spelling);
  // Reopen is given only the place's handle, so the path is kept here for its report to the model.
  if (walked) walked_paths_[walked.value().place.host()] = path;
  if (!on_walk) return walked;
  // The value is read even after a failed walk, so the hook also sees the steps of a walk that
  // stopped early. It can change those facts but not the outcome: the failure is returned beside
  // them.
  Walked changed = walked.value();
  on_walk(path, changed.steps);
  if (walked) return changed;
  return {changed, walked.failure()};
}

Result<std::vector<Step>> TestOs::Pass(CallTag<Call::kHoldPath>, decltype(&Os::HoldPath),
                                       const std::string& path) {
  if (std::optional<Failure> failure = Injected(Call::kHoldPath)) return *failure;
  Result<std::vector<Step>> held = real_.HoldPath(path);
  if (!on_walk) return held;
  std::vector<Step> changed = held.value();
  on_walk(path, changed);
  if (held) return changed;
  return {changed, held.failure()};
}

Result<> TestOs::Pass(CallTag<Call::kBecomeAccount>, decltype(&Os::BecomeAccount),
                      const Account& account) {
  if (std::optional<Failure> failure = Injected(Call::kBecomeAccount)) return *failure;
  // Noted only past the injection, so a refused change of account leaves no entry; programs_run,
  // by contrast, also lists programs whose start fails.
  accounts_become.push_back(account);
  return {};
}

Result<ProgramEnd> TestOs::Pass(CallTag<Call::kRunProgram>, decltype(&Os::RunProgram),
                                const std::string& program, const std::string& argument) {
  programs_run.push_back(program + " " + argument);
  // An injected failure is a program that never started.
  if (std::optional<Failure> failure = Injected(Call::kRunProgram)) return *failure;
  return real_.RunProgram(program, argument);
}

void TestOs::BeforeChange(Handle file) {
  // The general Made calls this for kWriteSome, kTruncate and kSetStamp; Write and CopyData call
  // it in their own Pass, as they never reach Made.
  if (disk_) disk_->BeforeChange(file);
}

Result<Handle> TestOs::Made(CallTag<Call::kOpen>, decltype(&Os::Open), const std::string& path,
                            OpenMode mode) {
  if (!disk_) return real_.Open(path, mode);
  std::error_code ignored;
  // Asked before the open, which may itself create the file. symlink_status does not follow links,
  // so a dangling link counts as an existing name; a lookup that fails counts as none.
  const bool existed =
      std::filesystem::exists(std::filesystem::symlink_status(disk_->HostPath(path), ignored));
  Result<Handle> file = real_.Open(path, mode);
  const bool unnamed = mode == OpenMode::kUnnamed;
  if (file) disk_->Opened(file.value(), path, !existed && !unnamed, unnamed);
  return file;
}

// Where the disk is modelled, a flush only tells the model: what the host
// keeps in memory outlives the process, and a crash is the model's.
Result<Handle> TestOs::Made(CallTag<Call::kReopen>, decltype(&Os::Reopen), Handle place,
                            OpenMode mode) {
  Result<Handle> file = real_.Reopen(place, mode);
  auto walked = walked_paths_.find(place.host());
  // A place that no successful walk recorded has no known path, so its reopening goes unreported.
  if (disk_ && file && walked != walked_paths_.end())
    disk_->Opened(file.value(), walked->second, false, false);
  return file;
}

Result<Handle> TestOs::Made(CallTag<Call::kCreateNew>, decltype(&Os::CreateNew),
                            const std::string& path, Spelling spelling, OpenMode mode,
                            Permissions permissions) {
  Result<Handle> file = real_.CreateNew(path, spelling, mode, permissions);
  // Success is taken to mean that the name is new, so no lookup beforehand is needed as in Open.
  if (disk_ && file) disk_->Opened(file.value(), path, true, false);
  return file;
}

Result<> TestOs::Made(CallTag<Call::kSync>, decltype(&Os::Sync), Handle file) {
  if (!disk_) return real_.Sync(file);
  // With a model, a flush fails only through an injected failure, since the host is not asked.
  disk_->Synced(file);
  return {};
}

Result<> TestOs::Made(CallTag<Call::kSyncDisk>, decltype(&Os::SyncDisk), const std::string& path) {
  if (!disk_) return real_.SyncDisk(path);
  disk_->SyncedDisk();
  return {};
}

Result<> TestOs::Made(CallTag<Call::kDeleteOwn>, decltype(&Os::DeleteOwn),
                      const std::string& path) {
  if (!disk_) return real_.DeleteOwn(path);
  const std::string host_path = disk_->HostPath(path);
  // The model hears of the change while the old name still stands, and of the deletion only if it
  // succeeded.
  disk_->BeforeNameChange(host_path);
  Result<> deleted = real_.DeleteOwn(path);
  if (deleted) disk_->Deleted(host_path);
  return deleted;
}

// Rename and RenameNoReplace have the same signature, so one member pointer type serves both.
Result<> TestOs::Renaming(decltype(&Os::Rename) rename, const std::string& from,
                          const std::string& to) {
  if (!disk_) return (real_.*rename)(from, to);
  const std::string host_from = disk_->HostPath(from), host_to = disk_->HostPath(to);
  Result<> renamed = (real_.*rename)(from, to);
  if (renamed) disk_->Renamed(host_from, host_to);
  return renamed;
}

Result<> TestOs::Made(CallTag<Call::kPublish>, decltype(&Os::Publish), Handle file,
                      const std::string& path) {
  if (!disk_) return real_.Publish(file, path);
  const std::string host_path = disk_->HostPath(path);
  disk_->BeforeNameChange(host_path);
  Result<> published = real_.Publish(file, path);
  // Passes the handle along with the name, so that the model can tell which open file received it.
  if (published) disk_->Published(file, host_path);
  return published;
}

Result<> TestOs::Pass(CallTag<Call::kOutputWrite>, decltype(&Os::OutputWrite), const char* bytes,
                      size_t size) {
  if (std::optional<Failure> failure = Injected(Call::kOutputWrite)) return *failure;
  // An injected failure leaves output untouched; no part of the bytes is kept, unlike in Write.
  output.append(bytes, size);
  return {};
}

}  // namespace shelver::testing
