#include "lists/update.h"

#include <vector>

#include "os/errors.h"

namespace shelver {
namespace {

constexpr int kAttempts = 10;
constexpr int kPauseSeconds = 2;
constexpr size_t kCopyBuffer = size_t{1} << 16;

// Opens the list for appending while nobody else writes it; kNoHandle after
// the messages when it stays refused or fails otherwise.
Handle OpenListAlone(Os& os, Console& console, const std::string& dest_list) {
  for (int refused = 0;;) {
    Handle list = os.Open(dest_list, OpenMode::kAppendDenyWrite);
    if (list != kNoHandle) return list;
    int code = os.LastError();
    if (code == kErrorTooManyOpen) {
      console.Print(" Too many files opened !!!!!!!  Check your system configuration !!!\n");
      return kNoHandle;
    }
    if (code != kErrorAccessDenied) {
      Sysreport(console, os, "System Report");
      return kNoHandle;
    }
    if (++refused == kAttempts) return kNoHandle;
    console.Print("File busy...?  Try %d\r", refused);
    os.Sleep(kPauseSeconds);
  }
}

// Appends the rest of the temp file to the list. written counts the bytes
// that reached the list, also when the append fails.
CopyOutcome AppendTemp(Os& os, Handle temp, Handle list, int64_t& written) {
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    long count = os.Read(temp, buffer.data(), buffer.size());
    if (count == 0) return CopyOutcome::kDone;
    if (count < 0) return CopyOutcome::kReadFailed;
    for (long stored = 0; stored < count;) {
      long more = os.WriteSome(list, buffer.data() + stored, size_t(count - stored));
      if (more < 0) return CopyOutcome::kWriteFailed;
      stored += more;
      written += more;
    }
  }
}

// Takes back the part of an append that reached the list, but only while
// the list still ends with exactly that part: bytes another program wrote
// meanwhile are never cut. Where the part has to stay, says where it lies.
void TakeBack(Os& os, Console& console, const std::string& dest_list, Handle list,
              int64_t old_length, int64_t written) {
  if (written == 0) return;
  int64_t length = -1;
  bool unchanged = os.Size(list, length) && length == old_length + written;
  if (unchanged && os.Truncate(list, old_length)) return;
  console.Print(unchanged ? "Unable to cut %s back to its old length !\n"
                          : "%s changed while it was written !\n",
                dest_list.c_str());
  console.Print("The %lld bytes this run wrote stand in it from offset %lld.\n",
                static_cast<long long>(written), static_cast<long long>(old_length));
}

}  // namespace

int Updatelist(Os& os, Console& console, const std::string& dest_list,
               const std::string& temp_path) {
  console.Print("Updating file %s...\n", dest_list.c_str());
  Handle temp = os.Open(temp_path, OpenMode::kOwnRead);
  if (temp == kNoHandle) {
    console.Print("Error opening file %s !\n", temp_path.c_str());
    return 1;
  }
  Handle list = OpenListAlone(os, console, dest_list);
  if (list == kNoHandle) {
    os.Close(temp);
    return 1;
  }
  int64_t old_length = 0;
  int64_t written = 0;
  bool measured = os.Size(list, old_length);
  CopyOutcome outcome = measured ? AppendTemp(os, temp, list, written) : CopyOutcome::kWriteFailed;
  // The temp file is deleted once this succeeds, so its bytes must be on disk.
  bool appended = outcome == CopyOutcome::kDone && os.Sync(list);
  if (!appended) {
    if (outcome == CopyOutcome::kReadFailed)
      console.Print("Unable to read file %s\n", temp_path.c_str());
    else
      console.Print("Error Writing file %s !\n", dest_list.c_str());
    // The entries stay in the temp file for the next run; a part of them
    // left in the list would be appended twice. The list is still held, so
    // no program that respects the lock has written meanwhile.
    TakeBack(os, console, dest_list, list, old_length, written);
  }
  os.Close(temp);
  // Once the bytes are on disk a failed close loses nothing; reporting it
  // would only have the next run append them a second time.
  os.Close(list);
  return appended ? 0 : 1;
}

}  // namespace shelver
