/*
 * Gathers what a run needs from the host, the started program's path and its home, then hands all
 * of it to Run with the words of the command line and ends with Run's result.
 */
#include "app/driver.h"
#include "console/console.h"
#include "os/host_os.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  std::unique_ptr<shelver::Os> os = shelver::MakeHostOs();
  shelver::Console console(*os);
  std::string program_path = shelver::StartedProgramPath(argv[0]);
  shelver::ProgramHome home = shelver::Findhome(shelver::EnvironmentValue(shelver::kHomeVariable),
                                                shelver::StartedFromSystemDirectory(program_path),
                                                shelver::EnvironmentValue("XDG_STATE_HOME"),
                                                shelver::EnvironmentValue("HOME"));
  // The mask keeps the low eight bits: 0 stays 0 and 255 stays 255.
  return shelver::Run(*os, console, shelver::StartWords(argc, argv), program_path, home) & 0xFF;
}
