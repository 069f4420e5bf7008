/*
 * Sets up a board and runs the program on it, either as a real process or inside the test on
 * TestOs, and gives both kinds of run back as a RunResult, so a test reads the screen the same
 * way.
 */
#include "tests/board.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/driver.h"
#include "console/console.h"

namespace shelver::testing {

void WriteBoardSettings(const Scratch& area, const std::string& dest_list,
                        const std::string& command) {
  std::string text = "# board one\r\n";
  // Readconfig assigns values by position, so these follow the field order of Settings. An empty
  // command can be left out because nothing comes after it.
  for (const std::string& value :
       {area.Path("src"), area.Path("src.dsc"), area.Path("dst"), dest_list, command})
    if (!value.empty()) text += value + "\r\n";
  area.Write("board/SHELVER.CFG", text);
}

RunResult RunProgram(const std::string& program, RunOptions options) {
  options.program = program;
  RunResult result = RunShelver(options);
  EXPECT_EQ(result.stdout_text, "") << "nothing may reach standard output";
  return result;
}

RunResult RunInProcess(TestOs& os, const std::string& program, const RunOptions& options) {
  namespace fs = std::filesystem;
  RunResult result;
  result.columns = options.columns;
  os.width = options.columns;
  // The current directory belongs to the whole test process, so it is put back after the run.
  fs::path test_dir = fs::current_path();
  if (!options.cwd.empty()) fs::current_path(options.cwd);
  Console console(os);
  result.exit_code = Run(os, console, options.args, program);
  fs::current_path(test_dir);
  result.terminal = os.console;
  return result;
}

std::string AfterBanner(const RunResult& result) {
  std::vector<std::string> rows = result.Screen();
  std::string text;
  for (size_t i = 12; i < rows.size(); ++i) text += rows[i] + "\n";
  return text;
}

}  // namespace shelver::testing
