// What the end-to-end tests share: a board's settings in a scratch area,
// the runs of the program on it, and the screen they leave.
#pragma once

#include <string>

#include "tests/pty_run.h"
#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver::testing {

// Writes board/SHELVER.CFG in CR LF lines after a comment: the area's src,
// src.dsc and dst, the destination list, and the command unless it is empty.
void WriteBoardSettings(const Scratch& area, const std::string& dest_list,
                        const std::string& command);

// Runs the real program by the given path; nothing may reach standard output.
RunResult RunProgram(const std::string& program, RunOptions options);

// The same run inside the test on the double of the operating-system layer,
// whose sleeps are only counted: for the runs that wait on a busy list.
// Only the program, its words, the directory and the columns are taken from
// the options.
RunResult RunInProcess(TestOs& os, const std::string& program, const RunOptions& options);

// The rows drawn after the banner's 12, each ended in "\n".
std::string AfterBanner(const RunResult& result);

}  // namespace shelver::testing
