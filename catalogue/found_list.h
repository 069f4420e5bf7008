// The run's catalogue of the files waiting in the source directory, and
// its two console listings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/outcome.h"
#include "console/console.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

struct FileNode {
  // Lower case as found; upper case once its entry's header line is built.
  char name[13] = {};
  Outcome outcome = Outcome::kNoEntry;  // how its last transfer ended
  std::string why;                      // of a refusal or a failure, for the log
  int64_t size = 0;                     // the copy's bytes, once transferred
  // The archive member its entry was made from, for a file no entry named
  // (FILE_ID.DIZ or DESC.SDI), and the lines of it an entry had no room for.
  const char* described_from = nullptr;
  int description_left_out = 0;
  // The name as the host spells it, by which the file is reached.
  std::string host_name;
};

// A name of at most 12 characters folded to upper case, packed into two
// words and padded with NULs (no name holds one), so that names hash and
// compare as integers and a prefix is the key with its tail cleared.
struct FoldedKey {
  uint64_t low = 0;   // characters 0 to 7, the first in the lowest byte
  uint32_t high = 0;  // characters 8 to 11
  friend bool operator==(const FoldedKey&, const FoldedKey&) = default;
};

FoldedKey FoldedName(const char* name, size_t length);

// The key of the first length characters of a longer key.
FoldedKey KeyPrefix(const FoldedKey& key, size_t length);

// Why the search passes over a file: its name could not stand in a header
// line as itself, or could pass for another file's.
enum class PassReason {
  kLongName,
  kNotInCodePage,  // a letter that code page 437 cannot spell
  kDotOrBlankEnd,  // Windows reads "a.zip." as "a.zip"
  kBlankOrControl,
  kBackslash,
  kDeviceName,  // Windows reads "com1.txt" as the serial port
};

struct PassedOver {
  std::string name;  // as the host spells it
  PassReason reason;
};

struct FoundList {
  std::vector<FileNode> nodes;          // in the order of the directory search
  std::vector<PassedOver> passed_over;  // in the order of their names
  std::string source_prefix;            // source_dir ending in its separator
  // The case-folding index: every node's position by its name folded to
  // upper case; where names fold alike, the earliest. Open addressing over
  // a power of two of slots, at most half of them used. A slot's tag (0 when
  // empty) holds seven bits of its key's hash: most header lines name no
  // found file and are told so by a few adjacent tags, however many files
  // were found; a node is read only when its tag agrees.
  std::vector<uint8_t> index_tags;
  std::vector<uint32_t> index_nodes;
  unsigned name_lengths = 0;  // bit n set when some name is n characters long
  int transferred_count = 0;
};

// The position of the earliest node whose folded name is the key;
// found.nodes.size() when there is none.
size_t IndexedNode(const FoundList& found, const FoldedKey& key);

// Makes room in the index for count nodes in all, so that adding them
// never rebuilds it; false when memory ran short, with the index as it was.
bool ReserveIndex(FoundList& found, size_t count);

// Adds a found file, by the name the host spells it; false when memory
// ran short, with the list as it was.
bool Addfile(FoundList& found, std::string host_name);

// The uploads of a directory that a run works on, as the host spells them:
// regular files, never through a link, whose names a list entry can carry
// (at most 12 characters, not hidden, without "\", a blank or a control
// character), in the order of their names in lower case, names alike in
// lower case by their spelling. The other regular files but hidden ones go
// to passed_over, where given, in the order of their names. Fails when the
// directory cannot be read.
Result<> SearchDirectory(Os& os, const std::string& dir, std::vector<std::string>& names,
                         std::vector<PassedOver>* passed_over = nullptr);

// Ends source_dir in its separator and the pattern "*.*", sets the prefix
// and fills the list. Returns the number of files found; a directory that
// cannot be searched is reported first.
int Findfiles(Os& os, Console& console, Settings& settings, FoundList& found);

enum class ListMode { kAll = 0, kNotTransferred = 1 };

// Shows the files found, or those not transferred; the listing of the files
// found is followed by the line of each file passed over.
void Listfiles(Console& console, const Settings& settings, const FoundList& found, ListMode mode);

// The line of each file the search passed over, with the reason.
void TellPassedOver(Console& console, const FoundList& found);
// Why the search passes over a file, as its line says it.
const char* PassReasonText(PassReason reason);

// Ends the node's transfer in the outcome, with the outcome's line where
// it has one; shown is the upload's path as messages show it, why what the
// log says of a refusal or a failure.
void SettleOutcome(Console& console, FileNode& node, Outcome outcome, const std::string& shown,
                   const std::string& why = {});

// The files whose outcome counts among those that could not be added.
int CountNotAdded(const FoundList& found);

}  // namespace shelver
