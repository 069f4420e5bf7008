/*
 * Turns the words of the command line into Options, and builds the usage text from the same table
 * of rows, so that a row added there is both read and shown. Readoptions walks the words from the
 * left and gives each option to ReadLong or ReadShort, which look up its row and call the row's
 * function to store it. One index, next, is shared by all of them, so a value taken from the
 * following word is not read again as an option. An empty text means success; the first problem
 * ends the reading.
 */
#include "app/options.h"

#include <string_view>

namespace shelver {
namespace {

// One option: its letter (none: '\0'), its long name, the name of its
// value (none for a flag), what it does, and where it goes.
struct OptionRow {
  char letter;
  const char* name;
  // Also decides how the option is read: nullptr makes it a flag, which refuses an inline value
  // and never uses up the next word.
  const char* value_name;
  const char* help;
  // A plain function pointer, so the lambdas in the table may capture nothing; a flag is handed an
  // empty text, which it ignores.
  void (*take)(Options& options, const std::string& value);
};

constexpr OptionRow kOptions[] = {
    {'h', "help", nullptr, "show this text and end",
     [](Options& o, const std::string&) { o.help = true; }},
    {'V', "version", nullptr, "show the version and end",
     [](Options& o, const std::string&) { o.version = true; }},
    {'n', "dry-run", nullptr, "show what the pass would do, and change nothing",
     [](Options& o, const std::string&) { o.dry_run = true; }},
    {'\0', "log", "FILE", "append a record of the pass to FILE",
     [](Options& o, const std::string& value) { o.log_path = value; }},
    {'\0', "command-verdict", nullptr, "refuse a file whose external command ends non-zero",
     [](Options& o, const std::string&) { o.command_verdict = true; }},
    {'\0', "describe", nullptr, "shelve uploads without an entry with their FILE_ID.DIZ",
     [](Options& o, const std::string&) { o.describe = true; }},
    {'\0', "drop-waiting", "LIST", "drop the entries that wait for LIST, and end",
     [](Options& o, const std::string& value) { o.drop_list = value; }},
};

const OptionRow* ByName(std::string_view name) {
  for (const OptionRow& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

const OptionRow* ByLetter(char letter) {
  // Rows without a letter hold '\0', so without the first test a null character in a word would
  // match one of them.
  for (const OptionRow& row : kOptions)
    if (letter != '\0' && letter == row.letter) return &row;
  return nullptr;
}

// Takes the value of an option that needs one: the inline text when there
// is one, else the next word. False when none is left.
bool TakeValue(const OptionRow& row, const std::optional<std::string>& inline_value,
               const std::vector<std::string>& line, size_t& next, Options& options) {
  if (inline_value) {
    row.take(options, *inline_value);
    return true;
  }
  if (next == line.size()) return false;
  // The word is taken as it stands, even with a leading dash: "--log -n" stores "-n" as the value
  // and leaves dry_run unset.
  row.take(options, line[next++]);
  return true;
}

// "--name" or "--name=value". Returns the problem, or an empty text.
std::string ReadLong(const std::string& word, const std::vector<std::string>& line, size_t& next,
                     Options& options) {
  size_t equals = word.find('=');
  // Only the first '=' splits the word. For "--log=a=b" equals is 5, so the name is the 3
  // characters from place 2, "log", and the value is "a=b".
  std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  std::optional<std::string> inline_value;
  // "--log=" gives a value that is present but empty, so the next word is left alone.
  if (equals != std::string::npos) inline_value = word.substr(equals + 1);
  const OptionRow* row = ByName(name);
  if (!row) return "Unknown option --" + name;
  if (!row->value_name) {
    if (inline_value) return "Option --" + name + " takes no value";
    row->take(options, "");
    return "";
  }
  if (!TakeValue(*row, inline_value, line, next, options))
    return "Option --" + name + " needs its " + row->value_name;
  return "";
}

// "-n", or grouped flags "-nV"; an option with a value takes the rest of
// the word, or the next word.
std::string ReadShort(const std::string& word, const std::vector<std::string>& line, size_t& next,
                      Options& options) {
  for (size_t at = 1; at < word.size(); ++at) {
    const OptionRow* row = ByLetter(word[at]);
    if (!row) return std::string("Unknown option -") + word[at];
    if (!row->value_name) {
      row->take(options, "");
      continue;
    }
    std::optional<std::string> rest;
    if (at + 1 < word.size()) rest = word.substr(at + 1);
    if (!TakeValue(*row, rest, line, next, options))
      return std::string("Option -") + row->letter + " needs its " + row->value_name;
    // The value used up the rest of the word, so no letters remain to be read.
    break;
  }
  return "";
}

}  // namespace

std::string Readoptions(const std::vector<std::string>& command_line, bool slash_help,
                        Options& options) {
  size_t next = 0;
  while (next < command_line.size()) {
    const std::string& word = command_line[next];
    if (word == "--") {
      ++next;
      break;
    }
    if (slash_help && word == "/?") {
      options.help = true;
      ++next;
      continue;
    }
    // The first word that is no option ends them, a lone "-" included: after "a -n", both words
    // are arguments.
    if (word.size() < 2 || word[0] != '-') break;
    // Must come before the word is read, since TakeValue looks for a value at next.
    ++next;
    std::string problem = word[1] == '-' ? ReadLong(word, command_line, next, options)
                                         : ReadShort(word, command_line, next, options);
    if (!problem.empty()) return problem;
  }
  options.words.assign(command_line.begin() + long(next), command_line.end());
  if (options.drop_list && !options.words.empty())
    return "Option --drop-waiting takes no other argument";
  if (options.dry_run && options.log_path)
    return "Option --log does not go with --dry-run, which writes no file";
  return "";
}

std::string Optionsusage(bool slash_help) {
  std::string text =
      "Usage : SHELVER [OPTION]... source_dir source_list dest_dir dest_list\n"
      "        SHELVER [OPTION]...\n\n"
      "        Configuration file is used if no argument.\n\n"
      "Options, before the arguments :\n";
  constexpr size_t kHelpColumn = 28;
  for (const OptionRow& row : kOptions) {
    std::string option = row.letter ? std::string("  -") + row.letter + ", " : "      ";
    option += std::string("--") + row.name;
    if (row.value_name) option += std::string(" ") + row.value_name;
    // An option too long for its column takes a row of its own.
    option += option.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - option.size(), ' ')
                                               : "\n" + std::string(kHelpColumn, ' ');
    text += option + row.help;
    text += slash_help && std::string_view(row.name) == "help" ? " (or /?)\n" : "\n";
  }
  return text;
}

}  // namespace shelver
