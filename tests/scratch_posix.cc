// The parts of the scratch directory that reach the host: where it is made,
// and the status, dates and links of its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/pty_run.h"
#include "tests/scratch.h"

namespace shelver::testing {

namespace fs = std::filesystem;

Scratch::Scratch() {
  const char* base = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so pattern
  // holds the real name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/shelver-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

std::string Scratch::Verbatim(const std::string& relative) const { return Path(relative); }

// lstat looks at the link itself, so a link whose target is gone still exists here.
bool Scratch::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

void Scratch::SetModified(const std::string& relative, long long seconds) const {
  struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  // Sets access and modification time alike, and on a link changes the link, whereas Modified
  // follows it to its target.
  utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

long long Scratch::Modified(const std::string& relative) const {
  struct stat st;
  return stat(Path(relative).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

std::string Scratch::LinkProgram(const std::string& relative) const {
  fs::path link = Path(relative);
  fs::create_directories(link.parent_path());
  // Throws if the name is already taken, so a test needs a different name for each link.
  fs::create_symlink(BuiltProgram(), link);
  return link.string();
}

}  // namespace shelver::testing
