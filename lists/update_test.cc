#include "lists/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using testing::Scratch;
using testing::TestOs;

class UpdateTest : public ::testing::Test {
 protected:
  int Update(const std::string& list = "list.dsc") {
    return Updatelist(os_, console_, area_.Path(list), area_.Path("SHELVER.TMP"));
  }
  std::string Updating(const std::string& list = "list.dsc") {
    return "Updating file " + area_.Path(list) + "...\n";
  }

  Scratch area_;
  TestOs os_;
  Console console_{os_};
  const std::string entries_ = "NEW.ZIP  1  entry\r\n" + std::string(31, ' ') + "| more\r\n";
};

TEST_F(UpdateTest, AppendsTheTempFileUnchanged) {
  area_.Write("SHELVER.TMP", entries_);
  // A last line without a line end, and an end-of-file byte, stay as they are.
  area_.Write("list.dsc", "OLD.ZIP  1  old\r\nno line end\x1A");
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(area_.Read("list.dsc"), "OLD.ZIP  1  old\r\nno line end\x1A" + entries_);
  EXPECT_EQ(os_.console, Updating());
}

TEST_F(UpdateTest, CreatesAMissingListEvenForAnEmptyTempFile) {
  area_.Write("SHELVER.TMP", "");
  EXPECT_EQ(Update(), 0);
  EXPECT_TRUE(area_.Exists("list.dsc"));
  EXPECT_EQ(area_.Read("list.dsc"), "");
}

TEST_F(UpdateTest, MissingTempFileIsReported) {
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(os_.console, Updating() + "Error opening file " + area_.Path("SHELVER.TMP") + " !\n");
}

TEST_F(UpdateTest, BusyListIsTriedTenTimes) {
  area_.Write("SHELVER.TMP", entries_);
  area_.Write("list.dsc", "");
  int holder = open(area_.Path("list.dsc").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(Update(), 1);
  std::string expected = Updating();
  for (int k = 1; k <= 9; ++k) expected += "File busy...?  Try " + std::to_string(k) + "\r";
  EXPECT_EQ(os_.console, expected);
  EXPECT_EQ(os_.sleeps, 18);
  EXPECT_EQ(area_.Read("list.dsc"), "");
  close(holder);
}

TEST_F(UpdateTest, ListFreedAfterSomeTriesIsUpdated) {
  area_.Write("SHELVER.TMP", entries_);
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

TEST_F(UpdateTest, DirectoryAsListIsRefusedLikeABusyOne) {
  area_.Write("SHELVER.TMP", entries_);
  area_.MakeDir("list.dsc");
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(os_.sleeps, 18);
}

TEST_F(UpdateTest, OtherFailuresAreReportedWithoutRetry) {
  area_.Write("SHELVER.TMP", entries_);
  EXPECT_EQ(Update("nodir/list.dsc"), 1);
  EXPECT_EQ(os_.console,
            Updating("nodir/list.dsc") + "System Report :    No such file or directory\n");
  EXPECT_EQ(os_.sleeps, 0);
}

TEST_F(UpdateTest, TooManyOpenFilesEndsAtOnce) {
  area_.Write("SHELVER.TMP", entries_);
  os_.FailCall(Call::kOpen, 2, 4);  // the temp file opens; the list finds no free handle
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(os_.console,
            Updating() + " Too many files opened !!!!!!!  Check your system configuration !!!\n");
}

TEST_F(UpdateTest, FailedWriteOrSyncIsNeverSuccessAndLeavesTheListAsItWas) {
  for (Call failing : {Call::kWrite, Call::kSync}) {
    area_.Write("SHELVER.TMP", entries_);
    area_.Write("list.dsc", "OLD\r\n");
    TestOs os;
    Console console(os);
    os.FailCall(failing, 1, -1);
    EXPECT_EQ(Updatelist(os, console, area_.Path("list.dsc"), area_.Path("SHELVER.TMP")), 1)
        << testing::CallName(failing);
    EXPECT_EQ(os.console, Updating() + "Error Writing file " + area_.Path("list.dsc") + " !\n")
        << testing::CallName(failing);
    EXPECT_EQ(area_.Read("list.dsc"), "OLD\r\n");
    EXPECT_EQ(area_.Read("SHELVER.TMP"), entries_);
  }
}

TEST_F(UpdateTest, FailedAppendCutsOnlyTheBytesThisRunWrote) {
  // More than one write's worth, so that a failure can fall after a part.
  const std::string entries(100000, 'e');
  const std::string theirs = "THEIRS.ZIP  appended by a program that ignores the lock\r\n";
  struct Case {
    const char* name;
    int failing_write;
    bool other_appends;
    std::string list_after;
    std::string message;
  } cases[] = {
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
    area_.Write("SHELVER.TMP", entries);
    area_.Write("list.dsc", "OLD\r\n");
    TestOs os;
    Console console(os);
    os.FailCall(Call::kWrite, c.failing_write, -1);
    os.on_injected = [&] {
      if (!c.other_appends) return;
      int other = open(area_.Path("list.dsc").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_EQ(write(other, theirs.data(), theirs.size()), ssize_t(theirs.size()));
      close(other);
    };
    EXPECT_EQ(Updatelist(os, console, area_.Path("list.dsc"), area_.Path("SHELVER.TMP")), 1);
    EXPECT_EQ(area_.Read("list.dsc"), c.list_after);
    EXPECT_EQ(os.console, Updating() + "Error Writing file " + area_.Path("list.dsc") + " !\n" +
                              c.message);
    EXPECT_EQ(area_.Read("SHELVER.TMP"), entries);
  }
}

}  // namespace
}  // namespace shelver
