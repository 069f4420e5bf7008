#include "settings/settings.h"

#include "os/ascii.h"
#include "os/errors.h"
#include "text/text_stream.h"

namespace shelver {
namespace {

// The longest line a value may be; a longer one fails the file.
constexpr size_t kLongestValue = 254;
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
    "# It will be called by the program with the current\n",
    "# filename as argument ( e.g ' TESTFILE.BAT 2BEMOVED.ZIP')\n",
    "# just BEFORE moving the file.\n",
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

// What is wrong with a file of the home, and the fix, by error code.
struct OwnFileFault {
  int code;
  const char* text;
};
constexpr OwnFileFault kOwnFileFaults[] = {
    {kErrorLink, "%s is a symbolic link, which the program never follows : remove the link !\n"},
    {kErrorForeignLink,
     "%s is a symbolic link of another account : put the file itself there, or a link of "
     "this account or of the home's owner !\n"},
    {kErrorNotRegular, "%s is not a regular file : remove it !\n"},
    {kErrorManyLinks, "%s has more than one link : remove the twin (its other name) !\n"},
    {kErrorForeignOwner,
     "%s belongs to another account : remove it, or give it to this account or the home's "
     "owner !\n"},
    {kErrorOpenToOthers, "%s is writable by group or others : chmod g-w,o-w it !\n"},
};

std::string DirectoryPart(const std::string& program_path) {
  size_t last = program_path.find_last_of("\\:/");
  return last == std::string::npos ? std::string() : program_path.substr(0, last + 1);
}

std::string* ValueField(Settings& settings, int index) {
  std::string* fields[kValueLines] = {&settings.source_dir, &settings.source_list,
                                      &settings.dest_dir, &settings.dest_list,
                                      &settings.external_command};
  return fields[index];
}

int ReportMissingConfig(Os& os, Console& console, const std::string& settings_path, int code) {
  console.Print("Unable to open Config File : %s\n", settings_path.c_str());
  // A settings file that exists but cannot be read now is the sysop's own:
  // it is reported, never replaced by the sample.
  if (code != kErrorNoFile) {
    Sysreport(console, code, "System Report");
    return 0;
  }
  console.Print("You must create this file before using this program...\n\n");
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

bool EndsInSeparator(const std::string& dir) {
  return !dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':');
}

bool NamesCommand(const std::string& external_command) {
  return !external_command.empty() && static_cast<unsigned char>(external_command[0]) > 32;
}

std::vector<const std::string*> Ownfiles(const RunPaths& paths) {
  return {&paths.settings_path, &paths.temp_path,        &paths.lock_path,
          &paths.waiting_path,  &paths.waiting_new_path, &paths.set_aside_path};
}

bool Reportownfile(Console& console, const std::string& path, int code) {
  for (const OwnFileFault& fault : kOwnFileFaults) {
    if (fault.code != code) continue;
    console.Print(fault.text, path.c_str());
    console.Print("Nothing done : the file is left as it is.\n");
    return true;
  }
  return false;
}

int Checklists(Os& os, Console& console, const Settings& settings, const RunPaths& paths) {
  if (settings.dest_list.empty()) {
    console.Print("No Destination List : its value is empty !!! Invalid settings...\n");
    return 0;
  }
  std::vector<const std::string*> kept_apart = Ownfiles(paths);
  kept_apart.push_back(&settings.source_list);
  for (const std::string* path : kept_apart) {
    if (!os.SameName(settings.dest_list, *path)) continue;
    console.Print("Invalid Destination List %s : it is %s !!!\n", settings.dest_list.c_str(),
                  path->c_str());
    return 0;
  }
  return 1;
}

void Setpaths(const std::string& program_path, RunPaths& paths, const std::string& home) {
  std::string& dir = paths.home;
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

Result<Handle> Openownfile(Os& os, const std::string& path) {
  return os.Open(path, OpenMode::kOwnAppend);
}

int Readconfig(Os& os, Console& console, const RunPaths& paths, Settings& settings) {
  OwnedHandle file(os, os.Open(paths.settings_path, OpenMode::kOwnSettings));
  if (!file) {
    if (Reportownfile(console, paths.settings_path, file.error())) return 0;
    return ReportMissingConfig(os, console, paths.settings_path, file.error());
  }
  console.Print("Reading Config...\r");
  TextReader reader(os, file.get());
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
    if (line.size() < 2 || line[0] == '#') continue;
    if (values < kValueLines) *ValueField(settings, values) = line;
    if (++values > kValueLines) {
      console.Print("Too many config lines !!! Invalid file...\n");
      return 0;
    }
  }
  return 1;
}

Result<> Makeconfig(Os& os, const std::string& settings_path) {
  OwnedHandle file(os, os.Open(settings_path, OpenMode::kOwnNew));
  if (!file) return Failure{file.error()};
  TextWriter sample(os, file.get(), settings_path);
  for (const char* piece : kSamplePieces) sample.Put(piece);
  Result<> written = sample.Flush();
  Result<> closed = file.Close();
  return written ? closed : written;
}

int Checkconfig(Os& os, Console& console, Settings& settings) {
  int result = 1;
  if (!os.Exists(settings.source_dir)) {
    console.Print("Invalid Source Directory %s\n", settings.source_dir.c_str());
    result = 0;
  }
  if (!os.Exists(settings.source_list)) {
    console.Print("Invalid Filename %s\n", settings.source_list.c_str());
    result = 0;
  }
  if (NamesCommand(settings.external_command) && !os.Exists(settings.external_command)) {
    console.Print("Invalid External Command File %s\n", settings.external_command.c_str());
    result = 0;
  }
  if (!os.Exists(settings.dest_dir)) {
    console.Print("Invalid Destination Directory %s\n", settings.dest_dir.c_str());
    result = 0;
  }
  if (!settings.dest_dir.empty() && !EndsInSeparator(settings.dest_dir))
    settings.dest_dir += os.Separator();
  return result;
}

}  // namespace shelver
