#include "transfer/transfer.h"

#include <vector>

#include "os/ascii.h"
#include "os/errors.h"

namespace shelver {
namespace {

int RefuseCreate(Console& console, const std::string& dest_path, int code) {
  console.Print("Unable to create file %s\n", dest_path.c_str());
  Sysreport(console, code, "System Report");
  return kCopyFailed;
}

// The files that a copy must never take the place of: both lists and the
// program's own files. A file the program adds to its own belongs here.
std::vector<const std::string*> KeptFiles(const Settings& settings, const RunPaths& paths) {
  std::vector<const std::string*> kept = Ownfiles(paths);
  kept.insert(kept.end(), {&settings.dest_list, &settings.source_list, &paths.program_path});
  return kept;
}

// An upload named like a list or like one of the program's own files, in
// the directory that holds it, would replace that file.
bool MayTake(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             const std::string& dest_path) {
  for (const std::string* kept : KeptFiles(settings, paths)) {
    if (kept->empty() || !os.SamePlace(dest_path, *kept)) continue;
    console.Print("Unable to create file %s\n", dest_path.c_str());
    console.Print("It is a list or one of the program's own files !\n");
    return false;
  }
  return true;
}

// A file already at the destination must be one the program may write,
// and not the source itself under another spelling. Otherwise says so, and
// why in a few words.
bool MayReplace(Os& os, Console& console, Handle from, const std::string& dest_path,
                std::string& why) {
  // Judged by its kind alone: no account's link is followed there.
  OwnedHandle existing(
      os, OpenTrusted(os, Accounts{}, dest_path, FileRole::kAtCopyName, OpenMode::kReadWrite));
  if (!existing) {
    if (existing.error() == kErrorNoFile) return true;
    RefuseCreate(console, dest_path, existing.error());
    why = console.ErrorTextOf(existing.error());
    return false;
  }
  bool same = os.SameFile(from, existing.get());
  if (same) {
    console.Print("Unable to create file %s\n", dest_path.c_str());
    console.Print("It is the source file itself !\n");
    why = "the source file itself";
  }
  return !same;
}

SourcePath SourceOf(const FoundList& found, const FileNode& node) {
  return {found.source_prefix + node.name, found.source_prefix + node.host_name};
}

// A file opened once by its name and never through a link may be
// published: a regular file of the run's own kind with no other name (a
// hard link can reach a file that whoever made it may not read). Its
// status comes from that one descriptor. Otherwise says why, and whether
// the file was refused for what it is or could not be read.
bool Publishable(Os& os, Console& console, const std::string& shown, const OwnedHandle& file,
                 FileStatus& status, Outcome& outcome, std::string& why) {
  int code = file.error();
  if (file) {
    Result<FileStatus> read = os.Status(file.get());
    if (read) status = read.value();
    if (read && status.links == 1) return true;
    code = read.error();
  }
  console.Print("Unable to read file %s\n", shown.c_str());
  outcome = Outcome::kRefused;
  if (!file && file.error() == kErrorNoDevice) {
    console.Print("It is a link or no regular file : not transferred !\n");
    why = "a link or no regular file";
  } else if (!file && file.error() == kErrorForeignOwner) {
    console.Print("It belongs to another account : not transferred !\n");
    why = "belongs to another account";
  } else if (file && status.links > 1) {
    console.Print("It has %lld links : a hard link may show a file its uploader cannot read !\n",
                  static_cast<long long>(status.links));
    why = std::to_string(status.links) + " links";
  } else {
    outcome = Outcome::kCopyFailed;
    why = console.ErrorTextOf(code);
  }
  return false;
}

// The source's size and last-write time as they stand.
struct SourceState {
  Stamp stamp;
  int64_t size = 0;
  bool operator==(const SourceState& other) const {
    return size == other.size && stamp.modified_sec == other.stamp.modified_sec &&
           stamp.modified_nsec == other.stamp.modified_nsec;
  }
};

bool ReadState(Os& os, Handle from, SourceState& state) {
  Result<Stamp> stamp = os.GetStamp(from);
  Result<int64_t> size = os.Size(from);
  state = {stamp.value(), size.value()};
  return stamp && size;
}

void ReportCopyFailure(Console& console, CopyOutcome outcome, const SourcePath& source,
                       const std::string& dest_path) {
  if (outcome == CopyOutcome::kReadFailed)
    console.Print("Unable to read file %s\n", source.shown.c_str());
  else
    console.Print("Error Writing file %s !\n", dest_path.c_str());
}

// The command would be given a path that another account could point at
// other bytes than the copy: it is not run.
void ReportStagedPath(Console& console, const Result<std::string>& path) {
  if (path.error() != kErrorRenamable) {
    console.Print("External Command not called : the staged copy has no path !\n");
    Sysreport(console, path.error(), "System Report");
    return;
  }
  console.Print("External Command not called : another account may rename %s !\n",
                path.value().c_str());
  console.Print(
      "The directory that holds it must be this account's or root's, and writable by "
      "no group or others !\n");
}

// Reads the source's state before its first byte is copied, and makes sure
// that a file already at the destination may be replaced. False after the
// messages.
bool BeginCopy(Os& os, Console& console, const SourcePath& source, Handle from,
               const std::string& dest_path, SourceState& before, std::string& why) {
  if (ReadState(os, from, before)) return MayReplace(os, console, from, dest_path, why);
  console.Print("Unable to read file %s\n", source.shown.c_str());
  return false;
}

// Copies the open source into the new file to and ends the copy with
// finish; the source's state, read again after the last byte, tells
// whether another program wrote it meanwhile, so that the copy may be
// half-written. A Copyfile value, after the messages of a failure.
int CopyInto(Os& os, Console& console, const SourcePath& source, Handle from, Handle to,
             const std::string& dest_path, const SourceState& before,
             const std::function<Result<>()>& finish, std::string& why) {
  Result<CopyOutcome> outcome = os.CopyData(from, to);
  SourceState after;
  const bool read = outcome.value() != CopyOutcome::kReadFailed && ReadState(os, from, after);
  Result<> finished = !outcome ? outcome.failure()
                      : read   ? finish()
                               : Result<>(Failure{kErrorUnknown});
  if (finished) return after == before ? kCopyDone : kCopyChanged;
  ReportCopyFailure(console, read ? outcome.value() : CopyOutcome::kReadFailed, source, dest_path);
  Sysreport(console, finished.error(), "System Report");
  why = console.ErrorTextOf(finished.error());
  return kCopyFailed;
}

// The upload's bytes in a new file of the staging directory under the
// name the search listed. A Copyfile value.
int Stagecopy(Os& os, Console& console, const SourcePath& source, Handle from, Handle staging,
              const std::string& name, const std::string& dest_path, SourceState& before,
              std::string& why) {
  if (!BeginCopy(os, console, source, from, dest_path, before, why)) return kCopyFailed;
  OwnedHandle copy(os, os.Stage(staging, name));
  if (!copy) {
    why = console.ErrorTextOf(copy.error());
    return RefuseCreate(console, dest_path, copy.error());
  }
  return CopyInto(os, console, source, from, copy.get(), dest_path, before,
                  [&] { return copy.Close(); }, why);
}

// How a transfer went: the outcome it settles the file in, or kTransferred
// for a complete copy, or kNoEntry for a file without a description.
struct Moved {
  Outcome outcome;
  bool described = false;  // a describer found the description
};

// Copies the open upload into the staging directory, runs the external
// command on that copy, and takes what the command left there as the copy
// to publish, with the upload's date and time: what the command saw is
// what is published, whatever the upload does meanwhile. A describer reads
// the description from that copy.
Moved Scanfile(Os& os, Console& console, const Settings& settings, const SourcePath& source,
               OwnedHandle& from, Handle staging, DescEntry& entry, FileNode& node,
               const std::string& dest_path, OwnedHandle& staged, FileStatus& status,
               const Describer& describe, std::string& why) {
  SourceState before;
  const int copied =
      Stagecopy(os, console, source, from.get(), staging, node.host_name, dest_path, before, why);
  if (copied == kCopyChanged) return {Outcome::kChangedWhileCopied};
  if (copied != kCopyDone) return {Outcome::kCopyFailed};
  from.Drop();
  Result<std::string> staged_path = os.StagedPath(staging, node.host_name);
  if (!staged_path) {
    ReportStagedPath(console, staged_path);
    why = "not given to the external command";
    return {Outcome::kRefused};
  }
  console.Print("Calling External Command for %s...\n", source.shown.c_str());
  Result<ProgramEnd> ran = os.RunProgram(settings.external_command, staged_path.value());
  console.AssumeColumnOne();
  // A file the command could not be run on is not published unscanned; its
  // staged copy goes at once (Movefile).
  if (!ran) {
    console.Print("Unable to start External Command %s\n", settings.external_command.c_str());
    Sysreport(console, ran.error(), "System Report");
    why = "the external command did not start: " + console.ErrorTextOf(ran.error());
    return {Outcome::kCommandNotStarted};
  }
  // With --command-verdict the command's exit value is its verdict: a file
  // it refuses is not transferred, and its staged copy goes at once
  // (Movefile). Without it the exit value is not looked at.
  const ProgramEnd& end = ran.value();
  if (settings.command_verdict && (end.signal != 0 || end.exit_value != 0)) {
    why = end.signal != 0 ? "signal " + std::to_string(end.signal)
                          : "exit " + std::to_string(end.exit_value);
    return {Outcome::kRefusedByCommand};
  }
  // A command that deleted or renamed the upload or its copy keeps the
  // file from being transferred: that is its verdict, and no failure.
  Result<> listed = os.StillListed(source.reached);
  if (!listed && listed.error() == kErrorNoFile) return {Outcome::kRemovedByCommand};
  if (!listed) {
    console.Print("Unable to read file %s\n", source.shown.c_str());
    Sysreport(console, listed.error(), "System Report");
    why = console.ErrorTextOf(listed.error());
    return {Outcome::kCopyFailed};
  }
  OwnedHandle scanned(os, os.Unstage(staging, node.host_name));
  if (!scanned && scanned.error() == kErrorNoFile) return {Outcome::kRemovedByCommand};
  if (!describe) UpperCase(node.name);
  Outcome refusal = Outcome::kRefused;
  if (!Publishable(os, console, staged_path.value(), scanned, status, refusal, why))
    return {refusal};
  if (describe && !describe(scanned.get(), entry)) return {Outcome::kNoEntry};
  UpperCase(node.name);
  // The header shows the copy as the command left it, with the upload's date.
  Result<> dated = os.SetStamp(scanned.get(), before.stamp);
  Result<FileStatus> stamped = dated ? os.Status(scanned.get()) : dated.failure();
  if (!stamped) {
    console.Print("Error Writing file %s !\n", staged_path.value().c_str());
    Sysreport(console, stamped.error(), "System Report");
    why = console.ErrorTextOf(stamped.error());
    return {Outcome::kCopyFailed, true};
  }
  status = stamped.value();
  staged = std::move(scanned);
  return {Outcome::kTransferred, true};
}

// Copies the open upload into a file without a name for dest_dir, after a
// describer read the description from it.
Moved Plaincopy(Os& os, Console& console, const SourcePath& source, OwnedHandle& from,
                DescEntry& entry, FileNode& node, const std::string& dest_path, OwnedHandle& staged,
                FileStatus& status, const Describer& describe, std::string& why) {
  if (describe && !describe(from.get(), entry)) return {Outcome::kNoEntry};
  UpperCase(node.name);
  const int copied = Copyfile(os, console, source, from.get(), dest_path, staged, status.size, why);
  if (copied == kCopyChanged) return {Outcome::kChangedWhileCopied, true};
  if (copied != kCopyDone) return {Outcome::kCopyFailed, true};
  return {Outcome::kTransferred, true};
}

}  // namespace

bool Makestaging(Os& os, Console& console, const Settings& settings, OwnedHandle& staging) {
  if (!NamesCommand(settings.external_command) || settings.dry_run) return true;
  staging = OwnedHandle(os, os.MakeStaging(settings.dest_dir));
  if (!staging) {
    console.Print("Unable to make a staging directory in %s !\n", settings.dest_dir.c_str());
    Sysreport(console, staging.error(), "System Report");
    return false;
  }
  Result<std::string> path = os.StagedPath(staging.get(), "");
  if (path) return true;
  ReportStagedPath(console, path);
  staging.Drop();
  return false;
}

int Movefile(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             const FoundList& found, Handle staging, DescEntry& entry, FileNode& node,
             OwnedHandle& staged, const Describer& describe) {
  // Formed before the header is built, so messages show the name as found.
  const SourcePath source = SourceOf(found, node);
  const std::string dest_path = settings.dest_dir + UpperCased(node.name);
  // A file no entry names is only tried for its packed description: a
  // refusal before one is read leaves it among the files without an entry.
  std::string why;
  auto not_moved = [&](Moved moved) {
    console.Print("Unable to move %s to %s !\n", source.shown.c_str(), dest_path.c_str());
    if (!describe || moved.described)
      SettleOutcome(console, node, moved.outcome, source.shown, why);
    return 0;
  };
  // Opened once: the date and the bytes come from this descriptor. A file
  // gone since the search is the uploader's doing: it is said, and no
  // failure; one another program still writes waits for the next pass.
  OwnedHandle from(os, OpenTrusted(os, paths.accounts, source.reached, FileRole::kUpload,
                                   OpenMode::kReadSettled));
  if (!from && from.error() == kErrorNoFile) {
    SettleOutcome(console, node, Outcome::kGoneBeforeCopied, source.shown);
    return 0;
  }
  // One another program still writes is still arriving: the next pass takes it.
  if (!from && from.error() == kErrorInUse) {
    SettleOutcome(console, node, Outcome::kInUse, source.shown);
    return 0;
  }
  // The copy takes the upper-case name that the header shows. A file an
  // entry named takes it once it is known to be there for the copy, after
  // the command where one runs; a file without one, only once it is shelved
  // with its packed description, and is listed as found until then.
  if (!staging && !describe) UpperCase(node.name);
  FileStatus status;
  Outcome refusal = Outcome::kRefused;
  if (!Publishable(os, console, source.shown, from, status, refusal, why))
    return not_moved({refusal});
  if (!MayTake(os, console, settings, paths, dest_path)) {
    why = "named as a list or one of the program's own files";
    return not_moved({Outcome::kRefused});
  }
  // A dry run runs no command and copies nothing: the header shows the
  // upload as it is.
  if (settings.dry_run) {
    if (describe && !describe(from.get(), entry)) return 0;
    UpperCase(node.name);
    node.size = status.size;
    Makeheader(os, entry, status, node.name);
    return 1;
  }
  Moved moved = staging ? Scanfile(os, console, settings, source, from, staging, entry, node,
                                   dest_path, staged, status, describe, why)
                        : Plaincopy(os, console, source, from, entry, node, dest_path, staged,
                                    status, describe, why);
  from.Drop();
  // A staged copy that is not to be published, unscanned or refused or
  // left by the command for no upload, does not wait in the area for the
  // pass to end; what cannot be removed now goes with the staging
  // directory then.
  if (staging && moved.outcome != Outcome::kTransferred)
    static_cast<void>(os.ClearStaging(staging));
  switch (moved.outcome) {
    case Outcome::kTransferred:
      node.size = status.size;
      Makeheader(os, entry, status, node.name);
      return 1;
    case Outcome::kNoEntry:
      return 0;
    case Outcome::kRemovedByCommand:
    case Outcome::kRefusedByCommand:
    case Outcome::kChangedWhileCopied:
      SettleOutcome(console, node, moved.outcome, source.shown, why);
      return 0;
    default:
      return not_moved(moved);
  }
}

Result<> Placefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
                   const FileNode& node, OwnedHandle& staged) {
  const std::string dest_path = settings.dest_dir + node.name;
  Result<> placed = os.Publish(staged.get(), dest_path);
  if (!placed) {
    RefuseCreate(console, dest_path, placed.error());
    console.Print("Unable to move %s to %s !\n", SourceOf(found, node).shown.c_str(),
                  dest_path.c_str());
  }
  // The copy's bytes reach the disk with the flush of the whole area
  // before its entry reaches the list.
  staged.Drop();
  return placed;
}

int Copyfile(Os& os, Console& console, const SourcePath& source, Handle from,
             const std::string& dest_path, OwnedHandle& staged, int64_t& copied, std::string& why) {
  SourceState before;
  if (!BeginCopy(os, console, source, from, dest_path, before, why)) return kCopyFailed;
  // The bytes go to a file without a name, so that no half-copied file
  // ever stands in the file area.
  OwnedHandle to(os, os.Open(dest_path, OpenMode::kUnnamed));
  if (!to) {
    why = console.ErrorTextOf(to.error());
    return RefuseCreate(console, dest_path, to.error());
  }
  // The header shows the bytes the copy holds, whatever the file did meanwhile.
  auto finish = [&]() -> Result<> {
    Result<> dated = os.SetStamp(to.get(), before.stamp);
    if (!dated) return dated;
    Result<int64_t> size = os.Size(to.get());
    if (size) copied = size.value();
    return size ? Result<>() : size.failure();
  };
  const int result = CopyInto(os, console, source, from, to.get(), dest_path, before, finish, why);
  if (result == kCopyDone) staged = std::move(to);
  return result;  // a copy not kept is unnamed: closed, the part copied is gone
}

}  // namespace shelver
