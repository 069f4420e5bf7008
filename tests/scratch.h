// A scratch directory for one test, removed afterwards, with the helpers a
// test needs to lay out a file area and read back what a run left.
#pragma once

#include <string>
#include <vector>

namespace shelver::testing {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  // The same path as the host takes it without reading it as another name:
  // on Windows "\\?\" and the full path, so that a file can be named
  // "com1.txt" or "a.zip." as a hostile uploader names it.
  std::string Verbatim(const std::string& relative) const;

  // Writes a file, making its directories; the bytes stand as given.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const { return ReadFile(Verbatim(relative)); }
  static std::string ReadFile(const std::string& path);
  bool Exists(const std::string& relative) const;
  // Every name a directory holds (files, links, directories, hidden names
  // too), sorted.
  std::vector<std::string> Names(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  void SetModified(const std::string& relative, long long seconds) const;
  long long Modified(const std::string& relative) const;
  // A link to the built program inside the scratch directory, so that the
  // files the program keeps beside itself land here.
  std::string LinkProgram(const std::string& relative = "shelver") const;

 private:
  std::string root_;
};

// 5 March 1994, noon, in the test's local time zone.
long long March5th1994();

// A header line as the program lays it out: name, size, date, description.
std::string Header(const char* name, const char* size, const char* date, const char* text);

// A header line naming a file, with its description where a list has it,
// at index 33.
std::string Head(const std::string& name, const std::string& text);
// The same, ended in CR LF.
std::string HeadLine(const std::string& name, const std::string& text);

// The text with its ASCII letters upper-cased, as the program upper-cases
// settings and names.
std::string Upper(std::string text);

// The text with the random part of each staging directory's name, as the
// external command sees it, turned into "*": the paths a command was given
// can then be compared with "dst/.shelver-*/NAME".
std::string MaskStaging(std::string text);

// A description-list text from lines, each ended in CR LF.
std::string CrLf(std::initializer_list<std::string> lines);

}  // namespace shelver::testing
