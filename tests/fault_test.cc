// A whole pass once for every operating-system call it makes, with that
// call failing, once or for good: nothing may be lost, whatever fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/driver.h"
#include "console/console.h"
#include "tests/board.h"
#include "tests/invariant.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {
namespace {

using ::testing::IsEmpty;

// A board in settings mode with an external command, three uploads with
// entries, one without, and an entry without an upload.
void LayOut(const Scratch& area) {
  area.Write("src/readme.txt", "read me\r\n");
  area.Write("src/big.zip", std::string(150000, 'z'));
  area.Write("src/tool.arj", "");
  area.Write("src/extra.zip", "no entry");
  area.SetModified("src/readme.txt", 760000000);
  area.SetModified("src/big.zip", 770000000);
  area.SetModified("src/tool.arj", 780000000);
  area.SetModified("src/extra.zip", 790000000);
  area.Write("src.dsc", "  New uploads\r\n" + HeadLine("README.TXT", "Read it") +
                            std::string(31, ' ') + "| second line\r\n" +
                            HeadLine("BIG.ZIP", "Big") + HeadLine("GHOST.ZIP", "never came") +
                            HeadLine("TOOL.ARJ", "Tool"));
  area.Write("dst/files.dsc", HeadLine("OLD.ZIP", "already listed"));
  // The external command is a program of the host's own kind, so that the
  // same pass runs over either backend.
  std::string command = area.Path(std::filesystem::path(SHELVER_LOG_ARGS).filename().string());
  std::filesystem::copy_file(SHELVER_LOG_ARGS, command);
  WriteBoardSettings(area, area.Path("dst/files.dsc"), command);
}

// The entries a complete pass appends, in the order of the source list.
const std::vector<std::string> kShelved = {"README.TXT", "BIG.ZIP", "TOOL.ARJ"};

// The error a failing call reports: an open refused for want of rights
// (a list's too, which is then not retried), a missing name that ends a
// search, anything else a plain failure.
int kCodeFor(Call call) {
  switch (call) {
    case Call::kOpen:
    case Call::kWalk:
    case Call::kReopen:
    case Call::kCreateNew:
    case Call::kLockRun:
      return 5;
    case Call::kHoldPath:
    case Call::kStatus:
    case Call::kListDirectory:
      return 2;
    default:
      return -1;
  }
}

int Pass(TestOs& os, const Scratch& area) {
  Console console(os);
  return Run(os, console, {}, area.Path("board/shelver"));
}

// The sweep is dealt out in slices, each a test of its own, so that they
// run side by side: under Wine each pass costs a program start per upload
// and a trip to Wine's services for each file's identity.
constexpr int kSlices = 8;

class FaultInjection : public ::testing::TestWithParam<int> {};

TEST_P(FaultInjection, NoFailingCallLosesAnything) {
  std::map<Call, int> calls;
  {
    Scratch area;
    LayOut(area);
    TestOs os;
    ASSERT_EQ(Pass(os, area), 0) << os.console;
    for (Call call : kAllCalls) calls[call] = os.Calls(call);
  }
  int points = 0, failed_runs = 0, duplicates = 0, dealt = 0;
  for (Call call : kAllCalls) {
    for (int nth = 1; nth <= calls[call]; ++nth) {
      for (bool persistent : {false, true}) {
        if (dealt++ % kSlices != GetParam()) continue;
        Scratch area;
        LayOut(area);
        Invariant invariant(area);
        TestOs os;
        os.FailCall(call, nth, kCodeFor(call), persistent);
        int exit_value = Pass(os, area);
        ++points;
        std::string where = std::string(CallName(call)) + " #" + std::to_string(nth) +
                            (persistent ? " for good" : " once") + "\n" + os.console;
        EXPECT_THAT(invariant.Violations(), IsEmpty()) << where;
        // The pass ends with 0 exactly when it shelved every upload with an
        // entry, left nothing waiting and read the source list to its end:
        // no failure passes for success, and no success for a failure.
        const bool complete =
            invariant.AppendedNames() == kShelved && invariant.WaitingNames(false).empty() &&
            os.console.find("Unable to read description file") == std::string::npos;
        EXPECT_EQ(exit_value, complete ? 0 : 255) << where;
        failed_runs += exit_value != 0;
        duplicates += invariant.PendingTwice();
        // The next run, without faults, delivers whatever was left.
        TestOs clean;
        EXPECT_EQ(Pass(clean, area), 0) << where << clean.console;
        EXPECT_THAT(invariant.Violations(), IsEmpty()) << where;
        EXPECT_FALSE(area.Exists("board/SHELVER.TMP")) << where;
        EXPECT_THAT(invariant.Leftovers(), IsEmpty()) << where;
      }
    }
  }
  std::printf(
      "fault points covered: %d of %d (%d ended with 255); entries left to be delivered twice: "
      "%d\n",
      points, dealt, failed_runs, duplicates);
  EXPECT_GT(dealt, 100);
  EXPECT_EQ(duplicates, 0);
}

INSTANTIATE_TEST_SUITE_P(Slice, FaultInjection, ::testing::Range(0, kSlices));

}  // namespace
}  // namespace shelver::testing
