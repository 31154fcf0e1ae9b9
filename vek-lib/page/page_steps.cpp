// The driver's page steps: load the page named by in (or url), then print its links, text,
// images and one tag's pieces, in that order.
#include "page/page.h"

#include "html/html.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "main";

constexpr int kPathLimit = 260;      // characters of the in value
constexpr int kTagLimit = 1024;      // characters of the tag value, and bytes of its UTF-8 form
constexpr int kUrlMaximum = 2083;    // bytes of a link address or an image attribute
constexpr int kValueMaximum = 4095;  // bytes of a tag attribute value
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
// With -json each value becomes one JSON line, formatted in a scratch buffer and printed through
// the same path; the describe calls say what the next value is.
class PieceOutput {
 public:
  explicit PieceOutput(bool json)
      : gather_(Debug_IsGathering() == 1 &&
                (Debug_GetFlags() & (kDebugVerbose | kDebugDateTime)) == 0),
        json_(json) {}
  PieceOutput(const PieceOutput&) = delete;
  PieceOutput& operator=(const PieceOutput&) = delete;
  ~PieceOutput() { endRun(); }

  void print(int line, const char* text, int length) {
    if (json_) return printJson(line, text, length);
    print(line, text, length, false);
  }

  // Prints one piece that ends with a line end: the text, and a line end unless it has one.
  void printPiece(int line, const char* text, int length) {
    if (json_)
      return printJson(line, text, length > 0 && text[length - 1] == '\n' ? length - 1 : length);
    print(line, text, length, length == 0 || text[length - 1] != '\n');
  }

  // Prints a value followed by a line end. `value` has room for one byte past its terminator.
  void printLine(int line, char* value) {
    const int length = String_Length(value);
    if (json_) return printJson(line, value, length);
    value[length] = '\n';
    print(line, value, length + 1, false);
    value[length] = 0;
  }

  void print(int line, const char* text, int length, bool lineEnd) {
    begin(line);
    if (length > 0) Debug_Output(text, length);
    if (lineEnd) Debug_Output("\n", 1);
    end(length + (lineEnd ? 1 : 0));
  }

  void endRun() {
    if (!inRun_) return;
    Debug_Unlock();
    inRun_ = false;
    run_ = 0;
  }

  // -json: what the next printed value is. Costs nothing without -json.
  void describe(const char* kind, HtmlStruct* document, MemberStruct* member, const char* attr) {
    if (!json_) return;
    fields_.kind = kind;
    fields_.tag = nullptr;
    if (Html_GetMemberName(document, member, &name_) == 1) fields_.tag = name_;
    fields_.attr = attr;
  }

  // -json: a link's address is next, from the attribute its tag name says.
  void describeLink(HtmlStruct* document, MemberStruct* link) {
    if (!json_) return;
    describe("link", document, link, nullptr);
    if (fields_.tag != nullptr) fields_.attr = Html_LinkAttribute(fields_.tag);
  }

  // -json: the absolute URL of the next printed value (null: none); -absolute gives it.
  void describeUrl(const char* url) { fields_.url = url; }

 private:
  // One piece is one message, or a part of the run of pieces that is one message.
  void begin(int line) {
    if (gather_) {
      if (!inRun_) {
        Debug_SetLocation(kModule, line);
        inRun_ = true;
      }
      return;
    }
    Debug_SetLocation(kModule, line);
    FormatArgList none{nullptr, 0, 0};
    Debug_PrintV("", &none);
  }

  void end(int bytes) {
    if (!gather_) {
      Debug_Unlock();
      return;
    }
    run_ += bytes;
    if (run_ >= kRunSize) endRun();
  }

  // One value as one JSON line, one message like a plain line, formatted a scratch buffer at a
  // time: a long text run costs no large buffer and no pages to touch for it.
  void printJson(int line, const char* value, int length) {
    fields_.value = value;
    fields_.valueLength = length;
    begin(line);
    jsonBytes_ = 0;
    PageJson_Write(&fields_, scratch_, kScratchSize, this, &PieceOutput::writeJson);
    end(jsonBytes_);
    fields_.url = nullptr;
  }

  static void writeJson(void* context, const char* bytes, int length) {
    Debug_Output(bytes, length);
    static_cast<PieceOutput*>(context)->jsonBytes_ += length;
  }

  static constexpr int kRunSize = 4096;      // lets other processes in between
  static constexpr int kScratchSize = 4096;  // bytes of a JSON line formatted at once
  const bool gather_;
  bool inRun_ = false;
  int run_ = 0;
  const bool json_;
  PageJsonLine fields_{};
  char* name_ = nullptr;        // the described member's name
  int jsonBytes_ = 0;           // of the JSON line being written
  char scratch_[kScratchSize];  // not zero-filled: only what a line uses is touched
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

void printLinks(HtmlStruct* document, PieceOutput& out) {
  char url[kUrlMaximum + 2];
  MemberStruct* link = nullptr;
  for (int more = Html_GetFirstLink(document, &link); more;
       more = Html_GetNextLink(document, link, &link)) {
    out.describeLink(document, link);
    url[0] = 0;
    Html_GetLinkUrl(document, link, url, kUrlMaximum);
    if (dropLineBreaks(url) > 0) out.printLine(__LINE__, url);
  }
}

void printText(HtmlStruct* document, PieceOutput& out) {
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (Html_IsMemberName(document, member, "script")) continue;
    out.describe("text", document, member, nullptr);
    char* text = nullptr;
    int size = 0;
    if (Html_GetMemberBuffer(document, member, &text, &size) && size > 1) {
      out.print(__LINE__, text, size - 1);
    }
  }
}

void printImages(HtmlStruct* document, PieceOutput& out) {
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
      out.describe("image", document, member, attribute);
      if (Html_GetMemberAttribute(document, member, attribute, value, kUrlMaximum)) {
        dropLineBreaks(value);
        out.printLine(__LINE__, value);
      }
    }
  }
}

// `spec` is the tag value in UTF-8: a name, optionally a comma and an attribute part.
void printTag(HtmlStruct* document, char* spec, PieceOutput& out) {
  const char* comma = nullptr;
  const char* attribute = nullptr;
  if (String_FindChar(spec, ',', &comma)) {
    spec[comma - spec] = 0;
    attribute = comma + 1;
  }
  char value[kValueMaximum + 2];
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (!Html_IsMemberName(document, member, spec)) continue;
    out.describe("tag", document, member, attribute);
    // Each member is one piece on its own line(s), an empty one included.
    if (attribute == nullptr) {
      char* text = nullptr;
      int size = 0;
      Html_GetMemberBuffer(document, member, &text, &size);
      out.printPiece(__LINE__, text, size > 1 ? size - 1 : 0);
    } else if (attribute[0] == '*') {
      static_assert(kAttributesSize <= sizeof(value));
      value[0] = '\0';
      Html_GetMemberAttributes(document, member, value, kAttributesSize);
      out.printPiece(__LINE__, value, String_Length(value));
    } else if (Html_GetMemberAttribute(document, member, attribute, value, kValueMaximum)) {
      out.printLine(__LINE__, value);
    }
  }
}

void printPieces(HtmlStruct* document, const char16_t* line) {
  PieceOutput out(CommandLine_HasSwitch(line, u"json") == 1);
  if (CommandLine_HasSwitch(line, u"links")) printLinks(document, out);
  if (CommandLine_HasSwitch(line, u"text")) printText(document, out);
  if (CommandLine_HasSwitch(line, u"images")) printImages(document, out);
  char16_t tagWide[kTagLimit + 1];
  if (CommandLine_GetValue(line, u"tag", tagWide, kTagLimit)) {
    char tag[kTagLimit];
    String_WideToUtf8(tag, tagWide, kTagLimit);
    printTag(document, tag, out);
  }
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
  char16_t path[kPathLimit + 1];
  if (CommandLine_GetValue(line, u"in", path, kPathLimit)) {
    success = Html_ParseFile(document, path);
    if (success != 1) {
      VEK_MESSAGE("Error: No source html file specified [%!s]\n", path);
      sourceFailed = true;
    }
  }
  if (PageUrl_Load(document, line, &success) == UrlOutcome::kFailed) sourceFailed = true;

  if (success != 1) {
    VEK_MESSAGE("Error: Html parsing failed\n");
  } else {
    printPieces(document, line);
  }
  Html_Delete(&document);
  return success == 1 && !sourceFailed ? 1 : 0;
}
