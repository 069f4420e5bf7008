#include "tests/test_os.h"

namespace shelver::testing {

const std::vector<Call> kAllCalls = {
    Call::kExists,   Call::kListDirectory, Call::kStatus,   Call::kOpen,     Call::kRead,
    Call::kReadAt,   Call::kWrite,         Call::kCopyData, Call::kSameFile, Call::kSize,
    Call::kIdentify, Call::kTruncate,      Call::kGetStamp, Call::kSetStamp, Call::kSync,
    Call::kSyncDisk, Call::kClose,         Call::kDelete,   Call::kRename,   Call::kPublish,
    Call::kLockRun,  Call::kRunProgram,
};

const char* CallName(Call call) {
  static const char* const kNames[] = {
      "Exists",   "ListDirectory", "Status",   "Open",      "Read",     "ReadAt",
      "Write",    "CopyData",      "SameFile", "Size",      "Identify", "Truncate",
      "GetStamp", "SetStamp",      "Sync",     "SyncDisk",  "Close",    "Delete",
      "Rename",   "Publish",       "LockRun",  "RunProgram"};
  return kNames[int(call)];
}

void TestOs::FailCall(Call call, int nth, int code, bool persistent) {
  plans_[call] = {nth, code, persistent};
}

int TestOs::Calls(Call call) const {
  auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

std::optional<Failure> TestOs::Injected(Call call) {
  int count = ++counts_[call];
  if (crash_.first == call && crash_.second == count) _exit(137);
  if (on_call) on_call(call, count);
  auto plan = plans_.find(call);
  bool injected = plan != plans_.end() && (count == plan->second.nth ||
                                           (plan->second.persistent && count > plan->second.nth));
  if (!injected) return std::nullopt;
  if (on_injected) on_injected();
  return Failure{plan->second.code};
}

bool TestOs::Exists(const std::string& path) {
  return !Injected(Call::kExists) && real_.Exists(path);
}

Result<> TestOs::ListDirectory(const std::string& dir, const ListingVisitor& visit) {
  if (auto failure = Injected(Call::kListDirectory)) return *failure;
  return real_.ListDirectory(dir, visit);
}

Result<FileStatus> TestOs::Status(Handle file) {
  if (auto failure = Injected(Call::kStatus)) return *failure;
  return real_.Status(file);
}

Result<Handle> TestOs::Open(const std::string& path, OpenMode mode) {
  if (auto failure = Injected(Call::kOpen)) return *failure;
  return real_.Open(path, mode);
}

Result<size_t> TestOs::Read(Handle file, char* buffer, size_t size) {
  if (auto failure = Injected(Call::kRead)) return *failure;
  return real_.Read(file, buffer, size);
}

Result<size_t> TestOs::ReadAt(Handle file, int64_t offset, char* buffer, size_t size) {
  if (auto failure = Injected(Call::kReadAt)) return *failure;
  return real_.ReadAt(file, offset, buffer, size);
}

Result<> TestOs::Write(Handle file, const char* bytes, size_t size) {
  auto failure = Injected(Call::kWrite);
  if (!failure) return real_.Write(file, bytes, size);
  // A failed write may have stored a part of the bytes, as a full disk does.
  if (size > 1) static_cast<void>(real_.Write(file, bytes, size / 2));
  return *failure;
}

Result<size_t> TestOs::WriteSome(Handle file, const char* bytes, size_t size) {
  if (auto failure = Injected(Call::kWrite)) return *failure;
  return real_.WriteSome(file, bytes, size);
}

Result<CopyOutcome> TestOs::CopyData(Handle from, Handle to) {
  auto failure = Injected(Call::kCopyData);
  if (!failure) return real_.CopyData(from, to);
  // A part of the file reached the copy before the write failed.
  char half[512];
  Result<size_t> count = real_.Read(from, half, sizeof half / 2);
  if (count && count.value() > 0) static_cast<void>(real_.Write(to, half, count.value()));
  return {CopyOutcome::kWriteFailed, *failure};
}

bool TestOs::SameFile(Handle a, Handle b) {
  return !Injected(Call::kSameFile) && real_.SameFile(a, b);
}

Result<int64_t> TestOs::Size(Handle file) {
  if (auto failure = Injected(Call::kSize)) return *failure;
  return real_.Size(file);
}

Result<FileId> TestOs::Identify(Handle file) {
  if (auto failure = Injected(Call::kIdentify)) return *failure;
  return real_.Identify(file);
}

Result<> TestOs::Truncate(Handle file, int64_t length) {
  if (auto failure = Injected(Call::kTruncate)) return *failure;
  return real_.Truncate(file, length);
}

Result<Stamp> TestOs::GetStamp(Handle file) {
  if (auto failure = Injected(Call::kGetStamp)) return *failure;
  return real_.GetStamp(file);
}

Result<> TestOs::SetStamp(Handle file, const Stamp& stamp) {
  if (auto failure = Injected(Call::kSetStamp)) return *failure;
  return real_.SetStamp(file, stamp);
}

Result<> TestOs::Sync(Handle file) {
  if (auto failure = Injected(Call::kSync)) return *failure;
  return real_.Sync(file);
}

Result<> TestOs::SyncDisk(const std::string& path) {
  if (auto failure = Injected(Call::kSyncDisk)) return *failure;
  return real_.SyncDisk(path);
}

Result<> TestOs::Close(Handle file) {
  // The handle is released either way, as a failed close does on the host.
  Result<> closed = real_.Close(file);
  if (auto failure = Injected(Call::kClose)) return *failure;
  return closed;
}

Result<> TestOs::DeleteOwn(const std::string& path) {
  if (auto failure = Injected(Call::kDelete)) return *failure;
  return real_.DeleteOwn(path);
}

Result<> TestOs::Rename(const std::string& from, const std::string& to) {
  if (auto failure = Injected(Call::kRename)) return *failure;
  return real_.Rename(from, to);
}

Result<> TestOs::Publish(Handle file, const std::string& path) {
  if (auto failure = Injected(Call::kPublish)) return *failure;
  return real_.Publish(file, path);
}

Result<Handle> TestOs::LockRun(const std::string& path) {
  if (auto failure = Injected(Call::kLockRun)) return *failure;
  return real_.LockRun(path);
}

Result<> TestOs::RunProgram(const std::string& program, const std::string& argument) {
  programs_run.push_back(program + " " + argument);
  // An injected failure is the host refusing to pass the argument.
  if (auto failure = Injected(Call::kRunProgram)) return *failure;
  return real_.RunProgram(program, argument);
}

}  // namespace shelver::testing
