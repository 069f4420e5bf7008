// The collected entries appended to the destination list.
#pragma once

#include <string>

#include "app/console.h"
#include "os/os.h"

namespace shelver {

// Appends the temp file's bytes to the destination list, created when
// missing, retrying while another program holds the list. 0 when all of it
// was appended and is on disk, 1 on any failure, which leaves the list as
// it was.
int Updatelist(Os& os, Console& console, const std::string& dest_list,
               const std::string& temp_path);

}  // namespace shelver
