// The flushes the durability promise names, as the real program on Linux
// makes them, read from a trace of its calls: each comes after what it has
// to bring to the disk and before anything that relies on it. (The crashes
// of the fault double, in waiting_entries_test.cc, show that each flush
// the program asks for is needed; this shows the backend makes them.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/driver.h"
#include "console/console.h"
#include "tests/board.h"
#include "tests/scratch.h"
#include "tests/traced_run.h"

namespace shelver::testing {
namespace {

namespace fs = std::filesystem;

// A traced call: its name and the paths of its arguments, descriptors
// shown as the paths they reach and quoted names, in order; a name a call
// looks up in a directory descriptor (renameat, linkat, unlinkat) joined to
// the directory's path.
struct Traced {
  std::string name;
  std::vector<std::string> paths;
  std::string line;
};

std::vector<Traced> Parse(const std::vector<std::string>& lines) {
  std::vector<Traced> calls;
  for (const std::string& line : lines) {
    Traced call{TracedCall(line), {}, line};
    const bool in_directory = call.name.ends_with("at") || call.name.ends_with("at2");
    bool after_directory = false;
    for (size_t at = call.name.size(); at < line.size(); ++at) {
      char c = line[at];
      if (c != '<' && c != '"') continue;
      size_t end = line.find(c == '<' ? '>' : '"', at + 1);
      if (end == std::string::npos) break;
      std::string path = line.substr(at + 1, end - at - 1);
      if (c == '"' && after_directory && !path.starts_with("/"))
        call.paths.back() += "/" + path;
      else
        call.paths.push_back(path);
      after_directory = in_directory && c == '<';
      at = end;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

bool IsFlush(const Traced& call) {
  return call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
}

// A call that changes what a file or a directory holds.
bool Changes(const Traced& call) {
  for (const char* name : {"write", "pwrite64", "ftruncate", "copy_file_range", "rename",
                           "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat"})
    if (call.name == name) return true;
  return false;
}

// A place as the trace may show it: by the path the program was given, or
// as the descriptor resolves it.
struct Place {
  std::string given, real;
  bool Is(const std::string& path) const { return path == given || path == real; }
  bool Holds(const std::string& path) const {
    return path.rfind(given + "/", 0) == 0 || path.rfind(real + "/", 0) == 0;
  }
};

bool Reaches(const Traced& call, const Place& place, size_t argument = 0) {
  return call.paths.size() > argument && place.Is(call.paths[argument]);
}

// Whether the file's last change before the call was followed by a flush
// of it.
bool FlushedBefore(const std::vector<Traced>& calls, size_t call, const Place& file) {
  for (size_t k = call; k-- > 0;) {
    if (IsFlush(calls[k]) && Reaches(calls[k], file)) return true;
    if (Changes(calls[k]) && Reaches(calls[k], file)) return false;
  }
  return false;
}

// The first flush or change after the call; calls.size() for none.
size_t NextFlushOrChange(const std::vector<Traced>& calls, size_t call) {
  size_t next = call + 1;
  while (next < calls.size() && !Changes(calls[next]) && !IsFlush(calls[next])) ++next;
  return next;
}

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = WhyCannotTrace(); !why.empty()) GTEST_SKIP() << why;
    area_.Write("src/a.zip", std::string(70000, 'a'));
    area_.Write("src/b.zip", "b");
    area_.Write("src.dsc", HeadLine("A.ZIP", "first") + HeadLine("B.ZIP", "second"));
    area_.Write("dst/files.dsc", HeadLine("OLD.ZIP", "listed before"));
    // Entries that wait for another board's list, so that the record is
    // written again after the append.
    area_.Write("other/c.zip", "c");
    area_.Write("other.dsc", HeadLine("C.ZIP", "elsewhere"));
    area_.MakeDir("elsewhere/files.dsc");
    TestOs os;
    Console console(os);
    shelver::Run(os, console,
                 {area_.Path("other"), area_.Path("other.dsc"), area_.Path("elsewhere"),
                  area_.Path("elsewhere/files.dsc")},
                 program_);
  }
  std::vector<Traced> TracedPass() {
    RunOptions options;
    options.program = program_;
    options.args = {area_.Path("src"), area_.Path("src.dsc"), area_.Path("dst"),
                    area_.Path("dst/files.dsc")};
    options.columns = 200;
    TracedRun run = RunTraced(options,
                              "fsync,fdatasync,syncfs,write,pwrite64,ftruncate,copy_file_range,"
                              "rename,renameat,renameat2,link,linkat,unlink,unlinkat",
                              area_.Path("calls.log"));
    EXPECT_EQ(run.result.exit_code, 0) << run.result.ScreenText();
    return Parse(run.calls);
  }
  Place At(const std::string& relative) const {
    return {area_.Path(relative), fs::weakly_canonical(area_.Path(relative)).string()};
  }

  Scratch area_;
  std::string program_ = area_.LinkProgram("board/shelver");
};

TEST_F(DurabilityTest, EachFlushComesBeforeWhatReliesOnIt) {
  const std::vector<Traced> calls = TracedPass();
  const Place home = At("board"), list = At("dst/files.dsc"), dst = At("dst");
  const Place record = At("board/SHELVER.WAI"), record_new = At("board/SHELVER.NEW");
  std::string trace;
  for (const Traced& call : calls) trace += call.line + "\n";
  int renames = 0;
  size_t last_copy_change = 0, first_list_write = calls.size(), last_list_write = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Traced& call = calls[i];
    bool into_dst = false;
    for (const std::string& path : call.paths) into_dst |= dst.Holds(path) && !list.Is(path);
    if (Changes(call) && into_dst) last_copy_change = i;
    if ((call.name == "write" || call.name == "pwrite64") && Reaches(call, list)) {
      first_list_write = std::min(first_list_write, i);
      last_list_write = i;
    }
    if (!call.name.starts_with("rename") || !Reaches(call, record, 1)) continue;
    ++renames;
    // The record's new bytes reached the disk before they took its name,
    // and the name did before anything else changed.
    EXPECT_TRUE(FlushedBefore(calls, i, record_new)) << "rename #" << renames << "\n" << trace;
    size_t next = NextFlushOrChange(calls, i);
    EXPECT_TRUE(next < calls.size() && IsFlush(calls[next]) && Reaches(calls[next], home))
        << "rename #" << renames << "\n"
        << trace;
  }
  // The record was replaced at least to show the append under way and to
  // let it go again.
  EXPECT_GE(renames, 2) << trace;
  ASSERT_LT(first_list_write, calls.size()) << trace;
  // The copies and their names reached the disk before the list was written.
  bool copies_flushed = false;
  for (size_t i = last_copy_change + 1; i < first_list_write; ++i)
    copies_flushed |= calls[i].name == "syncfs";
  EXPECT_TRUE(copies_flushed) << trace;
  // The appended entries reached the disk before the record let them go.
  for (size_t i = last_list_write + 1; i < calls.size(); ++i) {
    if (calls[i].name.starts_with("rename") && Reaches(calls[i], record, 1)) {
      EXPECT_TRUE(FlushedBefore(calls, i, list)) << trace;
    }
  }
}

}  // namespace
}  // namespace shelver::testing
