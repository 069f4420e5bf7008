// The implementation of os.h for the host the program is built for, chosen
// here and nowhere else. Each backend also gives the two start-up services:
// the words the program was started with and the path it was started by.
#pragma once

#ifdef _WIN32
#include "os/win32_os.h"
#else
#include "os/posix_os.h"
#endif

#include <string>
#include <vector>

namespace shelver {

#ifdef _WIN32
using HostOs = Win32Os;
#else
using HostOs = PosixOs;

// The words after the program's own name, as the shell passed them.
inline std::vector<std::string> StartWords(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

}  // namespace shelver
