#include "transfer/transfer.h"

namespace shelver {
namespace {

int RefuseCreate(Os& os, Console& console, const std::string& dest_path) {
  console.Print("Unable to create file %s\n", dest_path.c_str());
  Sysreport(console, os, "System Report");
  return 1;
}

}  // namespace

int Movefile(Os& os, Console& console, const Settings& settings, const FoundList& found,
             DescEntry& entry, FileNode& node) {
  // Formed before the header is built, so messages show the name as found.
  const SourcePath source{found.source_prefix + node.name,
                          found.source_prefix + node.host_name};
  if (NamesCommand(settings.external_command)) {
    console.Print("Calling External Command for %s...\n", source.shown.c_str());
    os.RunProgram(settings.external_command, source.reached);
    console.AssumeColumnOne();
  }
  if (!os.Exists(source.reached)) return 0;
  if (!Makeheader(os, entry, source.reached, node.name)) {
    console.Print("Unable to read file %s\n", source.shown.c_str());
    return 0;
  }
  const std::string dest_path = settings.dest_dir + node.name;
  if (Copyfile(os, console, source, dest_path) == 0) return 1;
  console.Print("Unable to move %s to %s !\n", source.shown.c_str(), dest_path.c_str());
  return 0;
}

int Copyfile(Os& os, Console& console, const SourcePath& source, const std::string& dest_path) {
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
  // The destination is opened without emptying it, so that a copy onto the
  // source itself is seen before a byte is lost.
  Handle to = os.Open(dest_path, OpenMode::kReadWrite);
  if (to == kNoHandle) {
    os.Close(from);
    return RefuseCreate(os, console, dest_path);
  }
  if (os.SameFile(from, to)) {
    console.Print("Unable to create file %s\n", dest_path.c_str());
    console.Print("It is the source file itself !\n");
    os.Close(from);
    os.Close(to);
    return 1;
  }
  if (!os.Truncate(to, 0)) {
    os.Close(from);
    os.Close(to);
    return RefuseCreate(os, console, dest_path);
  }
  CopyOutcome outcome = os.CopyData(from, to);
  bool complete = outcome == CopyOutcome::kDone && os.SetStamp(to, stamp);
  os.Close(from);
  complete = os.Close(to) && complete;
  if (complete) return 0;
  if (outcome == CopyOutcome::kReadFailed)
    console.Print("Unable to read file %s\n", source.shown.c_str());
  else
    console.Print("Error Writing file %s !\n", dest_path.c_str());
  // A truncated copy in a public file area is worse than none.
  os.Delete(dest_path);
  return 1;
}

}  // namespace shelver
