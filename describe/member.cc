/*
 * Turns a member's name into a rank, lower being better, and keeps the text of the best rank met.
 * Callers ask MemberRank, then Wants, and call Take only when both the rank and the read succeed.
 */
#include "describe/member.h"

#include "os/ascii.h"

namespace shelver {
namespace {

bool SameNameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// 0 for FILE_ID.DIZ, 1 for DESC.SDI, else kNoRank.
int FileRank(std::string_view file) {
  if (SameNameWithoutCase(file, "FILE_ID.DIZ")) return 0;
  if (SameNameWithoutCase(file, "DESC.SDI")) return 1;
  return kNoRank;
}

}  // namespace

const char* DescriptionName(DescriptionKind kind) {
  switch (kind) {
    case DescriptionKind::kFileIdDiz:
      return "FILE_ID.DIZ";
    case DescriptionKind::kDescSdi:
      return "DESC.SDI";
    case DescriptionKind::kNone:
      break;
  }
  return "";
}

int MemberRank(std::string_view name) {
  if (name.empty() || name[0] == '/') return kNoRank;
  // Refused anywhere in the name, so a harmless "a..b/FILE_ID.DIZ" gets no rank either.
  if (name.find("..") != std::string_view::npos) return kNoRank;
  if (name.find_first_of("\\:") != std::string_view::npos) return kNoRank;
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return FileRank(name);
  // For ".//FILE_ID.DIZ" the stripping leaves a leading slash, so the directory is empty and the
  // name is refused.
  std::string_view dir = name.substr(0, slash);
  std::string_view file = name.substr(slash + 1);
  // One level down only: a directory name of its own, and no deeper one.
  if (dir.empty() || dir == "." || file.find('/') != std::string_view::npos) return kNoRank;
  int rank = FileRank(file);
  // "PROG/DESC.SDI" gives 1 + 2 = 3, behind both top-level names.
  return rank == kNoRank ? kNoRank : rank + 2;
}

// Replaces what is held without comparing ranks, so the caller must have asked Wants first.
void MemberChoice::Take(int member_rank, std::string member_text) {
  rank = member_rank;
  text = std::move(member_text);
}

DescriptionKind MemberChoice::kind() const {
  if (rank == kNoRank) return DescriptionKind::kNone;
  // Ranks 0 and 2 are FILE_ID.DIZ, 1 and 3 DESC.SDI; a new name must keep this pairing.
  return rank % 2 == 0 ? DescriptionKind::kFileIdDiz : DescriptionKind::kDescSdi;
}

}  // namespace shelver
