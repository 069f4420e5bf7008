#include "app/driver.h"

#include "catalogue/found_list.h"
#include "entries/entry.h"
#include "lists/scan.h"
#include "lists/update.h"
#include "lists/waiting.h"
#include "os/errors.h"
#include "settings/settings.h"
#include "text/text_stream.h"

namespace shelver {
namespace {

constexpr size_t kCommandLineWords = 4;
// Before the arguments: uploads without an entry are shelved with the
// description packed inside them.
constexpr const char* kDescribeOption = "--describe";

// The destination list the run names, by its place, and the file it is
// now. False after the messages when its place cannot be told.
bool NamedList(Os& os, Console& console, const std::string& dest_list, ListName& list) {
  list = {};
  if (!FindPlace(os, console, dest_list, list.path)) return false;
  Result<Walked> walked = os.Walk(dest_list, Spelling::kAnyCase);
  OwnedHandle place(os, Result<Handle>(walked.value().place));
  if (walked) list.id = walked.value().steps.back().facts.id;
  return true;
}

void ReportUnread(Console& console, const std::string& path, int code) {
  console.Print("Unable to read file %s\n", path.c_str());
  Sysreport(console, code, "System Report");
}

// The lock and the temp file live in the home: a run that may not create
// them there is told which directory it is.
void Reporthome(Console& console, const RunPaths& paths) {
  console.Print("SHELVER may not write in %s : its home must be writable.\n",
                paths.home.empty() ? "the current directory" : paths.home.c_str());
}

// The temp file could not be opened: what is wrong with it when it is no
// file of the run's own, else the host's reason and the home.
void ReportTempUnopened(Console& console, const RunPaths& paths, int code) {
  if (Reportownfile(console, paths.temp_path, code)) return;
  console.Print("Unable to open file %s !\n", paths.temp_path.c_str());
  Sysreport(console, code, "System Report");
  Reporthome(console, paths);
}

// Two runs at once would mix their entries in the one temp file: a run
// holds the run lock from before it opens the temp file until its end.
OwnedHandle Lockrun(Os& os, Console& console, const RunPaths& paths) {
  OwnedHandle lock(os, os.LockRun(paths.lock_path));
  if (lock) return lock;
  if (lock.error() == kErrorLockHeld) {
    console.Print("Another pass is running with %s, try again later !\n", paths.lock_path.c_str());
  } else if (!Reportownfile(console, paths.lock_path, lock.error())) {
    console.Print("Unable to lock %s !\n", paths.lock_path.c_str());
    Sysreport(console, lock.error(), "System Report");
    Reporthome(console, paths);
  }
  return lock;
}

// Removes the temp file once the record holds its entries; one that cannot
// be removed is emptied, which the record, no longer collecting, tells from
// a temp file that collects.
void Droptemp(Os& os, const RunPaths& paths) {
  if (os.DeleteOwn(paths.temp_path)) return;
  OwnedHandle temp(os, Openownfile(os, paths, paths.temp_path));
  // Where even that fails, the record holds the entries and, collecting
  // for no list, has the next run take nothing from the temp file.
  if (temp) static_cast<void>(os.Truncate(temp.get(), 0));
}

// True unless the temp file is surely gone, by its exact name.
bool Tempremains(Os& os, const RunPaths& paths) {
  OwnedHandle temp(
      os, OpenTrusted(os, paths.accounts, paths.temp_path, FileRole::kOwnFile, OpenMode::kRead));
  return temp || temp.error() != kErrorNoFile;
}

// Moves what the temp file holds into the batch of the list it was
// collected for (none: the record holds its entries already), has the
// record keep them, and removes the temp file. False after the messages.
bool Movetemp(Os& os, Console& console, const RunPaths& paths, OwnedHandle& temp,
              const std::optional<ListName>& owner, WaitingRecord& record) {
  std::string collected;
  Result<> read = ReadWhole(os, temp.get(), collected);
  temp.Drop();  // before the file may be removed
  if (!read) {
    ReportUnread(console, paths.temp_path, read.error());
    return false;
  }
  bool changed = record.collecting.has_value() || (owner && !collected.empty());
  record.collecting.reset();
  // An entry waiting for a file shelved again gives way to the new one.
  if (owner && !collected.empty()) {
    WaitingBatch& batch = BatchFor(record, *owner);
    batch.entries = MergeEntries(batch.entries, collected);
  }
  if (changed && !Savewaiting(os, console, paths, record)) return false;
  Droptemp(os, paths);
  return true;
}

// Entries that a run cut short left in the temp file join the batch of the
// list they were collected for; a temp file older than any record holds
// entries for the list of the run that finds it. False after the messages.
bool Takeleftovers(Os& os, Console& console, const RunPaths& paths, bool record_present,
                   const ListName& list, WaitingRecord& record) {
  OwnedHandle temp(
      os, OpenTrusted(os, paths.accounts, paths.temp_path, FileRole::kOwnFile, OpenMode::kRead));
  if (!temp) {
    if (temp.error() == kErrorNoFile) return true;
    ReportTempUnopened(console, paths, temp.error());
    return false;
  }
  // A record that is collecting for no list took the temp file's entries
  // already.
  std::optional<ListName> owner = record_present ? record.collecting : list;
  return Movetemp(os, console, paths, temp, owner, record);
}

// Tells of the entries that wait for other lists; they stay as they are.
void Tellothers(Console& console, const WaitingRecord& record, const ListName& list) {
  for (const WaitingBatch& batch : record.batches) {
    if (SameList(batch.list, list) || batch.empty()) continue;
    int count = CountEntries(batch.entries) + CountEntries(batch.append.entries);
    console.Print("%d %s for %s, which this run does not update.\n", count,
                  count == 1 ? "entry waits" : "entries wait", batch.list.path.c_str());
  }
}

// Scans the source list while the temp file collects the entries, which
// then join the list's batch in the record; with describe, then shelves the
// uploads no entry named that hold a description. False after the messages; the
// entries collected then stay in the temp file, which the record names as
// collecting for the list.
bool Collect(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             FoundList& found, const ListName& list, WaitingRecord& record, OwnedHandle& temp,
             bool describe, int& matched_count) {
  Listfiles(console, settings, found, ListMode::kAll);
  TextWriter temp_file(os, temp.get(), paths.temp_path);
  DescEntry entry;
  Clearentry(entry);
  matched_count = Scanlist(os, console, settings, paths, found, entry, temp_file);
  // Only once the whole list is read is a file known to have no entry.
  if (describe && matched_count != kListUnread)
    matched_count += Describeuploads(os, console, settings, paths, found, entry, temp_file);
  if (found.transferred_count < int(found.nodes.size()))
    Listfiles(console, settings, found, ListMode::kNotTransferred);
  return Movetemp(os, console, paths, temp, list, record);
}

// Opens the temp file empty, once the record names the list it collects
// for. None held after the messages.
OwnedHandle Opentemp(Os& os, Console& console, const RunPaths& paths, const ListName& list,
                     WaitingRecord& record) {
  record.collecting = list;
  if (!Savewaiting(os, console, paths, record)) return OwnedHandle(os);
  OwnedHandle temp(os, Openownfile(os, paths, paths.temp_path));
  if (!temp) {
    ReportTempUnopened(console, paths, temp.error());
    return OwnedHandle(os);
  }
  Result<> emptied = os.Truncate(temp.get(), 0);
  if (emptied) return temp;
  ReportTempUnopened(console, paths, emptied.error());
  return OwnedHandle(os);
}

// The copies and their names reach the disk before their entries can reach
// the list. False after the messages.
bool Flushcopies(Os& os, Console& console, const Settings& settings) {
  Result<> synced = os.SyncDisk(settings.dest_dir);
  if (synced) return true;
  console.Print("Unable to write the copies in %s to disk !\n", settings.dest_dir.c_str());
  Sysreport(console, synced.error(), "System Report");
  return false;
}

// The closing lines of a pass whose entries reached their list, and its
// exit value; a record set aside makes it 255.
int Closepass(Console& console, const Settings& settings, const FoundList& found, int matched_count,
              bool record_set_aside) {
  if (found.nodes.empty()) {
    TellPassedOver(console, found);
    console.Print("%s : No file found.\n", settings.source_dir.c_str());
    return kExitFailed;
  }
  const int result = matched_count == kListUnread || record_set_aside ? kExitFailed : kExitDone;
  const int not_added = CountNotAdded(found);
  if (not_added > 0) {
    console.Print("%d file(s) could not be added : see above !\n", not_added);
    return kExitFailed;
  }
  if (found.transferred_count == 0) {
    console.Print("No file added.\n");
    return result;
  }
  if (result == kExitDone && found.transferred_count == int(found.nodes.size()))
    console.Print("Update Sucessfull.\n");
  else if (result == kExitDone)
    console.Print("All new files successfully added.\n");
  console.Print("Temp file deleted.\n");
  return result;
}

// The pass, while this run alone holds the files in its home: entries left
// by earlier runs taken up, the uploads shelved, and every entry for this
// run's list appended to it in one go.
int RunPass(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
            FoundList& found, bool describe) {
  WaitingRecord record;
  const RecordRead read = Readwaiting(os, console, paths, record);
  if (read == RecordRead::kFailed) return kExitFailed;
  ListName list;
  if (!NamedList(os, console, settings.dest_list, list)) return kExitFailed;
  // A temp file beside a record set aside is taken as one older than any
  // record: what it holds is the last pass's, most likely this board's.
  if (!Takeleftovers(os, console, paths, read == RecordRead::kRead, list, record))
    return kExitFailed;
  Tellothers(console, record, list);
  const WaitingBatch& waiting = BatchFor(record, list);
  const int waited = CountEntries(waiting.entries) + CountEntries(waiting.append.entries);
  int matched_count = 0;
  if (!found.nodes.empty()) {
    OwnedHandle temp = Opentemp(os, console, paths, list, record);
    if (!temp) return kExitFailed;
    if (!Collect(os, console, settings, paths, found, list, record, temp, describe,
                 matched_count)) {
      console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
      console.Print("Comments remaining in %s.\n", paths.temp_path.c_str());
      return kExitFailed;
    }
  }
  WaitingBatch& batch = BatchFor(record, list);
  if (!batch.empty()) {
    if (waited > 0)
      console.Print("%d %s waiting since an earlier run.\n", waited,
                    waited == 1 ? "entry" : "entries");
    if (!Flushcopies(os, console, settings) ||
        Updatelist(os, console, settings.dest_list, paths, record, batch) != 0) {
      console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
      console.Print("Comments remaining in %s.\n", paths.waiting_path.c_str());
      return kExitFailed;
    }
  }
  DropEmptyBatches(record);
  // A temp file that could not be removed is known as taken while the
  // record stays. A record that cannot be removed waits for nothing.
  if (record.empty() && !Tempremains(os, paths))
    static_cast<void>(os.DeleteOwn(paths.waiting_path));
  return Closepass(console, settings, found, matched_count, read == RecordRead::kSetAside);
}

}  // namespace

int Run(Os& os, Console& console, const std::vector<std::string>& command_line,
        const std::string& program_path, const ProgramHome& home) {
  Showbanner(console);
  const bool describe = !command_line.empty() && command_line[0] == kDescribeOption;
  const std::vector<std::string> words(command_line.begin() + describe, command_line.end());
  if (!words.empty() && words.size() != kCommandLineWords) {
    Showusage(console);
    return kExitFailed;
  }
  // A program that every board shares would mix their files beside itself.
  if (home.required && home.dir.empty()) {
    console.Print("%s is not set !\n", kHomeVariable);
    console.Print(
        "An installed SHELVER keeps its settings, temp file and run lock in the\n"
        "directory that %s names, one for each board, never beside itself.\n",
        kHomeVariable);
    return kExitFailed;
  }
  RunPaths paths;
  Setpaths(program_path, paths, home.dir);
  if (!Checkhome(os, console, paths)) return kExitFailed;
  Settings settings;
  if (words.empty()) {
    if (!Readconfig(os, console, paths, settings)) return kExitFailed;
  } else {
    settings.source_dir = words[0];
    settings.source_list = words[1];
    settings.dest_dir = words[2];
    settings.dest_list = words[3];
  }
  if (!Checknames(console, settings)) return kExitFailed;
  int checked = Checkconfig(os, console, settings, paths.accounts);
  if (!Checklists(os, console, settings, paths) || !checked) return kExitFailed;
  FoundList found;
  Findfiles(os, console, settings, found);
  // Two runs at once would mix their entries in the files of the home.
  // Even without uploads, entries may wait for this run's list.
  OwnedHandle lock = Lockrun(os, console, paths);
  if (!lock) return kExitFailed;
  return RunPass(os, console, settings, paths, found, describe);
}

}  // namespace shelver
