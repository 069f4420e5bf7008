/*
 * Judges a file area after a pass against what the constructor recorded: the uploads with their
 * times, both lists, the files already shelved and the entries waiting. It must therefore be built
 * before the pass, while each later query reads the area afresh. The lists are reduced to header
 * names, and Check sets these against the copies in the destination, so that a copy without its
 * entry or a listed entry without its copy comes back as a line of text. An empty result means
 * that no rule was broken.
 */
#include "tests/invariant.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "lists/waiting.h"

namespace shelver::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  // With an error code given, a directory that is missing or cannot be opened yields an empty map
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
      files[entry.path().filename().string()] = Scratch::ReadFile(entry.path().string());
  return files;
}

std::vector<std::string> HeaderNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    // A last line without a line end still counts; start then passes the size and ends the loop.
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    // The name runs from the first column to the first blank, so "BIG.ZIP 1" gives BIG.ZIP; a line
    // that begins with a blank, as a continuation does, names nothing. Duplicates are kept, in
    // list order.
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(' ')));
    start = end + 1;
  }
  return names;
}

int HeaderCount(const std::string& list, const std::string& name) {
  std::vector<std::string> names = HeaderNames(list);
  return int(std::count(names.begin(), names.end(), name));
}

Invariant::Invariant(const Scratch& area, AreaLayout layout)
    : area_(area), layout_(std::move(layout)) {
  sources_ = Snapshot(area_.Path(layout_.source_dir));
  for (const auto& [name, bytes] : sources_)
    source_times_[name] = area_.Modified(layout_.source_dir + "/" + name);
  source_list_ = area_.Read(layout_.source_list);
  dest_list_ = area_.Read(layout_.dest_list);
  shelved_before_ = Snapshot(area_.Path(layout_.dest_dir));
  // The destination list is meant to grow during a pass, so it is left out here and judged by
  // AppendedNames instead.
  shelved_before_.erase(fs::path(layout_.dest_list).filename().string());
  waiting_before_ = WaitingNames();
}

std::vector<std::string> Invariant::AppendedNames() const {
  // Entries go before an end mark that ends the list, and after a line end
  // where its last line had none.
  std::string text = dest_list_;
  bool marked = !text.empty() && text.back() == '\x1A';
  if (marked) text.pop_back();
  std::string list = area_.Read(layout_.dest_list);
  // The old text must still begin the list. If not, the name returned matches no copy, so Check
  // reports it as well.
  if (list.compare(0, text.size(), text) != 0) return {"<list rewritten>"};
  std::string appended = list.substr(text.size());
  if (!text.empty() && text.back() != '\n' && appended.compare(0, 2, "\r\n") == 0)
    appended.erase(0, 2);
  if (marked && !appended.empty() && appended.back() == '\x1A') appended.pop_back();
  return HeaderNames(appended);
}

std::vector<std::string> Invariant::WaitingNames(bool with_appends) const {
  std::string waiting = area_.Read(layout_.temp_file);
  WaitingRecord record;
  // An unreadable record adds no names, so entries held only there show up in Check as lost.
  if (ParseWaiting(area_.Read(layout_.waiting_file), record) != RecordFormat::kUnreadable) {
    for (const WaitingBatch& batch : record.batches)
      waiting += batch.entries + (with_appends ? batch.append.entries : "");
  }
  return HeaderNames(waiting);
}

int Invariant::PendingTwice() const {
  std::vector<std::string> appended = AppendedNames();
  std::set<std::string> listed(appended.begin(), appended.end());
  int twice = 0;
  // Counts waiting entries, not distinct names: one that waits twice and is also in the list adds
  // 2.
  for (const std::string& name : WaitingNames(false)) twice += int(listed.count(name));
  return twice;
}

std::vector<std::string> Invariant::Violations() const { return Check(false); }

std::vector<std::string> Invariant::ViolationsAfterPowerLoss() const { return Check(true); }

std::vector<std::string> Invariant::Check(bool after_power_loss) const {
  std::vector<std::string> found;
  // Comparing whole maps catches an upload added, removed or renamed as well as one with other
  // bytes.
  if (Snapshot(area_.Path(layout_.source_dir)) != sources_) found.push_back("an upload changed");
  for (const auto& [name, time] : source_times_)
    if (area_.Modified(layout_.source_dir + "/" + name) != time)
      found.push_back("the time of upload " + name + " changed");
  if (area_.Read(layout_.source_list) != source_list_) found.push_back("the source list changed");

  std::map<std::string, std::string> by_upper_name;
  // Copies carry upper-case names, so this leads from README.TXT in the destination back to the
  // upload readme.txt.
  for (const auto& [name, bytes] : sources_) by_upper_name[Upper(name)] = name;
  std::vector<std::string> appended = AppendedNames();
  std::set<std::string> in_list(appended.begin(), appended.end());
  std::string list_leaf = fs::path(layout_.dest_list).filename().string();
  std::set<std::string> copied;
  for (const auto& [name, bytes] : Snapshot(area_.Path(layout_.dest_dir))) {
    if (name == list_leaf) continue;
    // Names with a leading dot are reported by Leftovers, not here, as a pass cut short may leave
    // them.
    if (name[0] == '.') continue;
    auto source = by_upper_name.find(name);
    if (source == by_upper_name.end()) {
      auto before = shelved_before_.find(name);
      if (before == shelved_before_.end())
        found.push_back("a file that is no upload: " + name);
      else if (bytes != before->second)
        found.push_back("a file shelved before changed: " + name);
      copied.insert(name);
      continue;
    }
    // Lost with the unflushed data, and copied again by the next run.
    if (after_power_loss && !in_list.count(name)) continue;
    // After a power loss only listed names get this far, so an unlisted copy is spared both the
    // byte check and the search for its entry below.
    copied.insert(name);
    if (bytes != sources_.at(source->second)) found.push_back("an incomplete copy: " + name);
    if (area_.Modified(layout_.dest_dir + "/" + name) != source_times_.at(source->second))
      found.push_back("a copy without its source's time: " + name);
  }
  for (const auto& [name, bytes] : shelved_before_)
    if (!by_upper_name.count(name) && !copied.count(name))
      found.push_back("a file shelved before is gone: " + name);

  std::vector<std::string> pending = WaitingNames();
  // An entry may be in the destination list or still waiting; either place keeps it from counting
  // as lost.
  std::set<std::string> listed(appended.begin(), appended.end());
  listed.insert(pending.begin(), pending.end());
  for (const std::string& name : copied)
    if (!listed.count(name)) found.push_back("a copy whose entry was lost: " + name);
  // An entry that waited before the pass may have moved to the list since, so both places are
  // searched.
  for (const std::string& name : waiting_before_)
    if (!listed.count(name)) found.push_back("an entry that waited was lost: " + name);
  // Only appended names need a copy; an entry that still waits without one is not reported.
  for (const std::string& name : appended)
    if (!copied.count(name)) found.push_back("a listed entry for a file not copied: " + name);
  return found;
}

std::vector<std::string> Invariant::Leftovers() const {
  std::vector<std::string> hidden;
  for (const std::string& name : area_.Names(layout_.dest_dir))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

}  // namespace shelver::testing
