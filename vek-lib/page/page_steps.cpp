// The driver's page steps: load the page named by in (or url), then print its links, text,
// images and one tag's pieces, in that order.
#include "page/page.h"

#include "file/file.h"
#include "html/html.h"
#include "internet/internet.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "main";

// Code units of the in value with its terminator: one more than a path holds, so a path that is
// too long reaches the file module and fails there as a file that cannot be read.
constexpr int kPathValueCapacity = kFilePathSize + 1;
constexpr int kTagLimit = 1024;  // characters of the tag value, and bytes of its UTF-8 form
constexpr int kUrlMaximum = kUrlLengthMaximum;  // bytes of a link address or an image attribute
constexpr int kValueMaximum = 4095;             // bytes of a tag attribute value
constexpr int kAttributesSize =
    4096;  // bytes of a member's whole attribute text, terminator included

constexpr const char* kImageMembers[] = {"img", "td", "body", "table", "input"};
constexpr const char* kImageAttributes[] = {"src", "background"};

// The page's pieces on their way to the sinks. Each piece is one message: the prefixes the
// debug flags ask for, then the whole text (the message buffer would cut a long text run, so
// the text goes to the sinks as it stands). When no flag asks for prefixes and standard output
// is gathered (no terminal), consecutive pieces are the same bytes as one longer text, so a run
// of them up to kRunSize bytes is one message under one hold of the debug lock: a page with
// thousands of links then costs a few lock round trips and writes instead of thousands.
class PieceOutput {
 public:
  PieceOutput()
      : gather_(Debug_IsGathering() == 1 &&
                (Debug_GetFlags() & (kDebugVerbose | kDebugDateTime)) == 0) {}
  PieceOutput(const PieceOutput&) = delete;
  PieceOutput& operator=(const PieceOutput&) = delete;
  ~PieceOutput() { endRun(); }

  void print(int line, const char* text, int length) { print(line, text, length, false); }

  // Prints one piece that ends with a line end: the text, and a line end unless it has one.
  void printPiece(int line, const char* text, int length) {
    print(line, text, length, length == 0 || text[length - 1] != '\n');
  }

  // Prints a value followed by a line end. `value` has room for one byte past its terminator.
  void printLine(int line, char* value) {
    const int length = String_Length(value);
    value[length] = '\n';
    print(line, value, length + 1, false);
    value[length] = 0;
  }

  void print(int line, const char* text, int length, bool lineEnd) {
    if (gather_) {
      if (!inRun_) {
        runMessage_ = DebugMessage(kModule, line);
        inRun_ = true;
      }
      write(runMessage_, text, length, lineEnd);
      run_ += length + (lineEnd ? 1 : 0);
      if (run_ >= kRunSize) endRun();
      return;
    }
    DebugMessage message(kModule, line);
    message.print("");  // the prefixes alone
    write(message, text, length, lineEnd);
  }

  void endRun() {
    runMessage_ = DebugMessage();
    inRun_ = false;
    run_ = 0;
  }

 private:
  static void write(DebugMessage& message, const char* text, int length, bool lineEnd) {
    if (length > 0) message.output(text, length);
    if (lineEnd) message.output("\n", 1);
  }

  static constexpr int kRunSize = 4096;  // lets other processes in between
  const bool gather_;
  bool inRun_ = false;
  DebugMessage runMessage_;  // the run in progress, which holds the debug lock
  int run_ = 0;
};

// Leaves out every carriage return and line feed, as a URL parser does, so a value prints on one
// line; the new length.
int dropLineBreaks(char* value) {
  char* out = value;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c != '\r' && *c != '\n') *out++ = *c;
  }
  *out = '\0';
  return static_cast<int>(out - value);
}

// How a printed value ends: as it is, with a line end, or with a line end unless it has one.
enum class Ending { kAsIs, kLine, kPiece };

// Values as the page holds them, or, with -decode or -readable, in UTF-8 with their character
// references decoded. The decoder converts from the page's encoding for the whole run.
class ValueDecoding {
 public:
  ValueDecoding() = default;
  ValueDecoding(const ValueDecoding&) = delete;
  ValueDecoding& operator=(const ValueDecoding&) = delete;
  ~ValueDecoding() {
    if (decoder_ != nullptr) Html_DeleteDecoder(&decoder_);
  }

  // Opens the decoder for the page's encoding. False, with an error line, when the C library
  // cannot convert it.
  bool open(HtmlStruct* document) {
    int encoding = kHtmlEncodingNone;
    Html_DetectEncoding(document, &encoding);
    if (Html_CreateDecoder(encoding, &decoder_)) return true;
    const char* name = nullptr;
    const char* converter = nullptr;
    Html_GetEncodingNames(encoding, &name, &converter);
    VEK_MESSAGE("Error: No converter for the page's encoding [%s]\n", name);
    return false;
  }
  HtmlDecoderStruct* decoder() const { return decoder_; }

  // Prints `length` bytes of `value`, decoded when decoding is on; `oneLine` leaves out the line
  // breaks that decoding brings into a link or an image address. With kLine, `value` has room
  // for one byte past its terminator.
  void print(PieceOutput& out, int line, char* value, int length, int mode, Ending ending,
             bool oneLine = false) const {
    if (decoder_ != nullptr) {
      char* decoded = nullptr;
      Html_DecodeValue(decoder_, value, length, mode, &decoded, &length);
      if (oneLine) length = dropLineBreaks(decoded);
      value = decoded;
      if (ending == Ending::kLine) {
        out.print(line, value, length, true);
        return;
      }
    }
    switch (ending) {
      case Ending::kAsIs:
        out.print(line, value, length);
        break;
      case Ending::kLine:
        out.printLine(line, value);
        break;
      case Ending::kPiece:
        out.printPiece(line, value, length);
        break;
    }
  }

 private:
  HtmlDecoderStruct* decoder_ = nullptr;
};

// The members whose content the page shows as written, without character references.
constexpr const char* kRawTextMembers[] = {"style", "xmp", "iframe", "noembed", "noframes"};

int textModeOf(HtmlStruct* document, MemberStruct* member) {
  for (const char* name : kRawTextMembers) {
    if (Html_IsMemberName(document, member, name)) return kHtmlValueRaw;
  }
  return kHtmlValueText;
}

void printReadable(HtmlStruct* document, HtmlDecoderStruct* decoder, PieceOutput& out) {
  Html_WriteReadable(
      document, decoder,
      [](void* context, const char* text, int length) {
        static_cast<PieceOutput*>(context)->print(__LINE__, text, length);
      },
      &out);
}

// Prints an address (a link, an image source or a URL attribute's value) on a line of its own:
// resolved for -absolute when `absolute` is not null (line breaks left out of a value the URL
// parser refused, so it stays one line), else decoded as -decode asks.
void printAddress(PieceOutput& out, int line, char* value, int length, PageAbsolute* absolute,
                  const ValueDecoding& values, bool oneLine) {
  if (absolute != nullptr) {
    char* resolved = PageAbsolute_Resolve(absolute, value, length);
    dropLineBreaks(resolved);
    out.printLine(line, resolved);
    return;
  }
  values.print(out, line, value, length, kHtmlValueAttribute, Ending::kLine, oneLine);
}

void printLinks(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values,
                PageAbsolute* absolute) {
  char url[kUrlMaximum + 2];
  MemberStruct* link = nullptr;
  for (int more = Html_GetFirstLink(document, &link); more;
       more = Html_GetNextLink(document, link, &link)) {
    url[0] = 0;
    Html_GetLinkUrl(document, link, url, kUrlMaximum);
    const int length = dropLineBreaks(url);
    if (length > 0) printAddress(out, __LINE__, url, length, absolute, values, true);
  }
}

void printText(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values) {
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (Html_IsMemberName(document, member, "script")) continue;
    char* text = nullptr;
    int size = 0;
    if (Html_GetMemberBuffer(document, member, &text, &size) && size > 1) {
      values.print(out, __LINE__, text, size - 1, textModeOf(document, member), Ending::kAsIs);
    }
  }
}

void printImages(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values,
                 PageAbsolute* absolute) {
  char value[kUrlMaximum + 2];
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    bool isImage = false;
    for (const char* name : kImageMembers) {
      if (Html_IsMemberName(document, member, name)) {
        isImage = true;
        break;
      }
    }
    if (!isImage) continue;
    for (const char* attribute : kImageAttributes) {
      if (Html_GetMemberAttribute(document, member, attribute, value, kUrlMaximum)) {
        const int length = dropLineBreaks(value);
        printAddress(out, __LINE__, value, length, absolute, values, true);
      }
    }
  }
}

// `spec` is the tag value in UTF-8: a name, optionally a comma and an attribute part.
// Attributes whose values are URLs, resolved by -absolute in -tag output.
constexpr const char* kUrlAttributes[] = {"href",     "src",    "background", "action",
                                          "cite",     "data",   "poster",     "formaction",
                                          "longdesc", "usemap", "codebase",   "manifest"};

bool isUrlAttribute(const char* name) {
  for (const char* candidate : kUrlAttributes) {
    if (String_CompareNoCase(name, candidate) == 1) return true;
  }
  return false;
}

void printTag(HtmlStruct* document, char* spec, PieceOutput& out, const ValueDecoding& values,
              PageAbsolute* absolute) {
  const char* comma = nullptr;
  const char* attribute = nullptr;
  if (String_FindChar(spec, ',', &comma)) {
    spec[comma - spec] = 0;
    attribute = comma + 1;
  }
  if (attribute == nullptr || attribute[0] == '*' || !isUrlAttribute(attribute)) absolute = nullptr;
  char value[kValueMaximum + 2];
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (!Html_IsMemberName(document, member, spec)) continue;
    // Each member is one piece on its own line(s), an empty one included.
    if (attribute == nullptr) {
      char* text = nullptr;
      int size = 0;
      char empty[1] = {'\0'};
      if (!Html_GetMemberBuffer(document, member, &text, &size)) text = empty;
      values.print(out, __LINE__, text, size > 1 ? size - 1 : 0, textModeOf(document, member),
                   Ending::kPiece);
    } else if (attribute[0] == '*') {
      static_assert(kAttributesSize <= sizeof(value));
      value[0] = '\0';
      Html_GetMemberAttributes(document, member, value, kAttributesSize);
      values.print(out, __LINE__, value, String_Length(value), kHtmlValueAttribute, Ending::kPiece);
    } else if (Html_GetMemberAttribute(document, member, attribute, value, kValueMaximum)) {
      printAddress(out, __LINE__, value, String_Length(value), absolute, values, false);
    }
  }
}

// False when the page's encoding cannot be converted (nothing is printed then).
bool printPieces(HtmlStruct* document, const char16_t* line, PageAbsolute* absolute) {
  const bool readable = CommandLine_HasSwitch(line, u"readable") == 1;
  ValueDecoding values;
  if ((readable || CommandLine_HasSwitch(line, u"decode") == 1) && !values.open(document)) {
    return false;
  }
  PieceOutput out;
  if (CommandLine_HasSwitch(line, u"links")) printLinks(document, out, values, absolute);
  if (readable) {
    printReadable(document, values.decoder(), out);
  } else if (CommandLine_HasSwitch(line, u"text")) {
    printText(document, out, values);
  }
  if (CommandLine_HasSwitch(line, u"images")) printImages(document, out, values, absolute);
  char16_t tagWide[kTagLimit + 1];
  if (CommandLine_GetValue(line, u"tag", tagWide, kTagLimit + 1)) {
    char tag[kTagLimit];
    String_WideToUtf8(tag, tagWide, kTagLimit);
    printTag(document, tag, out, values, absolute);
  }
  return true;
}

// -absolute needs the page's base URL first; a bad -base value prints nothing but its error.
// False when nothing could be printed.
bool printPiecesOf(HtmlStruct* document, const char16_t* line, const char* fetched) {
  if (CommandLine_HasSwitch(line, u"absolute") != 1) return printPieces(document, line, nullptr);
  // On the stack and not zero-filled: only the bytes the values use are touched.
  PageAbsolute absolute;
  if (!PageAbsolute_Prepare(&absolute, document, line, fetched)) return false;
  return printPieces(document, line, &absolute);
}

}  // namespace

int PageSteps_Run(const char16_t* line) {
  VEK_CHECK_POINTER(line);
  HtmlStruct* document = nullptr;
  if (!Html_Create(&document)) {
    VEK_MESSAGE("Error: Html parsing failed\n");
    return 0;
  }
  int success = 0;
  bool sourceFailed = false;
  char16_t path[kPathValueCapacity];
  if (CommandLine_GetValue(line, u"in", path, kPathValueCapacity)) {
    success = Html_ParseFile(document, path);
    if (success != 1) {
      VEK_MESSAGE("Error: No source html file specified [%!s]\n", path);
      sourceFailed = true;
    }
  }
  char fetched[kUrlStandardMaximum + 1];
  fetched[0] = '\0';
  const UrlOutcome outcome = PageUrl_Load(document, line, &success, fetched, sizeof fetched);
  if (outcome == UrlOutcome::kFailed) sourceFailed = true;

  if (success != 1) {
    VEK_MESSAGE("Error: Html parsing failed\n");
  } else if (!printPiecesOf(document, line, outcome == UrlOutcome::kLoaded ? fetched : nullptr)) {
    success = 0;
  }
  Html_Delete(&document);
  return success == 1 && !sourceFailed ? 1 : 0;
}
