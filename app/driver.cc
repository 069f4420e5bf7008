#include "app/driver.h"

#include "catalogue/found_list.h"
#include "lists/entry.h"
#include "lists/scan.h"
#include "lists/update.h"
#include "os/errors.h"
#include "os/text_stream.h"
#include "settings/settings.h"

namespace shelver {
namespace {

constexpr size_t kCommandLineWords = 4;

// Removes the temp file once its entries are in the destination list. Where
// it cannot be deleted it is emptied, so that the next run does not append
// the same entries again.
int Discardtemp(Os& os, Console& console, const std::string& temp_path) {
  if (os.DeleteOwn(temp_path)) {
    console.Print("Temp file deleted.\n");
    return kExitDone;
  }
  Handle temp = os.Open(temp_path, OpenMode::kOwnExisting);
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

// The lock and the temp file live in the home: a run that may not create
// them there is told which directory it is.
void Reporthome(Console& console, const RunPaths& paths) {
  console.Print("SHELVER may not write in %s : its home must be writable.\n",
                paths.home.empty() ? "the current directory" : paths.home.c_str());
}

// Two runs at once would mix their entries in the one temp file: a run
// holds the run lock from before it opens the temp file until its end.
Handle Lockrun(Os& os, Console& console, const RunPaths& paths) {
  Handle lock = os.LockRun(paths.lock_path);
  if (lock != kNoHandle) return lock;
  if (os.LastError() == kErrorLockHeld) {
    console.Print("Another pass is running with %s, try again later !\n", paths.lock_path.c_str());
  } else if (!Reportownfile(os, console, paths.lock_path)) {
    console.Print("Unable to lock %s !\n", paths.lock_path.c_str());
    Sysreport(console, os, "System Report");
    Reporthome(console, paths);
  }
  return kNoHandle;
}

// Appends what the temp file holds to the destination list and ends the run.
int Deliver(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
            const FoundList& found, int matched_count, bool entries_pending) {
  if (matched_count == 0 && !entries_pending) {
    os.DeleteOwn(paths.temp_path);
    console.Print("No file added.\n");
    return kExitDone;
  }
  if (Updatelist(os, console, settings.dest_list, paths.temp_path) != 0) {
    console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
    // An empty temp file keeps nothing for the next run.
    if (!entries_pending) os.DeleteOwn(paths.temp_path);
    else console.Print("Comments remaining in %s.\n", paths.temp_path.c_str());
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
  int matched_count = Scanlist(os, console, settings, found, entry, temp_file);
  // Entries left by an earlier run whose update failed are delivered too.
  int64_t length = 0;
  bool entries_pending = !os.Size(temp, length) || length > 0;
  os.Close(temp);
  if (matched_count < 0) {
    if (!entries_pending) os.DeleteOwn(paths.temp_path);
    return kExitFailed;
  }
  if (found.transferred_count < int(found.nodes.size()))
    Listfiles(console, settings, found, ListMode::kNotTransferred);
  return Deliver(os, console, settings, paths, found, matched_count, entries_pending);
}

}  // namespace

int Run(Os& os, Console& console, const std::vector<std::string>& words,
        const std::string& program_path, const ProgramHome& home) {
  Showbanner(console);
  if (!words.empty() && words.size() != kCommandLineWords) {
    Showusage(console);
    return kExitFailed;
  }
  // A program that every board shares would mix their files beside itself.
  if (home.required && home.dir.empty()) {
    console.Print("%s is not set !\n", kHomeVariable);
    console.Print("An installed SHELVER keeps its settings, temp file and run lock in the\n"
                  "directory that %s names, one for each board, never beside itself.\n",
                  kHomeVariable);
    return kExitFailed;
  }
  RunPaths paths;
  Setpaths(program_path, paths, home.dir);
  os.TrustHome(paths.home);
  Settings settings;
  if (words.empty()) {
    if (!Readconfig(os, console, paths, settings)) return kExitFailed;
  } else {
    settings.source_dir = words[0];
    settings.source_list = words[1];
    settings.dest_dir = words[2];
    settings.dest_list = words[3];
  }
  int checked = Checkconfig(os, console, settings);
  if (!Checklists(os, console, settings, paths) || !checked) return kExitFailed;
  FoundList found;
  if (Findfiles(os, console, settings, found) == 0) {
    console.Print("%s : No file found.\n", settings.source_dir.c_str());
    return kExitFailed;
  }
  Handle lock = Lockrun(os, console, paths);
  if (lock == kNoHandle) return kExitFailed;
  Handle temp = os.Open(paths.temp_path, OpenMode::kOwnAppend);
  if (temp == kNoHandle) {
    if (!Reportownfile(os, console, paths.temp_path)) {
      console.Print("Unable to open file %s !\n", paths.temp_path.c_str());
      Sysreport(console, os, "System Report");
      Reporthome(console, paths);
    }
    os.Close(lock);
    return kExitFailed;
  }
  int result = Transfer(os, console, settings, paths, found, temp);
  os.Close(lock);
  return result;
}

}  // namespace shelver
