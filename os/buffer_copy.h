// The copy every backend falls back on: the rest of one file to the end of
// another through a buffer, by the backend's own reads and full writes.
#pragma once

#include "os/os.h"

namespace shelver {

inline CopyOutcome CopyThroughBuffer(Os& os, Handle from, Handle to, char* buffer, size_t size) {
  for (;;) {
    size_t count;
    if (!os.Read(from, buffer, size, count)) return CopyOutcome::kReadFailed;
    if (count == 0) return CopyOutcome::kDone;
    if (!os.Write(to, buffer, count)) return CopyOutcome::kWriteFailed;
  }
}

}  // namespace shelver
