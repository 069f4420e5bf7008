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

bool TestOs::Injected(Call call) {
  int count = ++counts_[call];
  if (crash_.first == call && crash_.second == count) _exit(137);
  if (on_call) on_call(call, count);
  auto plan = plans_.find(call);
  injected_ = plan != plans_.end() &&
              (count == plan->second.nth || (plan->second.persistent && count > plan->second.nth));
  if (injected_) injected_code_ = plan->second.code;
  if (injected_ && on_injected) on_injected();
  return injected_;
}

bool TestOs::Exists(const std::string& path) {
  return !Injected(Call::kExists) && real_.Exists(path);
}

bool TestOs::ListDirectory(const std::string& dir, const ListingVisitor& visit) {
  return !Injected(Call::kListDirectory) && real_.ListDirectory(dir, visit);
}

bool TestOs::Status(Handle file, FileStatus& status) {
  return !Injected(Call::kStatus) && real_.Status(file, status);
}

Handle TestOs::Open(const std::string& path, OpenMode mode) {
  return Injected(Call::kOpen) ? kNoHandle : real_.Open(path, mode);
}

bool TestOs::Read(Handle file, char* buffer, size_t size, size_t& count) {
  count = 0;
  return !Injected(Call::kRead) && real_.Read(file, buffer, size, count);
}

bool TestOs::ReadAt(Handle file, int64_t offset, char* buffer, size_t size, size_t& count) {
  count = 0;
  return !Injected(Call::kReadAt) && real_.ReadAt(file, offset, buffer, size, count);
}

bool TestOs::Write(Handle file, const char* bytes, size_t size) {
  if (!Injected(Call::kWrite)) return real_.Write(file, bytes, size);
  // A failed write may have stored a part of the bytes, as a full disk does.
  if (size > 1) real_.Write(file, bytes, size / 2);
  return false;
}

bool TestOs::WriteSome(Handle file, const char* bytes, size_t size, size_t& count) {
  count = 0;
  return !Injected(Call::kWrite) && real_.WriteSome(file, bytes, size, count);
}

CopyOutcome TestOs::CopyData(Handle from, Handle to) {
  if (!Injected(Call::kCopyData)) return real_.CopyData(from, to);
  char half[512];
  size_t count;
  if (real_.Read(from, half, sizeof half / 2, count) && count > 0) real_.Write(to, half, count);
  return CopyOutcome::kWriteFailed;
}

bool TestOs::SameFile(Handle a, Handle b) {
  return !Injected(Call::kSameFile) && real_.SameFile(a, b);
}

bool TestOs::Size(Handle file, int64_t& size) {
  return !Injected(Call::kSize) && real_.Size(file, size);
}

bool TestOs::Identify(Handle file, FileId& id) {
  return !Injected(Call::kIdentify) && real_.Identify(file, id);
}

bool TestOs::Truncate(Handle file, int64_t length) {
  return !Injected(Call::kTruncate) && real_.Truncate(file, length);
}

bool TestOs::GetStamp(Handle file, Stamp& stamp) {
  return !Injected(Call::kGetStamp) && real_.GetStamp(file, stamp);
}

bool TestOs::SetStamp(Handle file, const Stamp& stamp) {
  return !Injected(Call::kSetStamp) && real_.SetStamp(file, stamp);
}

bool TestOs::Sync(Handle file) { return !Injected(Call::kSync) && real_.Sync(file); }

bool TestOs::SyncDisk(const std::string& path) {
  return !Injected(Call::kSyncDisk) && real_.SyncDisk(path);
}

bool TestOs::Close(Handle file) {
  // The handle is released either way, as a failed close does on the host.
  bool closed = real_.Close(file);
  return !Injected(Call::kClose) && closed;
}

bool TestOs::DeleteOwn(const std::string& path) {
  return !Injected(Call::kDelete) && real_.DeleteOwn(path);
}

bool TestOs::Rename(const std::string& from, const std::string& to) {
  return !Injected(Call::kRename) && real_.Rename(from, to);
}

bool TestOs::Publish(Handle file, const std::string& path) {
  return !Injected(Call::kPublish) && real_.Publish(file, path);
}

Handle TestOs::LockRun(const std::string& path) {
  return Injected(Call::kLockRun) ? kNoHandle : real_.LockRun(path);
}

bool TestOs::RunProgram(const std::string& program, const std::string& argument) {
  programs_run.push_back(program + " " + argument);
  // An injected failure is the host refusing to pass the argument.
  return !Injected(Call::kRunProgram) && real_.RunProgram(program, argument);
}

}  // namespace shelver::testing
