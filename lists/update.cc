#include "lists/update.h"

#include "os/errors.h"

namespace shelver {
namespace {

constexpr int kAttempts = 10;
constexpr int kPauseSeconds = 2;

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

}  // namespace

int Updatelist(Os& os, Console& console, const std::string& dest_list,
               const std::string& temp_path) {
  console.Print("Updating file %s...\n", dest_list.c_str());
  Handle temp = os.Open(temp_path, OpenMode::kRead);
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
  bool measured = os.Size(list, old_length);
  CopyOutcome outcome = measured ? os.CopyData(temp, list) : CopyOutcome::kWriteFailed;
  // The temp file is deleted once this succeeds, so its bytes must be on disk.
  bool appended = outcome == CopyOutcome::kDone && os.Sync(list);
  if (!appended) {
    if (outcome == CopyOutcome::kReadFailed)
      console.Print("Unable to read file %s\n", temp_path.c_str());
    else
      console.Print("Error Writing file %s !\n", dest_list.c_str());
    // The entries stay in the temp file for the next run; a part of them
    // left in the list would be appended twice.
    if (measured) os.Truncate(list, old_length);
  }
  os.Close(temp);
  // Once the bytes are on disk a failed close loses nothing; reporting it
  // would only have the next run append them a second time.
  os.Close(list);
  return appended ? 0 : 1;
}

}  // namespace shelver
