// The one place that chooses the backend for the host being built for.
#include "os/host_os.h"

#ifdef _WIN32
#include "os/win32_os.h"
#else
#include "os/linux_os.h"
#endif

namespace shelver {

#ifdef _WIN32
std::unique_ptr<Os> MakeHostOs() { return std::make_unique<Win32Os>(); }
#else
std::unique_ptr<Os> MakeHostOs() { return std::make_unique<LinuxOs>(); }

std::vector<std::string> StartWords(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

}  // namespace shelver
