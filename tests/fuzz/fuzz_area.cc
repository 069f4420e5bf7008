/*
 * Builds one scratch area of uploads on first use and lets a fuzz target overwrite a named file in
 * it before a run, so that the directories need not be made anew for each input.
 */
#include "tests/fuzz/fuzz_area.h"

#include <fstream>

namespace shelver::testing {

FuzzArea::FuzzArea() {
  for (const char* name : {"bdscpat.lbr", "clock22.lbr", "readme.txt", "a.z", "a.zip", "insults",
                           "myz80102.zip", "file_id.diz", "zfind15.lbr"})
    scratch.Write(std::string("src/") + name, name);
  scratch.MakeDir("dst");
}

void FuzzArea::Put(const std::string& relative, const uint8_t* data, size_t size) const {
  // Truncating drops the tail of a longer earlier input, which would otherwise follow a shorter
  // one.
  std::ofstream(scratch.Path(relative), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

const FuzzArea& SharedFuzzArea() {
  // A static object, not a leaked one, so that the exit removes its scratch
  // directory.
  static const FuzzArea area;
  return area;
}

Settings FuzzArea::settings() const {
  return {scratch.Path("src"), scratch.Path("src.dsc"), scratch.Path("dst/"),
          scratch.Path("dst/files.dsc"), ""};
}

}  // namespace shelver::testing
