#include "app/console.h"
#include "app/driver.h"
#include "os/host_os.h"

int main(int argc, char** argv) {
  shelver::HostOs os;
  shelver::Console console(os);
  return shelver::Run(os, console, shelver::StartWords(argc, argv),
                      shelver::StartedProgramPath(argv[0])) &
         0xFF;
}
