# The Linux backend (os/linux_os.cc) needs calls that only Linux gives. Each
# is checked here, so that another Unix is told plainly which ones it lacks
# instead of failing to compile the backend.
include(CheckCXXSymbolExists)

# Each call the backend needs and the header that declares it.
set(shelver_linux_calls
  "O_TMPFILE:fcntl.h"
  "O_PATH:fcntl.h"
  "AT_EMPTY_PATH:fcntl.h"
  "F_OFD_SETLK:fcntl.h"
  "SEEK_DATA:unistd.h"
  "SEEK_HOLE:unistd.h"
  "copy_file_range:unistd.h"
  "syncfs:unistd.h"
  "FICLONE:linux/fs.h"
  "getrandom:sys/random.h"
  "pipe2:unistd.h"
  "PR_SET_PDEATHSIG:sys/prctl.h"
  "renameat2:stdio.h"
  "RENAME_NOREPLACE:stdio.h"
  "setresuid:unistd.h"
  "setresgid:unistd.h"
)

set(shelver_missing_calls)
foreach(entry IN LISTS shelver_linux_calls)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 symbol)
  list(GET parts 1 header)
  string(TOUPPER "SHELVER_HAVE_${symbol}" result)
  check_cxx_symbol_exists(${symbol} ${header} ${result})
  if(NOT ${result})
    list(APPEND shelver_missing_calls ${symbol})
  endif()
endforeach()

if(shelver_missing_calls)
  list(JOIN shelver_missing_calls ", " missing)
  message(FATAL_ERROR "SHELVER is not supported yet on this host: missing ${missing} "
                      "(the backend in os/linux_os.cc needs Linux)")
endif()
