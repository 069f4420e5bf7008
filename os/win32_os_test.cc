/*
 * Checks the Windows backend in two parts. The free functions for quoting, text, paths, links and
 * error codes are held against tables of literals, with no files involved. The tests on
 * Win32OsTest then drive a backend on real files in a scratch directory, and many of them look at
 * the outcome through direct Win32 calls or the scratch helpers, so that the backend is not its
 * own witness. Opens that depend on a file's role go through the trust layer with the same backend
 * beneath. Tests that need symbolic links or a change of owner skip themselves on hosts that
 * refuse these.
 */
#include "os/win32_os.h"

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "catalogue/found_list.h"
#include "os/errors.h"
#include "os/foreign_letters.h"
#include "tests/scratch.h"
#include "trust/trust.h"

namespace shelver {
namespace {

using ::testing::ElementsAre;
using testing::Scratch;

// What the started program's command-line split makes of a quoted word.
std::vector<std::wstring> SplitBack(const std::wstring& command_line) {
  int count = 0;
  // CommandLineToArgvW reads the first word by the simpler rules of a program name, so callers put
  // a plain word such as x.exe before the word under test.
  LPWSTR* words = CommandLineToArgvW(command_line.c_str(), &count);
  // The words are copied out first, because the pointers and the text they point to are one block
  // that LocalFree releases.
  std::vector<std::wstring> split(words, words + count);
  LocalFree(words);
  return split;
}

TEST(QuoteArgument, EveryWordComesBackAsExactlyOneWord) {
  // The hard cases are backslashes before a quote or at the end of a word. The split halves a run
  // of backslashes only when a quote follows, so a closing quote added by the quoting changes how
  // the backslashes before it are read.
  const wchar_t* words[] = {
      L"plain.zip",        L"",
      L"two words",        L"tab\there",
      L"quote\"inside",    L"\"",
      L"trail\\",          L"trail space\\",
      L"a\\\\b c",         L"a\\\"b",
      L"a\\\\\"b c",       L"\\\\server\\share\\x y\\",
      L"&|<>^%!'`()",      L"C:\\bbs\\up load\\a&b.zip",
      L"%PATH%",           L"  ",
      L"\\\"\\\"",         L"end quote\"",
      L"caf\u00e9 \u2591",
  };
  for (const wchar_t* word : words) {
    std::vector<std::wstring> split = SplitBack(L"x.exe " + QuoteArgument(word));
    // This has to stop the test, since split[1] is read next. The empty word needs quotes of its
    // own to arrive at all: without them the split would give one word, not two.
    ASSERT_EQ(split.size(), 2u) << QuoteArgument(word).size();
    EXPECT_EQ(split[1], word);
  }
}

TEST(QuoteArgument, LeavesPlainWordsAsTheyStand) {
  EXPECT_EQ(QuoteArgument(L"C:\\BBS\\UPLOAD\\A.ZIP"), L"C:\\BBS\\UPLOAD\\A.ZIP");
  // The blank forces quotes, and the final backslash is doubled. With a single one, the split
  // would take backslash and quote together as a literal quote and the word would never close.
  EXPECT_EQ(QuoteArgument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(ErrorCodeFromWin32, MapsHostErrorsToTheProgramsCodes) {
  // Several host errors fold into one code: a missing file, a missing directory, a malformed name
  // and one that is too long all count as "no such file", and a sharing and a lock violation both
  // count as busy.
  struct Case {
    DWORD error;
    int code;
  } cases[] = {
      {ERROR_SUCCESS, 0},
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 2},
      {ERROR_INVALID_NAME, 2},
      {ERROR_FILENAME_EXCED_RANGE, 2},
      {ERROR_BAD_NETPATH, 2},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_SHARING_VIOLATION, kErrorBusy},
      {ERROR_LOCK_VIOLATION, kErrorBusy},
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_NOT_ENOUGH_MEMORY, 8},
      {ERROR_OUTOFMEMORY, 8},
      {ERROR_NOT_READY, 15},
      {ERROR_BAD_DEVICE, 15},
      {ERROR_NOT_SAME_DEVICE, 17},
      {ERROR_INVALID_PARAMETER, 19},
      {ERROR_BAD_EXE_FORMAT, 21},
      // What the table has no code for keeps the host's own number.
      {ERROR_DISK_FULL, HostError(ERROR_DISK_FULL)},
      {ERROR_WRITE_PROTECT, HostError(ERROR_WRITE_PROTECT)},
      {ERROR_FILE_EXISTS, HostError(ERROR_FILE_EXISTS)},
      {ERROR_CRC, HostError(ERROR_CRC)},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeFromWin32(c.error), c.code) << c.error;
}

TEST(WideFromCp437, EveryByteGoesToItsCharacterAndBack) {
  std::string all;
  // Zero is left out, so byte b stands at index b - 1, which is why the lookups below subtract
  // one. The counter is an int because an unsigned char would wrap before it reached 256.
  for (int byte = 1; byte < 256; ++byte) all.push_back(char(byte));
  std::wstring wide = WideFromCp437(all);
  // Control bytes stay control characters in this conversion. Drawing them as glyphs is left to
  // ConsoleText, where 0x01 becomes a smiling face.
  EXPECT_EQ(wide.substr(0, 3), std::wstring(L"\x01\x02\x03"));
  EXPECT_EQ(wide[0x82 - 1], L'\u00e9');
  EXPECT_EQ(wide[0xB0 - 1], L'\u2591');
  // The byte that starts a foreign letter stands for itself on the way back.
  std::string back = ProgramText(wide);
  // Bytes 0x01 to 0x1A fill indices 0 to 0x19 and come back unchanged. Byte 0x1B at index 0x1A
  // grows to kForeignLetterLength bytes, so the remaining bytes are looked for that much further
  // on.
  EXPECT_EQ(back.substr(0, 0x1A), all.substr(0, 0x1A));
  EXPECT_EQ(back.substr(0x1A, kForeignLetterLength), ForeignLetter(0x1B));
  EXPECT_EQ(back.substr(0x1A + kForeignLetterLength), all.substr(0x1B));
  // The text that came back is longer than the one sent, yet it stands for the same characters, so
  // a second trip loses nothing.
  EXPECT_EQ(WideFromCp437(back), wide);
  EXPECT_EQ(HostPath("C:/BBS\\UPLOAD/\x82t\x82.zip"), L"C:\\BBS\\UPLOAD\\\u00e9t\u00e9.zip");
}

TEST(ProgramText, CarriesLettersCodePage437LacksThereAndBack) {
  // No euro sign in the code page; "доска2" is no code page 437 word.
  for (const wchar_t* text : {L"price\u20ac.zip", L"C:\\\u0434\u043e\u0441\u043a\u04302\\",
                              L"\U0001F600.zip"}) {
    // The last of the three texts holds a character outside the basic plane, which takes two
    // UTF-16 units, so the round trip covers surrogate pairs as well as single units.
    std::string bytes = ProgramText(text);
    EXPECT_TRUE(HoldsForeignLetter(bytes)) << bytes;
    EXPECT_EQ(WideFromCp437(bytes), text);
  }
  // The shown form has one question mark for each of the four Cyrillic letters, however many bytes
  // a foreign letter takes in the program's text.
  EXPECT_EQ(ShownSpelling(ProgramText(L"\u0444\u0430\u0439\u043b.zip")), "????.zip");
  // Letters that the code page does have stay single bytes: the accented e is 0x82, with no
  // foreign letter made for it.
  EXPECT_EQ(ProgramText(L"\u00e9t\u00e9.zip"), "\x82t\x82.zip");
}

TEST(VerbatimPath, KeepsEveryNameAsItIsAndRefusesNamesWindowsReadsAsOthers) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring here = cwd;
  // The current directory ends in a backslash only when it is the root of a drive. Adding one
  // regardless would double it there and spoil the expected path below.
  if (here.back() != L'\\') here += L'\\';
  EXPECT_EQ(VerbatimPath("C:/BBS/UPLOAD/a.zip"), L"\\\\?\\C:\\BBS\\UPLOAD\\a.zip");
  EXPECT_EQ(VerbatimPath("up\\a.zip"), L"\\\\?\\" + here + L"up\\a.zip");
  EXPECT_EQ(VerbatimPath("\\\\server\\share\\FILES.DSC"), L"\\\\?\\UNC\\server\\share\\FILES.DSC");
  // A path that already has the prefix is taken as it stands, trailing dot included, while the
  // same ending without the prefix is refused further down.
  EXPECT_EQ(VerbatimPath("\\\\?\\C:\\a.zip."), L"\\\\?\\C:\\a.zip.");
  EXPECT_EQ(VerbatimPath("C:\\BBS\\"), L"\\\\?\\C:\\BBS\\");
  // Both full and relative spellings are tried. The empty result matters more than an error would:
  // a path trimmed to "a.zip" would quietly reach a different file.
  for (const char* path : {"C:\\UP\\a.zip.", "C:\\UP\\a.zip ", "SCAN.BAT.", "SCAN.BAT ", "C:\\UP\\COM1"})
    EXPECT_EQ(VerbatimPath(path), L"") << path;
}

TEST(BatchFiles, AreKnownByTheirExtensionAndRefuseWhatTheInterpreterReads) {
  EXPECT_TRUE(IsBatchFile(L"C:\\BBS\\SCAN.BAT"));
  EXPECT_TRUE(IsBatchFile(L"scan.Cmd"));
  EXPECT_FALSE(IsBatchFile(L"C:\\BBS\\SCAN.EXE"));
  // The extension is looked for in the last name alone. In this path and the next, a dot in a
  // directory's name must not make the program a batch file.
  EXPECT_FALSE(IsBatchFile(L"C:\\BAT.D\\SCAN"));
  EXPECT_FALSE(IsBatchFile(L"C:\\BBS\\.bat\\scan.com"));
  for (const wchar_t* name : {L"a%b", L"a^b", L"a&b", L"a|b", L"a<b", L"a>b", L"a\"b"})
    EXPECT_TRUE(InterpreterActsOn(name)) << name;
  // These must pass, or ordinary names with blanks, brackets or apostrophes could not be handed to
  // a batch file.
  for (const wchar_t* name : {L"a b", L"it's", L"back`q", L"wow!", L"(x)", L"a;b,c=d"})
    EXPECT_FALSE(InterpreterActsOn(name)) << name;
}

TEST(ListedKind, TellsFilesDirectoriesLinksAndWhatTheSearchPassesOver) {
  // The order of the checks shows in the mixed cases. A junction has the directory bit too but
  // counts as a link, a deduplicated file is a reparse point but counts as a file, and a system
  // file is passed over although its archive bit is set.
  struct Case {
    DWORD attributes;
    DWORD reparse_tag;
    EntryKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, EntryKind::kFile},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0, EntryKind::kFile},
      {FILE_ATTRIBUTE_DIRECTORY, 0, EntryKind::kDirectory},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, EntryKind::kLink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT,
       EntryKind::kLink},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, EntryKind::kFile},
      {FILE_ATTRIBUTE_HIDDEN, 0, EntryKind::kOther},
      {FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::kOther},
      {FILE_ATTRIBUTE_DEVICE, 0, EntryKind::kOther},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW found = {};
    found.dwFileAttributes = c.attributes;
    // For a reparse point, Win32 puts the tag into dwReserved0 of the find data, so a link can be
    // told from other reparse points without opening it.
    found.dwReserved0 = c.reparse_tag;
    EXPECT_EQ(ListedKind(found), c.kind) << c.attributes << " " << c.reparse_tag;
  }
}

TEST(ConsoleText, DrawsEachByteAsItsGlyphSaveTheBytesThatAct) {
  std::string bytes = "A\x01\t\r\n\a\b\x82\xb0\x7f";
  // The zero byte is added by hand, because building a string from a literal stops at the first
  // zero.
  bytes.push_back('\0');
  // Eleven bytes give eleven characters. 0x01 and the tab are drawn as glyphs, carriage return,
  // line feed, bell and backspace pass through to act, 0x7F becomes a little house and the zero
  // byte a blank.
  EXPECT_EQ(ConsoleText(bytes.data(), bytes.size()), L"A\u263a\u25cb\r\n\a\b\u00e9\u2591\u2302 ");
}

TEST(LinkTarget, TakesAbsoluteTargetsAsTheyStandAndRelativeOnesBesideTheLink) {
  struct Case {
    const wchar_t* link;
    const wchar_t* stored;
    bool relative;
    const wchar_t* target;
  } cases[] = {
      {L"C:\\BBS\\FILES.DSC", L"\\??\\D:\\LISTS\\FILES.DSC", false, L"\\\\?\\D:\\LISTS\\FILES.DSC"},
      {L"C:\\BBS\\FILES.DSC", L"\\??\\UNC\\srv\\share\\F.DSC", false,
       L"\\\\?\\UNC\\srv\\share\\F.DSC"},
      {L"C:\\BBS\\FILES.DSC", L"LISTS\\FILES.DSC", true, L"C:\\BBS\\LISTS\\FILES.DSC"},
      {L"C:\\BBS\\FILES.DSC", L"..\\FILES.DSC", true, L"C:\\BBS\\..\\FILES.DSC"},
      {L"FILES.DSC", L"REAL.DSC", true, L".\\REAL.DSC"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LinkTarget(c.link, c.stored, c.relative), c.target) << c.stored;
}

TEST(SameText, ComparesLettersWithoutCase) {
  EXPECT_TRUE(SameText(L"C:\\BBS\\Files.Dsc", L"c:\\bbs\\FILES.DSC"));
  // Case is folded for accented letters too, not just for A to Z.
  EXPECT_TRUE(SameText(L"\u00e9t\u00e9", L"\u00c9T\u00c9"));
  EXPECT_FALSE(SameText(L"C:\\BBS\\FILES.DSC", L"C:\\BBS\\FILES.DS"));
  // A trailing blank makes a different text. Nothing is trimmed before the comparison, which fits
  // paths that are opened verbatim.
  EXPECT_FALSE(SameText(L"a.zip", L"a.zip "));
}

// googletest builds a new fixture for every test, so no held directory, open handle or file passes
// from one test to the next. The helpers take paths relative to the scratch area and turn them
// into host paths where they call Win32 themselves.
class Win32OsTest : public ::testing::Test {
 protected:
  // Each name the backend lists in a directory, with its kind.
  std::map<std::string, EntryKind> Listing(const std::string& relative) {
    std::map<std::string, EntryKind> kinds;
    // The name arrives as a view, so it is copied into the map's own string. The map also sorts
    // the names, which frees the comparisons from the order the host lists them in.
    auto note = [&](std::string_view name, EntryKind kind) { kinds[std::string(name)] = kind; };
    EXPECT_TRUE(os_.ListDirectory(area_.Path(relative), note)) << relative;
    return kinds;
  }
  // A symbolic link to another file of the area; false when the host
  // made none (Wine reports success and makes nothing).
  bool SymbolicLink(const std::string& link, const std::string& target) {
    std::wstring at = HostPath(area_.Path(link));
    // The result of the call is not relied on. The flag lets an account without the link privilege
    // make links on hosts set up to allow it.
    CreateSymbolicLinkW(at.c_str(), HostPath(area_.Path(target)).c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    DWORD attributes = GetFileAttributesW(at.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out first or a link that was
    // not made would seem to carry the reparse bit. The attributes read are those of the link, not
    // of its target.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  // Gives a link to another account; false when the host does not let it.
  bool GiveLinkTo(const std::string& link, const wchar_t* account) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(account, &sid)) return false;
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself. Without it the owner of the target would
    // change, and the tests for foreign links would prove nothing about the link.
    HANDLE handle = CreateFileW(HostPath(area_.Path(link)).c_str(), WRITE_OWNER | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool given = handle != INVALID_HANDLE_VALUE &&
                 SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                                 nullptr, nullptr) == ERROR_SUCCESS;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    LocalFree(sid);
    return given;
  }
  // A file opened as the rules of its role allow, for the host's accounts.
  Result<Handle> Trusted(const std::string& relative, FileRole role, OpenMode mode,
                         Creation creation = Creation::kNever) {
    // With the default of Creation::kNever a missing file is reported and not made. The accounts
    // are asked for afresh on each call.
    return OpenTrusted(os_, AccountsOf(os_.Accounts(), ""), area_.Path(relative), role, mode,
                       creation);
  }
  // The status of a file opened as an upload.
  FileStatus UploadStatus(const std::string& relative) {
    // A failed open yields kNoHandle as its value, so the check below reports it together with the
    // path. The handle is closed before returning, so it cannot get in the way of a later step of
    // the test.
    Handle file = Trusted(relative, FileRole::kUpload, OpenMode::kRead).value();
    EXPECT_NE(file, kNoHandle) << relative;
    Result<FileStatus> status = os_.Status(file);
    EXPECT_TRUE(status) << relative;
    EXPECT_TRUE(os_.Close(file));
    return status.value();
  }
  bool HardLink(const std::string& from, const std::string& to) {
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
    // helper's order.
    return CreateHardLinkW(HostPath(area_.Path(to)).c_str(), HostPath(area_.Path(from)).c_str(),
                           nullptr);
  }
  HANDLE OpenForWriting(const std::string& relative, DWORD share) {
    // Windows compares both ways: the access asked for with what earlier handles share, and the
    // sharing given here with the access they hold. OPEN_ALWAYS makes the file when it is missing.
    return CreateFileW(HostPath(area_.Path(relative)).c_str(), GENERIC_READ | GENERIC_WRITE, share,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  Scratch area_;
  // Declared after the scratch area so that it is destroyed first: the backend holds directories
  // open, and the area can be removed only once they are let go.
  Win32Os os_;
};

TEST_F(Win32OsTest, ListingGivesEachNameItsKindWithoutFollowingLinks) {
  area_.Write("src/b.zip", "x");
  area_.Write("src/.dot", "x");
  area_.Write("src/hidden.zip", "x");
  SetFileAttributesW(HostPath(area_.Path("src/hidden.zip")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  area_.MakeDir("src/sub.dir");
  // A name that code page 437 cannot spell comes with a foreign letter.
  CloseHandle(CreateFileW((HostPath(area_.Path("src")) + L"\\\u20ac.zip").c_str(), GENERIC_WRITE, 0,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::map<std::string, EntryKind> expected = {{ForeignLetter(0x20AC) + ".zip", EntryKind::kFile},
                                               {".dot", EntryKind::kFile},
                                               {"b.zip", EntryKind::kFile},
                                               {"hidden.zip", EntryKind::kOther},
                                               {"sub.dir", EntryKind::kDirectory}};
  // Wine hides names that begin with a dot, as it hides them on its drives.
  if (GetFileAttributesW(HostPath(area_.Path("src/.dot")).c_str()) & FILE_ATTRIBUTE_HIDDEN)
    expected[".dot"] = EntryKind::kOther;
  if (SymbolicLink("src/link.zip", "src/b.zip")) expected["link.zip"] = EntryKind::kLink;
  // The directory is asked for in another case than it was made in. Comparing whole maps also
  // catches names that should not be there.
  EXPECT_EQ(Listing("SRC"), expected);
  area_.MakeDir("empty");
  // Win32 lists "." and ".." in a directory like this one, so an empty result shows that the
  // backend drops them.
  EXPECT_TRUE(Listing("empty").empty());
  auto ignore = [](std::string_view, EntryKind) {};
  EXPECT_EQ(os_.ListDirectory(area_.Path("missing"), ignore).error(), kErrorNoFile);
}

TEST_F(Win32OsTest, ListedDirectoryIsHeldAgainstRenaming) {
  area_.Write("src/a.zip", "x");
  EXPECT_EQ(Listing("src").size(), 1u);
  // The move is tried after the listing has returned, so it is the handle the backend keeps that
  // blocks it. Files inside can still be opened, as the next step shows.
  EXPECT_FALSE(
      MoveFileExW(HostPath(area_.Path("src")).c_str(), HostPath(area_.Path("moved")).c_str(), 0));
  FileStatus status = UploadStatus("src/a.zip");
  EXPECT_EQ(status.size, 1);
}

TEST_F(Win32OsTest, SearchYieldsOrdinaryFilesInLowerCaseOrder) {
  for (const char* name : {"b.zip", "Alpha.Txt", "C.ARJ", ".dot", "much-too-long.zip"})
    area_.Write(std::string("src/") + name, "x");
  area_.Write("src/hidden.zip", "x");
  SetFileAttributesW(HostPath(area_.Path("src/hidden.zip")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  area_.Write("src/ro.zip", "x");
  SetFileAttributesW(HostPath(area_.Path("src/ro.zip")).c_str(), FILE_ATTRIBUTE_READONLY);
  area_.MakeDir("src/sub.dir");
  CloseHandle(CreateFileW((HostPath(area_.Path("src")) + L"\\\u20ac.zip").c_str(), GENERIC_WRITE, 0,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src\\"), names));
  // Plain byte order would put "C.ARJ" before "b.zip". The dotted name, the overlong one, the
  // hidden file, the directory and the name with a foreign letter are missing, while a read-only
  // file is kept.
  EXPECT_THAT(names, ElementsAre("Alpha.Txt", "b.zip", "C.ARJ", "ro.zip"));
  // Windows does not delete a read-only file, so the attribute is taken off again before the
  // scratch area is cleared.
  SetFileAttributesW(HostPath(area_.Path("src/ro.zip")).c_str(), FILE_ATTRIBUTE_NORMAL);

  area_.MakeDir("empty");
  // The list still holds four names from the search before, so this also shows that a search
  // replaces what it is given.
  EXPECT_TRUE(SearchDirectory(os_, area_.Path("empty"), names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(SearchDirectory(os_, area_.Path("missing"), names).error(), kErrorNoFile);
}

TEST_F(Win32OsTest, NamesAreFoundWithoutRegardToCase) {
  area_.Write("Up/ReadMe.Txt", "abc");
  EXPECT_TRUE(os_.HoldPath(area_.Path("UP\\README.TXT")));
  FileStatus status = UploadStatus("up/readme.txt");
  EXPECT_EQ(status.size, 3);
  EXPECT_EQ(status.links, 1);
  EXPECT_EQ(os_.HoldPath(area_.Path("up/missing.txt")).error(), kErrorNoFile);
}

TEST_F(Win32OsTest, OnlyFilesOnADiskAreOpened) {
  area_.MakeDir("dir");
  Result<Handle> dir = os_.Open(area_.Path("dir"), OpenMode::kRead);
  EXPECT_FALSE(dir);
  // Other tests rely on this: they take value() straight from an open and compare it with
  // kNoHandle.
  EXPECT_EQ(dir.value(), kNoHandle);
  EXPECT_EQ(dir.error(), kErrorAccessDenied);
  // A device is no file that a path of the program reaches.
  EXPECT_EQ(os_.Open("NUL", OpenMode::kAppendDenyWrite).error(), kErrorNoFile);
  EXPECT_EQ(os_.Open(area_.Path("none/list.dsc"), OpenMode::kAppend).error(), kErrorNoFile);
}

TEST_F(Win32OsTest, LinksAreNeitherListedNorFollowed) {
  area_.Write("secret.txt", "secret");
  area_.MakeDir("src");
  if (!SymbolicLink("src/link.zip", "secret.txt"))
    GTEST_SKIP() << "this host makes no symbolic links";
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("src"), names));
  EXPECT_TRUE(names.empty());
  // The plain open reports a link as no file at all, where OpenTrusted, for the roles in the next
  // test, follows it or answers kErrorForeignLink.
  EXPECT_EQ(os_.Open(area_.Path("src/link.zip"), OpenMode::kRead).error(), kErrorNoFile);
  EXPECT_EQ(area_.Read("secret.txt"), "secret");
}

TEST_F(Win32OsTest, ListsAndSettingsFollowTrustedLinksAndRefuseAnotherAccounts) {
  area_.Write("real/src.dsc", "list");
  area_.Write("real/SHELVER.CFG", "settings");
  if (!SymbolicLink("SRC.DSC", "real/src.dsc") || !SymbolicLink("SHELVER.CFG", "real/SHELVER.CFG"))
    GTEST_SKIP() << "this host makes no symbolic links";
  struct Case {
    const char* name;
    FileRole role;
    const char* content;
  } cases[] = {{"SRC.DSC", FileRole::kSourceList, "list"},
               {"SHELVER.CFG", FileRole::kSettings, "settings"}};
  for (const Case& c : cases) {
    Result<Handle> file = Trusted(c.name, c.role, OpenMode::kRead);
    ASSERT_TRUE(file) << c.name << " " << file.error();
    char bytes[16];
    Result<size_t> count = os_.Read(file.value(), bytes, sizeof bytes);
    EXPECT_TRUE(count);
    EXPECT_EQ(std::string(bytes, count.value()), c.content);
    EXPECT_TRUE(os_.Close(file.value()));
  }
  // The built-in Guests account stands for an account the run does not trust.
  if (!GiveLinkTo("SRC.DSC", L"S-1-5-32-546") || !GiveLinkTo("SHELVER.CFG", L"S-1-5-32-546"))
    GTEST_SKIP() << "this host lets no link be given to another account";
  for (const Case& c : cases) {
    EXPECT_EQ(Trusted(c.name, c.role, OpenMode::kRead).error(), kErrorForeignLink) << c.name;
  }
}

TEST_F(Win32OsTest, DestinationListIsDeniedToWritersAndRefusedWhileOneHoldsIt) {
  Handle list = os_.Open(area_.Path("files.dsc"), OpenMode::kAppendDenyWrite).value();
  ASSERT_NE(list, kNoHandle);
  ASSERT_TRUE(os_.Write(list, "one\r\n", 5));
  // This open shares reading and writing, so nothing on its own side stands in the way. It fails
  // because the list's handle does not share writing.
  EXPECT_EQ(OpenForWriting("files.dsc", FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(area_.Read("files.dsc"), "one\r\n");  // readers are let in
  ASSERT_TRUE(os_.Close(list));

  // Now the roles are swapped: the writer came first, and the list's refusal to share writing
  // clashes with the access already granted. The backend must report this as busy.
  HANDLE holder = OpenForWriting("files.dsc", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os_.Open(area_.Path("files.dsc"), OpenMode::kAppendDenyWrite).error(),
            kErrorBusy);
  CloseHandle(holder);
  list = os_.Open(area_.Path("files.dsc"), OpenMode::kAppendDenyWrite).value();
  ASSERT_NE(list, kNoHandle);
  // Every write lands at the end, wherever the handle was read from.
  char first[3];
  // The read leaves the position at 3. A write made there would give "onetwo" in place of two
  // whole lines, so the final content shows that the position is ignored.
  Result<size_t> count = os_.Read(list, first, 3);
  EXPECT_TRUE(count);
  EXPECT_EQ(count.value(), 3u);
  ASSERT_TRUE(os_.Write(list, "two\r\n", 5));
  ASSERT_TRUE(os_.Sync(list));
  ASSERT_TRUE(os_.Close(list));
  EXPECT_EQ(area_.Read("files.dsc"), "one\r\ntwo\r\n");
}

TEST_F(Win32OsTest, RunLockKeepsASecondRunOutUntilReleased) {
  Handle first = os_.LockRun(area_.Path("SHELVER.LCK")).value();
  ASSERT_NE(first, kNoHandle);
  EXPECT_FALSE(os_.OthersMayHold(first));
  // The other spelling reaches the same file, so a second run cannot slip past the lock by a
  // change of case.
  EXPECT_EQ(os_.LockRun(area_.Path("shelver.lck")).error(), kErrorLockHeld);
  ASSERT_TRUE(os_.Close(first));
  // The running account's own lock, made before, is used again.
  Handle again = os_.LockRun(area_.Path("SHELVER.LCK")).value();
  EXPECT_NE(again, kNoHandle);
  EXPECT_FALSE(os_.OthersMayHold(again));
  EXPECT_TRUE(os_.Close(again));
}

TEST_F(Win32OsTest, CopyIsNamedOnlyWhenPublishedAndReplacesTheOldFile) {
  area_.Write("src.zip", std::string(3 << 20, 's'));
  area_.Write("dst/OLD.ZIP", "old");
  Handle from = os_.Open(area_.Path("src.zip"), OpenMode::kRead).value();
  Handle copy = os_.Open(area_.Path("dst/OLD.ZIP"), OpenMode::kUnnamed).value();
  ASSERT_NE(from, kNoHandle);
  ASSERT_NE(copy, kNoHandle);
  EXPECT_TRUE(os_.CopyData(from, copy));
  // File times on Windows count in steps of 100 nanoseconds. 123456700 is a multiple of that, so
  // it can be read back exactly.
  Stamp stamp = {763905600, 123456700, 763905601, 0};
  ASSERT_TRUE(os_.SetStamp(copy, stamp));
  EXPECT_EQ(area_.Read("dst/OLD.ZIP"), "old");  // untouched until published
  // Meanwhile the copy stands under a hidden name of its own beside it:
  // the leaf, the process and a counter in hexadecimal digits, ".part".
  std::vector<std::string> during = area_.Names("dst");
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[1], "OLD.ZIP");
  const std::string& stand_in = during[0];
  const std::string head = ".OLD.ZIP.", tail = ".part";
  // For this name the length is 9 + 24 + 5 = 38. It is settled first so that the substr calls and
  // the iterator range below stay within the string.
  ASSERT_EQ(stand_in.size(), head.size() + 24 + tail.size()) << stand_in;
  EXPECT_EQ(stand_in.substr(0, head.size()), head) << stand_in;
  EXPECT_EQ(stand_in.substr(head.size() + 24), tail) << stand_in;
  EXPECT_TRUE(std::all_of(stand_in.begin() + head.size(), stand_in.end() - tail.size(), [](char c) {
    return isxdigit(static_cast<unsigned char>(c)) != 0;
  })) << stand_in;
  // The target is given in lower case while the directory holds "OLD.ZIP". The listing further
  // down shows one file, still under the old spelling.
  ASSERT_TRUE(os_.Publish(copy, area_.Path("dst/old.zip")));
  ASSERT_TRUE(os_.Close(copy));
  EXPECT_TRUE(os_.Close(from));
  EXPECT_EQ(area_.Read("dst/OLD.ZIP"), std::string(3 << 20, 's'));
  Handle published = os_.Open(area_.Path("dst/OLD.ZIP"), OpenMode::kRead).value();
  Result<Stamp> read = os_.GetStamp(published);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().modified_sec, stamp.modified_sec);
  EXPECT_EQ(read.value().modified_nsec, stamp.modified_nsec);
  EXPECT_TRUE(os_.Close(published));
  std::vector<std::string> names;
  ASSERT_TRUE(SearchDirectory(os_, area_.Path("dst"), names));
  EXPECT_THAT(names, ElementsAre("OLD.ZIP"));

  // A copy closed without being published leaves nothing behind.
  Handle dropped = os_.Open(area_.Path("dst/NEW.ZIP"), OpenMode::kUnnamed).value();
  ASSERT_TRUE(os_.Write(dropped, "partial", 7));
  ASSERT_TRUE(os_.Close(dropped));
  EXPECT_EQ(area_.Names("dst"), std::vector<std::string>{"OLD.ZIP"});
}

// The command's copy is made in a staging directory of the run's, given
// by its full path, moved into place as the command left it, and the
// directory goes with its handle; one a run left behind is removed by the
// next, one another run holds is not.
TEST_F(Win32OsTest, StagedCopyIsMovedIntoPlaceAndTheStagingDirectoryGoes) {
  area_.Write("dst/OLD.ZIP", "old");
  // The leftovers must be in place before MakeStaging is called, since that is the call that
  // sweeps the directory.
  area_.Write("dst/.shelver-LeftByAKill1/left.zip", "left by a killed run");
  // Another run holds its staging directory as a run does: without the
  // delete share.
  area_.Write("dst/.shelver-HeldByARun02/held.zip", "another run's copy");
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. As long as this handle
  // does not share deletion, the sweep cannot remove the directory.
  HANDLE held = CreateFileW(HostPath(area_.Path("dst/.shelver-HeldByARun02")).c_str(),
                            FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Handle staging = os_.MakeStaging(area_.Path("dst") + "\\").value();
  ASSERT_NE(staging, kNoHandle);
  EXPECT_FALSE(area_.Exists("dst/.shelver-LeftByAKill1"));
  EXPECT_EQ(area_.Read("dst/.shelver-HeldByARun02/held.zip"), "another run's copy");
  CloseHandle(held);

  Handle copy = os_.Stage(staging, "game.zip").value();
  ASSERT_NE(copy, kNoHandle);
  ASSERT_TRUE(os_.Write(copy, "scanned", 7));
  // The backend's handle is closed before the path is used, as it would be before a command
  // starts, so that the append below opens the copy by its name.
  ASSERT_TRUE(os_.Close(copy));
  Result<std::string> path = os_.StagedPath(staging, "game.zip");
  ASSERT_TRUE(path);
  std::string dest = area_.Path("dst");
  // StagedPath answers in the host's spelling with backslashes, so the scratch path is brought to
  // the same form before the prefixes are compared.
  std::replace(dest.begin(), dest.end(), '/', '\\');
  EXPECT_EQ(path.value().rfind(dest + "\\.shelver-", 0), 0u) << path.value();
  // What the command does to the copy is what is published.
  std::ofstream(path.value(), std::ios::app | std::ios::binary) << " and commented";
  // Unstage opens the copy again by name, so the bytes published are those on disk now, including
  // what was appended from outside the backend.
  Handle scanned = os_.Unstage(staging, "game.zip").value();
  ASSERT_NE(scanned, kNoHandle);
  ASSERT_TRUE(os_.Publish(scanned, area_.Path("dst/old.zip")));
  EXPECT_TRUE(os_.Close(scanned));
  EXPECT_EQ(area_.Read("dst/OLD.ZIP"), "scanned and commented");

  // A copy the command removed is no file to publish.
  copy = os_.Stage(staging, "gone.zip").value();
  ASSERT_TRUE(os_.Close(copy));
  ASSERT_TRUE(DeleteFileW(HostPath(os_.StagedPath(staging, "gone.zip").value()).c_str()));
  EXPECT_EQ(os_.Unstage(staging, "gone.zip").error(), kErrorNoFile);

  // An empty name gives the staging directory itself. It has to be asked for while the handle is
  // open, as the handle is the key to the path.
  const std::string staging_dir = os_.StagedPath(staging, "").value();
  EXPECT_TRUE(os_.Close(staging));
  EXPECT_FALSE(std::filesystem::exists(staging_dir));
}

// Every name in the staging directory is reached as it is: what a command
// leaves there under a name Windows would read as another ("a.zip.",
// "aux") goes when the directory is cleared, with the directory when it is
// closed, and is never given to the command.
TEST_F(Win32OsTest, StagingReachesEveryNameAsItIs) {
  area_.MakeDir("dst");
  Handle staging = os_.MakeStaging(area_.Path("dst") + "\\").value();
  ASSERT_NE(staging, kNoHandle);
  const std::string dir = os_.StagedPath(staging, "").value();
  const std::string staged = "dst/" + dir.substr(dir.find_last_of('\\') + 1);
  const std::vector<std::string> left = {"a.zip.", "aux", "trail ", "unpacked"};
  // Used twice, because clearing and closing are separate ways of removing the same names. The
  // file under "unpacked" shows that both go down into subdirectories.
  auto leave = [&] {
    for (const char* name : {"a.zip.", "aux", "trail ", "unpacked/b.zip."})
      area_.Write(staged + "/" + name, "left by the command");
  };
  leave();
  // Makes sure the odd names really reached the disk. Had Windows trimmed "a.zip." to "a.zip", the
  // checks below would pass without testing anything.
  ASSERT_EQ(area_.Names(staged), left);
  EXPECT_EQ(os_.StagedPath(staging, "a.zip.").error(), kErrorNoFile);
  EXPECT_EQ(os_.StagedPath(staging, "aux").error(), kErrorNoFile);
  // The plain name is still answered while "a.zip." lies beside it, so the two are not mixed up.
  EXPECT_EQ(os_.StagedPath(staging, "a.zip").value(), dir + "\\a.zip");
  EXPECT_TRUE(os_.ClearStaging(staging));
  EXPECT_TRUE(area_.Names(staged).empty());
  leave();
  EXPECT_TRUE(os_.Close(staging));
  EXPECT_FALSE(area_.Exists(staged));
}

TEST_F(Win32OsTest, OpensKeepOrEmptyAsAsked) {
  area_.Write("keep.txt", "kept");
  Handle kept = Trusted("keep.txt", FileRole::kAtCopyName, OpenMode::kReadWrite).value();
  ASSERT_NE(kept, kNoHandle);
  Result<int64_t> size = os_.Size(kept);
  ASSERT_TRUE(size);
  EXPECT_EQ(size.value(), 4);
  ASSERT_TRUE(os_.Truncate(kept, 1));
  EXPECT_TRUE(os_.Close(kept));
  EXPECT_EQ(area_.Read("keep.txt"), "k");
  // Creating anew refuses a file that is there, even though the file could be opened for writing,
  // so existing settings cannot be emptied by accident.
  EXPECT_FALSE(
      CreateNewFile(os_, area_.Path("keep.txt"), FileRole::kSettings, OpenMode::kReadWrite));
  EXPECT_EQ(Trusted("absent.txt", FileRole::kAtCopyName, OpenMode::kReadWrite).error(),
            kErrorNoFile);
}

TEST_F(Win32OsTest, LocalDateIsTheCalendarDayOfTheStamp) {
  CalendarDate date = os_.LocalDate(763905600);  // 1994-03-17 12:00 UTC
  EXPECT_EQ(date.year, 1994);
  EXPECT_EQ(date.month, 3);
  // The day depends on the host's time zone. Noon UTC is still the 17th at twelve hours behind and
  // already the 18th at fourteen ahead, so a range is checked and not one day.
  EXPECT_GE(date.day, 16);
  EXPECT_LE(date.day, 18);
}

TEST_F(Win32OsTest, OwnFilesAreTrustedOnlyAsPlainFilesOfOneName) {
  Result<Handle> temp =
      Trusted("SHELVER.TMP", FileRole::kOwnFile, OpenMode::kAppend, Creation::kIfMissing);
  ASSERT_TRUE(temp) << temp.error();
  ASSERT_TRUE(os_.Write(temp.value(), "entry\r\n", 7));
  ASSERT_TRUE(os_.Close(temp.value()));
  Handle again = Trusted("shelver.tmp", FileRole::kOwnFile, OpenMode::kRead).value();
  ASSERT_NE(again, kNoHandle);
  EXPECT_TRUE(os_.Close(again));

  area_.Write("SHELVER.CFG", "settings");
  // The second name makes the link count two. Settings reached under two names are refused,
  // although content and owner are unchanged.
  ASSERT_TRUE(HardLink("SHELVER.CFG", "twin.cfg"));
  area_.MakeDir("SHELVER.REC");
  struct Case {
    const char* name;
    FileRole role;
    int code;
  } cases[] = {
      {"SHELVER.CFG", FileRole::kSettings, kErrorManyLinks},
      {"SHELVER.REC", FileRole::kOwnFile, kErrorNotRegular},
      {"MISSING.REC", FileRole::kOwnFile, kErrorNoFile},
  };
  // The file exists from the first step, so creating it must fail. The expected value is the
  // host's own number, because the error table has no code for this case.
  EXPECT_EQ(CreateNewFile(os_, area_.Path("SHELVER.TMP"), FileRole::kSettings, OpenMode::kReadWrite)
                .error(),
            HostError(ERROR_FILE_EXISTS));
  for (const Case& c : cases) {
    Result<Handle> refused = Trusted(c.name, c.role, OpenMode::kRead);
    EXPECT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.code) << c.name;
  }
  EXPECT_EQ(area_.Read("SHELVER.CFG"), "settings");
}

TEST_F(Win32OsTest, UploadsAndSourceListsShowTheirLinksAndKind) {
  area_.Write("src/a.zip", "abc");
  ASSERT_TRUE(HardLink("src/a.zip", "elsewhere.zip"));
  FileStatus status = UploadStatus("src/a.zip");
  EXPECT_EQ(status.size, 3);
  // For an upload a second name is reported in the status and not refused. The source list at the
  // end of this test is turned away for the same thing.
  EXPECT_EQ(status.links, 2);
  area_.MakeDir("src/dir.zip");
  // A directory in place of an upload gives another code than one in place of the program's own
  // file, which is kErrorNotRegular.
  EXPECT_EQ(Trusted("src/dir.zip", FileRole::kUpload, OpenMode::kRead).error(), kErrorNoDevice);
  EXPECT_EQ(Trusted("src/gone.zip", FileRole::kUpload, OpenMode::kRead).error(), kErrorNoFile);

  area_.Write("src.dsc", "list");
  Handle list = Trusted("SRC.DSC", FileRole::kSourceList, OpenMode::kRead).value();
  ASSERT_NE(list, kNoHandle);
  EXPECT_TRUE(os_.Close(list));
  ASSERT_TRUE(HardLink("src.dsc", "private.dsc"));
  EXPECT_EQ(Trusted("src.dsc", FileRole::kSourceList, OpenMode::kRead).error(), kErrorManyLinks);
}

TEST_F(Win32OsTest, ReadsAtAnOffsetKeepThePositionAndAppendsStayAtTheEnd) {
  area_.Write("files.dsc", "0123456789");
  Handle list = os_.Open(area_.Path("files.dsc"), OpenMode::kAppendDenyWrite).value();
  ASSERT_NE(list, kNoHandle);
  char bytes[4] = {};
  Result<size_t> count = os_.ReadAt(list, 6, bytes, 4);
  EXPECT_TRUE(count);
  EXPECT_EQ(std::string(bytes, count.value()), "6789");
  // Reading past the end is a success with zero bytes, not an error, so callers must look at the
  // count.
  count = os_.ReadAt(list, 20, bytes, 4);
  EXPECT_TRUE(count);
  EXPECT_EQ(count.value(), 0u);
  count = os_.Read(list, bytes, 2);
  EXPECT_TRUE(count);
  EXPECT_EQ(std::string(bytes, count.value()), "01");  // the position was kept
  count = os_.WriteSome(list, "AB", 2);
  EXPECT_TRUE(count);
  EXPECT_EQ(count.value(), 2u);
  // The append made twelve bytes, "0123456789AB". Cutting to eleven drops the B, and the next
  // write lands at the new end, which gives "0123456789ACD".
  ASSERT_TRUE(os_.Truncate(list, 11));
  ASSERT_TRUE(os_.Write(list, "CD", 2));
  Result<FileId> id = os_.Identify(list);
  ASSERT_TRUE(id);
  EXPECT_TRUE(id.value().known());
  Handle reader = os_.Open(area_.Path("FILES.DSC"), OpenMode::kRead).value();
  Result<FileId> same = os_.Identify(reader);
  ASSERT_TRUE(same);
  // Two handles opened under different spellings have one identity, which belongs to the file and
  // not to the path or the handle.
  EXPECT_EQ(id.value(), same.value());
  EXPECT_TRUE(os_.Close(reader));
  ASSERT_TRUE(os_.Close(list));
  EXPECT_EQ(area_.Read("files.dsc"), "0123456789ACD");
}

TEST_F(Win32OsTest, AbsolutePathIsFormedByTheTextAndSpelledAsTheDirectorySpellsIt) {
  area_.Write("Srv/BBS/Files.Dsc", "x");
  // The root goes through AbsolutePath first, since the scratch area may spell it with other
  // slashes or another case than the answers use.
  Result<std::string> spelled_root = os_.AbsolutePath(area_.root());
  ASSERT_TRUE(spelled_root);
  const std::string root = spelled_root.value();
  struct Case {
    std::string path;
    std::string absolute;
  } cases[] = {
      {area_.root() + "/srv/bbs/FILES.DSC", root + "\\Srv\\BBS\\Files.Dsc"},
      {area_.root() + "\\SRV\\.\\bbs\\..\\BBS\\files.dsc", root + "\\Srv\\BBS\\Files.Dsc"},
      {area_.root() + "/srv/missing/x.dsc", root + "\\Srv\\missing\\x.dsc"},
  };
  // In the last case "srv" exists and takes the directory's spelling "Srv", while "missing" and
  // what follows have nothing to be spelled by and stay as typed.
  for (const Case& c : cases) {
    Result<std::string> absolute = os_.AbsolutePath(c.path);
    ASSERT_TRUE(absolute) << c.path;
    EXPECT_EQ(absolute.value(), c.absolute) << c.path;
  }
}

TEST_F(Win32OsTest, PlacesAndNamesAreComparedWithoutCaseAndByIdentity) {
  area_.Write("board/files.dsc", "list");
  area_.MakeDir("board/sub");
  ASSERT_TRUE(HardLink("board/files.dsc", "board/other.dsc"));
  std::string board = area_.Path("board");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {board + "/files.dsc", board + "\\FILES.DSC", true},
      {board + "/sub/../files.dsc", board + "/Files.Dsc", true},
      {board + "/files.dsc", board + "/other.dsc", true},  // one file, two names
      {board + "/NEW.DSC", board + "/sub/../new.dsc", true},
      {board + "/NEW.DSC", board + "/sub/new.dsc", false},
      {board + "/files.dsc", board + "/sub/files.dsc", false},
      {board + "/files.dsc", board + "/files.ds", false},
  };
  // Files that exist match by identity, so two hard links are one place. "NEW.DSC" does not exist,
  // so its directory and its name decide, and "files.ds" shows that a mere beginning is no match.
  for (const Case& c : cases) {
    EXPECT_EQ(os_.SamePlace(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(os_.SameName(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST_F(Win32OsTest, RenameReplacesInOneStep) {
  area_.Write("SHELVER.NEW", "new");
  area_.Write("SHELVER.REC", "old");
  ASSERT_TRUE(os_.Rename(area_.Path("SHELVER.NEW"), area_.Path("SHELVER.REC")));
  EXPECT_EQ(area_.Read("SHELVER.REC"), "new");
  EXPECT_FALSE(area_.Exists("SHELVER.NEW"));
  ASSERT_TRUE(os_.DeleteOwn(area_.Path("SHELVER.REC")));
  EXPECT_FALSE(area_.Exists("SHELVER.REC"));
  // The first rename used up the source, so the second has nothing to move and must say so.
  EXPECT_EQ(os_.Rename(area_.Path("SHELVER.NEW"), area_.Path("SHELVER.REC")).error(), kErrorNoFile);
  EXPECT_TRUE(os_.SyncDisk(area_.root()));
}

TEST_F(Win32OsTest, ProgramRunTellsWhetherItStartedAndHowItEnded) {
  area_.Write("a.zip", "x");
  area_.Write("exit3.bat", "@exit /b 3\r\n");
  area_.Write("text.exe", "not a program");
  area_.MakeDir("dir.exe");
  struct Case {
    const char* program;
    int error;  // kErrorNone: it started
    int exit_value;
  } cases[] = {
      {"exit3.bat", kErrorNone, 3},
      {"text.exe", 21, 0},
      {"missing.exe", kErrorNoFile, 0},
  };
  for (const Case& c : cases) {
    Result<ProgramEnd> run = os_.RunProgram(area_.Path(c.program), area_.Path("a.zip"));
    EXPECT_EQ(run.error(), c.error) << c.program;
    // Where the program did not start, the exit value is zero. It means nothing without the error
    // beside it, so callers must look at the error first.
    EXPECT_EQ(run.value().exit_value, c.exit_value) << c.program;
  }
  // Here the refusal is what counts, so the code is left open.
  EXPECT_FALSE(os_.RunProgram(area_.Path("dir.exe"), area_.Path("a.zip")));
}

}  // namespace
}  // namespace shelver
