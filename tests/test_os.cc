#include "tests/test_os.h"

namespace shelver::testing {

const std::vector<Call> kAllCalls = {
#define SHELVER_CALL_ENTRY(result, name, parameters, arguments) Call::k##name,
    SHELVER_HOST_CALLS(SHELVER_CALL_ENTRY)
#undef SHELVER_CALL_ENTRY
};

const char* CallName(Call call) {
  static const char* const kNames[] = {
#define SHELVER_CALL_NAME(result, name, parameters, arguments) #name,
      SHELVER_HOST_CALLS(SHELVER_CALL_NAME)
#undef SHELVER_CALL_NAME
  };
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

Result<> TestOs::Pass(CallTag<Call::kWrite>, decltype(&Os::Write), Handle file, const char* bytes,
                      size_t size) {
  std::optional<Failure> failure = Injected(Call::kWrite);
  if (!failure) return real_.Write(file, bytes, size);
  // A failed write may have stored a part of the bytes, as a full disk does.
  if (size > 1) static_cast<void>(real_.Write(file, bytes, size / 2));
  return *failure;
}

Result<CopyOutcome> TestOs::Pass(CallTag<Call::kCopyData>, decltype(&Os::CopyData), Handle from,
                                 Handle to) {
  std::optional<Failure> failure = Injected(Call::kCopyData);
  if (!failure) return real_.CopyData(from, to);
  // A part of the file reached the copy before the write failed.
  char half[512];
  Result<size_t> count = real_.Read(from, half, sizeof half / 2);
  if (count && count.value() > 0) static_cast<void>(real_.Write(to, half, count.value()));
  return {CopyOutcome::kWriteFailed, *failure};
}

Result<> TestOs::Pass(CallTag<Call::kClose>, decltype(&Os::Close), Handle file) {
  // The handle is released either way, as a failed close does on the host.
  Result<> closed = real_.Close(file);
  if (std::optional<Failure> failure = Injected(Call::kClose)) return *failure;
  return closed;
}

Result<> TestOs::Pass(CallTag<Call::kRunProgram>, decltype(&Os::RunProgram),
                      const std::string& program, const std::string& argument) {
  programs_run.push_back(program + " " + argument);
  // An injected failure is the host refusing to pass the argument.
  if (std::optional<Failure> failure = Injected(Call::kRunProgram)) return *failure;
  return real_.RunProgram(program, argument);
}

Result<HomeOwner> TestOs::Pass(CallTag<Call::kTrustHome>, decltype(&Os::TrustHome),
                               const std::string& home) {
  if (std::optional<Failure> failure = Injected(Call::kTrustHome)) return *failure;
  Result<HomeOwner> owner = real_.TrustHome(home);
  if (home_owner && owner) return *home_owner;
  return owner;
}

Result<> TestOs::Pass(CallTag<Call::kBecomeAccount>, decltype(&Os::BecomeAccount),
                      uint64_t account) {
  accounts_become.push_back(account);
  if (std::optional<Failure> failure = Injected(Call::kBecomeAccount)) return *failure;
  return {};
}

}  // namespace shelver::testing
