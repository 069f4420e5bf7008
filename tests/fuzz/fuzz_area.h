// A scratch file area that a fuzz target shares across its runs: uploads
// named as in the seed lists and an empty destination directory. It is
// removed when the fuzzing process ends.
#pragma once

#include <string>

#include "settings/settings.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {

struct FuzzArea {
  FuzzArea();
  // Writes the input as the named file of the area.
  void Put(const std::string& relative, const uint8_t* data, size_t size) const;
  // The area's settings, as a run would have them before Checkconfig.
  Settings settings() const;

  Scratch scratch;
};

// The one area of the process, made at the first call.
const FuzzArea& SharedFuzzArea();

}  // namespace shelver::testing
