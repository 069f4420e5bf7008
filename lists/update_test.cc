#include "lists/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "os/errors.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using testing::Scratch;
using testing::TestOs;

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Setpaths(area_.Path("shelver"), paths_);
    Console console(os_);
    ASSERT_TRUE(Checkhome(os_, console, paths_));
  }
  // Appends entries waiting for the list, with the record beside them.
  int Update(const std::string& list = "list.dsc", TestOs* os = nullptr,
             const std::string& entries = "") {
    TestOs& with = os ? *os : os_;
    Console console(with);
    WaitingBatch& batch = BatchFor(record_, {area_.Path(list), {}});
    batch.entries = entries.empty() ? entries_ : entries;
    return Updatelist(with, console, area_.Path(list), paths_, record_, batch);
  }
  std::string Updating(const std::string& list = "list.dsc") {
    return "Updating file " + area_.Path(list) + "...\n";
  }
  // What the record on disk holds for the list.
  WaitingRecord OnDisk() const {
    WaitingRecord record;
    EXPECT_NE(ParseWaiting(area_.Read("SHELVER.WAI"), record), RecordFormat::kUnreadable);
    return record;
  }
  FileId IdOf(const std::string& relative) const {
    struct stat st;
    stat(area_.Path(relative).c_str(), &st);
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  }

  Scratch area_;
  TestOs os_;
  RunPaths paths_;
  WaitingRecord record_;
  const std::string entries_ = "NEW.ZIP  1  entry\r\n" + std::string(31, ' ') + "| more\r\n";
};

TEST_F(UpdateTest, EntriesGoBeforeAnEndMarkAndAfterALineEnd) {
  const std::string& e = entries_;
  struct Case {
    const char* name;
    std::string before;  // "-" for a missing list
    std::string after;
  } cases[] = {
      {"missing list", "-", e},
      {"empty list", "", e},
      {"list ending in CR LF", "OLD\r\n", "OLD\r\n" + e},
      {"list ending in LF", "OLD\n", "OLD\n" + e},
      {"last line without its end", "OLD\r\nLAST", "OLD\r\nLAST\r\n" + e},
      {"end mark after a line end", "OLD\r\n\x1A", "OLD\r\n" + e + "\x1A"},
      {"end mark after a last line", "OLD\r\nLAST\x1A", "OLD\r\nLAST\r\n" + e + "\x1A"},
      {"end mark alone", "\x1A", e + "\x1A"},
      // Padding after the end mark, as XMODEM leaves it, is written over.
      {"four end marks", "OLD\r\n\x1A\x1A\x1A\x1A", "OLD\r\n" + e + "\x1A"},
      {"end mark, CR LF", "OLD\r\n\x1A\r\n", "OLD\r\n" + e + "\x1A"},
      {"end mark, NULs", std::string("OLD\r\nLAST\x1A\0\0", 12), "OLD\r\nLAST\r\n" + e + "\x1A"},
      {"end mark and the most padding", "OLD\r\n\x1A" + std::string(4096, '\x1A'),
       "OLD\r\n" + e + "\x1A"},
  };
  for (const Case& c : cases) {
    area_.Write("list.dsc", c.before);
    if (c.before == "-") unlink(area_.Path("list.dsc").c_str());
    record_ = {};
    os_.console.clear();
    EXPECT_EQ(Update(), 0) << c.name;
    EXPECT_EQ(area_.Read("list.dsc"), c.after) << c.name;
    EXPECT_EQ(os_.console, Updating()) << c.name;
    EXPECT_TRUE(record_.batches[0].empty()) << c.name;
  }
}

TEST_F(UpdateTest, ListWithTextAfterItsEndMarkIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::string list;
    int end_mark;
  } cases[] = {
      {"text after the end mark", std::string("A\x1A") + "B\n", 1},
      {"text after padding", std::string("OLD\r\n\x1A\x1A\r\n", 9) + "X", 5},
      {"more padding than an append writes over", "OLD\r\n\x1A" + std::string(4097, '\0'), 5},
  };
  for (const Case& c : cases) {
    area_.Write("list.dsc", c.list);
    record_ = {};
    os_.console.clear();
    EXPECT_EQ(Update(), 1) << c.name;
    EXPECT_EQ(area_.Read("list.dsc"), c.list) << c.name;
    EXPECT_EQ(os_.console, Updating() + "Text follows the end mark of " + area_.Path("list.dsc") +
                               " at byte " + std::to_string(c.end_mark) + " : not updated !\n")
        << c.name;
    EXPECT_EQ(record_.batches[0].entries, entries_) << c.name;
  }
}

TEST_F(UpdateTest, BusyListIsTriedTenTimes) {
  area_.Write("list.dsc", "");
  int holder = open(area_.Path("list.dsc").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(Update(), 1);
  std::string expected = Updating();
  for (int k = 1; k <= 9; ++k) expected += "File busy...?  Try " + std::to_string(k) + "\r";
  EXPECT_EQ(os_.console, expected);
  EXPECT_EQ(os_.sleeps, 18);
  EXPECT_EQ(area_.Read("list.dsc"), "");
  EXPECT_EQ(record_.batches[0].entries, entries_);
  close(holder);
}

TEST_F(UpdateTest, ListFreedAfterSomeTriesIsUpdated) {
  area_.Write("list.dsc", "");
  int holder = open(area_.Path("list.dsc").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  os_.on_sleep = [&] {
    if (os_.sleeps == 6) close(holder);
  };
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(os_.console,
            Updating() + "File busy...?  Try 1\rFile busy...?  Try 2\rFile busy...?  Try 3\r");
  EXPECT_EQ(area_.Read("list.dsc"), entries_);
}

// Only another program's hold is waited out: a list the run may not write
// stays refused, so it is reported at once and the entries wait.
TEST_F(UpdateTest, RefusedListIsReportedAtOnceAndOnlyABusyOneRetried) {
  struct Case {
    const char* what;
    int code;  // of the list's first open; 0: the list is a directory
    int sleeps;
    std::string after;
  } cases[] = {
      {"held by another program", kErrorBusy, 2, "File busy...?  Try 1\r"},
      {"no right to write it", kErrorAccessDenied, 0, "System Report :    Permission denied\n"},
      {"a directory", 0, 0, "System Report :    Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(area_.Path("list.dsc"));
    if (c.code == 0)
      area_.MakeDir("list.dsc");
    else
      area_.Write("list.dsc", "");
    record_ = {};
    TestOs os;
    // The open of the list the walk reached.
    if (c.code != 0) os.FailCall(Call::kReopen, 1, c.code);
    EXPECT_EQ(Update("list.dsc", &os), c.code == kErrorBusy ? 0 : 1);
    EXPECT_EQ(os.console, Updating() + c.after);
    EXPECT_EQ(os.sleeps, c.sleeps);
    EXPECT_EQ(record_.batches.at(0).entries, c.code == kErrorBusy ? "" : entries_);
  }
}

TEST_F(UpdateTest, OtherFailuresAreReportedWithoutRetry) {
  EXPECT_EQ(Update("nodir/list.dsc"), 1);
  EXPECT_EQ(os_.console,
            Updating("nodir/list.dsc") + "System Report :    No such file or directory\n");
  EXPECT_EQ(os_.sleeps, 0);
}

TEST_F(UpdateTest, TooManyOpenFilesEndsAtOnce) {
  os_.FailCall(Call::kCreateNew, 1, 4);
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(os_.console,
            Updating() + " Too many files opened !!!!!!!  Check your system configuration !!!\n");
}

TEST_F(UpdateTest, FailedWriteOrSyncLeavesTheListAsItWasAndTheNextRunAppendsOnce) {
  // The first sync is the record's, the second the list's; the list is
  // written a piece at a time.
  const std::pair<Call, int> failures[] = {{Call::kWriteSome, 1}, {Call::kSync, 2}};
  for (auto [failing, nth] : failures) {
    for (const std::string list : {"OLD\r\n", "OLD\r\nLAST\x1A", "OLD\r\n\x1A\x1A\x1A\x1A"}) {
      area_.Write("list.dsc", list);
      record_ = {};
      TestOs os;
      os.FailCall(failing, nth, -1);
      EXPECT_EQ(Update("list.dsc", &os), 1) << testing::CallName(failing);
      EXPECT_EQ(os.console, Updating() + "Error Writing file " + area_.Path("list.dsc") + " !\n")
          << testing::CallName(failing);
      EXPECT_EQ(area_.Read("list.dsc"), list);
      ASSERT_EQ(OnDisk().batches.size(), 1u);
      EXPECT_EQ(OnDisk().batches[0].append.entries, entries_);
      // The next run finds the append not delivered and makes it once.
      record_ = OnDisk();
      EXPECT_EQ(Update(), 0);
      std::string text = list.substr(0, list.find('\x1A'));
      std::string expected = text + (text.back() == '\n' ? "" : "\r\n") + entries_ +
                             (list.back() == '\x1A' ? "\x1A" : "");
      EXPECT_EQ(area_.Read("list.dsc"), expected) << testing::CallName(failing);
    }
  }
}

TEST_F(UpdateTest, AppendCutShortIsFoundInTheListAndEndedOnce) {
  const std::string text = "OLD\r\nLAST";
  const std::string other = "NEXT.ZIP  2  another\r\n";
  WaitingBatch under_way;
  under_way.append.entries = entries_;
  under_way.append.offset = int64_t(text.size());
  under_way.append.line_end_before = true;
  under_way.append.replaced = "\x1A\x1A\x1A";
  const std::string bytes = AppendBytes(under_way.append);
  ASSERT_EQ(bytes, "\r\n" + entries_ + "\x1A");
  struct Case {
    const char* name;
    std::string list;  // as the run that was cut short left it
  } cases[] = {
      {"cut short before the padding was taken", text + under_way.append.replaced},
      {"cut short after the padding was taken", text},
      {"cut short inside the entries", text + bytes.substr(0, 9)},
      {"cut short after the whole append", text + bytes},
  };
  for (const Case& c : cases) {
    area_.Write("list.dsc", c.list);
    under_way.list = {area_.Path("list.dsc"), IdOf("list.dsc")};
    record_ = {};
    record_.batches.push_back(under_way);
    // The same entry collected again, and one more.
    EXPECT_EQ(Update("list.dsc", nullptr, entries_ + other), 0) << c.name;
    EXPECT_EQ(area_.Read("list.dsc"), text + "\r\n" + entries_ + other + "\x1A") << c.name;
  }
}

// The append is looked for at its offset only: there it counts as delivered
// whatever another program added after it and whichever file holds the
// list now; a list edited above it gets the entries again.
TEST_F(UpdateTest, DeliveredAppendIsFoundAtItsOffsetWhateverFollowsIt) {
  const std::string text = "OLD\r\n";
  const std::string theirs = "THEIRS.ZIP  appended by the board\r\n";
  struct Case {
    const char* name;
    std::string list;
    bool copied_and_renamed;
    std::string after;
  } cases[] = {
      {"a line appended after it", text + entries_ + theirs, false, text + entries_ + theirs},
      {"the list copied and renamed over itself", text + entries_, true, text + entries_},
      {"the list edited above it", "EDITED\r\n" + text + entries_, false,
       "EDITED\r\n" + text + entries_ + entries_},
  };
  for (const Case& c : cases) {
    area_.Write("list.dsc", text);
    WaitingBatch under_way;
    under_way.list = {area_.Path("list.dsc"), IdOf("list.dsc")};
    under_way.append.entries = entries_;
    under_way.append.offset = int64_t(text.size());
    area_.Write(c.copied_and_renamed ? "copy.dsc" : "list.dsc", c.list);
    if (c.copied_and_renamed) {
      ASSERT_EQ(rename(area_.Path("copy.dsc").c_str(), area_.Path("list.dsc").c_str()), 0);
    }
    record_ = {};
    record_.batches.push_back(under_way);
    EXPECT_EQ(Update("list.dsc", nullptr, entries_), 0) << c.name;
    EXPECT_EQ(area_.Read("list.dsc"), c.after) << c.name;
    EXPECT_TRUE(record_.batches[0].empty()) << c.name;
  }
}

// Another program that ignores the lock appends while the record is saved,
// after the run read the list's end: the run writes nothing, and neither the
// end mark nor the other program's bytes are cut.
TEST_F(UpdateTest, ListThatGrowsBeforeTheAppendIsNeitherCutNorWritten) {
  const std::string theirs = "THEIRS.ZIP  appended by a program that ignores the lock\r\n";
  area_.Write("list.dsc", "OLD\r\n\x1A");
  TestOs os;
  os.on_call = [&](Call call, int nth) {
    if (call != Call::kRename || nth != 1) return;
    int other = open(area_.Path("list.dsc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(write(other, theirs.data(), theirs.size()), ssize_t(theirs.size()));
    close(other);
  };
  EXPECT_EQ(Update("list.dsc", &os), 1);
  EXPECT_EQ(area_.Read("list.dsc"), "OLD\r\n\x1A" + theirs);
  EXPECT_EQ(OnDisk().batches.at(0).append.entries, entries_);
}

TEST_F(UpdateTest, FailedAppendCutsOnlyTheBytesThisRunWrote) {
  // More than one write's worth, so that a failure can fall after a part.
  const std::string entries(100000, 'e');
  const std::string theirs = "THEIRS.ZIP  appended by a program that ignores the lock\r\n";
  struct Case {
    const char* name;
    int failing_write;  // of the list's pieces
    bool other_appends;
    std::string list_after;
    std::string message;
  } cases[] = {
      // The list is written a piece at a time.
      {"nothing written, nothing cut", 1, false, "OLD\r\n", ""},
      {"a part written is cut back", 2, false, "OLD\r\n", ""},
      {"the list grew meanwhile: nothing cut", 2, true,
       "OLD\r\n" + entries.substr(0, 65536) + theirs,
       area_.Path("list.dsc") +
           " changed while it was written !\nThe 65536 bytes this run wrote stand in it from "
           "offset 5.\n"},
      {"another program's bytes before ours are never cut", 1, true, "OLD\r\n" + theirs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    area_.Write("list.dsc", "OLD\r\n");
    record_ = {};
    TestOs os;
    os.FailCall(Call::kWriteSome, c.failing_write, -1);
    os.on_injected = [&] {
      if (!c.other_appends) return;
      int other = open(area_.Path("list.dsc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_EQ(write(other, theirs.data(), theirs.size()), ssize_t(theirs.size()));
      close(other);
    };
    EXPECT_EQ(Update("list.dsc", &os, entries), 1);
    EXPECT_EQ(area_.Read("list.dsc"), c.list_after);
    EXPECT_EQ(os.console,
              Updating() + c.message + "Error Writing file " + area_.Path("list.dsc") + " !\n");
    // The entries wait, as the append, for the next run to look up.
    EXPECT_EQ(OnDisk().batches.at(0).append.entries, entries);
  }
}

// A write that stored nothing leaves nothing to take back: no cut is made,
// which could only take what another program appended after the list's
// length was read, or the part of an append an earlier run left for the
// next to finish. Padding taken off to be written over is put back.
TEST_F(UpdateTest, FailedWriteThatStoredNothingCutsNothing) {
  const std::string theirs = "THEIRS.ZIP  appended while the run took its append back\r\n";
  const std::string text = "OLD\r\nLAST";
  Append earlier;
  earlier.entries = entries_;
  earlier.offset = int64_t(text.size());
  earlier.line_end_before = true;
  earlier.replaced = "\x1A";
  const std::string partly = text + AppendBytes(earlier).substr(0, 9);
  struct Case {
    const char* what;
    std::string list;
    bool under_way;  // an earlier run's append is in the record
  } cases[] = {
      {"a list without an end mark", "OLD\r\n", false},
      {"a list whose end mark is written over", "OLD\r\n\x1A", false},
      {"an append an earlier run left part of", partly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    area_.Write("list.dsc", c.list);
    record_ = {};
    if (c.under_way) {
      WaitingBatch batch;
      batch.list = {area_.Path("list.dsc"), IdOf("list.dsc")};
      batch.append = earlier;
      record_.batches.push_back(batch);
    }
    TestOs os;
    // The list's first write fails with a full disk and stores nothing.
    os.FailCall(Call::kWriteSome, 1, kErrorUnknown);
    int truncates_before = -1;
    os.on_injected = [&] { truncates_before = os.Calls(Call::kTruncate); };
    // Another program appends right before a cut would be made.
    os.on_call = [&](Call call, int) {
      if (call != Call::kTruncate || truncates_before < 0) return;
      int other = open(area_.Path("list.dsc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_EQ(write(other, theirs.data(), theirs.size()), ssize_t(theirs.size()));
      close(other);
    };
    EXPECT_EQ(Update("list.dsc", &os), 1);
    EXPECT_EQ(os.Calls(Call::kTruncate), truncates_before);
    EXPECT_EQ(area_.Read("list.dsc"), c.list);
    EXPECT_EQ(os.console, Updating() + "Error Writing file " + area_.Path("list.dsc") + " !\n");
    EXPECT_EQ(OnDisk().batches.at(0).append.entries, entries_);
  }
}

}  // namespace
}  // namespace shelver
