#include "catalogue/found_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "os/ascii.h"

namespace shelver {
namespace {

// The size of one node on the system the messages were written for.
constexpr int kNodeBytes = 18;

}  // namespace

bool Addfile(FoundList& found, const std::string& host_name) {
  FileNode node;
  for (size_t i = 0; i < host_name.size() && i < sizeof node.name - 1; ++i)
    node.name[i] = LowerAscii(host_name[i]);
  node.host_name = host_name;
  try {
    std::string folded = UpperCased(host_name);
    found.nodes.push_back(std::move(node));
    found.by_folded_name.emplace(folded, found.nodes.size() - 1);
    found.name_lengths |= 1u << std::strlen(found.nodes.back().name);
    uint32_t bit = NameFilterHash(folded) % (FoundList::kNameFilterWords * 64);
    found.name_filter[bit / 64] |= uint64_t{1} << (bit % 64);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool MayBeFound(const FoundList& found, std::string_view folded) {
  uint32_t bit = NameFilterHash(folded) % (FoundList::kNameFilterWords * 64);
  return (found.name_filter[bit / 64] >> (bit % 64)) & 1;
}

int Findfiles(Os& os, Console& console, Settings& settings, FoundList& found) {
  if (!settings.source_dir.empty() && !EndsInSeparator(settings.source_dir))
    settings.source_dir += os.Separator();
  found.source_prefix = settings.source_dir;
  settings.source_dir += "*.*";
  std::vector<std::string> names;
  if (!os.FindFiles(found.source_prefix, names)) {
    Sysreport(console, os, "System Report");
    return 0;
  }
  try {
    found.nodes.reserve(names.size());
    found.by_folded_name.reserve(names.size());
  } catch (const std::bad_alloc&) {
    // Then the nodes are added one by one, as far as memory goes.
  }
  for (const std::string& name : names) {
    if (!Addfile(found, name)) {
      console.Print("Findfiles(): Cannot allocate memory for %d bytes\n", kNodeBytes);
      break;
    }
  }
  return int(found.nodes.size());
}

void Listfiles(Console& console, const Settings& settings, const FoundList& found, ListMode mode) {
  static constexpr auto kFoundHeading = Cp437("──────> Files found in %s <──────────────\n\n");
  static constexpr auto kNotFoundHeading =
      Cp437("──────> Files not found in %s <──────────────\n\n");
  static constexpr auto kCountLine = Cp437("\n\n─────> %d Files.\n\n");
  if (mode == ListMode::kAll)
    console.Print(kFoundHeading, settings.source_dir.c_str());
  else
    console.Print(kNotFoundHeading, settings.source_list.c_str());
  // Each name takes 15 columns; a row of five is drawn at once.
  char row[5 * 16 + 2];
  size_t used = 0;
  int column = 0;
  int listed = 0;
  for (const FileNode& node : found.nodes) {
    if (mode == ListMode::kNotTransferred && node.transferred) continue;
    used += size_t(std::snprintf(row + used, sizeof row - used, "%-15s", node.name));
    ++listed;
    if (++column > 4) {
      row[used++] = '\n';
      console.Draw(std::string_view(row, used));
      used = 0;
      column = 0;
    }
  }
  if (used > 0) console.Draw(std::string_view(row, used));
  console.Print(kCountLine, listed);
}

}  // namespace shelver
