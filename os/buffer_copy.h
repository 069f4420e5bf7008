// The copy every backend falls back on: the rest of one file to the end of
// another through a buffer, by the backend's own reads and full writes.
#pragma once

#include "os/os.h"

namespace shelver {

inline Result<CopyOutcome> CopyThroughBuffer(Os& os, Handle from, Handle to, char* buffer,
                                             size_t size) {
  for (;;) {
    Result<size_t> read = os.Read(from, buffer, size);
    if (!read) return {CopyOutcome::kReadFailed, read.failure()};
    if (read.value() == 0) return CopyOutcome::kDone;
    Result<> written = os.Write(to, buffer, read.value());
    if (!written) return {CopyOutcome::kWriteFailed, written.failure()};
  }
}

}  // namespace shelver
