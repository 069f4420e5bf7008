#include "lists/scan.h"

#include <algorithm>

#include "describe/describe.h"
#include "os/ascii.h"
#include "transfer/transfer.h"

namespace shelver {
namespace {

constexpr size_t kListPiece = 255;
constexpr size_t kNameField = 12;
constexpr size_t kIndent = 30;

// After upper-casing: the blank to "Z", and the six characters above them
// that names may hold. Bytes from 80h fail, whether char is signed or not.
bool InNameField(char c) {
  if (c >= 0x20 && c <= 0x5A) return true;
  return c == '^' || c == '_' || c == '`' || c == '{' || c == '}' || c == '~';
}

// Where a name ends in a header line: a blank, a TAB or the line's end.
bool EndsName(char c) { return c == ' ' || c == '\t' || c == '\0'; }

bool IsGone(const FileNode& node) {
  return node.outcome == Outcome::kRemovedByCommand || node.outcome == Outcome::kGoneBeforeCopied;
}

}  // namespace

int Isfileline(const std::string& line) {
  size_t length = std::min(line.size(), kNameField);
  bool has_dot = false;
  for (size_t i = 0; i < length; ++i) {
    char c = UpperAscii(line[i]);
    if (!InNameField(c)) return 0;
    has_dot |= c == '.';
  }
  return has_dot ? 1 : 0;
}

int Iscontline(std::string_view line) {
  if (line.size() < kIndent) return 0;
  for (size_t i = 0; i < kIndent; ++i)
    if (line[i] != ' ') return 0;
  return 1;
}

FileNode* FindNamedFile(FoundList& found, const char* header) {
  size_t length = 0;
  while (length < kNameField && header[length] != '\0') ++length;
  const FoldedKey key = FoldedName(header, length);
  // Each prefix that some name is as long as, looked up in the index:
  // at most twelve looks, however many files were found.
  size_t best = found.nodes.size();
  for (size_t n = 1; n <= length; ++n)
    if ((found.name_lengths & (1u << n)) && EndsName(header[n]))
      best = std::min(best, IndexedNode(found, KeyPrefix(key, n)));
  return best < found.nodes.size() ? &found.nodes[best] : nullptr;
}

namespace {

// Collects the entry of a file whose copy is made, names the copy and
// marks the node; where the entry came from follows the name on the line
// that says the file was found. False after the messages.
bool Shelvefile(Os& os, Console& console, const Settings& settings, FoundList& found,
                FileNode& node, DescEntry& entry, TextWriter& temp_file, OwnedHandle& staged,
                const char* whence) {
  static constexpr auto kFoundLine = Cp437("───── Found : %s%s ───────────────────────\n");
  static constexpr auto kMovedLine =
      Cp437("─────■ File moved. ■──────────────────────────────────────────────────────────\n\n");
  console.Print(kFoundLine, node.name, whence);
  const std::string shown = found.source_prefix + node.host_name;
  // The entry is collected before the copy takes its name, so that no file
  // can stand in the area without its entry, whenever the run may end.
  if (!Writeentry(console, entry, temp_file)) {
    console.Print("Error Writing file %s !\n", temp_file.path().c_str());
    SettleOutcome(console, node, Outcome::kCopyFailed, shown, "its entry was not collected");
    return false;  // the copy, closed without a name, is gone
  }
  Result<> placed =
      settings.dry_run ? Result<>() : Placefile(os, console, settings, found, node, staged);
  if (!placed) {
    temp_file.Retract();
    SettleOutcome(console, node, Outcome::kCopyFailed, shown, console.ErrorTextOf(placed.error()));
    return false;
  }
  SettleOutcome(console, node, Outcome::kTransferred, shown);
  ++found.transferred_count;
  if (settings.dry_run)
    console.Print("%s : would be shelved as %s\n\n", shown.c_str(),
                  (settings.dest_dir + node.name).c_str());
  else
    console.Draw(kMovedLine.bytes);
  return true;
}

}  // namespace

int Matchentry(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
               FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file) {
  FileNode* node = FindNamedFile(found, entry.lines[0]);
  // A file is shelved once a pass: a later entry that names it is passed
  // over, and so is one that names a file found gone.
  if (!node || node->outcome == Outcome::kTransferred || IsGone(*node)) return 0;
  OwnedHandle staged(os);
  if (Movefile(os, console, settings, paths, found, staging, entry, *node, staged) &&
      Shelvefile(os, console, settings, found, *node, entry, temp_file, staged, ""))
    console.Print("\nScanning %s..\r", settings.source_list.c_str());
  return 1;
}

int Describeuploads(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
                    FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file) {
  int described = 0;
  for (FileNode& node : found.nodes) {
    // Only the files no entry named.
    if (node.outcome != Outcome::kNoEntry) continue;
    const std::string shown = found.source_prefix + node.name;
    PackedDescription packed;
    auto describe = [&](Handle bytes, DescEntry& filled) {
      packed = Readdescription(os, console, bytes, shown);
      if (packed.kind == DescriptionKind::kNone) return false;
      Clearentry(filled);
      Fillentry(filled, packed.description);
      return true;
    };
    Clearentry(entry);
    OwnedHandle staged(os);
    bool copied =
        Movefile(os, console, settings, paths, found, staging, entry, node, staged, describe);
    // From here on the file counts as one the pass matched: its copy
    // settles it in its outcome.
    if (packed.kind == DescriptionKind::kNone) continue;
    ++described;
    const char* member = DescriptionName(packed.kind);
    node.described_from = member;
    node.description_left_out = packed.description.dropped;
    if (packed.description.dropped > 0)
      console.Print("%d line(s) of the %s of %s left out : an entry holds %d lines.\n",
                    packed.description.dropped, member, shown.c_str(), kEntryLines);
    const std::string whence = std::string(" (description from ") + member + ")";
    if (copied)
      Shelvefile(os, console, settings, found, node, entry, temp_file, staged, whence.c_str());
  }
  return described;
}

int Scanlist(Os& os, Console& console, const Settings& settings, const RunPaths& paths,
             FoundList& found, Handle staging, DescEntry& entry, TextWriter& temp_file) {
  OwnedHandle list(os, OpenTrusted(os, paths.accounts, settings.source_list, FileRole::kSourceList,
                                   OpenMode::kRead));
  if (!list) {
    console.Print("Unable to open description file %s\n", settings.source_list.c_str());
    Sysreport(console, list.error(), "System Report");
    return kListUnread;
  }
  TextReader reader(os, list.get());
  reader.SkipByteOrderMark();
  console.Print("\nReading %s..\r", settings.source_list.c_str());
  int matched = 0;
  const int found_count = int(found.nodes.size());
  std::string line;
  line.reserve(kListPiece);
  bool have_line = NextLine(reader, line, kListPiece);
  while (have_line && found.transferred_count < found_count) {
    if (!Isfileline(line)) {
      have_line = NextLine(reader, line, kListPiece);
      continue;
    }
    Clearentry(entry);
    Storeline(entry, 0, line);
    int k = 0;
    // The line that ends the entry is kept and tested as the next header.
    while ((have_line = NextLine(reader, line, kListPiece)) && Iscontline(line)) {
      if (++k < kEntryLines) Storeline(entry, k, line);
    }
    matched += Matchentry(os, console, settings, paths, found, staging, entry, temp_file);
  }
  if (reader.failed()) {
    console.Print("Unable to read description file %s\n", settings.source_list.c_str());
    // The entries matched since the failed read have left errors of their own.
    Sysreport(console, reader.error(), "System Report");
    matched = kListUnread;
  }
  return matched;
}

}  // namespace shelver
