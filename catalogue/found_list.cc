#include "catalogue/found_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "os/ascii.h"
#include "os/foreign_letters.h"

namespace shelver {
namespace {

// The size of one node on the system the messages were written for.
constexpr int kNodeBytes = 18;
constexpr size_t kLowBytes = 8;
constexpr size_t kKeyBytes = 12;
constexpr size_t kMaxFoundName = sizeof(FileNode::name) - 1;

// A name's letters, each that code page 437 lacks counted as one.
size_t LetterCount(std::string_view name) {
  size_t letters = 0;
  ShownSpelling(name, &letters);
  return letters;
}

bool IsBlankOrControl(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// Why the search passes over a file of that name, as a row of the reasons'
// texts; none for a name it yields. A name that fits a node holds no "\"
// that would read as a separator, and no blank or control character, which
// would let "a.zip " pass for "A.ZIP" and could not stand in a header line
// as itself.
struct PassRule {
  PassReason reason;
  const char* text;
  bool (*applies)(std::string_view name);
};
constexpr PassRule kPassRules[] = {
    {PassReason::kLongName, "its name is longer than 12 characters",
     [](std::string_view name) { return LetterCount(name) > kMaxFoundName; }},
    {PassReason::kNotInCodePage, "not in code page 437", HoldsForeignLetter},
    {PassReason::kDotOrBlankEnd, "ends in a dot or a blank",
     [](std::string_view name) { return name.back() == '.' || name.back() == ' '; }},
    {PassReason::kBlankOrControl, "its name holds a blank or a control character",
     [](std::string_view name) { return std::any_of(name.begin(), name.end(), IsBlankOrControl); }},
    {PassReason::kBackslash, "its name holds a \"\\\"",
     [](std::string_view name) { return name.find('\\') != std::string_view::npos; }},
    {PassReason::kDeviceName, "a device name", IsDeviceName},
};

const PassRule* PassRuleFor(std::string_view name) {
  for (const PassRule& rule : kPassRules)
    if (rule.applies(name)) return &rule;
  return nullptr;
}

// Hidden names (copies under way among them) are neither found nor passed
// over.
bool IsHidden(std::string_view name) { return name.empty() || name[0] == '.'; }

// A name as a line may show it: a control character would act on the
// screen, so each stands as "?", as does a letter code page 437 lacks.
std::string ShownName(std::string_view name) {
  std::string shown = ShownSpelling(name);
  for (char& c : shown)
    if (IsBlankOrControl(c) && c != ' ') c = '?';
  return shown;
}

// A found name with its sort key: the name in lower case packed into two
// words, first character in the top byte and NULs after the end, so that
// comparing the words compares the names byte by byte.
struct ListedName {
  uint64_t key_front = 0;  // characters 0 to 7
  uint64_t key_back = 0;   // characters 8 to 11
  char spelled[kMaxFoundName];
  uint8_t length = 0;
};

ListedName Listed(std::string_view name) {
  ListedName listed;
  for (size_t i = 0; i < name.size(); ++i) {
    uint64_t byte = uint8_t(LowerAscii(name[i]));
    if (i < 8)
      listed.key_front |= byte << (8 * (7 - i));
    else
      listed.key_back |= byte << (8 * (15 - i));
  }
  std::memcpy(listed.spelled, name.data(), name.size());
  listed.length = uint8_t(name.size());
  return listed;
}

// The names in lower case in byte order, names alike in lower case in the
// order of their spelling. An object rather than a function, so that the
// sort inlines it.
struct ListedBefore {
  bool operator()(const ListedName& a, const ListedName& b) const {
    if (a.key_front != b.key_front) return a.key_front < b.key_front;
    if (a.key_back != b.key_back) return a.key_back < b.key_back;
    return std::string_view(a.spelled, a.length) < std::string_view(b.spelled, b.length);
  }
};

uint64_t KeyHash(const FoldedKey& key) {
  uint64_t hash = key.low * 0x9E3779B97F4A7C15u ^ (uint64_t{key.high} + 1) * 0xC2B2AE3D27D4EB4Fu;
  hash ^= hash >> 31;
  hash *= 0xBF58476D1CE4E5B9u;
  return hash ^ (hash >> 29);
}

// The slot's tag: the hash's top seven bits and a bit that marks it used.
uint8_t KeyTag(uint64_t hash) { return uint8_t(0x80 | (hash >> 57)); }

FoldedKey NodeKey(const FileNode& node) { return FoldedName(node.name, std::strlen(node.name)); }

// The slot that holds the key, or the empty slot where it would go.
size_t SlotOf(const std::vector<uint8_t>& tags, const std::vector<uint32_t>& index,
              const std::vector<FileNode>& nodes, const FoldedKey& key) {
  uint64_t hash = KeyHash(key);
  uint8_t tag = KeyTag(hash);
  size_t mask = tags.size() - 1;
  size_t slot = size_t(hash) & mask;
  while (tags[slot] != 0 && !(tags[slot] == tag && NodeKey(nodes[index[slot]]) == key))
    slot = (slot + 1) & mask;
  return slot;
}

// Gives a node a slot, unless an earlier node holds its folded name.
void IndexNode(std::vector<uint8_t>& tags, std::vector<uint32_t>& index,
               const std::vector<FileNode>& nodes, size_t position) {
  FoldedKey key = NodeKey(nodes[position]);
  size_t slot = SlotOf(tags, index, nodes, key);
  if (tags[slot] != 0) return;
  tags[slot] = KeyTag(KeyHash(key));
  index[slot] = uint32_t(position);
}

}  // namespace

FoldedKey FoldedName(const char* name, size_t length) {
  FoldedKey key;
  for (size_t i = 0; i < length && i < kLowBytes; ++i)
    key.low |= uint64_t(uint8_t(UpperAscii(name[i]))) << (8 * i);
  for (size_t i = kLowBytes; i < length && i < kKeyBytes; ++i)
    key.high |= uint32_t(uint8_t(UpperAscii(name[i]))) << (8 * (i - kLowBytes));
  return key;
}

FoldedKey KeyPrefix(const FoldedKey& key, size_t length) {
  FoldedKey prefix = key;
  if (length < kLowBytes) {
    prefix.low &= (uint64_t{1} << (8 * length)) - 1;
    prefix.high = 0;
  } else if (length < kKeyBytes) {
    prefix.high &= uint32_t((uint64_t{1} << (8 * (length - kLowBytes))) - 1);
  }
  return prefix;
}

size_t IndexedNode(const FoundList& found, const FoldedKey& key) {
  if (found.index_tags.empty()) return found.nodes.size();
  size_t slot = SlotOf(found.index_tags, found.index_nodes, found.nodes, key);
  return found.index_tags[slot] != 0 ? found.index_nodes[slot] : found.nodes.size();
}

bool ReserveIndex(FoundList& found, size_t count) {
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots <= found.index_tags.size()) return true;
  try {
    std::vector<uint8_t> tags(slots);
    std::vector<uint32_t> index(slots);
    // In list order, so that the earliest of names that fold alike keeps
    // its place.
    for (size_t n = 0; n < found.nodes.size(); ++n) IndexNode(tags, index, found.nodes, n);
    found.index_tags.swap(tags);
    found.index_nodes.swap(index);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool Addfile(FoundList& found, std::string host_name) {
  FileNode node;
  size_t length = std::min(host_name.size(), sizeof node.name - 1);
  for (size_t i = 0; i < length; ++i) node.name[i] = LowerAscii(host_name[i]);
  node.host_name = std::move(host_name);
  // One file at a time the index doubles as it fills, so that adding stays
  // cheap; Findfiles reserves it whole at once.
  if (!ReserveIndex(found, found.nodes.size() + 1)) return false;
  try {
    found.nodes.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return false;
  }
  IndexNode(found.index_tags, found.index_nodes, found.nodes, found.nodes.size() - 1);
  found.name_lengths |= 1u << length;
  return true;
}

Result<> SearchDirectory(Os& os, const std::string& dir, std::vector<std::string>& names,
                         std::vector<PassedOver>* passed_over) {
  std::vector<ListedName> found;
  std::vector<PassedOver> passed;
  auto take = [&](std::string_view name, EntryKind kind) {
    if (kind != EntryKind::kFile || IsHidden(name)) return;
    if (const PassRule* rule = PassRuleFor(name))
      passed.push_back({std::string(name), rule->reason});
    else
      found.push_back(Listed(name));
  };
  if (Result<> listed = os.ListDirectory(dir, take); !listed) return listed;
  std::sort(found.begin(), found.end(), ListedBefore());
  if (passed_over) {
    std::sort(passed.begin(), passed.end(),
              [](const PassedOver& a, const PassedOver& b) { return a.name < b.name; });
    *passed_over = std::move(passed);
  }
  names.clear();
  names.reserve(found.size());
  for (const ListedName& name : found) names.emplace_back(name.spelled, name.length);
  return {};
}

int Findfiles(Os& os, Console& console, Settings& settings, FoundList& found) {
  if (!settings.source_dir.empty() && !EndsInSeparator(settings.source_dir))
    settings.source_dir += os.Separator();
  found.source_prefix = settings.source_dir;
  settings.source_dir += "*.*";
  std::vector<std::string> names;
  if (Result<> searched = SearchDirectory(os, found.source_prefix, names, &found.passed_over);
      !searched) {
    Sysreport(console, searched.error(), "System Report");
    return 0;
  }
  try {
    found.nodes.reserve(names.size());
  } catch (const std::bad_alloc&) {
    // Then the nodes are added one by one, as far as memory goes.
  }
  ReserveIndex(found, names.size());
  for (std::string& name : names) {
    if (!Addfile(found, std::move(name))) {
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
  // Each name takes 15 columns, blanks after it; a row of five is drawn at
  // once.
  constexpr size_t kColumnWidth = 15;
  static_assert(kColumnWidth >= sizeof(FileNode::name));
  char row[5 * kColumnWidth + 1];
  size_t used = 0;
  int column = 0;
  int listed = 0;
  for (const FileNode& node : found.nodes) {
    if (mode == ListMode::kNotTransferred && node.outcome == Outcome::kTransferred) continue;
    size_t length = std::strlen(node.name);
    std::memcpy(row + used, node.name, length);
    std::memset(row + used + length, ' ', kColumnWidth - length);
    used += kColumnWidth;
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
  if (mode == ListMode::kAll) TellPassedOver(console, found);
}

const char* PassReasonText(PassReason reason) {
  for (const PassRule& rule : kPassRules)
    if (rule.reason == reason) return rule.text;
  return "";
}

void TellPassedOver(Console& console, const FoundList& found) {
  for (const PassedOver& passed : found.passed_over)
    console.Print(RowOf(Outcome::kPassedOver).line,
                  ShownName(found.source_prefix + passed.name).c_str(),
                  PassReasonText(passed.reason));
}

void SettleOutcome(Console& console, FileNode& node, Outcome outcome, const std::string& shown,
                   const std::string& why) {
  node.outcome = outcome;
  node.why = why;
  if (const char* line = RowOf(outcome).line) console.Print(line, shown.c_str(), why.c_str());
}

int CountNotAdded(const FoundList& found) {
  return int(std::count_if(found.nodes.begin(), found.nodes.end(),
                           [](const FileNode& node) { return RowOf(node.outcome).counted; }));
}

}  // namespace shelver
