#include "app/driver.h"

#include "app/options.h"
#include "app/run_log.h"
#include "catalogue/found_list.h"
#include "entries/entry.h"
#include "lists/scan.h"
#include "lists/update.h"
#include "lists/waiting.h"
#include "os/errors.h"
#include "settings/settings.h"
#include "text/text_stream.h"
#include "transfer/transfer.h"

namespace shelver {
namespace {

constexpr size_t kCommandLineWords = 4;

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
  if (Reportuntrusted(console, code, paths.temp_path)) return;
  console.Print("Unable to open file %s !\n", paths.temp_path.c_str());
  Sysreport(console, code, "System Report");
  Reporthome(console, paths);
}

// Two runs at once would mix their entries in the one temp file: a run
// holds the run lock from before it opens the temp file until its end. A
// lock of another account is used, so that one left by root never locks
// the board out, but whoever may open it can keep passes out too.
OwnedHandle Lockrun(Os& os, Console& console, const RunPaths& paths) {
  OwnedHandle lock(os, os.LockRun(paths.lock_path));
  if (lock && os.OthersMayHold(lock.get()))
    console.Print(
        "%s belongs to another account : other accounts may hold it and keep passes "
        "out.\nRemove it while no pass runs, and the next pass makes one of its own.\n",
        paths.lock_path.c_str());
  if (lock) return lock;
  if (lock.error() == kErrorLockHeld) {
    console.Print("Another pass is running with %s, try again later !\n", paths.lock_path.c_str());
  } else if (!Reportuntrusted(console, lock.error(), paths.lock_path)) {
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

// Puts entries collected for a list (none: the record holds them already)
// into its batch, the record collecting no more. True when that changed
// the record.
bool Mergecollected(const std::string& collected, const std::optional<ListName>& owner,
                    WaitingRecord& record) {
  bool changed = record.collecting.has_value() || (owner && !collected.empty());
  record.collecting.reset();
  // An entry waiting for a file shelved again gives way to the new one.
  if (owner && !collected.empty()) {
    WaitingBatch& batch = BatchFor(record, *owner);
    batch.entries = MergeEntries(batch.entries, collected);
  }
  return changed;
}

// Moves what the temp file holds into the batch of the list it was
// collected for, has the record keep them, and removes the temp file; a
// dry run only reads it. False after the messages.
bool Movetemp(Os& os, Console& console, const RunPaths& paths, OwnedHandle& temp,
              const std::optional<ListName>& owner, WaitingRecord& record, bool dry_run) {
  std::string collected;
  Result<> read = ReadWhole(os, temp.get(), collected);
  temp.Drop();  // before the file may be removed
  if (!read) {
    ReportUnread(console, paths.temp_path, read.error());
    return false;
  }
  bool changed = Mergecollected(collected, owner, record);
  if (dry_run) return true;
  if (changed && !Savewaiting(os, console, paths, record)) return false;
  Droptemp(os, paths);
  return true;
}

// Entries that a run cut short left in the temp file join the batch of the
// list they were collected for; a temp file older than any record holds
// entries for the list of the run that finds it. False after the messages.
bool Takeleftovers(Os& os, Console& console, const RunPaths& paths, bool record_present,
                   const ListName& list, WaitingRecord& record, bool dry_run) {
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
  return Movetemp(os, console, paths, temp, owner, record, dry_run);
}

// The entries a batch holds, an append under way included.
int Waitingin(const WaitingBatch& batch) {
  return CountEntries(batch.entries) + CountEntries(batch.append.entries);
}

// Removes the record once nothing waits. A temp file that could not be
// removed is known as taken while the record stays; a record that cannot
// be removed waits for nothing.
void Removeemptyrecord(Os& os, const RunPaths& paths, WaitingRecord& record) {
  DropEmptyBatches(record);
  if (record.empty() && !Tempremains(os, paths))
    static_cast<void>(os.DeleteOwn(paths.waiting_path));
}

// A batch that stays in the record, in the log.
void Logwaiting(RunLog& log, const WaitingBatch& batch) {
  log.Line("waiting", {std::to_string(Waitingin(batch)), "entries", "for", batch.list.path});
}

// Tells of the entries that wait for other lists; they stay as they are.
void Tellothers(Console& console, RunLog& log, const WaitingRecord& record, const ListName& list) {
  for (const WaitingBatch& batch : record.batches) {
    if (SameList(batch.list, list) || batch.empty()) continue;
    int count = Waitingin(batch);
    console.Print("%d %s for %s, which this run does not update.\n", count,
                  count == 1 ? "entry waits" : "entries wait", batch.list.path.c_str());
    Logwaiting(log, batch);
  }
}

// Scans the source list while the temp file collects the entries; with
// describe, then shelves the uploads no entry named that hold a
// description. Returns the scan's count of entries matched.
int Collect(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
            FoundList& found, Handle staging, TextWriter& temp_file, bool describe) {
  Listfiles(console, settings, found, ListMode::kAll);
  DescEntry entry;
  Clearentry(entry);
  int matched_count = Scanlist(os, console, settings, paths, found, staging, entry, temp_file);
  // Only once the whole list is read is a file known to have no entry.
  if (describe && matched_count != kListUnread)
    matched_count +=
        Describeuploads(os, console, settings, paths, found, staging, entry, temp_file);
  if (found.transferred_count < int(found.nodes.size()))
    Listfiles(console, settings, found, ListMode::kNotTransferred);
  return matched_count;
}

// Writes text on standard output, for a script to read. False after the
// messages.
bool Showoutput(Os& os, Console& console, const std::string& text) {
  Result<> written = os.OutputWrite(text.data(), text.size());
  if (written) return true;
  console.Print("Unable to write to the standard output !\n");
  Sysreport(console, written.error(), "System Report");
  return false;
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

// The count of the uploads that ended in one row of the table of outcomes.
int Countoutcome(const FoundList& found, Outcome outcome) {
  return int(std::count_if(found.nodes.begin(), found.nodes.end(),
                           [&](const FileNode& node) { return node.outcome == outcome; }));
}

// The closing line of a dry run, and its exit value: 255 also where an
// upload would be refused for what it is; what only a real pass can tell
// (a busy list, a failed copy, what the command does) leaves it 0.
int Closedryrun(Console& console, const FoundList& found, int result) {
  const int refused = Countoutcome(found, Outcome::kRefused);
  console.Print(
      "Dry run : %d would be shelved, %d refused, %d unreadable, %d gone, %d without an entry, "
      "%d passed over ; nothing was changed.\n",
      Countoutcome(found, Outcome::kTransferred), refused,
      Countoutcome(found, Outcome::kCopyFailed), Countoutcome(found, Outcome::kGoneBeforeCopied),
      Countoutcome(found, Outcome::kNoEntry), int(found.passed_over.size()));
  return refused > 0 ? kExitFailed : result;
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
  if (settings.dry_run) return Closedryrun(console, found, result);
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

// Each upload the search found, in the log with the row of the table of
// outcomes it ended in.
void Logoutcomes(RunLog& log, const Settings& settings, const FoundList& found) {
  for (const FileNode& node : found.nodes) {
    const char* word = RowOf(node.outcome).log_word;
    std::vector<std::string> fields = {node.host_name};
    if (node.outcome == Outcome::kTransferred) {
      fields.insert(fields.end(), {std::to_string(node.size), settings.dest_dir + node.name});
      if (node.described_from)
        fields.push_back(std::string("(description from ") + node.described_from + ")");
    } else if (!node.why.empty()) {
      fields.push_back(node.why);
    }
    log.Line(word, fields);
    if (node.description_left_out > 0)
      log.Line("left-out", {node.host_name, std::to_string(node.description_left_out), "lines",
                            "of", "its", node.described_from});
  }
  for (const PassedOver& passed : found.passed_over)
    log.Line(RowOf(Outcome::kPassedOver).log_word, {passed.name, PassReasonText(passed.reason)});
}

// The pass, while this run alone holds the files in its home: entries left
// by earlier runs taken up, the uploads shelved, and every entry for this
// run's list appended to it in one go.
int RunPass(Os& os, Console& console, RunLog& log, const Settings& settings, const RunPaths& paths,
            FoundList& found, bool describe) {
  WaitingRecord record;
  const RecordRead read = Readwaiting(os, console, paths, record, settings.dry_run);
  if (read == RecordRead::kFailed) return kExitFailed;
  ListName list;
  if (!NamedList(os, console, settings.dest_list, list)) return kExitFailed;
  // A temp file beside a record set aside is taken as one older than any
  // record: what it holds is the last pass's, most likely this board's.
  if (!Takeleftovers(os, console, paths, read == RecordRead::kRead, list, record, settings.dry_run))
    return kExitFailed;
  Tellothers(console, log, record, list);
  const WaitingBatch& waiting = BatchFor(record, list);
  const int waited = Waitingin(waiting);
  int matched_count = 0;
  bool collected = true;
  if (!found.nodes.empty()) {
    // The command's copies are staged where only this run can change them;
    // a dry run runs no command and stages nothing.
    OwnedHandle staging(os);
    if (!Makestaging(os, console, settings, staging)) return kExitFailed;
    // A dry run's entries are kept by a temp file that is never opened.
    OwnedHandle temp =
        settings.dry_run ? OwnedHandle(os) : Opentemp(os, console, paths, list, record);
    if (!temp && !settings.dry_run) return kExitFailed;
    TextWriter temp_file(os, temp.get(), paths.temp_path);
    matched_count =
        Collect(os, console, settings, paths, found, staging.get(), temp_file, describe);
    collected = settings.dry_run ? (Mergecollected(temp_file.kept(), list, record), true)
                                 : Movetemp(os, console, paths, temp, list, record, false);
  }
  Logoutcomes(log, settings, found);
  if (!collected) {
    console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
    console.Print("Comments remaining in %s.\n", paths.temp_path.c_str());
    return kExitFailed;
  }
  WaitingBatch& batch = BatchFor(record, list);
  if (!batch.empty()) {
    if (waited > 0)
      console.Print("%d %s waiting since an earlier run.\n", waited,
                    waited == 1 ? "entry" : "entries");
    if (settings.dry_run) {
      // What would be appended; a list the append would refuse fails it.
      const bool appendable = Previewlist(os, console, settings.dest_list, paths.accounts, batch);
      // The entries the pass would append, as the temp file holds them.
      if (!Showoutput(os, console, batch.entries)) return kExitFailed;
      const int result =
          Closepass(console, settings, found, matched_count, read == RecordRead::kSetAside);
      return appendable ? result : kExitFailed;
    }
    const std::string delivered = std::to_string(Waitingin(batch));
    if (!Flushcopies(os, console, settings) ||
        Updatelist(os, console, settings.dest_list, paths, record, batch) != 0) {
      console.Print("Unable to update  file %s !\n", settings.dest_list.c_str());
      console.Print("Comments remaining in %s.\n", paths.waiting_path.c_str());
      Logwaiting(log, batch);
      return kExitFailed;
    }
    log.Line("delivered", {delivered, "entries", "to", settings.dest_list});
  }
  if (!settings.dry_run) Removeemptyrecord(os, paths, record);
  return Closepass(console, settings, found, matched_count, read == RecordRead::kSetAside);
}

// Drops the entries that wait for one list, under the run lock, and says
// how many; nothing else happens in the run.
int Dropwaiting(Os& os, Console& console, RunLog& log, const RunPaths& paths,
                const std::string& list_path, bool dry_run) {
  log.Line("start",
           {"version", kVersion, "pid", std::to_string(os.ProcessId()), "drop-waiting", list_path});
  OwnedHandle lock = dry_run ? OwnedHandle(os) : Lockrun(os, console, paths);
  if (!lock && !dry_run) return kExitFailed;
  WaitingRecord record;
  const RecordRead read = Readwaiting(os, console, paths, record, dry_run);
  if (read == RecordRead::kFailed) return kExitFailed;
  ListName list;
  if (!NamedList(os, console, list_path, list)) return kExitFailed;
  // Entries a run cut short left in the temp file are counted with the
  // batch of the list the record says they were collected for. A temp file
  // older than any record is no list's yet: the next pass takes it.
  if (read == RecordRead::kRead && !Takeleftovers(os, console, paths, true, list, record, dry_run))
    return kExitFailed;
  WaitingBatch& batch = BatchFor(record, list);
  const int dropped = Waitingin(batch);
  if (dropped == 0) {
    console.Print("No entry waits for %s : nothing dropped.\n", list_path.c_str());
    return kExitDone;
  }
  if (dry_run) {
    console.Print("%d %s waiting for %s would be dropped ; nothing was changed.\n", dropped,
                  dropped == 1 ? "entry" : "entries", list_path.c_str());
    return kExitDone;
  }
  batch.entries.clear();
  batch.append = {};
  if (!Savewaiting(os, console, paths, record)) return kExitFailed;
  Removeemptyrecord(os, paths, record);
  console.Print("%d %s waiting for %s dropped.\n", dropped, dropped == 1 ? "entry" : "entries",
                list_path.c_str());
  log.Line("dropped", {std::to_string(dropped), "entries", "for", list_path});
  return kExitDone;
}

// An installed program that every board shares keeps its files in a home
// of the account that runs it, made where it is missing; a dry run makes
// none, and says there is none yet. False after the messages.
bool Makehome(Os& os, Console& console, const ProgramHome& home, bool dry_run, bool& exists) {
  exists = true;
  if (!home.unknown.empty()) {
    console.Print(
        "HOME is %s : an installed SHELVER keeps its files in the directory that\n"
        "%s names, one for each board, else in $HOME/.local/state/shelver.\n"
        "Set %s to the board's home !\n",
        home.unknown.c_str(), kHomeVariable, kHomeVariable);
    return false;
  }
  if (!home.make) return true;
  if (dry_run) {
    Result<Walked> walked = os.Walk(home.dir, Spelling::kExact);
    OwnedHandle place(os, Result<Handle>(walked.value().place));
    exists = bool(walked);
    if (!exists)
      console.Print("The home %s does not exist : a pass would make it.\n", home.dir.c_str());
    return true;
  }
  Result<> made = os.MakeDirectories(home.dir);
  if (made) return true;
  console.Print("Unable to create the home %s !\n", home.dir.c_str());
  Sysreport(console, made.error(), "System Report");
  return false;
}

// The settings from the file or the four words, then the pass over them.
int Shelve(Os& os, Console& console, RunLog& log, const Options& options, const RunPaths& paths,
           FoundList& found) {
  const std::vector<std::string>& words = options.words;
  Settings settings;
  settings.dry_run = options.dry_run;
  settings.command_verdict = options.command_verdict;
  bool taken = true;
  if (words.empty()) {
    taken = Readconfig(os, console, paths, settings);
  } else {
    settings.source_dir = words[0];
    settings.source_list = words[1];
    settings.dest_dir = words[2];
    settings.dest_list = words[3];
  }
  log.Line("start", {"version", kVersion, "pid", std::to_string(os.ProcessId()), "settings",
                     words.empty() ? paths.settings_path : "command-line", "source_dir",
                     settings.source_dir, "source_list", settings.source_list, "dest_dir",
                     settings.dest_dir, "dest_list", settings.dest_list});
  if (!taken || !Checknames(console, settings)) return kExitFailed;
  int checked = Checkconfig(os, console, settings, paths.accounts);
  if (!Checklists(os, console, settings, paths) || !checked) return kExitFailed;
  if (settings.dry_run)
    console.Print(
        "Dry run : nothing is copied, run or changed%s%s.\n",
        NamesCommand(settings.external_command) ? ", not even by the external command " : "",
        NamesCommand(settings.external_command) ? settings.external_command.c_str() : "");
  Findfiles(os, console, settings, found);
  // Two runs at once would mix their entries in the files of the home.
  // Even without uploads, entries may wait for this run's list. A dry run
  // takes no lock: it changes none of those files.
  OwnedHandle lock = settings.dry_run ? OwnedHandle(os) : Lockrun(os, console, paths);
  if (!lock && !settings.dry_run) return kExitFailed;
  return RunPass(os, console, log, settings, paths, found, options.describe);
}

// The last line of the log, with what the run did and its exit value: 255
// also where the log itself failed.
int Logend(RunLog& log, const FoundList& found, int result) {
  // The count of each word of the table of outcomes, rows of one word
  // (a refusal for what a file is, or by the command's verdict) together.
  const size_t uploads = found.nodes.size() + found.passed_over.size();
  std::vector<std::string> counts = {"found", std::to_string(uploads)};
  for (const OutcomeRow& row : kOutcomes) {
    auto counted = std::find(counts.begin(), counts.end(), row.log_word);
    if (counted != counts.end()) continue;
    long count = 0;
    for (const OutcomeRow& same : kOutcomes) {
      if (std::string_view(same.log_word) != row.log_word) continue;
      count += same.outcome == Outcome::kPassedOver ? long(found.passed_over.size())
                                                    : Countoutcome(found, same.outcome);
    }
    counts.insert(counts.end(), {row.log_word, std::to_string(count)});
  }
  const int exit_value = log.failed() ? kExitFailed : result;
  counts.insert(counts.end(), {"not-added", std::to_string(CountNotAdded(found)), "exit",
                               std::to_string(exit_value)});
  log.Line("end", counts);
  return log.failed() ? kExitFailed : exit_value;
}

// Where paths separate with "\", switches begin with "/": "/?" asks for help.
bool TakesSlashHelp(const Os& os) { return os.Separator() == '\\'; }

// The help or the version, on standard output for a script to read.
int Showanswer(Os& os, Console& console, const Options& options) {
  std::string text =
      options.help ? Optionsusage(TakesSlashHelp(os)) : std::string("shelver ") + kVersion + "\n";
  return Showoutput(os, console, text) ? kExitDone : kExitFailed;
}

}  // namespace

int Run(Os& os, Console& console, const std::vector<std::string>& command_line,
        const std::string& program_path, const ProgramHome& home) {
  Options options;
  const std::string problem = Readoptions(command_line, TakesSlashHelp(os), options);
  if (problem.empty() && (options.help || options.version)) return Showanswer(os, console, options);
  Showbanner(console);
  if (!problem.empty()) {
    console.Print("%s\n\n", problem.c_str());
    console.Draw(Optionsusage(TakesSlashHelp(os)));
    return kExitFailed;
  }
  if (!options.words.empty() && options.words.size() != kCommandLineWords) {
    Showusage(console);
    return kExitFailed;
  }
  bool home_exists = true;
  if (!Makehome(os, console, home, options.dry_run, home_exists)) return kExitFailed;
  RunPaths paths;
  Setpaths(program_path, paths, home.dir);
  // A dry run finds a home not made yet empty, and trusts no owner of it.
  if (!home_exists)
    paths.accounts = AccountsOf(os.Accounts(), Account{});
  else if (!Checkhome(os, console, paths))
    return kExitFailed;
  // The log is opened first, with the rights the run works with, so that
  // whatever follows is in it.
  RunLog log(os, console);
  if (options.log_path) log.Open(*options.log_path, paths.accounts);
  FoundList found;
  const int result = options.drop_list
                         ? Dropwaiting(os, console, log, paths, *options.drop_list, options.dry_run)
                         : Shelve(os, console, log, options, paths, found);
  return Logend(log, found, result);
}

}  // namespace shelver
