// One run of the program, from the banner to the exit value.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 255;

// The words that follow the program's name (the options, then the
// arguments), the program's own path, and the home the start found for it.
int Run(Os& os, Console& console, const std::vector<std::string>& command_line,
        const std::string& program_path, const ProgramHome& home = {});

}  // namespace shelver
