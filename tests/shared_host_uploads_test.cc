// Uploads and their copies on a host shared with other accounts: the real
// program on real files, tried as a hostile uploader or local user would.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/traced_run.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kSecret[] = "root only: the board's private mail";

// An environment variable set for the runs a test starts, put back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The umask the runs a test starts inherit, put back after.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// A sanitized program lets a preloaded library stand before its runtime.
std::string AsanOptions(const std::string& more = "verify_asan_link_order=0") {
  const char* options = getenv("ASAN_OPTIONS");
  return std::string(options ? options : "") + ":" + more;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Bytes of a file at an offset, read without reading the rest.
std::string BytesAt(const std::string& path, off_t offset, size_t count) {
  std::string bytes(count, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? pread(fd, bytes.data(), count, offset) : -1;
  if (fd >= 0) close(fd);
  bytes.resize(got > 0 ? size_t(got) : 0);
  return bytes;
}

class SharedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.MakeDir("dst");
    area_.Write("outside/secret", kSecret);
    chmod(area_.Path("outside/secret").c_str(), 0600);
  }
  RunResult Shelver(std::vector<std::string> args, RunOptions options = {}) {
    options.program = program_;
    options.cwd = area_.root();
    options.args = std::move(args);
    options.kill_after_seconds = 60;
    return RunShelver(options);
  }
  RunResult Pass(RunOptions options = {}) {
    return Shelver({"src", "src.dsc", "dst", "dst/files.dsc"}, std::move(options));
  }
  // A run from the settings file, with a command written as a shell script.
  RunResult PassWithCommand(const std::string& script) {
    area_.Write("cmd.sh", "#!/bin/sh\n" + script);
    chmod(area_.Path("cmd.sh").c_str(), 0755);
    // Settings are upper-cased: a list that exists keeps its spelling.
    if (!area_.Exists("dst/files.dsc")) area_.Write("dst/files.dsc", "");
    area_.Write("SHELVER.CFG", area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                                   area_.Path("dst") + "\r\n" + area_.Path("dst/files.dsc") +
                                   "\r\n" + area_.Path("cmd.sh") + "\r\n");
    RunOptions options;
    options.columns = 250;  // the paths of staged copies are long
    return Shelver({}, options);
  }
  // Uploads with an entry each.
  void Upload(std::initializer_list<std::pair<std::string, std::string>> files) {
    std::string list;
    for (const auto& [name, bytes] : files) {
      area_.Write("src/" + name, bytes);
      std::string upper = name;
      for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
      list += HeadLine(upper, "an upload");
    }
    area_.Write("src.dsc", list);
  }
  std::vector<std::string> Listed() const {
    return area_.Exists("dst/files.dsc") ? HeaderNames(area_.Read("dst/files.dsc"))
                                         : std::vector<std::string>();
  }
  // Nothing of the secret reached the area, its list or the temp file.
  void ExpectSecretKept() const {
    for (const auto& entry : fs::recursive_directory_iterator(area_.Path("dst"))) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      EXPECT_THAT(Scratch::ReadFile(entry.path()), Not(HasSubstr(kSecret))) << entry.path();
    }
    EXPECT_EQ(area_.Read("outside/secret"), kSecret);
  }

  Scratch area_;
  std::string program_ = area_.LinkProgram();
};

// What the command may do to the staged copy it was shown: none of it
// publishes another file's bytes, and only a file that is gone (the copy or
// the upload) goes without a word.
TEST_F(SharedHostTest, CommandThatReplacesTheStagedCopyPublishesNothing) {
  struct Case {
    const char* what;
    std::string script;
    const char* message;  // after "Unable to read file .../game.zip\n"; null: removed
  } cases[] = {
      {"symbolic link to a 0600 file",
       "rm -f \"$1\"; ln -s " + area_.Path("outside/secret") + " \"$1\"\n",
       "It is a link or no regular file : not transferred !\n"},
      {"hard link to a 0600 file", "rm -f \"$1\"; ln " + area_.Path("outside/secret") + " \"$1\"\n",
       "It has 2 links : a hard link may show a file its uploader cannot read !\n"},
      {"FIFO", "rm -f \"$1\"; mkfifo \"$1\"\n",
       "It is a link or no regular file : not transferred !\n"},
      {"directory", "rm -f \"$1\"; mkdir \"$1\"\n",
       "It is a link or no regular file : not transferred !\n"},
      {"given to another account", "chown 65534 \"$1\"\n",
       "It belongs to another account : not transferred !\n"},
      {"deleted", "rm -f \"$1\"\n", nullptr},
      {"the upload deleted", "rm -f " + area_.Path("src/game.zip") + "\n", nullptr},
  };
  for (const Case& c : cases) {
    if (geteuid() != 0 && c.what == std::string("given to another account")) continue;
    fs::remove_all(area_.Path("src"));
    fs::remove(area_.Path("dst/files.dsc"));
    Upload({{"game.zip", "the upload the command was shown"}, {"tool.arj", "tool"}});
    RunResult result = PassWithCommand("case \"$1\" in *game.zip) " + c.script + ";; esac\n");
    std::string screen = result.ScreenText();
    // A matched upload that could not be added fails the pass; one the
    // command removed is its verdict.
    EXPECT_EQ(result.exit_code, c.message ? 255 : 0) << c.what << screen;
    EXPECT_EQ(screen.find("1 file(s) could not be added : see above !\n") != std::string::npos,
              c.message != nullptr)
        << c.what;
    EXPECT_FALSE(area_.Exists("dst/GAME.ZIP")) << c.what;
    EXPECT_EQ(area_.Read("dst/TOOL.ARJ"), "tool") << c.what;
    EXPECT_EQ(Listed(), std::vector<std::string>{"TOOL.ARJ"}) << c.what;
    if (c.message) {
      EXPECT_THAT(MaskStaging(screen),
                  HasSubstr("Unable to read file " + fs::canonical(area_.Path("dst")).string() +
                            "/.shelver-*/game.zip\n" + c.message))
          << c.what;
    } else {
      EXPECT_THAT(screen, Not(HasSubstr("Unable"))) << c.what << screen;
      EXPECT_THAT(screen, HasSubstr("SRC/game.zip : removed by the external command, not "))
          << c.what;
    }
    ExpectSecretKept();
  }
}

// Another process swaps the upload between a file and a link to a 0600
// file while runs go on: a run publishes the upload's bytes or nothing.
TEST_F(SharedHostTest, UploadFlippedBetweenFileAndLinkNeverPublishesTheTarget) {
  const std::string upload = "the upload's own bytes";
  Upload({{"flip.zip", upload}});
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    std::string file = area_.Path("src/.file"), link = area_.Path("src/.link");
    std::string target = area_.Path("src/flip.zip");
    for (bool as_link = false; !stop; as_link = !as_link) {
      if (as_link) {
        symlink(area_.Path("outside/secret").c_str(), link.c_str());
        rename(link.c_str(), target.c_str());
      } else {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (write(fd, upload.data(), upload.size()) < 0) ADD_FAILURE();
        close(fd);
        rename(file.c_str(), target.c_str());
      }
    }
  });
  int published = 0;
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove(area_.Path("dst/FLIP.ZIP"));
    fs::remove(area_.Path("dst/files.dsc"));
    RunResult result = Pass();
    bool copied = area_.Exists("dst/FLIP.ZIP");
    // A run that met the link says the upload was not added.
    EXPECT_EQ(result.exit_code, copied ? 0 : 255) << result.ScreenText();
    if (copied) {
      EXPECT_EQ(area_.Read("dst/FLIP.ZIP"), upload);
    }
    EXPECT_EQ(Listed().size(), copied ? 1u : 0u);
    published += copied;
  }
  stop = true;
  flipper.join();
  ExpectSecretKept();
  std::printf("flipped upload: %d of %d runs published it\n", published, kRuns);
}

// Case twins: the command deletes the spelling it was shown, and the twin
// of the other case does not take its place.
TEST_F(SharedHostTest, CaseTwinNeverStandsInForTheFileTheCommandSaw) {
  area_.Write("src/GAME.ZIP", "the twin the command saw");
  area_.Write("src/game.zip", "the other twin");
  area_.Write("src.dsc", HeadLine("GAME.ZIP", "a game"));
  RunResult result = PassWithCommand("rm -f \"$1\"\n");
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_THAT(result.ScreenText(), HasSubstr("SRC/game.zip : removed by the external command"));
  EXPECT_FALSE(area_.Exists("dst/GAME.ZIP"));
  EXPECT_EQ(Listed(), std::vector<std::string>{});
  EXPECT_EQ(area_.Read("src/game.zip"), "the other twin");
}

// An upload named like a list or one of the program's own files, in the
// directory that holds that file, leaves the file as it was.
TEST_F(SharedHostTest, UploadNamedLikeAListOrAnOwnFileIsRefused) {
  fs::create_directory_symlink(area_.Path("dst"), area_.Path("dstlink"));
  struct Case {
    const char* what;
    std::string upload;
    std::vector<std::string> words;  // empty: from the settings file, with the home as area
    std::string kept;                // the file that must stay as it was
  } cases[] = {
      {"the destination list",
       "files.dsc",
       {"src", "src.dsc", "dst", "dst/files.dsc"},
       "dst/files.dsc"},
      {"the list in another case",
       "FILES.DSC",
       {"src", "src.dsc", "dst", "dst/Files.Dsc"},
       "dst/files.dsc"},
      {"the list through a linked directory",
       "files.dsc",
       {"src", "src.dsc", "dstlink", "dst/files.dsc"},
       "dst/files.dsc"},
      {"the source list", "src.dsc", {"src", "src.dsc", ".", "dst/files.dsc"}, "src.dsc"},
      {"the settings file", "shelver.cfg", {}, "SHELVER.CFG"},
      {"the temp file", "shelver.tmp", {}, "SHELVER.TMP"},
      {"the run lock", "shelver.lck", {}, "SHELVER.LCK"},
  };
  for (const Case& c : cases) {
    fs::remove_all(area_.Path("src"));
    for (const char* own : {"SHELVER.TMP", "SHELVER.LCK", "dst/files.dsc"})
      fs::remove(area_.Path(own));
    Upload({{c.upload, "an upload that would replace " + std::string(c.what)}});
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "the list as it was"));
    std::string settings = area_.Path("src") + "\r\n" + area_.Path("src.dsc") + "\r\n" +
                           area_.root() + "\r\n" + area_.Path("dst/files.dsc") + "\r\n";
    area_.Write("SHELVER.CFG", settings);
    std::string src_list = area_.Read("src.dsc");
    RunResult result = Shelver(c.words);
    std::string screen = result.ScreenText();
    EXPECT_EQ(result.exit_code, 255) << c.what << screen;
    EXPECT_THAT(screen, HasSubstr("a list or one of the program's own files !\n")) << c.what;
    EXPECT_EQ(area_.Read("dst/files.dsc"), HeadLine("OLD.ZIP", "the list as it was")) << c.what;
    EXPECT_EQ(area_.Read("src.dsc"), src_list) << c.what;
    EXPECT_EQ(area_.Read("SHELVER.CFG"), settings) << c.what;
    if (c.kept == "SHELVER.TMP" || c.kept == "SHELVER.LCK") {
      EXPECT_THAT(area_.Read(c.kept), Not(HasSubstr("an upload"))) << c.what;
    }
  }
}

// A link another account planted at a copy's name in the area is replaced
// by the copy: it is never opened, written or followed to its target.
TEST_F(SharedHostTest, LinkAtTheCopysNameIsReplacedNeverFollowed) {
  Upload({{"game.zip", "the game"}});
  ASSERT_EQ(symlink(area_.Path("outside/secret").c_str(), area_.Path("dst/GAME.ZIP").c_str()), 0);
  struct stat before = StatOf(area_.Path("outside/secret"));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_TRUE(S_ISREG(StatOf(area_.Path("dst/GAME.ZIP")).st_mode));
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "the game");
  EXPECT_EQ(Listed(), std::vector<std::string>{"GAME.ZIP"});
  ExpectSecretKept();
  struct stat after = StatOf(area_.Path("outside/secret"));
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// An upload that is a second hard link of a 0600 file is not published,
// whoever made the link.
TEST_F(SharedHostTest, HardLinkedUploadIsNotPublished) {
  Upload({{"tool.arj", "tool"}});
  ASSERT_EQ(link(area_.Path("outside/secret").c_str(), area_.Path("src/mail.zip").c_str()), 0);
  area_.Write("src.dsc", area_.Read("src.dsc") + HeadLine("MAIL.ZIP", "free mail"));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_THAT(result.ScreenText(),
              HasSubstr("Unable to read file src/mail.zip\n"
                        "It has 2 links : a hard link may show a file its uploader cannot read !\n"
                        "Unable to move src/mail.zip to dst/MAIL.ZIP !\n"));
  EXPECT_FALSE(area_.Exists("dst/MAIL.ZIP"));
  EXPECT_EQ(Listed(), std::vector<std::string>{"TOOL.ARJ"});
  ExpectSecretKept();
}

TEST_F(SharedHostTest, SparseUploadKeepsItsHoles) {
  constexpr off_t kSize = off_t{1} << 30;
  const std::string path = area_.Path("src/disk.img");
  area_.Write("src/disk.img", "");
  ASSERT_EQ(truncate(path.c_str(), kSize), 0);
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, "MIDDLE", 6, kSize / 2), 6);
  ASSERT_EQ(pwrite(fd, "THE END", 7, kSize - 7), 7);
  close(fd);
  area_.Write("src.dsc", HeadLine("DISK.IMG", "all holes"));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  const std::string copy = area_.Path("dst/DISK.IMG");
  struct stat st = StatOf(copy);
  EXPECT_EQ(st.st_size, kSize);
  EXPECT_LE(st.st_blocks * 512, StatOf(path).st_blocks * 512 + (1 << 20));
  EXPECT_EQ(BytesAt(copy, kSize - 7, 7), "THE END");
  EXPECT_EQ(BytesAt(copy, kSize / 2, 6), "MIDDLE");
  EXPECT_EQ(BytesAt(copy, kSize / 2 - 4096, 4096), std::string(4096, '\0'));
  EXPECT_THAT(area_.Read("dst/files.dsc"), HasSubstr("DISK.IMG      1073741824  "));
}

// A file that ends in a hole keeps its length, though its last stretch of
// data stops well before its end.
TEST_F(SharedHostTest, SparseUploadEndingInAHoleKeepsItsLength) {
  constexpr off_t kSize = off_t{64} << 20;
  const std::string path = area_.Path("src/tail.img");
  area_.Write("src/tail.img", "HEAD");
  ASSERT_EQ(truncate(path.c_str(), kSize), 0);
  area_.Write("src.dsc", HeadLine("TAIL.IMG", "ends in a hole"));
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  EXPECT_THAT(area_.Read("dst/files.dsc"), HasSubstr("TAIL.IMG     67108864  "));
  const std::string copy = area_.Path("dst/TAIL.IMG");
  EXPECT_EQ(BytesAt(copy, 0, 4), "HEAD");
  EXPECT_EQ(BytesAt(copy, kSize - 4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(StatOf(copy).st_size, kSize);
  EXPECT_LE(StatOf(copy).st_blocks * 512, off_t{1} << 20);
}

// Whatever the umask, another account can never write a copy, and the
// upload's own mode is not carried over.
TEST_F(SharedHostTest, CopiesAreNeverWritableByOthers) {
  struct Case {
    mode_t mask;
    mode_t copy_mode;
  } cases[] = {{0000, 0664}, {0002, 0664}, {0022, 0644}, {0077, 0600}};
  for (const Case& c : cases) {
    fs::remove(area_.Path("dst/GAME.ZIP"));
    fs::remove(area_.Path("dst/files.dsc"));
    Upload({{"game.zip", "game"}});
    chmod(area_.Path("src/game.zip").c_str(), 04777);
    ScopedUmask mask(c.mask);
    RunResult result = Pass();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(StatOf(area_.Path("dst/GAME.ZIP")).st_mode & 07777, c.copy_mode) << c.mask;
    EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "game");
  }
}

// A blank or a control character anywhere in a name keeps it from being
// found, so an impostor never takes a real file's entry.
TEST_F(SharedHostTest, NamesWithBlanksOrControlCharactersAreNotFound) {
  Upload({{"A.ZIP", "the real one"}});
  for (const char* name : {"a.zip ", " a.zip", "a\t.zip", "a.zip\x7f", "b\x01.zip"})
    area_.Write(std::string("src/") + name, "an impostor");
  RunResult result = Pass();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_THAT(result.ScreenText(), HasSubstr("\n─────> 1 Files.\n"));
  EXPECT_EQ(area_.Read("dst/A.ZIP"), "the real one");
  EXPECT_EQ(area_.Names("dst"), (std::vector<std::string>{"A.ZIP", "files.dsc"}));
}

// Dates no DOS date holds keep the header's layout; the copy keeps its
// real date. A time beyond what the C library converts needs a file system
// that holds it.
TEST_F(SharedHostTest, DatesOutsideTheDosYearsKeepTheLayout) {
  struct Case {
    const char* name;
    long long modified;
    const char* date;
  } cases[] = {
      {"moon.zip", -14182940, "01-01-80"},     // July 1969
      {"disco.zip", 200000000, "01-01-80"},    // 1976
      {"first.zip", 315576000, "01-01-80"},    // 1980-01-01 noon UTC
      {"future.zip", 7258118400, "12-31-07"},  // 2200
      {"eons.zip", 1LL << 60, "12-31-07"},     // no year the C library holds
  };
  std::string root = "/dev/shm";
  struct statfs fs_info {};
  if (statfs(root.c_str(), &fs_info) != 0 || fs_info.f_type != 0x01021994)
    GTEST_SKIP() << root << " is no tmpfs, which holds any date";
  ScopedEnv tmpdir("TMPDIR", root);
  Scratch area;
  std::string list;
  for (const Case& c : cases) {
    area.Write(std::string("src/") + c.name, c.name);
    area.SetModified(std::string("src/") + c.name, c.modified);
    ASSERT_EQ(area.Modified(std::string("src/") + c.name), c.modified) << c.name;
    std::string upper = c.name;
    for (char& ch : upper) ch = char(toupper(ch));
    list += HeadLine(upper, "a dated upload");
  }
  area.Write("src.dsc", list);
  area.MakeDir("dst");
  RunOptions options;
  options.program = area.LinkProgram();
  options.cwd = area.root();
  options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
  RunResult result = RunShelver(options);
  EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
  std::string written = area.Read("dst/files.dsc");
  for (const Case& c : cases) {
    std::string upper = c.name;
    for (char& ch : upper) ch = char(toupper(ch));
    char header[128];
    snprintf(header, sizeof header, "%-12s  %7zu  %s  a dated upload\r\n", upper.c_str(),
             std::strlen(c.name), c.date);
    EXPECT_THAT(written, HasSubstr(header)) << c.name;
    EXPECT_EQ(area.Modified("dst/" + upper), c.modified) << c.name;
  }
}

// Where the file system has no unnamed files, each copy is a new file of
// its own under a random hidden name: links planted under the old fixed
// names are never written through, and two boards sharing the area never
// write into one file.
TEST_F(SharedHostTest, LinksPlantedInTheAreaAreNeverWrittenThrough) {
  area_.Write("outside/other", "another private file");
  chmod(area_.Path("outside/other").c_str(), 0600);
  for (bool unnamed_files : {true, false}) {
    std::unique_ptr<ScopedEnv> preload, asan;
    if (!unnamed_files) {
      preload = std::make_unique<ScopedEnv>("LD_PRELOAD", SHELVER_NO_TMPFILE_SHIM);
      asan = std::make_unique<ScopedEnv>("ASAN_OPTIONS", AsanOptions());
    }
    fs::remove_all(area_.Path("dst"));
    area_.MakeDir("dst");
    Upload({{"game.zip", "new game"}, {"tool.arj", "new tool"}});
    area_.Write("dst/GAME.ZIP", "older game");
    symlink(area_.Path("outside/secret").c_str(), area_.Path("dst/.GAME.ZIP.part").c_str());
    symlink(area_.Path("outside/new").c_str(), area_.Path("dst/.TOOL.ARJ.part").c_str());
    ASSERT_EQ(link(area_.Path("outside/other").c_str(), area_.Path("dst/.TOOL.ARJ.tmp").c_str()),
              0);
    RunResult result = Pass();
    EXPECT_EQ(result.exit_code, 0) << unnamed_files << result.ScreenText();
    EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "new game") << unnamed_files;
    EXPECT_EQ(area_.Read("dst/TOOL.ARJ"), "new tool") << unnamed_files;
    EXPECT_EQ(Listed(), (std::vector<std::string>{"GAME.ZIP", "TOOL.ARJ"})) << unnamed_files;
    ExpectSecretKept();
    EXPECT_EQ(area_.Read("outside/other"), "another private file") << unnamed_files;
    EXPECT_FALSE(area_.Exists("outside/new")) << unnamed_files;
    // The area holds the copies, the list and what was planted, nothing else.
    EXPECT_EQ(area_.Names("dst"),
              (std::vector<std::string>{".GAME.ZIP.part", ".TOOL.ARJ.part", ".TOOL.ARJ.tmp",
                                        "GAME.ZIP", "TOOL.ARJ", "files.dsc"}))
        << unnamed_files;
    EXPECT_TRUE(S_ISLNK(StatOf(area_.Path("dst/.GAME.ZIP.part")).st_mode)) << unnamed_files;
  }
}

TEST_F(SharedHostTest, TwoBoardsSharingAnAreaWithoutUnnamedFilesKeepEachCopyWhole) {
  ScopedEnv preload("LD_PRELOAD", SHELVER_NO_TMPFILE_SHIM);
  ScopedEnv asan("ASAN_OPTIONS", AsanOptions());
  constexpr int kFiles = 12;
  std::string list;
  for (int n = 0; n < kFiles; ++n) {
    std::string name = "file" + std::to_string(n) + ".zip";
    area_.Write("one/src/" + name, std::string(1 << 20, char('a' + n)));
    area_.Write("two/src/" + name, std::string(1 << 20, char('A' + n)));
    std::string upper = name;
    for (char& c : upper) c = char(toupper(c));
    list += HeadLine(upper, "shared");
  }
  RunResult runs[2];
  std::thread boards[2];
  const char* homes[2] = {"one", "two"};
  for (int b = 0; b < 2; ++b) {
    area_.Write(std::string(homes[b]) + "/src.dsc", list);
    std::string program = area_.LinkProgram(std::string(homes[b]) + "/shelver");
    boards[b] = std::thread([&, b, program] {
      RunOptions options;
      options.program = program;
      options.cwd = area_.Path(homes[b]);
      options.args = {"src", "src.dsc", area_.Path("dst"), "files.dsc"};
      runs[b] = RunShelver(options);
    });
  }
  for (std::thread& board : boards) board.join();
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(runs[b].exit_code, 0) << runs[b].ScreenText();
    EXPECT_EQ(HeaderNames(area_.Read(std::string(homes[b]) + "/files.dsc")).size(), size_t(kFiles));
  }
  for (int n = 0; n < kFiles; ++n) {
    std::string copy = area_.Read("dst/FILE" + std::to_string(n) + ".ZIP");
    bool whole =
        copy == std::string(1 << 20, char('a' + n)) || copy == std::string(1 << 20, char('A' + n));
    EXPECT_TRUE(whole) << n;
  }
  std::vector<std::string> copies;
  for (int n = 0; n < kFiles; ++n) copies.push_back("FILE" + std::to_string(n) + ".ZIP");
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(area_.Names("dst"), copies);
}

// The order of the program's calls, as strace records them: the screen is
// written out before each copy, and the copies reach the disk before the
// list is opened to take their entries.
TEST_F(SharedHostTest, ScreenBeforeEachCopyAndCopiesOnDiskBeforeTheList) {
  if (std::string why = WhyCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  Upload({{"a.zip", std::string(100000, 'a')}, {"b.zip", std::string(100000, 'b')}});
  RunOptions options;
  options.program = program_;
  options.cwd = area_.root();
  options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
  TracedRun run =
      RunTraced(options, "openat,write,syncfs,copy_file_range,pwrite64", area_.Path("calls.log"));
  ASSERT_EQ(run.result.exit_code, 0) << run.result.ScreenText();
  std::string calls = area_.Read("calls.log");
  size_t a_moved = calls.find(" File moved. ");
  size_t b_opened = calls.find("\"b.zip\", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH");
  ASSERT_NE(b_opened, std::string::npos) << calls;
  size_t b_copied = calls.find("copy_file_range(", b_opened);
  EXPECT_LT(a_moved, b_copied) << calls;
  size_t synced = calls.find("syncfs(");
  size_t list_opened = calls.find("\"files.dsc\", O_RDWR|O_CREAT|O_EXCL|O_APPEND");
  ASSERT_NE(list_opened, std::string::npos) << calls;
  EXPECT_LT(synced, list_opened) << calls;
}

// A run killed as its first copy gets its date, the copy's data written:
// the area holds nothing where the file system has unnamed files, and else
// the copy alone under a hidden name of its own beside the upload's, new
// each run, so that nobody can plant a file or a link there beforehand.
TEST_F(SharedHostTest, CopyInProgressHasNoNameOrAHiddenRandomOne) {
  if (std::string why = WhyCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  Upload({{"game.zip", "game bytes"}});
  std::set<std::string> stand_ins;
  for (bool unnamed_files : {true, false, false}) {
    SCOPED_TRACE(unnamed_files ? "with unnamed files" : "without unnamed files");
    fs::remove_all(area_.Path("dst"));
    area_.MakeDir("dst");
    RunOptions options;
    options.program = program_;
    options.cwd = area_.root();
    options.args = {"src", "src.dsc", "dst", "dst/files.dsc"};
    std::vector<std::string> strace_options = {"-e", "inject=utimensat:signal=SIGKILL"};
    if (!unnamed_files) {
      strace_options.insert(strace_options.end(),
                            {"-E", std::string("LD_PRELOAD=") + SHELVER_NO_TMPFILE_SHIM});
      options.environment.push_back("ASAN_OPTIONS=" + AsanOptions());
    }
    TracedRun run = RunTraced(options, "utimensat", area_.Path("calls.log"), strace_options);
    ASSERT_EQ(run.calls.size(), 1u) << ::testing::PrintToString(run.calls) << run.result.ScreenText();
    std::vector<std::string> names = area_.Names("dst");
    if (unnamed_files) {
      EXPECT_EQ(names, std::vector<std::string>());
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.GAME\.ZIP\.[0-9A-Za-z]{12})")))
        << names[0];
    EXPECT_EQ(area_.Read("dst/" + names[0]), "game bytes");
    EXPECT_TRUE(S_ISREG(StatOf(area_.Path("dst/" + names[0])).st_mode));
    stand_ins.insert(names[0]);
  }
  EXPECT_EQ(stand_ins.size(), 2u);
}

}  // namespace
}  // namespace shelver::testing
