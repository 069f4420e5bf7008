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
// and not the source itself under another spelling.
bool MayReplace(Os& os, Console& console, Handle from, const std::string& dest_path) {
  // Judged by its kind alone: no account's link is followed there.
  OwnedHandle existing(
      os, OpenTrusted(os, Accounts{}, dest_path, FileRole::kAtCopyName, OpenMode::kReadWrite));
  if (!existing) {
    if (existing.error() == kErrorNoFile) return true;
    RefuseCreate(console, dest_path, existing.error());
    return false;
  }
  bool same = os.SameFile(from, existing.get());
  if (same) {
    console.Print("Unable to create file %s\n", dest_path.c_str());
    console.Print("It is the source file itself !\n");
  }
  return !same;
}

SourcePath SourceOf(const FoundList& found, const FileNode& node) {
  return {found.source_prefix + node.name, found.source_prefix + node.host_name};
}

// The found file, opened once by the name the search reported and never
// through a link, may be published: a regular file with no other name (a
// hard link can reach a file that whoever made it may not read). Its
// status comes from that one descriptor. Otherwise says why, and whether
// the file was refused for what it is or could not be read.
bool Publishable(Os& os, Console& console, const SourcePath& source, const OwnedHandle& from,
                 FileStatus& status, Outcome& outcome) {
  if (from) {
    Result<FileStatus> read = os.Status(from.get());
    if (read) status = read.value();
    if (read && status.links == 1) return true;
  }
  console.Print("Unable to read file %s\n", source.shown.c_str());
  outcome = Outcome::kRefused;
  if (!from && from.error() == kErrorNoDevice)
    console.Print("It is a link or no regular file : not transferred !\n");
  else if (from && status.links > 1)
    console.Print("It has %lld links : a hard link may show a file its uploader cannot read !\n",
                  static_cast<long long>(status.links));
  else
    outcome = Outcome::kCopyFailed;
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

}  // namespace

int Movefile(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             const FoundList& found, DescEntry& entry, FileNode& node, OwnedHandle& staged,
             const Describer& describe) {
  // Formed before the header is built, so messages show the name as found.
  const SourcePath source = SourceOf(found, node);
  const std::string dest_path = settings.dest_dir + UpperCased(node.name);
  // A file no entry names is only tried for its packed description: a
  // refusal before one is read leaves it among the files without an entry.
  bool candidate = bool(describe);
  auto not_moved = [&](Outcome outcome) {
    console.Print("Unable to move %s to %s !\n", source.shown.c_str(), dest_path.c_str());
    if (!candidate) SettleOutcome(console, node, outcome, source.shown);
    return 0;
  };
  const bool command = NamesCommand(settings.external_command);
  if (command) {
    console.Print("Calling External Command for %s...\n", source.shown.c_str());
    Result<ProgramEnd> ran = os.RunProgram(settings.external_command, source.reached);
    console.AssumeColumnOne();
    // A file the command could not be run on is not published unscanned.
    if (!ran) {
      console.Print("Unable to start External Command %s\n", settings.external_command.c_str());
      Sysreport(console, ran.error(), "System Report");
      return not_moved(Outcome::kCommandNotStarted);
    }
  }
  // Opened once, after the command: the size, the date and the bytes all
  // come from this descriptor. A file the command deleted or renamed is the
  // command's verdict, and one gone without a command the uploader's: each
  // is said, and neither is a failure.
  OwnedHandle from(os, OpenTrusted(os, paths.accounts, source.reached, FileRole::kUpload,
                                   OpenMode::kReadSettled));
  if (!from && from.error() == kErrorNoFile) {
    SettleOutcome(console, node, command ? Outcome::kRemovedByCommand : Outcome::kGoneBeforeCopied,
                  source.shown);
    return 0;
  }
  // One another program still writes is still arriving: the next pass takes it.
  if (!from && from.error() == kErrorInUse) {
    SettleOutcome(console, node, Outcome::kInUse, source.shown);
    return 0;
  }
  // The copy takes the upper-case name that the header shows. A file an
  // entry named takes it at once; a file without one, only once it is
  // shelved with its packed description, and is listed as found until then.
  if (!describe) UpperCase(node.name);
  FileStatus status;
  Outcome refusal = Outcome::kRefused;
  if (!Publishable(os, console, source, from, status, refusal)) return not_moved(refusal);
  if (!MayTake(os, console, settings, paths, dest_path)) return not_moved(Outcome::kRefused);
  if (describe && !describe(from.get(), entry)) return 0;
  candidate = false;
  UpperCase(node.name);
  int copied = Copyfile(os, console, source, from.get(), dest_path, staged, status.size);
  from.Drop();
  if (copied == kCopyChanged) {
    SettleOutcome(console, node, Outcome::kChangedWhileCopied, source.shown);
    return 0;
  }
  if (copied != kCopyDone) return not_moved(Outcome::kCopyFailed);
  Makeheader(os, entry, status, node.name);
  return 1;
}

bool Placefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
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
  return bool(placed);
}

int Copyfile(Os& os, Console& console, const SourcePath& source, Handle from,
             const std::string& dest_path, OwnedHandle& staged, int64_t& copied) {
  // Read before the first byte and again after the last: a file another
  // program wrote meanwhile may be half-written.
  SourceState before, after;
  if (!ReadState(os, from, before)) {
    console.Print("Unable to read file %s\n", source.shown.c_str());
    return kCopyFailed;
  }
  if (!MayReplace(os, console, from, dest_path)) return kCopyFailed;
  // The bytes go to a file without a name, so that no half-copied file
  // ever stands in the file area.
  OwnedHandle to(os, os.Open(dest_path, OpenMode::kUnnamed));
  if (!to) return RefuseCreate(console, dest_path, to.error());
  Result<CopyOutcome> outcome = os.CopyData(from, to.get());
  bool read = outcome.value() != CopyOutcome::kReadFailed && ReadState(os, from, after);
  bool complete = read && outcome && os.SetStamp(to.get(), before.stamp);
  // The header shows the bytes the copy holds, whatever the file did meanwhile.
  if (complete) {
    Result<int64_t> size = os.Size(to.get());
    if (size) copied = size.value();
    complete = bool(size);
  }
  if (complete && after == before) {
    staged = std::move(to);
    return kCopyDone;
  }
  to.Drop();  // unnamed, the part copied is gone
  if (complete) return kCopyChanged;
  if (!read)
    console.Print("Unable to read file %s\n", source.shown.c_str());
  else
    console.Print("Error Writing file %s !\n", dest_path.c_str());
  return kCopyFailed;
}

}  // namespace shelver
