/*
 * Fills and clears the file area a test works in, and builds the list text that tests write there
 * or compare with. Names are given relative to the scratch root, and Path or Verbatim, the latter
 * defined per platform, turns them into host paths. The object's only state is that root, set by
 * the constructor and removed with its contents by the destructor.
 */
#include "tests/scratch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace shelver::testing {

namespace fs = std::filesystem;

Scratch::~Scratch() {
  std::error_code ignored;
  // Reached verbatim, so that a name a test gave a file (com1.txt) is not
  // read as a device on the way out.
  const fs::path root = Verbatim("");
  // Leave writable what a test made read-only, so that it can be removed.
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so links are left out, or a directory outside the area could
    // have its permissions changed. The bits are added before increment, which must read the
    // directory to enter it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

void Scratch::Write(const std::string& relative, const std::string& bytes) const {
  fs::create_directories(fs::path(Path(relative)).parent_path());
  std::ofstream(fs::path(Verbatim(relative)), std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Scratch::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> Scratch::Names(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Path(relative), ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Scratch::MakeDir(const std::string& relative) const { fs::create_directories(Path(relative)); }

long long March5th1994() {
  struct tm when = {};
  // Years count from 1900 and months from 0, so 94 and 2 mean March 1994.
  when.tm_year = 94;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 12;
  when.tm_isdst = -1;
  return mktime(&when);
}

std::string Header(const char* name, const char* size, const char* date, const char* text) {
  char line[256];
  // With an eight-character date the description starts at index 33 (12 + 2 + 7 + 2 + 8 + 2), the
  // column Head pads to.
  snprintf(line, sizeof line, "%-12s  %7s  %s  %s", name, size, date, text);
  return line;
}

std::string Head(const std::string& name, const std::string& text) {
  char line[256];
  snprintf(line, sizeof line, "%-33s%s", name.c_str(), text.c_str());
  return line;
}

std::string HeadLine(const std::string& name, const std::string& text) {
  return Head(name, text) + "\r\n";
}

std::string MaskStaging(std::string text) {
  static const std::regex kStaging("\\.shelver-[A-Za-z0-9]{12}");
  return std::regex_replace(text, kStaging, ".shelver-*");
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
