#include <string>
#include <vector>

#include "app/console.h"
#include "app/driver.h"
#include "os/posix_os.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  shelver::PosixOs os;
  shelver::Console console(os);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program_path = shelver::StartedProgramPath(argv[0]);
  shelver::ProgramHome home{shelver::EnvironmentValue(shelver::kHomeVariable),
                            shelver::StartedFromSystemDirectory(program_path)};
  return shelver::Run(os, console, words, program_path, home) & 0xFF;
}
