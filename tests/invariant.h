// What must hold after any pass, however it ended: the uploads and the
// source list untouched, every copy complete with its source's time, every
// copied file's entry either in the destination list or waiting (in the
// temp file or the record of waiting entries), every entry that waited
// before the pass still waiting or in the list, the files shelved before
// as they were, and no entry in the list for a file that is not in the
// destination directory. (A waiting entry may name a copy that never took
// its name; the next run copies the file again before it delivers.)
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/scratch.h"

namespace shelver::testing {

// The files of a directory (not below it), by name.
std::map<std::string, std::string> Snapshot(const std::string& dir);

struct AreaLayout {
  std::string source_dir = "src";
  std::string source_list = "src.dsc";
  std::string dest_dir = "dst";
  std::string dest_list = "dst/files.dsc";
  std::string temp_file = "board/SHELVER.TMP";
  std::string waiting_file = "board/SHELVER.WAI";
};

class Invariant {
 public:
  Invariant(const Scratch& area, AreaLayout layout = {});

  // Every way the area breaks the invariant; empty when it holds.
  std::vector<std::string> Violations() const;
  // The same after a crash that lost what was not flushed, where a copy
  // that no listed entry names may be incomplete or without its date or
  // entry: its upload is still there, and the next run copies it again.
  std::vector<std::string> ViolationsAfterPowerLoss() const;
  // Entries that stand both in the list and among those waiting to be
  // appended, so that the next run would deliver them a second time. (An
  // append is looked up in the list first, and is not counted.)
  int PendingTwice() const;
  // Names of the entries waiting, those of the appends included.
  std::vector<std::string> WaitingNames(bool with_appends = true) const;
  // Hidden copies and staging directories a pass left in the destination
  // directory.
  std::vector<std::string> Leftovers() const;
  // Names of the entries appended to the list since the snapshot.
  std::vector<std::string> AppendedNames() const;

 private:
  std::vector<std::string> Check(bool after_power_loss) const;

  const Scratch& area_;
  AreaLayout layout_;
  std::map<std::string, std::string> sources_;
  std::map<std::string, long long> source_times_;
  std::string source_list_;
  std::string dest_list_;
  std::map<std::string, std::string> shelved_before_;  // files of the destination, by name
  std::vector<std::string> waiting_before_;
};

// The names of the header lines of a list text.
std::vector<std::string> HeaderNames(const std::string& list);
// How often a header line for the name stands in a list text.
int HeaderCount(const std::string& list, const std::string& name);

}  // namespace shelver::testing
