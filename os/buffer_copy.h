// The copy every backend falls back on: the rest of one file to the end of
// another through a buffer, by the backend's own reads and full writes.
#pragma once

#include "os/os.h"

namespace shelver {

inline CopyOutcome CopyThroughBuffer(Os& os, Handle from, Handle to, char* buffer, size_t size) {
  for (;;) {
    long count = os.Read(from, buffer, size);
    if (count == 0) return CopyOutcome::kDone;
    if (count < 0) return CopyOutcome::kReadFailed;
    if (!os.Write(to, buffer, size_t(count))) return CopyOutcome::kWriteFailed;
  }
}

}  // namespace shelver
