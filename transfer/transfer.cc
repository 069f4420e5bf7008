#include "transfer/transfer.h"

#include "os/errors.h"

namespace shelver {
namespace {

int RefuseCreate(Os& os, Console& console, const std::string& dest_path) {
  console.Print("Unable to create file %s\n", dest_path.c_str());
  Sysreport(console, os, "System Report");
  return 1;
}

// A file already at the destination must be one the program may write,
// and not the source itself under another spelling.
bool MayReplace(Os& os, Console& console, Handle from, const std::string& dest_path) {
  Handle existing = os.Open(dest_path, OpenMode::kExisting);
  if (existing == kNoHandle) {
    if (os.LastError() == kErrorNoFile) return true;
    RefuseCreate(os, console, dest_path);
    return false;
  }
  bool same = os.SameFile(from, existing);
  os.Close(existing);
  if (same) {
    console.Print("Unable to create file %s\n", dest_path.c_str());
    console.Print("It is the source file itself !\n");
  }
  return !same;
}

SourcePath SourceOf(const FoundList& found, const FileNode& node) {
  return {found.source_prefix + node.name, found.source_prefix + node.host_name};
}

}  // namespace

int Movefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
             DescEntry& entry, FileNode& node, Handle& staged) {
  // Formed before the header is built, so messages show the name as found.
  const SourcePath source = SourceOf(found, node);
  if (NamesCommand(settings.external_command)) {
    console.Print("Calling External Command for %s...\n", source.shown.c_str());
    os.RunProgram(settings.external_command, source.reached);
    console.AssumeColumnOne();
  }
  // A file the command deleted or renamed is passed over without a word.
  if (!Makeheader(os, entry, source.reached, node.name)) {
    if (os.LastError() != kErrorNoFile)
      console.Print("Unable to read file %s\n", source.shown.c_str());
    return 0;
  }
  const std::string dest_path = settings.dest_dir + node.name;
  if (Copyfile(os, console, source, dest_path, staged) == 0) return 1;
  console.Print("Unable to move %s to %s !\n", source.shown.c_str(), dest_path.c_str());
  return 0;
}

bool Placefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
               const FileNode& node, Handle& staged) {
  const std::string dest_path = settings.dest_dir + node.name;
  bool placed = os.Publish(staged, dest_path);
  if (!placed) {
    RefuseCreate(os, console, dest_path);
    console.Print("Unable to move %s to %s !\n", SourceOf(found, node).shown.c_str(),
                  dest_path.c_str());
  }
  Dropfile(os, staged);
  return placed;
}

void Dropfile(Os& os, Handle& staged) {
  os.Close(staged);
  staged = kNoHandle;
}

int Copyfile(Os& os, Console& console, const SourcePath& source, const std::string& dest_path,
             Handle& staged) {
  Handle from = os.Open(source.reached, OpenMode::kRead);
  Stamp stamp;
  if (from != kNoHandle && !os.GetStamp(from, stamp)) {
    os.Close(from);
    from = kNoHandle;
  }
  if (from == kNoHandle) {
    console.Print("Unable to read file %s\n", source.shown.c_str());
    return 1;
  }
  if (!MayReplace(os, console, from, dest_path)) {
    os.Close(from);
    return 1;
  }
  // The bytes go to a file without a name, so that no half-copied file
  // ever stands in the file area.
  Handle to = os.Open(dest_path, OpenMode::kUnnamed);
  if (to == kNoHandle) {
    os.Close(from);
    return RefuseCreate(os, console, dest_path);
  }
  CopyOutcome outcome = os.CopyData(from, to);
  bool complete = outcome == CopyOutcome::kDone && os.SetStamp(to, stamp);
  os.Close(from);
  if (complete) {
    staged = to;
    return 0;
  }
  os.Close(to);
  if (outcome == CopyOutcome::kReadFailed)
    console.Print("Unable to read file %s\n", source.shown.c_str());
  else
    console.Print("Error Writing file %s !\n", dest_path.c_str());
  return 1;
}

}  // namespace shelver
