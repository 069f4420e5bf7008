// The description member of a ZIP archive, read with zlib: the members are
// found through the central directory at the archive's end, and a stored or
// deflated member's first bytes are read. Pure code over bytes, so that any
// host can use it; the Windows build reads its archives with it.
#pragma once

#include "describe/byte_source.h"
#include "describe/member.h"

namespace shelver {

// Takes the best description member of the archive into the choice (see
// MemberChoice). An encrypted member, one of another method, one whose data
// cannot be read or fails its check is passed over. False when the bytes
// hold no ZIP this reader knows or its directory could not be read to its
// end; what was chosen before stays.
bool ReadZipDescription(ByteSource& bytes, MemberChoice& choice);

}  // namespace shelver
