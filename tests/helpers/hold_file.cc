// Another Windows program at work on a description list: opens the file
// named by its first word for writing, lets others only read it, creates
// the file "held" beside it once it holds it, and lets go after the
// number of milliseconds of its second word.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE list = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (list == INVALID_HANDLE_VALUE) return 1;
  std::wstring held = std::wstring(argv[1]) + L".held";
  CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  Sleep(DWORD(wcstoul(argv[2], nullptr, 10)));
  CloseHandle(list);
  return 0;
}
