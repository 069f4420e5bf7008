// The description member of an archive, read with libarchive: ZIP, LHA/LZH,
// RAR, RAR5, 7-Zip, CAB and TAR, the TAR compressed or not. Only those
// readers are enabled: never one that takes any bytes as an archive or
// reads files the archive names.
#pragma once

#include "describe/byte_source.h"
#include "describe/member.h"

namespace shelver {

// Takes the best description member of the archive into the choice (see
// MemberChoice). A member that cannot be read (encrypted, damaged, of a
// method the library lacks) is passed over. False when the bytes are no
// archive of those formats or cannot be read to their end; what was chosen
// before stays.
bool ReadLibarchiveDescription(ByteSource& bytes, MemberChoice& choice);

}  // namespace shelver
