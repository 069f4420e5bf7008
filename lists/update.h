// The collected entries appended to the destination list.
#pragma once

#include <string>

#include "console/console.h"
#include "lists/waiting.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

// Appends the batch's entries to the destination list, created when
// missing, retrying while another program holds the list: at the end of
// its text, which ends at its first Ctrl-Z (the Ctrl-Z and the padding
// after it are written over, and the list ends in one Ctrl-Z again), and
// after a CR LF where the text lacks its line end. A list with other text
// after its first Ctrl-Z is not written. An append that an earlier run
// left in the record is first looked up in the list and settled, so that
// no entry is appended twice. The record is saved before the list is
// written, and after unless nothing waits any more (the caller then
// removes it). 0 when every entry is in the list and on disk; 1 on any
// failure, which leaves the list as it was and the entries waiting.
int Updatelist(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
               WaitingRecord& record, WaitingBatch& batch);

// What Updatelist would meet, found by reading the list and changing
// nothing, for a dry run: an append an earlier run began and that the list
// does not hold yet joins the batch's entries first, as Updatelist would
// settle it. The list is opened as the append opens it, for reading: false
// after the messages when the append would be refused the list (a link of
// another account, no regular file, an open that fails but for a missing
// list or another program's hold), or the list holds text after its end
// mark, so that the entries would wait.
bool Previewlist(Os& os, Console& console, const std::string& dest_list,
                 const Accounts& accounts, WaitingBatch& batch);

}  // namespace shelver
