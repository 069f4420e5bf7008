/*
 * Settles where the program keeps its own files, reads its settings file and checks the values
 * found there before files are moved. Setpaths turns a home directory, such as the one Findhome
 * chooses, into the paths in RunPaths; Checkhome then judges that home and records in the same
 * struct the accounts that later opens are judged against. Readconfig needs both, and fills
 * Settings line by line, or writes a sample through Makeconfig where the file is missing.
 * Checknames, Checklists and Checkconfig work on the filled Settings. The int results are 1 for go
 * on and 0 for stop, with the message already printed.
 */
#include "settings/settings.h"

#include <algorithm>

#include "os/ascii.h"
#include "os/errors.h"
#include "os/foreign_letters.h"
#include "text/text_stream.h"
#include "trust/trust.h"

namespace shelver {
namespace {

// The longest line a value may be; a longer one fails the file.
constexpr size_t kLongestValue = 254;
// Must equal the number of fields in ValueField: it sizes that array and bounds the index
// Readconfig passes to it.
constexpr int kValueLines = 5;

// The sample written where the settings file is missing.
constexpr const char* kSamplePieces[] = {
    "#----------------------------------------------------------\n",
    "# This is a sample configuration file for SHELVER.EXE.     \n",
    "# Replace the pathnames & directories by your own values.  \n",
    "#----------------------------------------------------------\n",
    "# Below is the name of the directory where the program     \n",
    "# will look for the files you want to move :               \n",
    "#\n\n",
    "C:\\FILE2MOV\n\n",
    "#\n",
    "#----------------------------------------------------------\n",
    "# Below is the Full Name and Pathname of the file          \n",
    "# containing the descriptions corresponding to the files : \n",
    "#\n\n",
    "C:\\FIL2MOVE\\INPUT.DSC\n\n",
    "#\n",
    "#----------------------------------------------------------\n",
    "# Now, the directory where you want to move the files to:  \n",
    "#\n\n",
    "C:\\FILMOVED\n\n",
    "#\n",
    "#----------------------------------------------------------\n",
    "# Here, the full Name and Pathname of the description      \n",
    "# file you want to update or create :\n",
    "#\n\n",
    "C:\\FIL2MOVE\\OUTPUT.DSC\n\n",
    "#\n",
    "#----------------------------------------------------------\n",
    "# Finally the full pathname of an optionnal batch file,\n",
    "#\n",
    "# It is called with the path of a private copy of the file\n",
    "# ( e.g ' TESTFILE.BAT C:\\FILMOVED\\.shelver-Xq3v9LbT0aZk\\2BEMOVED.ZIP')\n",
    "# just BEFORE moving it : what it leaves there is moved.\n",
    "#\n",
    "# (This can be used to SCAN a ZIP file for virii,        \n",
    "# remove a ZIP comment, add a new one, etc ...)          \n",
    "#\n",
    "# Leave this field blank if no special processing needed.\n",
    "#\n\n",
    "TESTFILE.BAT\n\n",
    "#\n",
    "#----------------------------------------------------------\n",
};

// Keeps the separator, so a file name can be appended directly: "C:\APP\X.EXE" gives "C:\APP\",
// "C:X.EXE" gives "C:", and a bare "X.EXE" gives an empty string.
std::string DirectoryPart(const std::string& program_path) {
  size_t last = program_path.find_last_of("\\:/");
  return last == std::string::npos ? std::string() : program_path.substr(0, last + 1);
}

// A value has no key in the file; its position alone picks the field. This order must therefore
// match the order of the values in kSamplePieces. The index is not checked here, so the caller
// keeps it from 0 to kValueLines - 1.
std::string* ValueField(Settings& settings, int index) {
  std::string* fields[kValueLines] = {&settings.source_dir, &settings.source_list,
                                      &settings.dest_dir, &settings.dest_list,
                                      &settings.external_command};
  return fields[index];
}

// Returns 0 on every path, even after a sample was made, because the sample's directories are
// placeholders the user has to edit before a run makes sense.
int ReportMissingConfig(Os& os, Console& console, const std::string& settings_path, int code,
                        bool dry_run) {
  console.Print("Unable to open Config File : %s\n", settings_path.c_str());
  // A settings file that exists but cannot be read now is the sysop's own:
  // it is reported, never replaced by the sample.
  if (code != kErrorNoFile) {
    Sysreport(console, code, "System Report");
    return 0;
  }
  console.Print("You must create this file before using this program...\n\n");
  if (dry_run) {
    console.Print("A pass would write a sample one there; a dry run writes nothing.\n");
    return 0;
  }
  if (Result<> made = Makeconfig(os, settings_path)) {
    console.Print("A sample one has been created for you.\n");
    console.Print("Look at the file : %s  with  your favourite text editor  !\n",
                  settings_path.c_str());
  } else {
    console.Print("Unable to create file %s\n", settings_path.c_str());
    Sysreport(console, made.error(), "System Report");
  }
  return 0;
}

}  // namespace

// A colon counts, so "C:" gets no separator added, which would turn the current directory of the
// drive into its root. An empty string has no end and gives false.
bool EndsInSeparator(const std::string& dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':');
}

// A value that starts with a blank or control character means no command. The cast matters where
// char is signed: a first byte of 80h would otherwise compare as -128 and be taken for blank.
bool NamesCommand(const std::string& external_command) {
  return !external_command.empty() && static_cast<unsigned char>(external_command[0]) > 32;
}

// Needs paths.home from Setpaths. Returns true once the home is accepted and the process runs
// under the right account; a false result has been explained on the console.
bool Checkhome(Os& os, Console& console, RunPaths& paths) {
  const char* shown = paths.home.empty() ? "." : paths.home.c_str();
  Result<std::vector<Step>> held = os.HoldPath(shown);
  if (!held) {
    console.Print("Unable to open the home %s !\n", shown);
    Sysreport(console, held.error(), "System Report");
    return false;
  }
  // The last step of the walk is the home itself, so its owner is the account the run should work
  // as.
  const Account owner = held.value().back().facts.owner;
  // Filled before JudgePath, which judges the steps against these accounts.
  paths.accounts = AccountsOf(os.Accounts(), owner);
  if (PathRefusal refusal = JudgePath(held.value(), PathRole::kHome, paths.accounts)) {
    Reportpath(console, refusal);
    return false;
  }
  if (!WorksAsHomeOwner(paths.accounts)) return true;
  // Root's rights go to the home's owner, never stay for want of an account.
  Result<> became = os.BecomeAccount(owner);
  if (became.error() == kErrorNoAccount) {
    console.Print(
        "%s belongs to user number %s, who has no account on this host : give the board's home "
        "to the board's account (chown -R ACCOUNT HOME) !\n",
        shown, owner.c_str());
    return false;
  }
  if (!became) {
    console.Print("Unable to work as the owner of %s !\n", shown);
    Sysreport(console, became.error(), "System Report");
    return false;
  }
  // Keeps the record in step with the switch just made, so that later checks judge files as the
  // new account and not as root.
  paths.accounts.running = owner;
  return true;
}

// Takes a bare file name, without directories. Only the part before the first dot counts, in
// either case: "nul .tar.gz" is cut to "nul ", trimmed to "nul", raised to "NUL" and matches.
bool IsDeviceName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {"CON",    "PRN",    "AUX",    "NUL",
                                                  "CLOCK$", "CONIN$", "CONOUT$"};
  std::string stem(name.substr(0, name.find('.')));
  // Windows drops the blanks that end the name before its extension.
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  UpperCase(stem);
  for (std::string_view device : kDevices)
    if (stem == device) return true;
  // What remains are the numbered ports, exactly four characters long: "COM1" goes on to the digit
  // test, while "COM10" is an ordinary name.
  if (stem.size() != 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
    return false;
  char digit = stem[3];
  return (digit >= '0' && digit <= '9') || digit == '\xfd';  // FDh: the superscript two
}

// The pointers lead into the caller's RunPaths, which must outlive the returned vector.
std::vector<const std::string*> Ownfiles(const RunPaths& paths) {
  return {&paths.settings_path, &paths.temp_path,        &paths.lock_path,
          &paths.waiting_path,  &paths.waiting_new_path, &paths.set_aside_path};
}

// The destination list gets written, so it must not be the source list or one of the program's own
// files. The first clash found ends the check.
int Checklists(Os& os, Console& console, const Settings& settings, const RunPaths& paths) {
  if (settings.dest_list.empty()) {
    console.Print("No Destination List : its value is empty !!! Invalid settings...\n");
    return 0;
  }
  std::vector<const std::string*> kept_apart = Ownfiles(paths);
  kept_apart.push_back(&settings.source_list);
  for (const std::string* path : kept_apart) {
    // The host decides whether two spellings name the same file; a plain string comparison would
    // go by the spelling alone.
    if (!os.SameName(settings.dest_list, *path)) continue;
    console.Print("Invalid Destination List %s : it is %s !!!\n", settings.dest_list.c_str(),
                  path->c_str());
    return 0;
  }
  return 1;
}

// An explicit home wins, and is passed on as given. It may be empty when the program is not
// installed, and Setpaths then falls back to the program's own directory. Otherwise the state
// directory is tried before the user's home: with "state" and "/home/u" the first is relative, so
// the result is "/home/u/.local/state/shelver".
ProgramHome Findhome(const std::string& shelver_home, bool installed, const std::string& state_home,
                     const std::string& user_home) {
  ProgramHome home;
  if (!shelver_home.empty() || !installed) {
    home.dir = shelver_home;
    return home;
  }
  // Relative values are not the state directory; the base directory rules
  // say to ignore them.
  auto absolute = [](const std::string& dir) { return !dir.empty() && dir[0] == '/'; };
  if (absolute(state_home)) {
    home.dir = state_home + "/shelver";
  } else if (absolute(user_home)) {
    home.dir = user_home + "/.local/state/shelver";
  } else {
    // With no usable base, dir stays empty and unknown carries the reason, worded to complete a
    // message about the user's home.
    home.unknown = user_home.empty() ? "not set" : "not an absolute path";
    return home;
  }
  // Set just for the directories derived here; a home that was named explicitly returns earlier
  // with make untouched.
  home.make = true;
  return home;
}

void Setpaths(const std::string& program_path, RunPaths& paths, const std::string& home) {
  // A reference, so the separator added below also ends up in paths.home.
  std::string& dir = paths.home;
  // For a bare program name both sources can be empty; the names below are then relative to the
  // current directory. A home of "D:\BBS" becomes "D:\BBS\" and gives "D:\BBS\SHELVER.CFG".
  dir = home.empty() ? DirectoryPart(program_path) : home;
  // A named home takes the separator it already uses.
  if (!dir.empty() && !EndsInSeparator(dir))
    dir += dir.find('\\') != std::string::npos ? '\\' : '/';
  paths.program_path = program_path;
  paths.settings_path = dir + "SHELVER.CFG";
  paths.temp_path = dir + "SHELVER.TMP";
  paths.lock_path = dir + "SHELVER.LCK";
  paths.waiting_path = dir + "SHELVER.WAI";
  paths.waiting_new_path = dir + "SHELVER.NEW";
  paths.set_aside_path = dir + "SHELVER.BAD";
}

Result<Handle> Openownfile(Os& os, const RunPaths& paths, const std::string& path) {
  return OpenTrusted(os, paths.accounts, path, FileRole::kOwnFile, OpenMode::kAppend,
                     Creation::kIfMissing);
}

// Fewer than five values is not an error: the fields not reached keep what they held. On a 0
// result some fields may already be overwritten, so the settings should not be used.
int Readconfig(Os& os, Console& console, const RunPaths& paths, Settings& settings) {
  OwnedHandle file(os, OpenTrusted(os, paths.accounts, paths.settings_path, FileRole::kSettings,
                                   OpenMode::kRead));
  if (!file) {
    // A refusal on grounds of trust has its own message; the other errors go on to the
    // missing-file report, which may create the sample.
    if (Reportuntrusted(console, file.error(), paths.settings_path)) return 0;
    return ReportMissingConfig(os, console, paths.settings_path, file.error(), settings.dry_run);
  }
  console.Print("Reading Config...\r");
  TextReader reader(os, file.get());
  // A mark left in place would hide the '#' of a first comment line, which would then be read as a
  // value.
  reader.SkipByteOrderMark();
  std::string line;
  int values = 0;
  size_t dropped = 0;
  for (int line_number = 1; reader.ReadBoundedLine(line, kLongestValue, dropped); ++line_number) {
    // The tail of an over-long line must never become the next value.
    if (dropped > 0) {
      console.Print("Config line %d is longer than %d characters !!! Invalid file...\n",
                    line_number, int(kLongestValue));
      return 0;
    }
    Chopline(line);
    UpperCase(line);
    // A skipped line holds no place in the order. Only the last value can be left blank without
    // shifting the others: with the fourth left out, the command would be read as the destination
    // list.
    if (line.size() < 2 || line[0] == '#') continue;
    // The sixth value is not stored, since ValueField has no slot for it; the count then reaches 6
    // and fails the file.
    if (values < kValueLines) *ValueField(settings, values) = line;
    if (++values > kValueLines) {
      console.Print("Too many config lines !!! Invalid file...\n");
      return 0;
    }
  }
  return 1;
}

Result<> Makeconfig(Os& os, const std::string& settings_path) {
  OwnedHandle file(os, CreateNewFile(os, settings_path, FileRole::kSettings, OpenMode::kReadWrite));
  if (!file) return Failure{file.error()};
  TextWriter sample(os, file.get(), settings_path);
  for (const char* piece : kSamplePieces) sample.Put(piece);
  // Text still buffered has to reach the file before it is closed. The close is done even after a
  // failed write, and the write's error is the one returned, being the earlier cause.
  Result<> written = sample.Flush();
  Result<> closed = file.Close();
  return written ? closed : written;
}

// Goes through all the values instead of stopping at the first bad one, so one run shows
// everything to be corrected.
int Checknames(Console& console, const Settings& settings) {
  struct Value {
    const std::string& text;
    const char* label;
    bool list;
  };
  const Value values[] = {{settings.source_dir, "Source Directory", false},
                          {settings.source_list, "Filename", true},
                          {settings.dest_dir, "Destination Directory", false},
                          {settings.dest_list, "Destination List", true},
                          {settings.external_command, "External Command File", false}};
  int result = 1;
  for (const Value& value : values) {
    if (HoldsForeignLetter(value.text)) {
      console.Print("Invalid %s %s : code page 437 cannot spell it !!!\n", value.label,
                    ShownSpelling(value.text).c_str());
      result = 0;
    } else if (value.list && IsDeviceName(value.text.substr(value.text.find_last_of("\\/:") + 1))) {
      console.Print("Invalid %s %s : it is a device name !!!\n", value.label, value.text.c_str());
      result = 0;
    }
  }
  return result;
}

namespace {

// Walks a path of the settings and holds it for the run; 0 after the
// message when it is missing or a name on it is refused. A name refused
// for several paths is told of once. Where asked, tells how the walk went,
// and what kind of name it reached.
int Holdsetting(Os& os, Console& console, const std::string& path, PathRole role,
                const Accounts& accounts, const char* missing, std::vector<std::string>& refused,
                Result<EntryKind>* walked = nullptr) {
  // An empty path counts as a missing file and is not passed to the host.
  Result<std::vector<Step>> held = path.empty() ? Failure{kErrorNoFile} : os.HoldPath(path);
  // A failed walk hands its error on, and the caller needs it to tell a missing path from one that
  // was held.
  if (walked)
    *walked = !held                  ? Result<EntryKind>(held.failure())
              : held.value().empty() ? Result<EntryKind>(EntryKind::kOther)
                                     : Result<EntryKind>(held.value().back().facts.kind);
  // What the walk met is judged also where it fell short of the path.
  if (PathRefusal refusal = JudgePath(held.value(), role, accounts, bool(held))) {
    // A repeated name silences the message only; the result is still 0.
    if (std::find(refused.begin(), refused.end(), refusal.name) == refused.end()) {
      refused.push_back(refusal.name);
      Reportpath(console, refusal);
    }
    return 0;
  }
  if (held) return 1;
  if (missing) console.Print(missing, path.c_str());
  // Without a message text a missing path is no failure here: the caller gets 1 and must look at
  // walked to learn that nothing was held.
  return missing ? 0 : 1;
}

// The directory that holds a file, as the program spells it.
std::string DirectoryOf(const std::string& path) {
  std::string dir = DirectoryPart(path);
  // The separator goes, except where it is the whole path or a colon: "/X.DSC" gives "/",
  // "C:X.DSC" gives "C:", and "/A/X.DSC" gives "/A".
  if (dir.size() > 1 && dir.back() != ':') dir.pop_back();
  return dir.empty() ? "." : dir;
}

// A list not made yet has its directory held. One whose directory is
// missing, or no directory, would be found wanting only after every upload
// had been copied: it is told of now, with the host's reason.
int Holdlistplace(Os& os, Console& console, const std::string& dest_list, const Accounts& accounts,
                  std::vector<std::string>& refused) {
  Result<EntryKind> place = Failure{kErrorNoFile};
  if (!Holdsetting(os, console, DirectoryOf(dest_list), PathRole::kListPlace, accounts, nullptr,
                   refused, &place))
    return 0;
  if (place && place.value() == EntryKind::kDirectory) return 1;
  console.Print("Invalid Destination List %s !!!\n", dest_list.c_str());
  // A place that was reached but is no directory has no error of its own, so it is reported as a
  // file not found.
  Sysreport(console, place ? kErrorNoFile : place.error(), "System Report");
  return 0;
}

}  // namespace

// Run after Readconfig. Each &= still makes its call when result is already 0, so every bad path
// is reported in one pass. The shared refused list keeps a directory common to several settings
// from being reported again for each.
int Checkconfig(Os& os, Console& console, Settings& settings, const Accounts& accounts) {
  std::vector<std::string> refused;
  int result = Holdsetting(os, console, settings.source_dir, PathRole::kDirectory, accounts,
                           "Invalid Source Directory %s\n", refused);
  result &= Holdsetting(os, console, settings.source_list, PathRole::kFile, accounts,
                        "Invalid Filename %s\n", refused);
  // The command is optional, so a blank one is passed over and does not fail the check.
  if (NamesCommand(settings.external_command))
    result &= Holdsetting(os, console, settings.external_command, PathRole::kProgram, accounts,
                          "Invalid External Command File %s\n", refused);
  result &= Holdsetting(os, console, settings.dest_dir, PathRole::kDirectory, accounts,
                        "Invalid Destination Directory %s\n", refused);
  if (!settings.dest_list.empty()) {
    Result<EntryKind> list = Failure{kErrorNoFile};
    // No message text is given because the list may not exist yet; the outcome in list decides
    // whether its directory is checked instead.
    result &= Holdsetting(os, console, settings.dest_list, PathRole::kFile, accounts, nullptr,
                          refused, &list);
    if (!list) result &= Holdlistplace(os, console, settings.dest_list, accounts, refused);
  }
  // Done after the checks, so their messages show the directory as it was read. From here on a
  // file name can be appended to dest_dir directly.
  if (!settings.dest_dir.empty() && !EndsInSeparator(settings.dest_dir))
    settings.dest_dir += os.Separator();
  return result;
}

}  // namespace shelver
