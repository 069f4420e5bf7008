// The five settings of a run, the files that lie in the program's home, and
// the settings file from which a run without arguments takes its values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "os/os.h"
#include "trust/trust.h"

namespace shelver {

struct Settings {
  std::string source_dir;
  std::string source_list;
  std::string dest_dir;
  std::string dest_list;
  std::string external_command;
  // How the pass goes, as the command line's options chose.
  bool dry_run = false;  // everything decided up to the first change, nothing changed
  bool command_verdict = false;  // a non-zero exit of the command refuses the file
};

// The environment variable that names the program's home.
inline constexpr char kHomeVariable[] = "SHELVER_HOME";

// The files every run keeps in the program's home: the directory that
// SHELVER_HOME names, else the program's own directory.
struct RunPaths {
  std::string home;  // the directory part, ending in a separator or empty
  std::string program_path;
  std::string settings_path;
  std::string temp_path;         // the entries a pass collects
  std::string lock_path;         // held while a run works with the files below
  std::string waiting_path;      // the entries that wait for their lists
  std::string waiting_new_path;  // the next record of them, until it replaces the last
  std::string set_aside_path;    // an unreadable record, renamed out of the way
  Accounts accounts;             // whose files and links in the home the run trusts
};

// Where the program keeps its files, as the start found it.
struct ProgramHome {
  std::string dir;    // the home named; empty: the program's own directory
  bool make = false;  // a state home, made with its missing parents
  // Why an installed program has no home (HOME is not set, or not an
  // absolute path); empty when it has one.
  std::string unknown;
};

// The home of a run: the directory SHELVER_HOME names when it is set; for
// an installed program, which every board shares and which never keeps
// files beside itself, "shelver" in the state directory (XDG_STATE_HOME
// when it is an absolute path, else HOME/.local/state); else the program's
// own directory.
ProgramHome Findhome(const std::string& shelver_home, bool installed, const std::string& state_home,
                     const std::string& user_home);

// Derives the paths of the settings file, the temp file and the run lock
// from the named home, or from the program's own path when none is named.
void Setpaths(const std::string& program_path, RunPaths& paths, const std::string& home = "");

// Walks the home and holds it for the run, judges every name on the way, and
// takes the accounts whose files the run trusts: its own, root's and the
// home owner's. A root run in a home of another account takes that
// account's identity here, before it opens anything of the home or the
// board. False after the messages: the run stops.
bool Checkhome(Os& os, Console& console, RunPaths& paths);

// The program's own files, the one list of them that every test which
// keeps them apart from the lists goes by.
std::vector<const std::string*> Ownfiles(const RunPaths& paths);

// Tests that a destination list is named and that it is neither the source
// list nor one of the program's own files, whatever the spelling, one
// message for each failure. 1 when both tests passed, else 0.
int Checklists(Os& os, Console& console, const Settings& settings, const RunPaths& paths);

// Opens one of the files a run writes beside the program (the temp file,
// the next record of waiting entries) for reading and appending, created
// when missing.
Result<Handle> Openownfile(Os& os, const RunPaths& paths, const std::string& path);

// Fills the settings from the settings file. 1 on success; 0 after its own
// messages when the file is missing (a sample is then written where it can
// be), cannot be read, is not the program's own, holds more than five values
// or a line longer than a value may be.
int Readconfig(Os& os, Console& console, const RunPaths& paths, Settings& settings);

// Writes the commented sample settings file where none exists. Fails when
// it cannot be created, with the error of the call that failed.
Result<> Makeconfig(Os& os, const std::string& settings_path);

// Refuses, by their names alone and before anything reaches the host, the
// values that code page 437 cannot spell (a word typed in another script)
// and lists named like a device; one message for each. 1 when none is
// refused, else 0.
int Checknames(Console& console, const Settings& settings);

// Tests that the named directories, the source list, the external command
// and the destination list's directory exist, one message for each that
// does not, walks each of them once and holds them for the run, judging
// every name on the way (one message for each name refused), and ends
// dest_dir in a separator. 1 when every test passed, else 0.
int Checkconfig(Os& os, Console& console, Settings& settings, const Accounts& accounts);

// True when a directory value already ends in a separator or a drive colon.
bool EndsInSeparator(const std::string& dir);

// A setting whose first byte is above a blank names something to run.
bool NamesCommand(const std::string& external_command);

// True for a name that DOS and Windows read as a device, whatever follows
// its first dot and in any case: CON, PRN, AUX, NUL, CLOCK$, CONIN$,
// CONOUT$, COM0 to COM9 and LPT0 to LPT9 (and COM or LPT with the
// superscript two). Whoever opens such a name reaches the serial port, the
// printer or the console.
bool IsDeviceName(std::string_view name);

}  // namespace shelver
