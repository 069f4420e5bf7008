// The description an uploader packed into an upload that no list entry
// names: found in the archive by the reader this build has, read apart from
// the run within bounds of memory and time, and made into an entry's lines.
#pragma once

#include <string>

#include "console/console.h"
#include "describe/description_text.h"
#include "describe/member.h"
#include "os/os.h"

namespace shelver {

// What the reading of one upload may cost: memory and seconds of the child
// it runs in, and the bytes it hands back (the member's kind and text).
inline constexpr Confinement kDescribeBounds = {int64_t(256) << 20, 10, 1 + kMostMemberText};

struct PackedDescription {
  DescriptionKind kind = DescriptionKind::kNone;
  DescriptionLines description;
};

// Looks into the open upload, which it reads without moving its position.
// kNone when it holds no description that shows anything after cleaning,
// is no archive the reader knows, or cannot be read within the bounds (said
// on the console with the name shown).
PackedDescription Readdescription(Os& os, Console& console, Handle upload,
                                  const std::string& shown);

}  // namespace shelver
