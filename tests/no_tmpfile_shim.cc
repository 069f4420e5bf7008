// Preloaded into the program by tests: refuses unnamed files as a file
// system without them does, and passes every other open to the kernel, so
// that a test reaches the program's fallback on any host.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool Unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int OpenAt(int dir, const char* path, int flags, va_list args) {
  if (Unnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
  return int(syscall(SYS_openat, dir, path, flags, mode));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = OpenAt(AT_FDCWD, path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = OpenAt(AT_FDCWD, path, flags, args);
  va_end(args);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = OpenAt(dir, path, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = OpenAt(dir, path, flags, args);
  va_end(args);
  return fd;
}

}  // extern "C"
