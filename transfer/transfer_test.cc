/*
 * Drives the transfer of found files against real files in a scratch area, through an Os that can
 * be told to fail a chosen call and that keeps the console text. Most tests write a source under
 * src and go through Move, which searches, makes a staging directory where a command is set,
 * copies, and then publishes the copy in dst. Two tests call Movefile directly, to change the file
 * between search and copy or to give each failure a fresh Os. Results are judged by what is left
 * on disk, by the messages and by the rebuilt header line.
 */
#include "transfer/transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/scratch.h"
#include "tests/test_os.h"

namespace shelver {
namespace {

using testing::Call;
using ::testing::HasSubstr;
using testing::Scratch;
using testing::TestOs;

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.MakeDir("dst");
    settings_.source_dir = area_.Path("src");
    settings_.dest_dir = area_.Path("dst/");
  }
  // Finds the files of src and transfers the one named.
  int Move(const std::string& name) {
    // Set again on each call, so that the search starts from src whatever an earlier one left in
    // settings_.
    settings_.source_dir = area_.Path("src");
    found_ = FoundList();
    Findfiles(os_, console_, settings_, found_);
    // Drops what the search printed; the tests compare the console with the transfer's messages
    // alone.
    os_.console.clear();
    Clearentry(entry_);
    // A stand-alone header line for Movefile to rebuild: 10 characters of name and 23 blanks put
    // the description at column 33.
    Storeline(entry_, 0, "HEADER.ZIP" + std::string(23, ' ') + "description");
    // A staging directory for the pass, as the driver makes one.
    if (!staging_ && !Makestaging(os_, console_, settings_, staging_)) return -1;
    // The lookup goes by the name as found, before Movefile turns node.name into its upper-case
    // form in place.
    for (FileNode& node : found_.nodes)
      if (name == node.name) {
        // Lives only until the return: a copy that was not placed is closed here, and without a
        // name it is then gone.
        OwnedHandle staged(os_);
        int moved = Movefile(os_, console_, settings_, paths_, found_, staging_.get(), entry_, node,
                             staged);
        // Placefile runs only on a complete copy, so 1 means copied and published, while 0 means
        // that either step failed.
        return moved && Placefile(os_, console_, settings_, found_, node, staged) ? 1 : 0;
      }
    // -1 keeps a mistake in the test's setup apart from a transfer that was refused, which gives
    // 0.
    ADD_FAILURE() << name << " not found";
    return -1;
  }
  // Must come before the Move it is meant for, since Makestaging makes a directory only when a
  // command is set.
  void Script(const std::string& body) {
    area_.Write("cmd.sh", "#!/bin/sh\n" + body);
    chmod(area_.Path("cmd.sh").c_str(), 0755);
    settings_.external_command = area_.Path("cmd.sh");
  }

  // The one staging directory under dst, as the command sees it.
  std::string StagingDir() const {
    // The path is made canonical because the command is given one with links resolved. With no
    // directory under dst the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(area_.Path("dst")))
      if (entry.is_directory()) return std::filesystem::canonical(entry.path());
    return "";
  }

  // The order counts: members are destroyed in reverse, so staging_ is closed while os_, which it
  // refers to, and the scratch area still exist.
  Scratch area_;
  TestOs os_;
  Console console_{os_};
  Settings settings_;
  RunPaths paths_;
  FoundList found_;
  DescEntry entry_;
  OwnedHandle staging_{os_};
};

// The 2 * 10240 bytes must show as 20480 in the header line, its last digit at column 21. The
// older copy is shorter and differs in content, so reading back the full text proves that it was
// replaced.
TEST_F(TransferTest, CopiesUnderTheUpperCaseNameWithTheSourcesTime) {
  area_.Write("src/game.zip", std::string(2 * 10240, 'g'));
  area_.SetModified("src/game.zip", 700000000);
  area_.Write("dst/GAME.ZIP", "an older copy, longer than nothing at all");
  EXPECT_EQ(Move("game.zip"), 1);
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), std::string(2 * 10240, 'g'));
  EXPECT_EQ(area_.Modified("dst/GAME.ZIP"), 700000000);
  EXPECT_STREQ(found_.nodes[0].name, "GAME.ZIP");
  EXPECT_THAT(std::string(entry_.lines[0]), ::testing::StartsWith("GAME.ZIP        20480  "));
  EXPECT_EQ(os_.console, "");
  EXPECT_TRUE(os_.programs_run.empty());
}

// Zero bytes copied still count as a complete copy. The Exists check tells an empty file from a
// missing one.
TEST_F(TransferTest, EmptySourceGivesAnEmptyCopy) {
  area_.Write("src/empty.txt", "");
  EXPECT_EQ(Move("empty.txt"), 1);
  EXPECT_TRUE(area_.Exists("dst/EMPTY.TXT"));
  EXPECT_EQ(area_.Read("dst/EMPTY.TXT"), "");
}

TEST_F(TransferTest, ExternalCommandGetsThePathAsOneArgument) {
  // A leading dash, a semicolon, a command substitution, a backtick and a quote: a shell given
  // this name unquoted would split or expand it. The script writes its argument count, which must
  // be 1, and then the argument itself.
  const std::string hostile = "-a;$(id)`'.z";
  Script("printf '%s\\n' \"$#\" \"$1\" > \"" + area_.Path("seen") + "\"\n");
  area_.Write("src/" + hostile, "bytes");
  EXPECT_EQ(Move(hostile), 1);
  // The path of the staged copy, named as the search listed the upload.
  EXPECT_EQ(area_.Read("seen"), "1\n" + StagingDir() + "/" + hostile + "\n");
  EXPECT_EQ(os_.console, "Calling External Command for " + area_.Path("src/" + hostile) + "...\n");
}

// The command works on the staged copy: what it leaves there is published,
// with its size and the upload's date and a copy's mode, and the upload
// stays as it was.
TEST_F(TransferTest, WhatTheCommandLeavesInTheStagedCopyIsPublished) {
  // The first line leaves the copy alone unless it already holds the upload's bytes, so a command
  // run too early fails the checks below. The chmod and touch give the copy a mode and time that
  // must not survive.
  Script(
      "test \"$(cat \"$1\")\" = zipped || exit 0\n"
      "printf ' with a comment' >> \"$1\"; chmod 0777 \"$1\"; touch \"$1\"\n");
  area_.Write("src/game.zip", "zipped");
  area_.SetModified("src/game.zip", 700000000);
  EXPECT_EQ(Move("game.zip"), 1);
  EXPECT_EQ(area_.Read("dst/GAME.ZIP"), "zipped with a comment");
  EXPECT_EQ(area_.Modified("dst/GAME.ZIP"), 700000000);
  struct stat copy;
  ASSERT_EQ(stat(area_.Path("dst/GAME.ZIP").c_str(), &copy), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0664 & ~022 = 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(copy.st_mode & 07777, 0664u & ~mask);
  // The size is taken after the command ran: 6 bytes of the upload and 15 appended make 21.
  EXPECT_THAT(std::string(entry_.lines[0]), ::testing::StartsWith("GAME.ZIP           21  "));
  EXPECT_EQ(area_.Read("src/game.zip"), "zipped");
  EXPECT_EQ(area_.Modified("src/game.zip"), 700000000);
}

// Each way a transfer ends without a copy settles the file in its own row
// of the outcomes, with that row's line where it has one. The command
// removes the staged copy it is given, or the upload itself; whatever it
// leaves in the staging directory goes as soon as the file is settled.
TEST_F(TransferTest, TransferWithoutACopyEndsInItsOutcome) {
  const std::string path = area_.Path("src/virus.zip");
  struct Case {
    const char* name;
    std::string command;  // empty: none
    // Runs after the search and before Movefile, so the file is on the found list but no longer as
    // it was found.
    std::function<void()> before;
    Outcome outcome;
    std::string console;
  } cases[] = {
      {"the command deleted it",
       "rm \"$1\"\n",
       {},
       Outcome::kRemovedByCommand,
       "Calling External Command for " + path + "...\n" + path +
           " : removed by the external command, not transferred\n"},
      {"the command renamed it",
       "mv \"$1\" \"$1.renamed\"\n",
       {},
       Outcome::kRemovedByCommand,
       "Calling External Command for " + path + "...\n" + path +
           " : removed by the external command, not transferred\n"},
      {"the command deleted the upload",
       "rm " + path + "\n",
       {},
       Outcome::kRemovedByCommand,
       "Calling External Command for " + path + "...\n" + path +
           " : removed by the external command, not transferred\n"},
      {"gone without a command", "", [&] { unlink(path.c_str()); }, Outcome::kGoneBeforeCopied,
       path + " : gone before it was copied, not transferred\n"},
      {"replaced by a link", "",
       [&] {
         // The link's target exists, so the refusal is due to the link itself and not to a missing
         // file.
         unlink(path.c_str());
         symlink(area_.Path("elsewhere").c_str(), path.c_str());
       },
       Outcome::kRefused,
       "Unable to read file " + path + "\nIt is a link or no regular file : not transferred !\n" +
           "Unable to move " + path + " to " + area_.Path("dst/VIRUS.ZIP") + " !\n"},
      {"the copy failed", "", [&] { os_.FailNext(Call::kCopyData, -1); }, Outcome::kCopyFailed,
       "Error Writing file " + area_.Path("dst/VIRUS.ZIP") +
           " !\nSystem Report :    Unknown error\nUnable to move " + path + " to " +
           area_.Path("dst/VIRUS.ZIP") + " !\n"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, because several cases remove or replace the upload.
    area_.Write("src/virus.zip", "bad");
    area_.Write("elsewhere", "another file");
    if (c.command.empty())
      settings_.external_command.clear();
    else
      Script(c.command);
    found_ = FoundList();
    Findfiles(os_, console_, settings_, found_);
    settings_.source_dir = area_.Path("src");
    os_.console.clear();
    // The command cases leave this empty, and calling an empty std::function would throw.
    if (c.before) c.before();
    // Fresh handles for each case, so no staged copy or staging directory is carried over from the
    // one before.
    OwnedHandle staging(os_), staged(os_);
    ASSERT_TRUE(Makestaging(os_, console_, settings_, staging));
    EXPECT_EQ(Movefile(os_, console_, settings_, paths_, found_, staging.get(), entry_,
                       found_.nodes[0], staged),
              0)
        << c.name;
    EXPECT_EQ(found_.nodes[0].outcome, c.outcome) << c.name;
    EXPECT_EQ(os_.console, c.console) << c.name;
    EXPECT_FALSE(area_.Exists("dst/VIRUS.ZIP")) << c.name;
    // Without a command Makestaging succeeds but leaves staging empty; StagingDir would then give
    // an empty path, on which is_empty throws.
    if (staging) {
      EXPECT_TRUE(std::filesystem::is_empty(StagingDir())) << c.name;
    }
    // Removes the upload, or the link in its place, so that the next case starts from a regular
    // file. Where the name is already gone the call fails without effect.
    unlink(path.c_str());
  }
}

TEST_F(TransferTest, FileTheCommandCouldNotStartOnIsNotCopied) {
  Script("touch \"" + area_.Path("ran") + "\"\n");
  area_.Write("src/a.zip", "a");
  // The program never starts, so the script's mark "ran" must be missing, and the untreated copy
  // must not be published either.
  os_.FailNext(Call::kRunProgram, 21);
  EXPECT_EQ(Move("a.zip"), 0);
  EXPECT_FALSE(area_.Exists("ran"));
  EXPECT_FALSE(area_.Exists("dst/A.ZIP"));
  EXPECT_EQ(os_.console, "Calling External Command for " + area_.Path("src/a.zip") +
                             "...\nUnable to start External Command " + area_.Path("cmd.sh") +
                             "\nSystem Report :    Exec format error\nUnable to move " +
                             area_.Path("src/a.zip") + " to " + area_.Path("dst/A.ZIP") + " !\n");
}

// A command that begins with a blank counts as none: the file is still copied, and cmd.sh need not
// even exist.
TEST_F(TransferTest, CommandStartingWithABlankIsNotRun) {
  settings_.external_command = " ";
  settings_.external_command += area_.Path("cmd.sh");
  area_.Write("src/a.zip", "a");
  EXPECT_EQ(Move("a.zip"), 1);
  EXPECT_TRUE(os_.programs_run.empty());
}

TEST_F(TransferTest, FailedCopyLeavesNoPartialFile) {
  area_.Write("src/big.zip", std::string(100000, 'b'));
  // One failure hits the bytes, the other the date and time; both must end in the same messages
  // and an empty dst.
  for (Call failing : {Call::kCopyData, Call::kSetStamp}) {
    // A new Os for each turn, so that call number 1 is again the first of its kind and the console
    // starts empty.
    TestOs os;
    os.FailCall(failing, 1, HostError(28));  // ENOSPC on Linux
    Console console(os);
    found_ = FoundList();
    settings_.source_dir = area_.Path("src");
    Findfiles(os, console, settings_, found_);
    os.console.clear();
    OwnedHandle staged(os);
    // No command is set, so there is no staging directory to hand over.
    EXPECT_EQ(Movefile(os, console, settings_, paths_, found_, kNoHandle, entry_, found_.nodes[0],
                       staged),
              0);
    EXPECT_EQ(os.console, "Error Writing file " + area_.Path("dst/BIG.ZIP") + " !\n" +
                              "System Report :    No space left on device\n" + "Unable to move " +
                              area_.Path("src/big.zip") + " to " + area_.Path("dst/BIG.ZIP") +
                              " !\n")
        << testing::CallName(failing);
    EXPECT_EQ(area_.Names("dst"), std::vector<std::string>()) << testing::CallName(failing);
    EXPECT_EQ(area_.Read("src/big.zip"), std::string(100000, 'b'));
  }
}

TEST_F(TransferTest, CopyThatCannotTakeItsNameKeepsTheOldFile) {
  area_.Write("src/a.zip", "new");
  area_.Write("dst/A.ZIP", "old");
  // Movefile has succeeded by now; only the naming in Placefile fails. The old file must stay as
  // the sole name in dst, which shows that it is not removed beforehand.
  os_.FailCall(Call::kPublish, 1, 5);
  EXPECT_EQ(Move("a.zip"), 0);
  EXPECT_EQ(area_.Read("dst/A.ZIP"), "old");
  EXPECT_EQ(area_.Names("dst"), std::vector<std::string>{"A.ZIP"});
  EXPECT_THAT(os_.console, HasSubstr("Unable to create file " + area_.Path("dst/A.ZIP") +
                                     "\nSystem Report :    Permission denied\n"));
}

TEST_F(TransferTest, UnreadableSourceIsReported) {
  area_.Write("src/a.zip", "a");
  // Fails the opening of the source for reading. Unlike a failed write, this is reported without a
  // System Report line.
  os_.FailCall(Call::kReopen, 1, 5);
  EXPECT_EQ(Move("a.zip"), 0);
  EXPECT_EQ(os_.console, "Unable to read file " + area_.Path("src/a.zip") + "\n" +
                             "Unable to move " + area_.Path("src/a.zip") + " to " +
                             area_.Path("dst/A.ZIP") + " !\n");
}

TEST_F(TransferTest, CopyOntoItselfFailsWithoutEmptyingTheFile) {
  area_.Write("src/self.zip", "precious");
  // The copy's path, SRC/SELF.ZIP, differs from the source's, src/self.zip, in case alone. The
  // transfer must fail before any of the source's bytes are lost.
  settings_.dest_dir = area_.Path("SRC/");
  EXPECT_EQ(Move("self.zip"), 0);
  EXPECT_EQ(area_.Read("src/self.zip"), "precious");
  EXPECT_THAT(os_.console, HasSubstr("Unable to create file " + area_.Path("SRC/SELF.ZIP") + "\n"));
}

}  // namespace
}  // namespace shelver
