// Fuzzes the ZIP reader of the Windows build and the making of an entry's
// lines from what it reads: any bytes as an upload.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "describe/description_text.h"
#include "describe/zip_reader.h"
#include "tests/memory_bytes.h"

using namespace shelver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::MemoryBytes bytes(std::string(reinterpret_cast<const char*>(data), size));
  MemberChoice choice;
  ReadZipDescription(bytes, choice);
  // The bounds hold for whatever came in.
  if (bytes.spent() > kMostArchiveRead || choice.text.size() > kMostMemberText) abort();
  if (choice.kind() == DescriptionKind::kNone && !choice.text.empty()) abort();
  DescriptionLines description = Describetext(choice.text);
  if (description.lines.size() > size_t(kEntryLines)) abort();
  for (const std::string& line : description.lines)
    if (line.size() > kDescriptionWidth) abort();
  return 0;
}
