#include <string>
#include <vector>

#include "app/console.h"
#include "app/driver.h"
#include "os/posix_os.h"

int main(int argc, char** argv) {
  shelver::PosixOs os;
  shelver::Console console(os);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  return shelver::Run(os, console, words, shelver::StartedProgramPath(argv[0])) & 0xFF;
}
