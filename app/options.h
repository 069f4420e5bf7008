// The options a run is started with, read from the start of the command
// line, and the words that follow them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shelver {

struct Options {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool command_verdict = false;
  bool describe = false;
  std::optional<std::string> log_path;
  std::optional<std::string> drop_list;
  // The words after the options: none, or the four paths.
  std::vector<std::string> words;
};

// Reads the options up to "--" or the first word that does not begin with
// "-" (or is "-" alone); that word and all after it are words, never
// options. Short flags may be grouped ("-nV"); a value follows its option
// as the next word or after "=" ("--log=FILE"). With slash_help, "/?" asks
// for help too, as on hosts whose switches begin with "/". Returns what is
// wrong with the command line, or an empty text.
std::string Readoptions(const std::vector<std::string>& command_line, bool slash_help,
                        Options& options);

// The usage with every option, as --help shows it; with slash_help it
// names "/?" too.
std::string Optionsusage(bool slash_help);

}  // namespace shelver
