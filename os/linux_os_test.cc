/*
 * Exercises the Linux services against real files, links, locks, child processes and environment
 * variables, with nothing mocked. The fixture gives each of its tests a scratch directory and a
 * LinuxOs of its own, so names and places remembered in one test do not reach the next. A test
 * typically builds a small tree through area_ or plain POSIX calls, reaches it through os_ under
 * another spelling, and then reads the result back through area_. Work that would change the test
 * process itself, such as giving up root, runs in a forked child that reports by its exit status.
 * The working directory and PATH belong to the whole process, so the tests that change them put
 * them back.
 */
#include "os/linux_os.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>

#include "os/errors.h"
#include "tests/scratch.h"

namespace shelver {
namespace {

using ::testing::ElementsAre;
using testing::Scratch;

// Several errno values share one code, so the mapping cannot be reversed: ENOENT, ENOTDIR,
// ENAMETOOLONG and ELOOP all give 2. Later tests rely on this where a name under a file counts as
// a missing file.
TEST(ErrorCodeFromErrno, MapsHostErrorsToTheProgramsCodes) {
  struct Case {
    int error_number;
    int code;
  } cases[] = {
      {ENOENT, 2},
      {ENOTDIR, 2},
      {ENAMETOOLONG, 2},
      {ELOOP, 2},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {ETXTBSY, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {ENODEV, 15},
      {ENXIO, 15},
      {EXDEV, 17},
      {EINVAL, 19},
      {E2BIG, 20},
      {ENOEXEC, 21},
      {EWOULDBLOCK, kErrorBusy},
      {EBUSY, kErrorBusy},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorCodeFromErrno(c.error_number), c.code) << c.error_number;
}

// What the table has no code for keeps the host's own number and text.
TEST(ErrorCodeFromErrno, FailuresOutsideTheTableShowTheHostsOwnText) {
  // The two calls below both start from the raw errno: ErrorCodeFromErrno must return what
  // HostError makes of it, while HostErrorText is given the errno itself and not that code.
  struct Case {
    int error_number;
    const char* text;
  } cases[] = {
      {ENOSPC, "No space left on device"},
      {EDQUOT, "Disk quota exceeded"},
      {EIO, "Input/output error"},
      {EROFS, "Read-only file system"},
  };
  LinuxOs os;
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorCodeFromErrno(c.error_number), HostError(c.error_number));
    EXPECT_EQ(os.HostErrorText(c.error_number), c.text);
  }
}

// Only the separators change: the drive letter, the case and a trailing separator stay, and a path
// that mixes both kinds comes out with "/" throughout.
TEST(HostSeparators, TurnsBackslashesIntoSlashes) {
  EXPECT_EQ(HostSeparators("C:\\BBS\\UPLOAD\\"), "C:/BBS/UPLOAD/");
  EXPECT_EQ(HostSeparators("/srv/bbs\\files.dsc"), "/srv/bbs/files.dsc");
}

class LinuxOsTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so os_ goes first and gives up what it holds while
  // area_ still exists.
  Scratch area_;
  LinuxOs os_;
};

TEST_F(LinuxOsTest, FindsNamesWithoutRegardToCase) {
  area_.Write("Srv/BBS/upload/ReadMe.Txt", "x");
  EXPECT_EQ(os_.Resolve(area_.root() + "\\SRV\\bbs\\UPLOAD\\README.TXT"),
            area_.Path("Srv/BBS/upload/ReadMe.Txt"));
  for (const char* spelling :
       {"/srv/bbs/upload", "/SRV/BBS/UPLOAD/", "\\srv\\Bbs\\x\\..\\upload"}) {
    Result<std::vector<Step>> held = os_.HoldPath(area_.root() + spelling);
    ASSERT_TRUE(held) << spelling;
    EXPECT_EQ(held.value().back().path, area_.Path("Srv/BBS/upload")) << spelling;
  }
  // A name in a held directory is found from it, without regard to case.
  Result<Walked> walked = os_.Walk(area_.root() + "/SRV/BBS/UPLOAD/readme.txt", Spelling::kAnyCase);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked.value().steps.back().path, area_.Path("Srv/BBS/upload/ReadMe.Txt"));
  // The place a walk returns is the caller's to close, unlike a path given to HoldPath, which os_
  // goes on holding.
  EXPECT_TRUE(os_.Close(walked.value().place));
}

TEST_F(LinuxOsTest, ExactSpellingWinsElseTheSmallestOfNamesThatFoldAlike) {
  area_.Write("a/readme.txt", "lower");
  area_.Write("a/README.TXT", "upper");
  area_.Write("a/ReadMe.txt", "mixed");
  EXPECT_EQ(os_.Resolve(area_.Path("a/ReadMe.txt")), area_.Path("a/ReadMe.txt"));
  // "readme.TXT" is none of the three names, so the bytewise smallest wins. Capitals sort before
  // small letters: "README.TXT" comes before "ReadMe.txt" at the third letter, and both come
  // before "readme.txt" at the first.
  EXPECT_EQ(os_.Resolve(area_.Path("a/readme.TXT")), area_.Path("a/README.TXT"));
}

TEST_F(LinuxOsTest, MissingMiddleComponentKeepsTheRestAsSpelled) {
  area_.Write("a/b/file.txt", "x");
  // "A" is found as "a", but nothing folds like "MISSING". From there on no directory is left to
  // look in, so "FILE.TXT" keeps its capitals.
  EXPECT_EQ(os_.Resolve(area_.Path("A/MISSING/FILE.TXT")), area_.Path("a/MISSING/FILE.TXT"));
  // Resolve only forms a path and may name something that does not exist yet. HoldPath has to
  // reach the place, so the same path is an error here.
  EXPECT_EQ(os_.HoldPath(area_.Path("A/MISSING/FILE.TXT")).error(), kErrorNoFile);
}

TEST_F(LinuxOsTest, AbsolutePathIsFormedByTheTextAndSpelledAsTheLookupFindsIt) {
  area_.Write("Srv/BBS/Files.Dsc", "x");
  // The link makes the two readings of ".." differ. In "/link/../srv/Missing/x.dsc" the file
  // system would go from Srv/BBS up to Srv, while the text simply drops "link" and continues from
  // the scratch root.
  symlink(area_.Path("Srv/BBS").c_str(), area_.Path("link").c_str());
  const std::string bbs = area_.Path("Srv/BBS");
  struct Case {
    std::string path;
    std::string absolute;
  } cases[] = {
      {area_.root() + "/srv/bbs/FILES.DSC", bbs + "/Files.Dsc"},
      {area_.root() + "//SRV/./bbs/../BBS///files.dsc", bbs + "/Files.Dsc"},
      {area_.root() + "\\SRV\\BBS\\new.dsc", bbs + "/new.dsc"},
      // A link is a component like any other, and ".." undoes it by the text.
      {area_.root() + "/LINK/files.dsc", area_.Path("link/Files.Dsc")},
      {area_.root() + "/link/../srv/Missing/x.dsc", area_.Path("Srv/Missing/x.dsc")},
      {"/../..", "/"},
  };
  // The results need not exist: "new.dsc" and "Missing/x.dsc" keep their spelling below the last
  // directory found. At the root ".." has nothing to remove, so "/../.." is "/".
  for (const Case& c : cases) {
    Result<std::string> absolute = os_.AbsolutePath(c.path);
    ASSERT_TRUE(absolute) << c.path;
    EXPECT_EQ(absolute.value(), c.absolute) << c.path;
  }
  // A relative path is taken from the working directory.
  char* was = getcwd(nullptr, 0);
  // The working directory is shared by the whole process. The check that follows is an EXPECT,
  // which does not leave the test, so the change back is still reached when it fails.
  ASSERT_EQ(chdir(bbs.c_str()), 0);
  EXPECT_EQ(os_.AbsolutePath("./FILES.DSC").value(), bbs + "/Files.Dsc");
  ASSERT_EQ(chdir(was), 0);
  // getcwd with a null buffer allocates the result with malloc, so it must be freed here.
  free(was);
}

TEST_F(LinuxOsTest, RenameWithoutReplacingRefusesATakenName) {
  area_.Write("from", "record");
  area_.Write("taken", "older");
  // A refused rename must leave both files as they were. The second rename, from the same source,
  // shows that "from" survived the refusal.
  EXPECT_EQ(os_.RenameNoReplace(area_.Path("from"), area_.Path("taken")).error(), kErrorExists);
  EXPECT_EQ(area_.Read("taken"), "older");
  EXPECT_TRUE(os_.RenameNoReplace(area_.Path("from"), area_.Path("free")));
  EXPECT_EQ(area_.Read("free"), "record");
  EXPECT_FALSE(area_.Exists("from"));
}

TEST_F(LinuxOsTest, CreationReusesAnExistingNameOfAnyCase) {
  area_.Write("dst/README.TXT", "old");
  Handle file = os_.Open(area_.Path("DST/readme.txt"), OpenMode::kReadWrite).value();
  ASSERT_NE(file, kNoHandle);
  ASSERT_TRUE(os_.Truncate(file, 0));
  ASSERT_TRUE(os_.Write(file, "new", 3));
  ASSERT_TRUE(os_.Close(file));
  EXPECT_EQ(area_.Read("dst/README.TXT"), "new");
  EXPECT_FALSE(area_.Exists("dst/readme.txt"));
  // A new name is created as spelled, and found again by its fold.
  file = os_.Open(area_.Path("dst/New.Zip"), OpenMode::kReadWrite).value();
  ASSERT_NE(file, kNoHandle);
  ASSERT_TRUE(os_.Close(file));
  EXPECT_TRUE(area_.Exists("dst/New.Zip"));
  // The table of "dst" may have been read before this file was created. Creating a file therefore
  // has to add its name to the table, or a lookup by another case would miss it.
  EXPECT_EQ(os_.Resolve(area_.Path("dst/NEW.ZIP")), area_.Path("dst/New.Zip"));
  ASSERT_TRUE(os_.DeleteOwn(area_.Path("dst/New.Zip")));
  EXPECT_FALSE(area_.Exists("dst/New.Zip"));
}

// The comparison is of the whole map, so it also shows that "." and ".." are not reported, while a
// name that merely starts with a dot is.
TEST_F(LinuxOsTest, DirectoryListingGivesEachNameItsKindWithoutFollowingLinks) {
  area_.Write("src/b.zip", "x");
  area_.Write("src/.hidden", "x");
  area_.MakeDir("src/subdir.zip");
  symlink(area_.Path("src/b.zip").c_str(), area_.Path("src/link.zip").c_str());
  symlink(area_.Path("src/subdir.zip").c_str(), area_.Path("src/dirlink").c_str());
  mkfifo(area_.Path("src/fifo").c_str(), 0644);
  std::map<std::string, EntryKind> kinds;
  // The name arrives as a view, and the map key is a copy of it, so nothing here depends on how
  // long the view stays valid.
  auto note = [&](std::string_view name, EntryKind kind) { kinds[std::string(name)] = kind; };
  ASSERT_TRUE(os_.ListDirectory(area_.Path("SRC/"), note));
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{".hidden", EntryKind::kFile},
                                                     {"b.zip", EntryKind::kFile},
                                                     {"dirlink", EntryKind::kLink},
                                                     {"fifo", EntryKind::kOther},
                                                     {"link.zip", EntryKind::kLink},
                                                     {"subdir.zip", EntryKind::kDirectory}}));
  EXPECT_EQ(os_.ListDirectory(area_.Path("nowhere/"), note).error(), kErrorNoFile);
}

TEST_F(LinuxOsTest, OnlyRegularFilesOpen) {
  area_.MakeDir("dir");
  mkfifo(area_.Path("fifo").c_str(), 0644);
  Result<Handle> dir = os_.Open(area_.Path("dir"), OpenMode::kRead);
  EXPECT_FALSE(dir);
  // A failed open still has a value, kNoHandle. Other tests rely on this when they take value() at
  // once and then compare it with kNoHandle.
  EXPECT_EQ(dir.value(), kNoHandle);
  EXPECT_EQ(dir.error(), kErrorAccessDenied);
  // A FIFO nobody writes would block an open for reading; it is refused.
  EXPECT_EQ(os_.Open(area_.Path("fifo"), OpenMode::kRead).error(), kErrorNoDevice);
  // Opening a FIFO for writing would also block, until a reader came, so the append mode must be
  // refused in the same way.
  EXPECT_EQ(os_.Open(area_.Path("fifo"), OpenMode::kAppend).error(), kErrorNoDevice);
}

TEST_F(LinuxOsTest, WalkReportsEachNameAsItIsAndOpensNothingOnTheWay) {
  area_.Write("dir/List.Dsc", "list");
  // The mode is set by chmod because the umask would take bits from a mode given at creation. 0662
  // lets both the group and others write, which the facts must report.
  chmod(area_.Path("dir/List.Dsc").c_str(), 0662);
  ASSERT_EQ(symlink("dir/List.Dsc", area_.Path("link").c_str()), 0);
  // The second hard link is what makes the link count 2. The symbolic link does not add to it.
  ASSERT_EQ(link(area_.Path("dir/List.Dsc").c_str(), area_.Path("twin").c_str()), 0);
  Result<Walked> walked = os_.Walk(area_.Path("LINK"), Spelling::kAnyCase);
  ASSERT_TRUE(walked) << walked.error();
  // From the root, every name; the link as itself, then its target's.
  const std::vector<Step>& steps = walked.value().steps;
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps.front().path, "/");
  // The link's text "dir/List.Dsc" takes the link's place in the walk, so the last three steps are
  // the link, "dir" and "dir/List.Dsc".
  const Step* link = &steps[steps.size() - 3];
  EXPECT_EQ(link->path, area_.Path("link"));
  EXPECT_EQ(link->facts.kind, EntryKind::kLink);
  EXPECT_EQ(link->facts.owner, std::to_string(geteuid()));
  EXPECT_EQ(steps[steps.size() - 2].path, area_.Path("dir"));
  EXPECT_EQ(steps[steps.size() - 2].facts.kind, EntryKind::kDirectory);
  EXPECT_EQ(steps.back().path, area_.Path("dir/List.Dsc"));
  const FileFacts& list = steps.back().facts;
  EXPECT_EQ(list.kind, EntryKind::kFile);
  EXPECT_EQ(list.links, 2);
  EXPECT_TRUE(list.group_writable && list.others_writable);
  // The walk's descriptor only marks a place and cannot be read from. Reopen makes a second,
  // readable one from it, and each of the two has to be closed.
  Result<Handle> opened = os_.Reopen(walked.value().place, OpenMode::kRead);
  ASSERT_TRUE(opened);
  char bytes[8];
  EXPECT_EQ(os_.Read(opened.value(), bytes, sizeof bytes).value(), 4u);
  EXPECT_TRUE(os_.Close(opened.value()));
  EXPECT_TRUE(os_.Close(walked.value().place));
  // The exact name, where it must be.
  EXPECT_EQ(os_.Walk(area_.Path("LINK"), Spelling::kExact).error(), kErrorNoFile);

  // A FIFO is reached and reported, never opened.
  mkfifo(area_.Path("fifo").c_str(), 0644);
  walked = os_.Walk(area_.Path("fifo"), Spelling::kExact);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked.value().steps.back().facts.kind, EntryKind::kOther);
  // Reaching a FIFO does not open it, so the walk succeeds without blocking. The refusal comes
  // only when a real open is asked for.
  EXPECT_EQ(os_.Reopen(walked.value().place, OpenMode::kRead).error(), kErrorNoDevice);
  EXPECT_TRUE(os_.Close(walked.value().place));
}

TEST_F(LinuxOsTest, DenyWriteOpenIsRefusedWhileAnotherHoldsTheFile) {
  area_.Write("list.dsc", "");
  std::string list = area_.Path("list.dsc");
  // flock, held through another open of the file.
  int holder = open(list.c_str(), O_RDWR | O_CLOEXEC);
  // An flock belongs to the open file, not to the process, so this lock conflicts with the open
  // through os_ although both are made by one process.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(os_.Open(list, OpenMode::kAppendDenyWrite).error(), kErrorBusy);
  close(holder);
  // A whole-file lockf held by another process.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A lockf lock belongs to its process and is lost when that process closes any descriptor of the
  // file. A child holds it, so that no open and close in the test can release it.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(list.c_str(), O_RDWR);
    lockf(fd, F_LOCK, 0);
    (void)!write(ready[1], "x", 1);
    // The child must stay alive after reporting, since its lock ends with it.
    pause();
    _exit(0);
  }
  char byte;
  // Waits until the child has its lock. Without this byte the open below could run first and
  // succeed.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(os_.Open(list, OpenMode::kAppendDenyWrite).error(), kErrorBusy);
  kill(child, SIGKILL);
  // The lock is gone for certain only once the child has ended, so the wait must come before the
  // next open.
  waitpid(child, nullptr, 0);
  Handle file = os_.Open(list, OpenMode::kAppendDenyWrite).value();
  EXPECT_NE(file, kNoHandle);
  // While SHELVER holds it, another program's lock is refused.
  holder = open(list.c_str(), O_RDWR | O_CLOEXEC);
  // LOCK_NB makes the attempt fail at once. A plain LOCK_EX would wait for the handle that this
  // same test closes further down, and so never return.
  EXPECT_NE(flock(holder, LOCK_EX | LOCK_NB), 0);
  close(holder);
  EXPECT_TRUE(os_.Close(file));
}

TEST_F(LinuxOsTest, CopyKeepsBytesAndTakesTheStampOnTheOpenFile) {
  std::string bytes;
  // The cast keeps the low byte of i * 7, so i = 37 gives 259 and is stored as 3. As 7 is odd,
  // every byte value, zero included, occurs once in each run of 256.
  for (int i = 0; i < 3 * 10240; ++i) bytes.push_back(char(i * 7));
  area_.Write("from", bytes);
  area_.SetModified("from", 765432100);
  Handle from = os_.Open(area_.Path("from"), OpenMode::kRead).value();
  Handle to = os_.Open(area_.Path("to"), OpenMode::kReadWrite).value();
  Result<Stamp> stamp = os_.GetStamp(from);
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(os_.SameFile(from, to));
  EXPECT_TRUE(os_.CopyData(from, to));
  // The stamp is set after the copy because each write moves the modification time. Set earlier,
  // it would be lost again.
  ASSERT_TRUE(os_.SetStamp(to, stamp.value()));
  EXPECT_TRUE(os_.Close(from));
  ASSERT_TRUE(os_.Close(to));
  EXPECT_EQ(area_.Read("to"), bytes);
  EXPECT_EQ(area_.Modified("to"), 765432100);
}

TEST_F(LinuxOsTest, SameFileIsSeenUnderAnotherSpelling) {
  area_.Write("src/game.zip", "bytes");
  Handle a = os_.Open(area_.Path("src/game.zip"), OpenMode::kRead).value();
  // The two handles come from separate opens, in different modes and under different spellings, so
  // neither the handles nor the path texts would show that they are one file.
  Handle b = os_.Open(area_.Path("SRC/GAME.ZIP"), OpenMode::kReadWrite).value();
  EXPECT_TRUE(os_.SameFile(a, b));
  EXPECT_TRUE(os_.Close(a));
  EXPECT_TRUE(os_.Close(b));
  // Opening for reading and writing must not empty an existing file. A caller that wants it empty
  // calls Truncate, as the creation test does.
  EXPECT_EQ(area_.Read("src/game.zip"), "bytes");
}

TEST_F(LinuxOsTest, ProgramRunsWithTheFileAsOneArgumentAndScriptsWithoutHashBang) {
  // The script writes its argument count and first argument to "seen" in its own directory, which
  // it finds from "$0".
  area_.Write("record.sh", "printf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/seen\"\n");
  chmod(area_.Path("record.sh").c_str(), 0644);  // no execute bit, no #! line
  // The blanks, the ";", the "$()" and the backquotes would split or run if the name ever became
  // part of a shell command line. As one argument they stay plain characters, and "seen" begins
  // with "1|".
  const std::string hostile = "a;touch PWNED $(id) `id`.zip";
  area_.Write("src/" + hostile, "x");
  ASSERT_TRUE(os_.RunProgram(area_.Path("RECORD.SH"), area_.Path("src/" + hostile)));
  EXPECT_EQ(area_.Read("seen"), "1|" + area_.Path("src/" + hostile));
  EXPECT_FALSE(area_.Exists("PWNED"));
}

TEST_F(LinuxOsTest, ConfinedWorkGivesItsBytesBackAndIsEndedAtItsBounds) {
  // The bounds are 256 MiB of address space, 1 for the clock and 100 bytes of result. The cases
  // below exceed them one at a time: 1 GiB of memory, endless waiting, and 101 bytes.
  const Confinement bounds = {256 << 20, 1, 100};
  Result<std::string> result =
      os_.RunConfined([] { return std::string("from the child\0!", 16); }, bounds);
  ASSERT_TRUE(result);
  // The 16 bytes are 14 of text, a zero byte and "!". The length is given explicitly because a
  // string made from the literal alone would end at the zero.
  EXPECT_EQ(result.value(), std::string("from the child\0!", 16));
  // The child's memory is its own: what it changes, the run never sees.
  int touched = 0;
  result = os_.RunConfined([&] { return std::to_string(++touched); }, bounds);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value(), "1");
  EXPECT_EQ(touched, 0);
  // Each way of ending badly gives the same error and an empty value, so a caller never receives
  // part of a result. A crash counts as one of them.
  struct Case {
    const char* what;
    std::function<std::string()> work;
  } past_bounds[] = {
      {"more memory than its address space", [] { return std::string(size_t(1) << 30, 'm'); }},
      {"more bytes than asked for", [] { return std::string(101, 'b'); }},
      {"the clock",
       []() -> std::string {
         // pause uses no processor time, so a limit on processor time alone would never end this
         // child. The bound has to count time as it passes.
         for (;;) pause();
       }},
      {"a crash", []() -> std::string { abort(); }},
  };
  for (const Case& c : past_bounds) {
    result = os_.RunConfined(c.work, bounds);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), kErrorPastBounds) << c.what;
    EXPECT_EQ(result.value(), "") << c.what;
  }
  // Nothing of the child is written: it may not grow a file.
  int fd = open(area_.Path("grown").c_str(), O_WRONLY | O_CREAT, 0600);
  result = os_.RunConfined([&] { return std::to_string(write(fd, "x", 1)); }, bounds);
  close(fd);
  // Ended by the signal, or refused where the signal is ignored.
  EXPECT_TRUE(!result || result.value() == "-1");
  EXPECT_EQ(area_.Read("grown"), "");
}

TEST_F(LinuxOsTest, ProgramRunTellsWhetherItStartedAndHowItEnded) {
  area_.MakeDir("dir.sh");
  area_.Write("exit3.sh", "exit 3\n");  // no "#!": through /bin/sh
  area_.Write("killed.sh", "#!/bin/sh\nkill -TERM $$\n");
  area_.Write("lost.sh", "#!/no/such/interpreter\n");
  // The execute bit lets the system get as far as the "#!" line. For "lost.sh" that line names a
  // missing interpreter, which gives the same error as a missing program although the script
  // exists.
  chmod(area_.Path("killed.sh").c_str(), 0755);
  chmod(area_.Path("lost.sh").c_str(), 0755);
  area_.Write("a.zip", "x");
  struct Case {
    const char* program;
    int error;  // kErrorNone: it started
    ProgramEnd end;
  } cases[] = {
      {"exit3.sh", kErrorNone, {3, 0}},
      {"killed.sh", kErrorNone, {0, SIGTERM}},
      {"dir.sh", kErrorNotRegular, {}},
      {"missing.sh", kErrorNoFile, {}},
      // Neither the program nor /bin/sh for it could start.
      {"lost.sh", kErrorNoFile, {}},
  };
  // A program that started is a success whatever its end: exit 3 gives {3, 0}, and the TERM signal
  // gives {0, SIGTERM}. Where nothing started, the value is still read and must be all zero.
  for (const Case& c : cases) {
    Result<ProgramEnd> run = os_.RunProgram(area_.Path(c.program), area_.Path("a.zip"));
    EXPECT_EQ(run.error(), c.error) << c.program;
    EXPECT_EQ(run.value().exit_value, c.end.exit_value) << c.program;
    EXPECT_EQ(run.value().signal, c.end.signal) << c.program;
  }
}

// The program must stand directly in one of the directories, compared as a whole name.
// "/usr/bin/board1/shelver" is too deep, "/usr/binaries" only begins alike, and
// "/home/sysop/usr/bin" only ends alike.
TEST(StartedFromSystemDirectory, HoldsForTheSystemsProgramDirectoriesOnly) {
  for (const char* path : {"/usr/bin/shelver", "/usr/local/bin/shelver", "/bin/shelver",
                           SHELVER_INSTALL_BINDIR "/shelver"})
    EXPECT_TRUE(StartedFromSystemDirectory(path)) << path;
  for (const char* path : {"/srv/bbs/board1/shelver", "/usr/bin/board1/shelver",
                           "/usr/binaries/shelver", "/home/sysop/usr/bin/shelver", "shelver", ""})
    EXPECT_FALSE(StartedFromSystemDirectory(path)) << path;
}

TEST_F(LinuxOsTest, StartedProgramPathKeepsTheLinkItWasStartedBy) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A name with a "/" in it is not looked up in PATH, and no file needs to exist there: an
  // absolute one is kept, a relative one is put behind the working directory.
  EXPECT_EQ(StartedProgramPath("/srv/bbs/shelver"), "/srv/bbs/shelver");
  EXPECT_EQ(StartedProgramPath("bin/shelver"), std::string(cwd) + "/bin/shelver");
  // Started by name alone: the directory of PATH that holds it.
  area_.Write("bin/shelver", "#!/bin/sh\n");
  chmod(area_.Path("bin/shelver").c_str(), 0755);
  // PATH is copied into a string because the pointer from getenv may no longer be valid after
  // setenv.
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  // The first entry does not exist, so the search has to pass over it and go on to the second.
  setenv("PATH", ("/nonexistent:" + area_.Path("bin")).c_str(), 1);
  EXPECT_EQ(StartedProgramPath("shelver"), area_.Path("bin/shelver"));
  // A PATH entry of "." or one ending in "/" gives no "/./" or "//".
  setenv("PATH", (area_.Path("bin") + "/").c_str(), 1);
  EXPECT_EQ(StartedProgramPath("shelver"), area_.Path("bin/shelver"));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(StartedProgramPath("./bin//./shelver"), std::string(cwd) + "/bin/shelver");
}

// The paths of a walk's steps below the scratch area, as "a/b".
std::vector<std::string> StepsBelow(const Scratch& area, const std::vector<Step>& steps) {
  // The "/" after the root keeps out the root itself, the directories above it and neighbours
  // whose names merely begin alike. With the root "/tmp/s", "/tmp/s/a/b" gives "a/b", while
  // "/tmp/s" and "/tmp/s2/a" give nothing. Order and repeats are kept.
  std::vector<std::string> below;
  for (const Step& step : steps)
    if (step.path.rfind(area.root() + "/", 0) == 0)
      below.push_back(step.path.substr(area.root().size() + 1));
  return below;
}

TEST_F(LinuxOsTest, HeldPathReportsEachComponentAndEachLinkOnTheWay) {
  area_.Write("a/b/file.txt", "x");
  // Two files share this name so that "deep/../file2.txt" can tell the readings apart. By the file
  // system it would be the one in "a", since "deep" leads to "a/b"; by the text it is the one
  // beside "a".
  area_.Write("a/file2.txt", "in a");
  area_.Write("file2.txt", "beside a");
  area_.MakeDir("c");
  // The mode is fixed so that the checks for group and others do not depend on the umask.
  chmod(area_.Path("a").c_str(), 0750);
  // A relative target is taken from the directory the link stands in, an absolute one from the
  // root. The two links cover one case each.
  symlink("a/b", area_.Path("deep").c_str());
  symlink(area_.Path("c").c_str(), area_.Path("abs").c_str());

  Result<std::vector<Step>> held = os_.HoldPath(area_.Path("deep/file.txt"));
  ASSERT_TRUE(held);
  const std::vector<Step>& steps = held.value();
  EXPECT_EQ(steps.front().path, "/");
  EXPECT_THAT(StepsBelow(area_, steps), ElementsAre("deep", "a", "a/b", "a/b/file.txt"));
  const FileFacts& link = steps[steps.size() - 4].facts;
  const FileFacts& a = steps[steps.size() - 3].facts;
  EXPECT_EQ(link.kind, EntryKind::kLink);
  EXPECT_EQ(a.kind, EntryKind::kDirectory);
  EXPECT_TRUE(!a.group_writable && !a.others_writable && !a.sticky);
  EXPECT_EQ(a.owner, std::to_string(geteuid()));
  EXPECT_EQ(steps.back().facts.kind, EntryKind::kFile);

  // ".." is taken lexically before the walk: the link it stands after is
  // never met.
  held = os_.HoldPath(area_.Path("deep/../file2.txt"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held.value().back().path, area_.Path("file2.txt"));
  EXPECT_THAT(StepsBelow(area_, held.value()), ElementsAre("file2.txt"));

  // A link's text from the root walks from the root again; a missing name
  // fails the walk, with what it met before, and so does a name under a
  // file.
  held = os_.HoldPath(area_.Path("abs/new.dsc"));
  // The failed result still carries the steps it met. "new.dsc" is not among them, as only names
  // that were reached are reported.
  EXPECT_EQ(held.error(), kErrorNoFile);
  EXPECT_THAT(StepsBelow(area_, held.value()), ElementsAre("abs", "c"));
  // The root is reported once for the start of the walk and once more when the absolute target of
  // "abs" sends it back there.
  EXPECT_EQ(std::count_if(held.value().begin(), held.value().end(),
                          [](const Step& step) { return step.path == "/"; }),
            2);
  held = os_.HoldPath(area_.Path("a/b/file.txt/more"));
  EXPECT_EQ(held.error(), kErrorNoFile);
  EXPECT_EQ(held.value().back().path, area_.Path("a/b/file.txt"));
}

// Each name is opened without following links, so the kernel's own limit on links does not apply
// and the walk has to count them itself. Without a count, links in a circle would keep it going
// for ever.
TEST_F(LinuxOsTest, WalkFollowsFortyLinksAndNoMore) {
  area_.MakeDir("end");
  for (int links : {40, 41}) {
    SCOPED_TRACE(links);
    std::string chain = "chain" + std::to_string(links) + "-";
    for (int i = 0; i < links; ++i) {
      // Each link names the next and the last names "end". For 40 the chain runs from "chain40-0"
      // to "chain40-39", so exactly 40 links are followed.
      std::string next = i + 1 < links ? chain + std::to_string(i + 1) : "end";
      symlink(next.c_str(), area_.Path(chain + std::to_string(i)).c_str());
    }
    Result<std::vector<Step>> held = os_.HoldPath(area_.Path(chain + "0"));
    EXPECT_EQ(bool(held), links == 40);
    if (held) {
      EXPECT_EQ(held.value().back().path, area_.Path("end"));
    }
  }
}

TEST_F(LinuxOsTest, HomeIsHeldAsWalkedAndItsOwnerAndLinksSaid) {
  area_.MakeDir("home");
  symlink(area_.Path("home").c_str(), area_.Path("linked").c_str());
  for (const char* home : {"home/", "linked"}) {
    SCOPED_TRACE(home);
    Result<std::vector<Step>> held = os_.HoldPath(area_.Path(home));
    ASSERT_TRUE(held);
    EXPECT_EQ(held.value().back().path, area_.Path("home"));
    EXPECT_EQ(held.value().back().facts.owner, std::to_string(geteuid()));
  }
  EXPECT_EQ(os_.Accounts().running, std::to_string(geteuid()));
  EXPECT_EQ(os_.HoldPath(area_.Path("missing")).error(), kErrorNoFile);
  // Only root can give files to another account, so the rest of the test is left out for other
  // users.
  if (geteuid() != 0) return;
  // A link of another account is reported as its.
  lchown(area_.Path("linked").c_str(), 65534, 65534);
  chown(area_.Path("home").c_str(), 65534, 65534);
  Result<std::vector<Step>> held = os_.HoldPath(area_.Path("linked"));
  ASSERT_TRUE(held);
  const std::vector<Step>& steps = held.value();
  auto link = std::find_if(steps.begin(), steps.end(),
                           [&](const Step& step) { return step.path == area_.Path("linked"); });
  ASSERT_NE(link, steps.end());
  EXPECT_EQ(link->facts.kind, EntryKind::kLink);
  EXPECT_EQ(link->facts.owner, "65534");
  EXPECT_EQ(steps.back().facts.owner, "65534");
}

// What a child process that became an account is, as a number of faults.
int FaultsAfterBecoming(uid_t account) {
  // Root's group among the groups held, which the account must not keep.
  gid_t root_group = 0;
  // The results 100 and 101 mark steps that failed before the checks. They cannot be mistaken for
  // a count of faults, which is at most 7.
  if (setgroups(1, &root_group) != 0) return 101;
  LinuxOs os;
  if (!os.BecomeAccount(std::to_string(account))) return 100;
  const struct passwd* entry = getpwuid(uid_t(account));
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  // All three ids matter: a saved id still at 0 would let the process take root's rights back
  // later.
  getresuid(&real, &effective, &saved);
  getresgid(&real_group, &effective_group, &saved_group);
  int faults = 0;
  faults += real != account || effective != account || saved != account;
  faults += real_group != entry->pw_gid || effective_group != entry->pw_gid ||
            saved_group != entry->pw_gid;
  gid_t groups[256];
  // getgroups fails when more groups are held than the array has room for, and that counts as a
  // fault too.
  int count = getgroups(256, groups);
  faults += count < 0 || std::count(groups, groups + std::max(count, 0), gid_t(0)) != 0;
  // Asking for root again must fail. It comes after the ids were read, since a success would
  // change them.
  faults += setresuid(0, 0, 0) == 0;
  for (const char* name : {"USER", "LOGNAME"})
    faults += !getenv(name) || std::string(getenv(name)) != entry->pw_name;
  faults += !getenv("HOME") || std::string(getenv("HOME")) != entry->pw_dir;
  return faults;
}

TEST(LinuxOsAccounts, BecomingAnAccountGivesUpRootForGood) {
  if (geteuid() != 0 || !getpwuid(65534)) GTEST_SKIP() << "needs root and the account nobody";
  // The number is moved up until no account has it. BecomeAccount must refuse such a number, which
  // makes the child end with 100.
  uid_t stranger = 4000000;
  while (getpwuid(stranger)) ++stranger;
  struct Case {
    uid_t account;
    int faults;  // 100: the call failed
  } cases[] = {{65534, 0}, {stranger, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    // In a child: the test's own process keeps root's rights.
    pid_t child = fork();
    // _exit leaves without running the exit handlers or writing out buffered output copied from
    // the parent, which would otherwise appear twice.
    if (child == 0) _exit(FaultsAfterBecoming(c.account));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit value, so this must hold before the number of faults
    // is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.faults);
  }
}

// A path that would become empty keeps a name: "." stays "." and "/" stays "/", while elsewhere a
// trailing "/" is dropped.
TEST(PlainPath, DropsDotComponentsAndRepeatedSlashes) {
  struct Case {
    const char* path;
    const char* plain;
  } cases[] = {
      {"/srv/bbs/./shelver", "/srv/bbs/shelver"},
      {"/srv//bbs///shelver", "/srv/bbs/shelver"},
      {"//srv/././/shelver", "/srv/shelver"},
      {"./shelver", "shelver"},
      {"/srv/bbs/../shelver", "/srv/bbs/../shelver"},  // a link may stand before ".."
      {"/", "/"},
      {".", "."},
      {"/srv/bbs/", "/srv/bbs"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainPath(c.path), c.plain) << c.path;
}

}  // namespace
}  // namespace shelver
