// The collected entries appended to the destination list.
#pragma once

#include <string>

#include "console/console.h"
#include "lists/waiting.h"
#include "os/os.h"
#include "settings/settings.h"

namespace shelver {

// Appends the batch's entries to the destination list, created when
// missing, retrying while another program holds the list: before a Ctrl-Z
// that ends the list, and after a CR LF where its text lacks its line end.
// An append that an earlier run left under way is first looked up in the
// list and ended, so that no entry is appended twice. The record is saved
// before the list is written, and after unless nothing waits any more (the
// caller then removes it). 0 when every entry is in the list
// and on disk; 1 on any failure, which leaves the list as it was and the
// entries waiting.
int Updatelist(Os& os, Console& console, const std::string& dest_list, const RunPaths& paths,
               WaitingRecord& record, WaitingBatch& batch);

}  // namespace shelver
