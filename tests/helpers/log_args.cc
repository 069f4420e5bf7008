// A stand-in for the external command: appends the words it was started
// with to args.log in its current directory, one block per start: the count,
// then each word on a line of its own.
#include <fstream>

int main(int argc, char** argv) {
  std::ofstream log("args.log", std::ios::binary | std::ios::app);
  log << argc - 1 << "\n";
  for (int i = 1; i < argc; ++i) log << argv[i] << "\n";
  return 0;
}
