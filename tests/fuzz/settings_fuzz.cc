// Fuzzes the settings reader and checks: any bytes as SHELVER.CFG.
#include <cstdint>
#include <cstdlib>

#include "settings/settings.h"
#include "tests/fuzz/fuzz_area.h"

using namespace shelver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const testing::FuzzArea* area = &testing::SharedFuzzArea();
  area->Put("SHELVER.CFG", data, size);
  testing::TestOs os;
  Console console(os);
  RunPaths paths;
  Setpaths(area->scratch.Path("shelver"), paths);
  if (!Checkhome(os, console, paths)) abort();
  Settings settings;
  // Refusing the input is a valid outcome; the values are held to their limits only once the
  // reader accepts them.
  if (Readconfig(os, console, paths, settings)) {
    for (const std::string* value :
         {&settings.source_dir, &settings.source_list, &settings.dest_dir, &settings.dest_list,
          &settings.external_command}) {
      // A value of 254 bytes passes and one of 255 aborts.
      if (value->size() > 254 || value->find('\n') != std::string::npos) abort();
      // Only the letters a to z are tested, so bytes above 127 pass in either case.
      for (char c : *value)
        if (c >= 'a' && c <= 'z') abort();
    }
    Checkconfig(os, console, settings, paths.accounts);
  }
  return 0;
}
