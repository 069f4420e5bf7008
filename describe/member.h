// Which member of an archive holds the upload's description: the names an
// uploader packs it under, and the order in which they are preferred.
#pragma once

#include <string>
#include <string_view>

namespace shelver {

// The member a description came from; kNone when none was read.
enum class DescriptionKind { kNone, kFileIdDiz, kDescSdi };

// The member's name as the console and the log show it.
const char* DescriptionName(DescriptionKind kind);

// A member name's rank: 0 a top-level FILE_ID.DIZ, 1 a top-level DESC.SDI,
// 2 a FILE_ID.DIZ one directory level down, 3 a DESC.SDI there; letters
// compared without case, leading "./" passed over. kNoRank for any other
// name, and for a name holding "..", "\" or ":" (a drive letter) or
// starting with "/": no member is ever taken by a name that could reach
// outside the archive.
inline constexpr int kNoRank = 4;
int MemberRank(std::string_view name);

// The best member met so far while an archive's members go by in order:
// the first of the best rank.
struct MemberChoice {
  int rank = kNoRank;
  std::string text;  // its first bytes, at most kMostMemberText

  // True when a member of that rank would be better than the one held.
  bool Wants(int member_rank) const { return member_rank < rank; }
  void Take(int member_rank, std::string member_text);
  // Nothing better can come.
  bool Settled() const { return rank == 0; }
  DescriptionKind kind() const;
};

// Of a member's text, only this much is ever read.
inline constexpr size_t kMostMemberText = 64 * 1024;

}  // namespace shelver
