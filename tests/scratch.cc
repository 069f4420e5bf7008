#include "tests/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/pty_run.h"

namespace shelver::testing {

namespace fs = std::filesystem;

Scratch::Scratch() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/shelver-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

Scratch::~Scratch() {
  std::error_code ignored;
  // Leave writable what a test made read-only, so that it can be removed.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void Scratch::Write(const std::string& relative, const std::string& bytes) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Scratch::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Scratch::Exists(const std::string& relative) const {
  struct stat st;
  return lstat(Path(relative).c_str(), &st) == 0;
}

void Scratch::MakeDir(const std::string& relative) const { fs::create_directories(Path(relative)); }

void Scratch::SetModified(const std::string& relative, long long seconds) const {
  struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

long long Scratch::Modified(const std::string& relative) const {
  struct stat st;
  return stat(Path(relative).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

std::string Scratch::LinkProgram(const std::string& relative) const {
  fs::path link = Path(relative);
  fs::create_directories(link.parent_path());
  fs::create_symlink(BuiltProgram(), link);
  return link.string();
}

std::string Head(const std::string& name, const std::string& text) {
  char line[256];
  snprintf(line, sizeof line, "%-33s%s", name.c_str(), text.c_str());
  return line;
}

std::string HeadLine(const std::string& name, const std::string& text) {
  return Head(name, text) + "\r\n";
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

std::string CrLf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace shelver::testing
