// Archives made at test time with the host's own packing tools (zip, 7z,
// tar), for the tests of the archive readers and of --describe.
#pragma once

#include <string>

#include "tests/scratch.h"

namespace shelver::testing {

// True when the tool is installed; a test that needs it skips otherwise.
bool Installed(const std::string& tool);

// Runs a command line of packing tools in a directory of the scratch area,
// its output dropped. True when it succeeded.
bool Pack(const Scratch& area, const std::string& dir, const std::string& command);

// The bytes of the committed archive fixture of that name.
std::string ArchiveFixture(const std::string& name);

}  // namespace shelver::testing
