#include "app/driver.h"

#include "catalogue/found_list.h"
#include "lists/entry.h"
#include "lists/scan.h"
#include "lists/update.h"
#include "os/text_stream.h"
#include "settings/settings.h"

namespace shelver {
namespace {

constexpr size_t kCommandLineWords = 4;

// Removes the temp file once its entries are in the destination list. Where
// it cannot be deleted it is emptied, so that the next run does not append
// the same entries again.
int Discardtemp(Os& os, Console& console, const std::string& temp_path) {
  if (os.Delete(temp_path)) {
    console.Print("Temp file deleted.\n");
    return kExitDone;
  }
  Handle temp = os.Open(temp_path, OpenMode::kExisting);
  bool emptied = temp != kNoHandle && os.Truncate(temp, 0);
  if (temp != kNoHandle) emptied = os.Close(temp) && emptied;
  if (emptied) {
    console.Print("Temp file emptied.\n");
    return kExitDone;
  }
  console.Print("Unable to delete or empty %s : the next run would add its entries again !\n",
                temp_path.c_str());
  Sysreport(console, os, "System Report");
  return kExitFailed;
}

// Appends what the temp file holds to the destination list and ends the run.
int Deliver(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
            const FoundList& found, int matched_count, bool entries_pending) {
  if (matched_count == 0 && !entries_pending) {
    os.Delete(paths.temp_path);
    console.Print("No file added.\n");
    return kExitDone;
  }
  // The copies and their names reach the disk before their entries can
  // reach the list.
  bool flushed = os.SyncDisk(settings.dest_dir);
  if (!flushed) {
    console.Print("Unable to write the copies in %s to disk !\n", settings.dest_dir.c_str());
    Sysreport(console, os, "System Report");
  }
  if (!flushed || Updatelist(os, console, settings.dest_list, paths.temp_path) != 0) {
    console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
    console.Print("Comments remaining in %s.\n", paths.temp_path.c_str());
    return kExitFailed;
  }
  if (found.transferred_count == int(found.nodes.size()))
    console.Print("Update Sucessfull.\n");
  else
    console.Print("All new files successfully added.\n");
  return Discardtemp(os, console, paths.temp_path);
}

// The pass proper, while this run alone holds the temp file.
int Transfer(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             FoundList& found, Handle temp) {
  Listfiles(console, settings, found, ListMode::kAll);
  TextWriter temp_file(os, temp, paths.temp_path);
  DescEntry entry;
  Clearentry(entry);
  int matched_count = Scanlist(os, console, settings, paths, found, entry, temp_file);
  if (found.transferred_count < int(found.nodes.size()))
    Listfiles(console, settings, found, ListMode::kNotTransferred);
  // Entries left by an earlier run whose update failed are delivered too.
  int64_t length = 0;
  bool entries_pending = !os.Size(temp, length) || length > 0;
  os.Close(temp);
  return Deliver(os, console, settings, paths, found, matched_count, entries_pending);
}

}  // namespace

int Run(Os& os, Console& console, const std::vector<std::string>& words,
        const std::string& program_path) {
  Showbanner(console);
  if (!words.empty() && words.size() != kCommandLineWords) {
    Showusage(console);
    return kExitFailed;
  }
  RunPaths paths;
  Setpaths(program_path, paths);
  Settings settings;
  if (words.empty()) {
    if (!Readconfig(os, console, paths, settings)) return kExitFailed;
  } else {
    settings.source_dir = words[0];
    settings.source_list = words[1];
    settings.dest_dir = words[2];
    settings.dest_list = words[3];
  }
  if (!Checkconfig(os, console, settings)) return kExitFailed;
  FoundList found;
  if (Findfiles(os, console, settings, found) == 0) {
    console.Print("%s : No file found.\n", settings.source_dir.c_str());
    return kExitFailed;
  }
  // Two runs at once would mix their entries in the one temp file.
  Handle lock = os.LockRun(paths.lock_path);
  Handle temp = lock == kNoHandle ? kNoHandle : os.Open(paths.temp_path, OpenMode::kAppend);
  if (temp == kNoHandle) {
    console.Print("Unable to open file %s !\n", paths.temp_path.c_str());
    Sysreport(console, os, "System Report");
    if (lock != kNoHandle) os.Close(lock);
    return kExitFailed;
  }
  int result = Transfer(os, console, settings, paths, found, temp);
  os.Close(lock);
  return result;
}

}  // namespace shelver
