// The operating-system layer of the host the program is built for. Only the
// program's entry and the tests' double ask for it; everything else is
// handed the Os it works with. Besides the services, each backend gives the
// start-up services declared here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/os.h"

namespace shelver {

// The services of this host; os/host_os.cc alone chooses the backend.
std::unique_ptr<Os> MakeHostOs();

// The words after the program's own name, as the host passed them.
std::vector<std::string> StartWords(int argc, char** argv);

// The path the program was started by: argv[0] made absolute against the
// current directory when it holds a separator, else the directory of the
// search path that holds it, else the host's record of the executable.
// Symbolic links are kept, so a link to the program finds its own settings
// beside it; "." components and repeated separators are dropped.
std::string StartedProgramPath(const char* argv0);

// The value of an environment variable; empty when it is unset.
std::string EnvironmentValue(const char* name);

// True when the program was started from a directory of the system's
// programs, where every board shares one copy and nobody may write beside
// it (on Linux /usr/bin, /usr/local/bin, /bin, or where the build installs
// it).
bool StartedFromSystemDirectory(const std::string& program_path);

}  // namespace shelver
