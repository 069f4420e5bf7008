/*
 * Runs shell lines through std::system, with status 0 as success, and reads fixtures from the
 * source tree.
 */
#include "tests/packing.h"

#include <cstdlib>

namespace shelver::testing {

bool Installed(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

bool Pack(const Scratch& area, const std::string& dir, const std::string& command) {
  area.MakeDir(dir);
  // The braces make the redirection cover a whole sequence of commands, not only its last.
  std::string line = "cd '" + area.Path(dir) + "' && { " + command + "; } > /dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string ArchiveFixture(const std::string& name) {
  return Scratch::ReadFile(std::string(SHELVER_SOURCE_DIR) + "/tests/data/archives/" + name);
}

}  // namespace shelver::testing
