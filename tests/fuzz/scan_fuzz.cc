// Fuzzes the list scan with entry writing: any bytes as the source list.
#include <cstdint>
#include <cstdlib>

#include "catalogue/found_list.h"
#include "lists/scan.h"
#include "tests/fuzz/fuzz_area.h"

using namespace shelver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing::FuzzArea* area = &testing::SharedFuzzArea();
  area->Put("src.dsc", data, size);
  testing::TestOs os;
  Console console(os);
  Settings settings = area->settings();
  FoundList found;
  Findfiles(os, console, settings, found);
  OwnedHandle temp(os, os.Open(area->scratch.Path("SHELVER.TMP"), OpenMode::kReadWrite));
  // The area outlives a run, so the record of the input before may still be here; uncut, its bytes
  // would be measured below as this input's.
  if (!temp || !os.Truncate(temp.get(), 0)) abort();
  TextWriter temp_file(os, temp.get(), area->scratch.Path("SHELVER.TMP"));
  DescEntry entry;
  int matched = Scanlist(os, console, settings, RunPaths(), found, kNoHandle, entry, temp_file);
  if (!temp.Close()) abort();
  // The record's limits hold for whatever came in.
  std::string written = area->scratch.Read("SHELVER.TMP");
  size_t start = 0;
  // The width leaves out the line end: a line may hold kLineWidth bytes and its CR LF besides.
  for (size_t end; (end = written.find("\r\n", start)) != std::string::npos; start = end + 2)
    if (end - start > size_t(kLineWidth)) abort();
  // Here start is just past the last CR LF, so a record "ab\r\ncd" leaves 4 against a size of 6
  // and aborts, while an empty record passes.
  if (start != written.size() || matched < found.transferred_count) abort();
  return 0;
}
