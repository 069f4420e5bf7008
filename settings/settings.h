// The five settings of a run, the files that lie beside the program, and
// the settings file from which a run without arguments takes its values.
#pragma once

#include <string>

#include "app/console.h"
#include "os/os.h"

namespace shelver {

struct Settings {
  std::string source_dir;
  std::string source_list;
  std::string dest_dir;
  std::string dest_list;
  std::string external_command;
};

// The files every run keeps in the program's directory.
struct RunPaths {
  std::string settings_path;
  std::string temp_path;         // the entries a pass collects
  std::string lock_path;         // held while a run works with the files below
  std::string waiting_path;      // the entries that wait for their lists
  std::string waiting_new_path;  // the next record of them, until it replaces the last
};

// Derives the paths of the files the program keeps beside itself from its
// own path.
void Setpaths(const std::string& program_path, RunPaths& paths);

// Opens one of the files a run writes beside the program (the temp file,
// the next record of waiting entries) for reading and appending, created
// when missing; kNoHandle on failure.
Handle Openownfile(Os& os, const std::string& path);

// Fills the settings from the settings file. 1 on success; 0 after its own
// messages when the file cannot be opened (a sample is then written) or
// holds more than five values.
int Readconfig(Os& os, Console& console, const RunPaths& paths, Settings& settings);

// Writes the commented sample settings file where none exists. False when
// it cannot be created.
bool Makeconfig(Os& os, const std::string& settings_path);

// Tests that the named directories, the source list and the external
// command exist, one message for each that does not, and ends dest_dir in
// a separator. 1 when every test passed, else 0.
int Checkconfig(Os& os, Console& console, Settings& settings);

// True when a directory value already ends in a separator or a drive colon.
bool EndsInSeparator(const std::string& dir);

// A setting whose first byte is above a blank names something to run.
bool NamesCommand(const std::string& external_command);

}  // namespace shelver
