// A stand-in for the external command: appends the words it was started
// with to the file that SHELVER_TEST_ARGS_LOG names, one block per start:
// the count, then each word on a line of its own. Without that variable it
// writes nothing, so that a test that does not read the log leaves none.
// Like a scanner, it then reads each word's file to its end.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* path = std::getenv("SHELVER_TEST_ARGS_LOG");
  if (path && *path) {
    std::ofstream log(path, std::ios::binary | std::ios::app);
    log << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) log << argv[i] << "\n";
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    char buffer[4096];
    while (file.read(buffer, sizeof buffer)) {
    }
  }
  return 0;
}
