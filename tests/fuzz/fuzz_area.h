// A scratch file area that fuzz targets share across their runs: uploads
// named as in the seed lists, and an operating-system layer that keeps the
// console quiet.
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

}  // namespace shelver::testing
