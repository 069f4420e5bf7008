// The run's catalogue of the files waiting in the source directory, and
// its two console listings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/console.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

struct FileNode {
  // Lower case as found; upper case once its entry's header line is built.
  char name[13] = {};
  bool transferred = false;
  bool attempted = false;  // an entry named it and its transfer was tried
  // The name as the host spells it, by which the file is reached.
  std::string host_name;
};

// Looks names up by a view into a header line, without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// The filter's hash of a folded name.
inline uint32_t NameFilterHash(std::string_view folded) {
  uint32_t hash = 2166136261u;
  for (char c : folded) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

struct FoundList {
  std::vector<FileNode> nodes;  // in the order of the directory search
  std::string source_prefix;    // source_dir ending in its separator
  // Every node's position by its name folded to upper case; where names
  // fold alike, the earliest.
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> by_folded_name;
  unsigned name_lengths = 0;  // bit n set when some name is n characters long
  // A bit for the hash of every folded name, 2^20 bits (128 KiB): few
  // enough for a second-level cache, many enough that even a large upload
  // directory sets only a small share of them. Most header lines name no
  // found file and are told so here, without a look into the table.
  static constexpr size_t kNameFilterWords = 1 << 14;
  std::vector<uint64_t> name_filter = std::vector<uint64_t>(kNameFilterWords);
  int transferred_count = 0;
};

// True when a folded name may be among the found files; false when it is
// surely not.
bool MayBeFound(const FoundList& found, std::string_view folded);

// Adds a found file, by the name the host spells it; false when memory
// ran short, with the list as it was.
bool Addfile(FoundList& found, const std::string& host_name);

// Ends source_dir in its separator and the pattern "*.*", sets the prefix
// and fills the list. Returns the number of files found; a directory that
// cannot be searched is reported first.
int Findfiles(Os& os, Console& console, Settings& settings, FoundList& found);

enum class ListMode { kAll = 0, kNotTransferred = 1 };

void Listfiles(Console& console, const Settings& settings, const FoundList& found, ListMode mode);

}  // namespace shelver
