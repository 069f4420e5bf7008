// How each upload that the directory search found ends a pass: in exactly
// one row of this table, with the line the pass shows for it (after the
// screen lines of its transfer), and whether it counts among the files that
// could not be added ("%d file(s) could not be added : see above !", which
// makes the exit value 255). Every row that counts has its line above that
// count.
#pragma once

namespace shelver {

enum class Outcome {
  kNoEntry,             // no entry named it: listed among the files not found
  kTransferred,         // copied, and its entry collected
  kRemovedByCommand,    // the external command removed it
  kRefusedByCommand,    // the external command's exit value refused it (--command-verdict)
  kGoneBeforeCopied,    // gone before it was copied, and no command ran
  kInUse,               // another program still has it open for writing
  kChangedWhileCopied,  // its size or date changed while it was copied
  kRefused,             // refused for what it is: a link, a hard link, a FIFO,
                        // a list's or one of the program's own files' name
  kCommandNotStarted,   // the external command could not be started on it
  kCopyFailed,          // the copy, or the collection of its entry, failed
  kPassedOver,          // passed over by the search, for its name
};

struct OutcomeRow {
  Outcome outcome;
  // The line, "%s" the upload's path (and for a file passed over or one
  // the command refused, then the reason); none where the messages of the
  // transfer or a listing say it.
  const char* line;
  bool counted;
  // The word that begins its line in the log (--log).
  const char* log_word;
};

inline constexpr OutcomeRow kOutcomes[] = {
    {Outcome::kNoEntry, nullptr, false, "not-listed"},
    {Outcome::kTransferred, nullptr, false, "shelved"},
    {Outcome::kRemovedByCommand, "%s : removed by the external command, not transferred\n", false,
     "removed"},
    {Outcome::kGoneBeforeCopied, "%s : gone before it was copied, not transferred\n", false,
     "gone"},
    {Outcome::kInUse, "%s : in use by another program, not transferred\n", false, "in-use"},
    {Outcome::kChangedWhileCopied, "%s : changed while it was copied, not transferred\n", false,
     "changed"},
    {Outcome::kRefused, nullptr, true, "refused"},
    {Outcome::kRefusedByCommand, "%s : refused by the external command (%s), not transferred\n",
     false, "refused"},
    {Outcome::kCommandNotStarted, nullptr, true, "not-started"},
    {Outcome::kCopyFailed, nullptr, true, "failed"},
    {Outcome::kPassedOver, "%s : passed over, %s\n", false, "passed-over"},
};

constexpr const OutcomeRow& RowOf(Outcome outcome) {
  for (const OutcomeRow& row : kOutcomes)
    if (row.outcome == outcome) return row;
  return kOutcomes[0];
}

}  // namespace shelver
