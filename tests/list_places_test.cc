// Each entry reaches its own list once, where a reader sees it, whatever
// happened between the runs: boards that share a home, lists deleted,
// replaced or grown by another program, records of any identity or cut
// short, and lists that end in padding after their end mark. The real
// program on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "lists/waiting.h"
#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/traced_run.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

FileId IdOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

class ListPlacesTest : public ::testing::Test {
 protected:
  // A board in its own directory: its uploads, each with an entry, its
  // source list and its file directory.
  void LayOut(const std::string& board, std::initializer_list<const char*> uploads) {
    std::string list;
    for (const char* name : uploads) {
      area_.Write(board + "/src/" + name, std::string("bytes of ") + name);
      area_.SetModified(board + "/src/" + name, 760000000);
      list += HeadLine(Upper(name), std::string("about ") + name);
    }
    area_.Write(board + "/src.dsc", list);
    area_.MakeDir(board + "/dst");
  }
  // A run from the board's directory, with the words as given and the one
  // home that every board here shares.
  RunResult Shelver(const std::string& board, const std::vector<std::string>& words,
                    RunOptions options = {}) {
    options.program = program_;
    options.cwd = area_.Path(board);
    options.args = words;
    options.columns = 250;  // the messages hold long scratch paths
    options.environment.push_back("SHELVER_HOME=" + area_.Path("home"));
    return RunProgram(program_, options);
  }
  RunResult Shelver(const std::string& board, RunOptions options = {}) {
    return Shelver(board, kWords, options);
  }
  // Writes the board's list and runs it while no file may grow past the
  // list by more than slack bytes, so that the append fails. The list is
  // long enough that the run's record, temp file and copies stay below.
  RunResult RunAtLimit(const std::string& board, const std::string& list, size_t slack = 0) {
    area_.Write(board + "/dst/files.dsc", list);
    RunOptions limited;
    limited.file_size_limit = list.size() + slack;
    return Shelver(board, limited);
  }
  static std::string LongList(const std::string& tail = "") {
    return HeadLine("OLD.ZIP", "listed before") + std::string(4000, 'x') + "\r\n" + tail;
  }
  bool InHome(const std::string& name) const { return area_.Exists("home/" + name); }
  std::string Record() const { return area_.Read("home/SHELVER.WAI"); }

  const std::vector<std::string> kWords = {"src", "src.dsc", "dst", "dst/files.dsc"};
  Scratch area_;
  std::string program_ = area_.LinkProgram("home/shelver");
};

TEST_F(ListPlacesTest, BoardsSharingAHomeAndARelativeListPathKeepTheirEntriesApart) {
  LayOut("one", {"a.zip"});
  LayOut("two", {"b.zip"});
  // The first board's append fails.
  const std::string full = LongList();
  RunResult first = RunAtLimit("one", full);
  EXPECT_EQ(first.exit_code, 255) << first.ScreenText();
  EXPECT_EQ(area_.Read("one/dst/files.dsc"), full);
  // The second board names its list by the same words from its own
  // directory: another place, so it delivers its own entry alone.
  RunResult second = Shelver("two");
  EXPECT_EQ(second.exit_code, 0) << second.ScreenText();
  EXPECT_THAT(second.ScreenText(),
              HasSubstr("1 entry waits for " + area_.Path("one/dst/files.dsc") +
                        ", which this run does not update.\n"));
  EXPECT_EQ(HeaderNames(area_.Read("two/dst/files.dsc")), std::vector<std::string>{"B.ZIP"});
  // The first board's next night delivers its entry to its own list.
  unlink(area_.Path("one/src/a.zip").c_str());
  RunResult third = Shelver("one");
  EXPECT_EQ(HeaderCount(area_.Read("one/dst/files.dsc"), "A.ZIP"), 1) << third.ScreenText();
  EXPECT_EQ(HeaderCount(area_.Read("two/dst/files.dsc"), "A.ZIP"), 0);
  EXPECT_FALSE(InHome("SHELVER.WAI"));
}

// A list deleted after a failed append: another list that the file system
// gives the same identity never takes its entries; a list made again at
// the same place does.
TEST_F(ListPlacesTest, EntriesGoToTheirPlaceWhateverFileHasTheListsIdentity) {
  LayOut("one", {"a.zip"});
  LayOut("two", {"b.zip"});
  EXPECT_EQ(RunAtLimit("one", LongList()).exit_code, 255);
  unlink(area_.Path("one/dst/files.dsc").c_str());
  area_.Write("two/dst/files.dsc", "");
  // The record names the new list's identity, as a file system that hands
  // the freed number on would make it.
  WaitingRecord record;
  ASSERT_EQ(ParseWaiting(Record(), record), RecordFormat::kCurrent);
  ASSERT_EQ(record.batches.size(), 1u);
  EXPECT_EQ(record.batches[0].list.path, area_.Path("one/dst/files.dsc"));
  record.batches[0].list.id = IdOf(area_.Path("two/dst/files.dsc"));
  area_.Write("home/SHELVER.WAI", FormatWaiting(record));
  RunResult other = Shelver("two");
  EXPECT_EQ(other.exit_code, 0) << other.ScreenText();
  EXPECT_EQ(HeaderNames(area_.Read("two/dst/files.dsc")), std::vector<std::string>{"B.ZIP"});
  // The first board's list made again: its entry goes there, on a night
  // without uploads.
  unlink(area_.Path("one/src/a.zip").c_str());
  RunResult again = Shelver("one");
  EXPECT_THAT(again.ScreenText(), HasSubstr("1 entry waiting since an earlier run.\n"));
  EXPECT_EQ(HeaderNames(area_.Read("one/dst/files.dsc")), std::vector<std::string>{"A.ZIP"});
  EXPECT_FALSE(InHome("SHELVER.WAI"));
}

// Killed once its entries stood in the list but before the record let go
// of them; then another program changes the list. The next run finds them
// where they were written and appends nothing twice.
TEST_F(ListPlacesTest, AppendKilledAfterItReachedTheListIsFoundAfterOtherChanges) {
  if (std::string why = WhyCannotTrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string old = HeadLine("OLD.ZIP", "listed before");
  const std::string theirs = HeadLine("THEIRS.ZIP", "added by the board");
  struct Kill {
    const char* at;
    std::string path;  // the file, or the directory of the name, whose call is traced
    const char* calls;
    int when;  // the call of them that is killed
  } kills[] = {
      {"the list's flush", "one/dst/files.dsc", "fsync,fdatasync", 1},
      // Names in the home are removed from the directory the run holds:
      // the temp file first, then the record.
      {"the record's removal", "home", "unlink,unlinkat", 2},
  };
  struct Change {
    const char* what;
    std::function<void(const Scratch&)> make;
  } changes[] = {
      {"a line appended by the board",
       [&](const Scratch& area) {
         area.Write("one/dst/files.dsc", area.Read("one/dst/files.dsc") + theirs);
       }},
      {"the list copied and renamed over itself",
       [](const Scratch& area) {
         fs::copy_file(area.Path("one/dst/files.dsc"), area.Path("one/dst/t"));
         fs::rename(area.Path("one/dst/t"), area.Path("one/dst/files.dsc"));
       }},
  };
  for (const Kill& kill : kills) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(kill.at) + ", " + change.what);
      fs::remove_all(area_.Path("one"));
      fs::remove(area_.Path("home/SHELVER.WAI"));
      LayOut("one", {"a.zip", "b.zip"});
      area_.Write("one/dst/files.dsc", old);
      RunOptions options;
      options.program = program_;
      options.args = kWords;
      options.cwd = area_.Path("one");
      options.columns = 250;
      options.environment = {"SHELVER_HOME=" + area_.Path("home")};
      RunTraced(
          options, kill.calls, area_.Path("calls.log"),
          {"-P", area_.Path(kill.path), "-e",
           std::string("inject=") + kill.calls + ":signal=KILL:when=" + std::to_string(kill.when)});
      const std::string killed = area_.Read("one/dst/files.dsc");
      ASSERT_EQ(HeaderCount(killed, "A.ZIP"), 1);
      ASSERT_TRUE(InHome("SHELVER.WAI"));
      change.make(area_);
      RunResult next = Shelver("one");
      EXPECT_EQ(next.exit_code, 0) << next.ScreenText();
      const std::string list = area_.Read("one/dst/files.dsc");
      for (const char* name : {"OLD.ZIP", "A.ZIP", "B.ZIP"})
        EXPECT_EQ(HeaderCount(list, name), 1) << name;
      EXPECT_EQ(list.substr(0, killed.size()), killed);
      EXPECT_FALSE(InHome("SHELVER.WAI"));
    }
  }
}

// Identities of 2^63 and more (an overlay file system gives such numbers),
// and a record of the earlier format, which wrote them as negative numbers
// and named lists as the run was given them.
TEST_F(ListPlacesTest, RecordsOfAnyIdentityAndOfTheEarlierFormatAreDelivered) {
  const std::string entry = HeadLine("A.ZIP", "waiting");
  const std::string list = area_.Path("one/dst/files.dsc");
  WaitingRecord large;
  BatchFor(large, {list, {UINT64_MAX, uint64_t{1} << 63, UINT64_MAX}}).entries = entry;
  const std::string earlier = "SHELVER waiting entries\nlist -1 -9223372036854775807 13 " +
                              std::to_string(entry.size()) + " 0 0 0 0\ndst/files.dsc\n" + entry +
                              "end\n";
  for (const std::string& record : {FormatWaiting(large), earlier}) {
    fs::remove_all(area_.Path("one"));
    area_.MakeDir("one/src");
    area_.Write("one/src.dsc", "");
    area_.MakeDir("one/dst");
    area_.Write("home/SHELVER.WAI", record);
    RunResult result = Shelver("one");
    // Delivered on a night without uploads, which ends the run with 255.
    EXPECT_THAT(result.ScreenText(), HasSubstr("1 entry waiting since an earlier run.\n"));
    EXPECT_THAT(result.ScreenText(), Not(HasSubstr("Unreadable")));
    EXPECT_EQ(area_.Read("one/dst/files.dsc"), entry);
    EXPECT_FALSE(InHome("SHELVER.WAI"));
  }
}

// Unmounts, last mounted first, what a test mounted.
struct Mounts {
  std::vector<std::string> paths;
  ~Mounts() {
    for (auto path = paths.rbegin(); path != paths.rend(); ++path)
      umount2(path->c_str(), MNT_DETACH);
  }
};

// An overlay whose layers lie on two file systems numbers the lower
// layer's files from 2^63 on (xino): such a list's entries wait and come.
TEST_F(ListPlacesTest, ListOnAnOverlayWithFileNumbersAbove2To63GetsItsEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  for (const char* dir : {"ovl/lower", "ovl/upper", "ovl/work", "ovl/merged"}) area_.MakeDir(dir);
  Mounts mounts;
  if (mount("tmpfs", area_.Path("ovl/lower").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  mounts.paths.push_back(area_.Path("ovl/lower"));
  const std::string full = LongList();
  area_.Write("ovl/lower/files.dsc", full);
  const std::string options = "lowerdir=" + area_.Path("ovl/lower") +
                              ",upperdir=" + area_.Path("ovl/upper") +
                              ",workdir=" + area_.Path("ovl/work") + ",xino=on";
  if (mount("overlay", area_.Path("ovl/merged").c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "an overlay with xino=on cannot be mounted here";
  mounts.paths.push_back(area_.Path("ovl/merged"));
  const std::string list = area_.Path("ovl/merged/files.dsc");
  if (IdOf(list).inode < (uint64_t{1} << 63))
    GTEST_SKIP() << "this overlay numbers its files below 2^63";
  LayOut("one", {"a.zip"});
  std::vector<std::string> words = kWords;
  words[3] = list;
  RunOptions limited;
  limited.file_size_limit = full.size();
  EXPECT_EQ(Shelver("one", words, limited).exit_code, 255);
  WaitingRecord record;
  ASSERT_EQ(ParseWaiting(Record(), record), RecordFormat::kCurrent);
  ASSERT_EQ(record.batches.size(), 1u);
  EXPECT_GE(record.batches[0].list.id.inode, uint64_t{1} << 63);
  unlink(area_.Path("one/src/a.zip").c_str());
  RunResult next = Shelver("one", words);
  EXPECT_THAT(next.ScreenText(), Not(HasSubstr("Unreadable")));
  const std::string grown = Scratch::ReadFile(list);
  EXPECT_EQ(grown.substr(0, full.size()), full);
  EXPECT_EQ(HeaderCount(grown, "A.ZIP"), 1);
  EXPECT_FALSE(InHome("SHELVER.WAI"));
}

TEST_F(ListPlacesTest, UnreadableRecordIsSetAsideAndTheNextNightIsNormal) {
  WaitingRecord record;
  BatchFor(record, {area_.Path("one/dst/files.dsc"), {1, 2}}).entries =
      HeadLine("LOST.ZIP", "waiting in a record that broke");
  const std::string good = FormatWaiting(record);
  std::string garbled = good;
  garbled[garbled.size() - 10] ^= 0x20;
  struct Case {
    const char* name;
    std::string record;
    bool taken;  // SHELVER.BAD stands in the home already
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), false},
      {"garbled", garbled, false},
      {"garbled with SHELVER.BAD taken", garbled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(area_.Path("one"));
    for (const char* name : {"SHELVER.BAD", "SHELVER.BAD.1"})
      fs::remove(area_.Path("home") + "/" + name);
    LayOut("one", {"a.zip"});
    area_.Write("home/SHELVER.WAI", c.record);
    if (c.taken) area_.Write("home/SHELVER.BAD", "an earlier record set aside");
    const std::string aside = area_.Path(c.taken ? "home/SHELVER.BAD.1" : "home/SHELVER.BAD");
    RunResult night = Shelver("one");
    EXPECT_EQ(night.exit_code, 255);
    EXPECT_THAT(night.ScreenText(),
                HasSubstr("Unreadable record " + area_.Path("home/SHELVER.WAI") + " set aside as " +
                          aside + " : its entries may have to be added by hand !\n"));
    EXPECT_EQ(Scratch::ReadFile(aside), c.record);
    EXPECT_EQ(HeaderNames(area_.Read("one/dst/files.dsc")), std::vector<std::string>{"A.ZIP"});
    EXPECT_FALSE(InHome("SHELVER.WAI"));
    // The next night, with a new upload, is a night like any other.
    unlink(area_.Path("one/src/a.zip").c_str());
    LayOut("one", {"c.zip"});
    RunResult next = Shelver("one");
    EXPECT_EQ(next.exit_code, 0) << next.ScreenText();
    EXPECT_THAT(next.ScreenText(), HasSubstr("Update Sucessfull.\n"));
    EXPECT_EQ(HeaderNames(area_.Read("one/dst/files.dsc")),
              (std::vector<std::string>{"A.ZIP", "C.ZIP"}));
  }
}

// A list padded after its end mark: the entries take the padding's place,
// before one end mark, so that a reader that stops there sees them, as a
// second run reading the list as its source list does. Text after the end
// mark leaves the list alone and the entries waiting.
TEST_F(ListPlacesTest, EntriesGoWhereAReaderOfTheListSeesThem) {
  const std::string text = HeadLine("OLD.ZIP", "listed before");
  struct Case {
    const char* name;
    std::string tail;
    bool written;
  } cases[] = {
      {"four end marks", "\x1A\x1A\x1A\x1A", true},
      {"end mark, CR LF", "\x1A\r\n", true},
      {"end mark, two NULs", std::string("\x1A\0\0", 3), true},
      {"end mark, then text",
       "\x1A"
       "SECRET.ZIP  hidden from readers\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(area_.Path("one"));
    fs::remove_all(area_.Path("two"));
    fs::remove(area_.Path("home/SHELVER.WAI"));
    LayOut("one", {"a.zip"});
    area_.Write("one/dst/files.dsc", text + c.tail);
    RunResult result = Shelver("one");
    const std::string list = area_.Read("one/dst/files.dsc");
    if (!c.written) {
      EXPECT_EQ(result.exit_code, 255);
      EXPECT_THAT(result.ScreenText(),
                  HasSubstr("Text follows the end mark of dst/files.dsc at byte " +
                            std::to_string(text.size()) + " : not updated !\n"));
      EXPECT_EQ(list, text + c.tail);
      EXPECT_TRUE(InHome("SHELVER.WAI"));
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.ScreenText();
    EXPECT_EQ(list.substr(0, text.size()), text);
    EXPECT_EQ(list.back(), '\x1A');
    EXPECT_EQ(std::count(list.begin(), list.end(), '\x1A'), 1);
    // The grown list as the source list of a board with the same upload.
    LayOut("two", {"a.zip"});
    fs::copy_file(area_.Path("one/dst/files.dsc"), area_.Path("two/src.dsc"),
                  fs::copy_options::overwrite_existing);
    RunResult reader = Shelver("two");
    EXPECT_EQ(reader.exit_code, 0) << reader.ScreenText();
    EXPECT_EQ(HeaderNames(area_.Read("two/dst/files.dsc")), std::vector<std::string>{"A.ZIP"});
  }
}

// An append over the padding fails part way: the list is put back byte for
// byte, its padding too, and the next run appends the entries once.
TEST_F(ListPlacesTest, FailedAppendOverThePaddingPutsItBack) {
  LayOut("one", {"a.zip", "b.zip"});
  const std::string padded = LongList("\x1A\x1A\x1A\x1A");
  RunResult failed = RunAtLimit("one", padded, 20);
  EXPECT_EQ(failed.exit_code, 255);
  EXPECT_THAT(failed.ScreenText(), HasSubstr("Error Writing file dst/files.dsc !\n"));
  EXPECT_EQ(area_.Read("one/dst/files.dsc"), padded);
  RunResult next = Shelver("one");
  EXPECT_EQ(next.exit_code, 0) << next.ScreenText();
  const std::string list = area_.Read("one/dst/files.dsc");
  for (const char* name : {"OLD.ZIP", "A.ZIP", "B.ZIP"})
    EXPECT_EQ(HeaderCount(list, name), 1) << name;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\x1A'), 1);
}

}  // namespace
}  // namespace shelver::testing
