/*
 * Finds the description inside an upload by running the archive reader confined, apart from the
 * run, and taking its answer back as a string. ReadMember and Answer do their work inside the
 * confined call; KindOf and Describetext then read the string that returns. Its layout is one kind
 * byte followed by the text, so Answer, KindOf and the substr that skips the byte must change
 * together.
 */
#include "describe/describe.h"

#ifdef _WIN32
#include "describe/zip_reader.h"
#else
#include "describe/libarchive_reader.h"
#endif

namespace shelver {
namespace {

// The reader of this build: libarchive's formats on Linux, ZIP on Windows.
void ReadMember(Os& os, Handle upload, int64_t size, MemberChoice& choice) {
  UploadBytes bytes(os, upload, size);
#ifdef _WIN32
  ReadZipDescription(bytes, choice);
#else
  ReadLibarchiveDescription(bytes, choice);
#endif
}

// The child's answer: the member's kind in one byte, then its text.
std::string Answer(const MemberChoice& choice) { return char(choice.kind()) + choice.text; }

// Going through the cases turns a byte that matches no kind into kNone, so no value outside the
// enum gets any further.
DescriptionKind KindOf(const std::string& answer) {
  if (answer.empty()) return DescriptionKind::kNone;
  switch (DescriptionKind(answer[0])) {
    case DescriptionKind::kFileIdDiz:
      return DescriptionKind::kFileIdDiz;
    case DescriptionKind::kDescSdi:
      return DescriptionKind::kDescSdi;
    case DescriptionKind::kNone:
      break;
  }
  return DescriptionKind::kNone;
}

}  // namespace

PackedDescription Readdescription(Os& os, Console& console, Handle upload,
                                  const std::string& shown) {
  PackedDescription packed;
  Result<int64_t> size = os.Size(upload);
  if (!size) return packed;
  auto work = [&] {
    MemberChoice choice;
    ReadMember(os, upload, size.value(), choice);
    return Answer(choice);
  };
  Result<std::string> answered = os.RunConfined(work, kDescribeBounds);
  if (!answered) {
    console.Print("Unable to read the description in %s\n", shown.c_str());
    Sysreport(console, answered.error(), "System Report");
    return packed;
  }
  const std::string& answer = answered.value();
  // An empty answer has no kind byte to skip, and substr(1) on it would throw.
  packed.description = Describetext(std::string_view(answer).substr(answer.empty() ? 0 : 1));
  // A member that cleans down to nothing leaves the kind at kNone.
  if (!packed.description.lines.empty()) packed.kind = KindOf(answer);
  return packed;
}

}  // namespace shelver
