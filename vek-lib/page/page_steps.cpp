// The driver's page steps: load the page named by in (or url), then print its links, text,
// images and one tag's pieces, in that order; with -select only inside the matched elements,
// then their attributes or their HTML; then -tree's dump.
#include "page/page.h"

#include <cstring>
#include <string>

#include "file/file.h"
#include "html/html.h"
#include "internet/internet.h"
#include "options/options.h"
#include "page/page_tree.h"
#include "platform/platform_core.h"
#include "select/select.h"
#include "tree/tree.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "page";

// Code units of the in value with its terminator: one more than a path holds, so a path that is
// too long reaches the file module and fails there as a file that cannot be read.
constexpr int kPathValueCapacity = kFilePathSize + 1;
constexpr int kUrlMaximum = kUrlLengthMaximum;  // bytes of a link address or an image attribute
constexpr int kValueMaximum = 4095;             // bytes of a tag attribute value
constexpr int kAttributesSize =
    4096;  // bytes of a member's whole attribute text, terminator included

constexpr const char* kImageMembers[] = {"img", "td", "body", "table", "input"};
constexpr const char* kImageAttributes[] = {"src", "background"};

// The page's pieces on their way to the output. With -json each value becomes one JSON line,
// formatted a scratch buffer at a time (a long text run costs no large buffer); the describe
// calls say what the next value is.
class PieceOutput {
 public:
  // A list run's page (`source` not null) names its source in each JSON line.
  PieceOutput(PageOutputStruct* out, bool json, const PageSource* source)
      : out_(out), json_(json) {
    if (source == nullptr) return;
    fields_.source = source->text;
    fields_.recordId = source->recordId;
    fields_.date = source->date;
  }
  PieceOutput(const PieceOutput&) = delete;
  PieceOutput& operator=(const PieceOutput&) = delete;

  void print(const char* text, int length) { print(text, length, false); }

  // Prints one piece that ends with a line end: the text, and a line end unless it has one.
  void printPiece(const char* text, int length) {
    const bool ended = length > 0 && text[length - 1] == '\n';
    if (json_) return printJson(text, ended ? length - 1 : length);
    print(text, length, !ended);
  }

  // Prints a value followed by a line end. `value` has room for one byte past its terminator.
  void printLine(char* value) {
    const int length = String_Length(value);
    if (json_) return printJson(value, length);
    value[length] = '\n';
    PageOutput_Write(out_, value, length + 1);
    value[length] = 0;
  }

  // Prints `length` bytes of `value` (which is left as it is) followed by a line end.
  void printLine(const char* value, int length) {
    if (json_) return printJson(value, length);
    PageOutput_Write(out_, value, length);
    PageOutput_Write(out_, "\n", 1);
  }

  // With -json, `text` is the value whatever `lineEnd` says: the line end is the JSON line's.
  void print(const char* text, int length, bool lineEnd) {
    if (json_) return printJson(text, length);
    if (length > 0) PageOutput_Write(out_, text, length);
    if (lineEnd) PageOutput_Write(out_, "\n", 1);
  }

  // -json: what the next printed value is. Costs nothing without -json.
  void describe(const char* kind, HtmlStruct* document, MemberStruct* member, const char* attr) {
    if (!json_) return;
    fields_.kind = kind;
    fields_.tag = nullptr;
    if (member != nullptr && Html_GetMemberName(document, member, &name_) == 1) fields_.tag = name_;
    fields_.attr = attr;
  }

  // -json: a link's address is next, from the attribute its tag name says.
  void describeLink(HtmlStruct* document, MemberStruct* link) {
    if (!json_) return;
    describe("link", document, link, nullptr);
    if (fields_.tag != nullptr) fields_.attr = Html_LinkAttribute(fields_.tag);
  }

  // -json: the next value is of an element of the tree, named `tag` (terminated).
  void describeElement(const char* kind, const char* tag, const char* attr) {
    if (!json_) return;
    fields_.kind = kind;
    fields_.tag = tag;
    fields_.attr = attr;
  }

  // -json: the absolute URL of the next printed value (null: none); -absolute gives it.
  void describeUrl(const char* url) { fields_.url = url; }

  bool json() const { return json_; }

 private:
  void printJson(const char* value, int length) {
    fields_.value = value;
    fields_.valueLength = length;
    PageJson_Write(&fields_, scratch_, kScratchSize, out_, &PieceOutput::writeJson);
    fields_.url = nullptr;
  }

  static void writeJson(void* context, const char* bytes, int length) {
    PageOutput_Write(static_cast<PageOutputStruct*>(context), bytes, length);
  }

  static constexpr int kScratchSize = 4096;  // bytes of a JSON line formatted at once
  PageOutputStruct* out_;
  const bool json_;
  PageJsonLine fields_{};
  char* name_ = nullptr;        // the described member's name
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

  // Opens the decoder for the page's encoding. False, with the error line in *result, when the
  // C library cannot convert it.
  bool open(HtmlStruct* document, PageResult* result) {
    int encoding = kHtmlEncodingNone;
    Html_DetectEncoding(document, &encoding);
    if (Html_CreateDecoder(encoding, &decoder_)) return true;
    const char* name = nullptr;
    const char* converter = nullptr;
    Html_GetEncodingNames(encoding, &name, &converter);
    PageResult_Fail(result, "Error: No converter for the page's encoding [%s]\n", name);
    return false;
  }
  HtmlDecoderStruct* decoder() const { return decoder_; }

  // Prints `length` bytes of `value`, decoded when decoding is on; `oneLine` leaves out the line
  // breaks that decoding brings into a link or an image address. With kLine, `value` has room
  // for one byte past its terminator.
  void print(PieceOutput& out, char* value, int length, int mode, Ending ending,
             bool oneLine = false) const {
    if (decoder_ != nullptr) {
      char* decoded = nullptr;
      Html_DecodeValue(decoder_, value, length, mode, &decoded, &length);
      if (oneLine) length = dropLineBreaks(decoded);
      value = decoded;
      if (ending == Ending::kLine) {
        out.print(value, length, true);
        return;
      }
    }
    switch (ending) {
      case Ending::kAsIs:
        out.print(value, length);
        break;
      case Ending::kLine:
        out.printLine(value);
        break;
      case Ending::kPiece:
        out.printPiece(value, length);
        break;
    }
  }

 private:
  HtmlDecoderStruct* decoder_ = nullptr;
};

int textModeOf(HtmlStruct* document, MemberStruct* member) {
  for (const char* name : kHtmlRawTextMembers) {
    if (Html_IsMemberName(document, member, name)) return kHtmlValueRaw;
  }
  return kHtmlValueText;
}

void printReadable(HtmlStruct* document, HtmlDecoderStruct* decoder, PieceOutput& out) {
  out.describe("text", document, nullptr, nullptr);
  Html_WriteReadable(
      document, decoder,
      [](void* context, const char* text, int length) {
        static_cast<PieceOutput*>(context)->print(text, length);
      },
      &out);
}

// Prints an address (a link, an image source or a URL attribute's value) on a line of its own:
// resolved for -absolute when `absolute` is not null (line breaks left out of a value the URL
// parser refused, so it stays one line), else decoded as -decode asks.
void printAddress(PieceOutput& out, char* value, int length, PageAbsolute* absolute,
                  const ValueDecoding& values, bool oneLine) {
  if (absolute != nullptr) {
    char* resolved = PageAbsolute_Resolve(absolute, value, length);
    dropLineBreaks(resolved);
    // -json's url field: only a value the URL parser took (a refused one comes back decoded).
    if (resolved == absolute->href) out.describeUrl(resolved);
    out.printLine(resolved);
    return;
  }
  values.print(out, value, length, kHtmlValueAttribute, Ending::kLine, oneLine);
}

// True when the `length` bytes at `value` hold a carriage return or a line feed.
bool hasLineBreak(const char* value, int length) {
  const auto size = static_cast<std::size_t>(length);
  return std::memchr(value, '\n', size) != nullptr || std::memchr(value, '\r', size) != nullptr;
}

// Prints each link's address as Html_GetLinkUrl copies it (nothing for one longer than
// kUrlMaximum), without its line breaks. An address printed as the page holds it goes out from
// the page's text; one that is resolved, decoded or has line breaks from a copy.
void printLinks(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values,
                PageAbsolute* absolute) {
  const bool asWritten = absolute == nullptr && values.decoder() == nullptr;
  char url[kUrlMaximum + 2];
  MemberStruct* link = nullptr;
  for (int more = Html_GetFirstLink(document, &link); more;
       more = Html_GetNextLink(document, link, &link)) {
    // The members and the text of a large page are out of the cache by now: the next link's
    // member, and the tag of the one after, are asked for while this one is printed.
    if (MemberStruct* next = link->nextLink; next != nullptr) {
      __builtin_prefetch(next);
      if (next->nextLink != nullptr) __builtin_prefetch(next->nextLink);
      __builtin_prefetch(next->attributes);
    }
    out.describeLink(document, link);
    char* name = nullptr;
    const char* attribute = nullptr;
    if (Html_GetMemberName(document, link, &name) != 1 ||
        (attribute = Html_LinkAttribute(name)) == nullptr) {
      continue;
    }
    const char* value = nullptr;
    int length = 0;
    if (Html_FindMemberAttribute(document, link, attribute, &value, &length) != 1 ||
        length == 0 || length > kUrlMaximum) {
      continue;
    }
    if (asWritten && !hasLineBreak(value, length)) {
      out.printLine(value, length);
      continue;
    }
    std::memcpy(url, value, static_cast<std::size_t>(length));
    url[length] = 0;
    length = dropLineBreaks(url);
    if (length > 0) printAddress(out, url, length, absolute, values, true);
  }
}

void printText(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values) {
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (Html_IsMemberName(document, member, "script")) continue;
    out.describe("text", document, member, nullptr);
    char* text = nullptr;
    int size = 0;
    if (Html_GetMemberBuffer(document, member, &text, &size) && size > 1) {
      values.print(out, text, size - 1, textModeOf(document, member), Ending::kAsIs);
    }
  }
}

bool isImageMember(HtmlStruct* document, MemberStruct* member) {
  for (const char* name : kImageMembers) {
    if (Html_IsMemberName(document, member, name)) return true;
  }
  return false;
}

void printImages(HtmlStruct* document, PieceOutput& out, const ValueDecoding& values,
                 PageAbsolute* absolute) {
  char value[kUrlMaximum + 2];
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (!isImageMember(document, member)) continue;
    for (const char* attribute : kImageAttributes) {
      out.describe("image", document, member, attribute);
      if (Html_GetMemberAttribute(document, member, attribute, value, kUrlMaximum)) {
        const int length = dropLineBreaks(value);
        printAddress(out, value, length, absolute, values, true);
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
    out.describe("tag", document, member, attribute);
    // Each member is one piece on its own line(s), an empty one included.
    if (attribute == nullptr) {
      char* text = nullptr;
      int size = 0;
      char empty[1] = {'\0'};
      if (!Html_GetMemberBuffer(document, member, &text, &size)) text = empty;
      values.print(out, text, size > 1 ? size - 1 : 0, textModeOf(document, member),
                   Ending::kPiece);
    } else if (attribute[0] == '*') {
      static_assert(kAttributesSize <= sizeof(value));
      value[0] = '\0';
      Html_GetMemberAttributes(document, member, value, kAttributesSize);
      values.print(out, value, String_Length(value), kHtmlValueAttribute, Ending::kPiece);
    } else if (Html_GetMemberAttribute(document, member, attribute, value, kValueMaximum)) {
      printAddress(out, value, String_Length(value), absolute, values, false);
    }
  }
}

// The flat printers over `document`: links, text or readable text, images, one tag's pieces.
void printFlat(HtmlStruct* document, const OptionsStruct* options, PieceOutput& out,
               const ValueDecoding& values, PageAbsolute* absolute) {
  if (Options_Has(options, OptionId::kLinks)) printLinks(document, out, values, absolute);
  if (Options_Has(options, OptionId::kReadable)) {
    printReadable(document, values.decoder(), out);
  } else if (Options_Has(options, OptionId::kText)) {
    printText(document, out, values);
  }
  if (Options_Has(options, OptionId::kImages)) printImages(document, out, values, absolute);
  if (options->tagSpec[0] != '\0') {
    char tag[kOptionsTagSize];
    String_CopyN(tag, options->tagSpec, kOptionsTagSize);
    printTag(document, tag, out, values, absolute);
  }
}

bool hasFlatPrinter(const OptionsStruct* options) {
  for (const OptionId id : {OptionId::kLinks, OptionId::kText, OptionId::kReadable,
                            OptionId::kImages, OptionId::kTag}) {
    if (Options_Has(options, id) == 1) return true;
  }
  return false;
}

// The tree steps run only for -tree or -select: a plain run keeps no copy and builds no tree.
bool wantsTree(const OptionsStruct* options) {
  return options->select != nullptr || Options_Has(options, OptionId::kTree) == 1;
}

// The text the tree is built from: the page's bytes, except that a page the loader converted
// from UTF-16 (its byte-order mark) is converted alike, so that the tree's offsets are the
// tokeniser's.
class TreeText {
 public:
  TreeText(const PageBytes& page) : bytes_(page.bytes), length_(page.length) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_);
    if (length_ < 2 || !((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return;
    const int encoding = b[0] == 0xFF ? kHtmlEncodingUtf16Le : kHtmlEncodingUtf16Be;
    if (Html_CreateDecoder(encoding, &decoder_) != 1) return;
    char* out = nullptr;
    Html_DecodeValue(decoder_, bytes_ + 2, length_ - 2, kHtmlValueRaw, &out, &length_);
    bytes_ = out;
  }
  TreeText(const TreeText&) = delete;
  TreeText& operator=(const TreeText&) = delete;
  ~TreeText() {
    if (decoder_ != nullptr) Html_DeleteDecoder(&decoder_);
  }
  const char* bytes() const { return bytes_; }
  int length() const { return length_; }

 private:
  const char* bytes_;
  int length_;
  HtmlDecoderStruct* decoder_ = nullptr;
};

// -tree: the dump as it comes, or with -json one object per line.
void printTree(const TreeStruct* tree, PieceOutput& out) {
  if (!out.json()) {
    Tree_Dump(
        tree,
        [](void* context, const char* bytes, int length) {
          static_cast<PieceOutput*>(context)->print(bytes, length);
        },
        &out);
    return;
  }
  struct Lines {
    PieceOutput* out;
    std::string line;
  } lines{&out, {}};
  Tree_Dump(
      tree,
      [](void* context, const char* bytes, int length) {
        auto* l = static_cast<Lines*>(context);
        for (const char* end = bytes + length; bytes < end;) {
          const char* stop = static_cast<const char*>(
              std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
          l->line.append(bytes, static_cast<std::size_t>((stop != nullptr ? stop : end) - bytes));
          if (stop == nullptr) return;
          l->out->describeElement("tree", nullptr, nullptr);
          l->out->print(l->line.data(), static_cast<int>(l->line.size()), true);
          l->line.clear();
          bytes = stop + 1;
        }
      },
      &lines);
}

// -attr: the attribute of each matched element that has it, from the tokeniser's member as -tag
// prints it; an element the tree implied or cloned has no tag of its own, so its value is the
// tree's (references decoded).
void printAttributes(HtmlStruct* document, const std::vector<const TreeNode*>& matches,
                     const char* name, PieceOutput& out, const ValueDecoding& values,
                     PageAbsolute* absolute) {
  if (!isUrlAttribute(name)) absolute = nullptr;
  const std::vector<MemberStruct*> members = PageTree_MembersAt(document, matches);
  char value[kValueMaximum + 2];
  for (std::size_t i = 0; i < matches.size(); ++i) {
    out.describeElement("attr", matches[i]->name(), name);
    if (members[i] != nullptr) {
      if (Html_GetMemberAttribute(document, members[i], name, value, kValueMaximum)) {
        printAddress(out, value, String_Length(value), absolute, values, false);
      }
      continue;
    }
    int length = 0;
    const char* found = Tree_FindAttribute(matches[i], name, &length);
    if (found == nullptr || length > kValueMaximum) continue;
    std::memcpy(value, found, static_cast<std::size_t>(length));
    value[length] = '\0';
    printAddress(out, value, length, absolute, values, false);
  }
}

// With no printing switch: each matched element's HTML as the page writes it, one piece each.
void printElements(const TreeText& text, const std::vector<const TreeNode*>& matches,
                   PieceOutput& out, const ValueDecoding& values) {
  for (const TreeNode* element : matches) {
    const PageSpan span = PageTree_Span(element);
    const int start = span.start >= 0 ? span.start : 0;
    const int length = span.end > start ? span.end - start : 0;
    out.describeElement("element", element->name(), nullptr);
    values.print(out, const_cast<char*>(text.bytes() + start), length, kHtmlValueRaw,
                 Ending::kPiece);
  }
}

// -select and -tree over the page's tree. A page in a legacy encoding is matched on a tree of
// its bytes as they are (offsets must be the tokeniser's), so its non-ASCII values are seen as
// U+FFFD by the selector; -tree decodes it.
void printTreePieces(HtmlStruct* document, const OptionsStruct* options, const PageBytes& page,
                     PieceOutput& out, const ValueDecoding& values, PageAbsolute* absolute) {
  const TreeText text(page);
  int encoding = kHtmlEncodingNone;
  Html_DetectEncoding(document, &encoding);
  const bool asIs = encoding == kHtmlEncodingNone || encoding == kHtmlEncodingUtf8;
  TreeStruct* tree = nullptr;
  Tree_Create(&tree);
  if (options->select != nullptr) {
    Tree_Build(tree, text.bytes(), text.length(), asIs ? encoding : kHtmlEncodingNone);
    const std::vector<const TreeNode*> matches = PageTree_Match(options->select, tree);
    const bool flat = hasFlatPrinter(options);
    if (options->attr[0] != '\0') {
      printAttributes(document, matches, options->attr, out, values, absolute);
    } else if (!flat && Options_Has(options, OptionId::kTree) != 1) {
      printElements(text, matches, out, values);
    }
    if (flat) {
      HtmlStruct* shown = nullptr;
      Html_Create(&shown);
      PageTree_Filter(document, PageTree_Merge(matches), shown);
      printFlat(shown, options, out, values, absolute);
      Html_Delete(&shown);
    }
  }
  if (Options_Has(options, OptionId::kTree) == 1) {
    if (options->select == nullptr || !asIs) {
      Tree_Build(tree, text.bytes(), text.length(), encoding);
    }
    printTree(tree, out);
  }
  Tree_Delete(&tree);
}

// False, with the error line in *result, when the page's encoding cannot be converted
// (nothing is printed then). `page` holds the page's bytes for the tree steps (null: none).
bool printPieces(HtmlStruct* document, const OptionsStruct* options, PageAbsolute* absolute,
                 const PageSource* source, PageOutputStruct* output, PageResult* result,
                 const PageBytes* page) {
  const bool readable = Options_Has(options, OptionId::kReadable) == 1;
  ValueDecoding values;
  if ((readable || Options_Has(options, OptionId::kDecode) == 1) &&
      !values.open(document, result)) {
    return false;
  }
  PieceOutput out(output, Options_Has(options, OptionId::kJson) == 1, source);
  if (page != nullptr) {
    printTreePieces(document, options, *page, out, values, absolute);
  } else {
    printFlat(document, options, out, values, absolute);
  }
  return true;
}

// -absolute needs the page's base URL first (from `fetched`, the page's address, else from
// `file`, its path).
bool printPiecesOf(HtmlStruct* document, const OptionsStruct* options, const char* fetched,
                   const char16_t* file, const PageSource* source, PageOutputStruct* out,
                   PageResult* result, const PageBytes* page) {
  if (source != nullptr && source->visitor != nullptr) {
    // A crawl reads links from HTML alone: a page of another type is fetched, not visited.
    if (source->info != nullptr && source->info->html != 1) return true;
    PageAbsolute absolute;
    PageAbsolute_Prepare(&absolute, document, options, fetched, file);
    const PageVisit visit{source->sequence, source->text, document, &absolute};
    source->visitor(source->visitorContext, &visit);
    return true;
  }
  if (Options_Has(options, OptionId::kAbsolute) != 1) {
    return printPieces(document, options, nullptr, source, out, result, page);
  }
  // On the stack and not zero-filled: only the bytes the values use are touched.
  PageAbsolute absolute;
  PageAbsolute_Prepare(&absolute, document, options, fetched, file);
  return printPieces(document, options, &absolute, source, out, result, page);
}

// Reads at most kHtmlTextSize bytes of the open `file` at `path` (to its end, also from a pipe)
// into `kept`, in a block of the file's size where it has one: 1, or 0 on a read error.
int readKept(FileStruct* file, const char16_t* path, PageBytes* kept) {
  std::int64_t size = 0;
  int capacity = kHtmlTextSize;
  if (File_GetSizeByPath(path, &size) == 1 && size > 0 && size < kHtmlTextSize) {
    capacity = static_cast<int>(size);
  }
  int blockSize = 0;
  char* block = PageBytes_Block(capacity, &blockSize);
  int used = 0;
  int count = 0;
  int good = 1;
  while (used < capacity &&
         (good = File_Read(file, block + used, capacity - used, &count)) == 1 && count > 0) {
    used += count;
  }
  *kept = PageBytes{block, used, block, blockSize};
  return good;
}

// Loads the file at `path` into `document`: 1, or 0 with one error line naming the reason and
// the file in *result. The file is opened here first so that its reason is known and no other
// line is printed for it. With `kept` not null the bytes are read here and kept for the tree.
int loadFile(HtmlStruct* document, const char16_t* path, PageResult* result,
             PageBytes* kept = nullptr) {
  int error = 0;
  if (kept == nullptr) {
    if (Html_LoadFile(document, path, &error) == 1) return 1;
  } else {
    FileStruct* file = nullptr;
    File_Create(&file);
    int loaded = 0;
    if (File_Open(file, path, kFileOpenReadBinary) != 1) {
      error = Platform_GetLastError();
    } else {
      Debug_Flush();  // a pipe or a terminal may keep the read waiting: what was printed goes first
      loaded = readKept(file, path, kept) == 1 &&
               Html_ParseBuffer(document, kept->bytes, kept->length) == 1;
    }
    File_Delete(&file);
    if (loaded == 1) return 1;
  }
  char reason[128];
  if (error == 0 || Platform_GetErrorText(error, reason, sizeof reason) != 1) {
    String_Copy(reason, "Read failed");
  }
  PageResult_Fail(result, "Error: Unable to open html file for reading [%s] [%!s]\n", reason, path);
  return 0;
}

}  // namespace

void PageSteps_ForEachAddress(HtmlStruct* document, PageAbsolute* absolute, void* context,
                              PageAddressSink each) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(absolute);
  VEK_CHECK_POINTER(each);
  char value[kUrlMaximum + 2];
  const auto emit = [&](int length) {
    char* resolved = PageAbsolute_Resolve(absolute, value, length);
    dropLineBreaks(resolved);
    each(context, resolved, resolved == absolute->href ? 1 : 0);
  };
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstLink(document, &member); more;
       more = Html_GetNextLink(document, member, &member)) {
    value[0] = 0;
    Html_GetLinkUrl(document, member, value, kUrlMaximum);
    const int length = dropLineBreaks(value);
    if (length > 0) emit(length);
  }
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (!isImageMember(document, member)) continue;
    for (const char* attribute : kImageAttributes) {
      if (Html_GetMemberAttribute(document, member, attribute, value, kUrlMaximum)) {
        emit(dropLineBreaks(value));
      }
    }
  }
}

int PageSteps_HasPrinter(const OptionsStruct* options) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  return hasFlatPrinter(options) || wantsTree(options) ? 1 : 0;
}

int PageSteps_Run(const OptionsStruct* options, PageOutputStruct* out, PageResult* result,
                  PageVisitor visitor, void* context) {
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  VEK_CHECK_POINTER(result);
  *result = PageResult{};
  HtmlStruct* document = nullptr;
  Html_Create(&document);
  int success = 0;
  PageBytes kept{};
  PageBytes* keep = wantsTree(options) && visitor == nullptr ? &kept : nullptr;
  const bool file = Options_Has(options, OptionId::kIn) == 1;
  // A visited page is named as the command line names it.
  char name[kOptionsNameSize];
  if (file) {
    String_WideToUtf8(name, options->in, kOptionsNameSize);
  } else {
    String_CopyN(name, options->url, kOptionsNameSize);
  }
  PageSource visited{};
  visited.text = name;
  visited.visitor = visitor;
  visited.visitorContext = context;
  if (file) success = loadFile(document, options->in, result, keep);
  char fetched[kUrlLengthMaximum + 1];
  fetched[0] = '\0';
  const UrlOutcome outcome =
      PageUrl_Load(document, options, &success, result, fetched, sizeof fetched, keep);
  if (!file && outcome == UrlOutcome::kNotRequested) {
    PageResult_Fail(result, "Error: Html parsing failed\n");  // no page named
  } else if (success == 1 &&
             !printPiecesOf(document, options,
                            outcome == UrlOutcome::kLoaded ? fetched : nullptr,
                            file ? options->in : nullptr, visitor != nullptr ? &visited : nullptr,
                            out, result, keep)) {
    success = 0;
  }
  PageBytes_Free(&kept);
  Html_Delete(&document);
  return success == 1 && result->failed == 0 ? 1 : 0;
}

int PageSteps_RunSource(HtmlStruct* document, const OptionsStruct* options,
                        const PageSource* source, PageOutputStruct* out, PageResult* result,
                        long long* bytes) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  VEK_CHECK_POINTER(source);
  VEK_CHECK_POINTER(source->text);
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  VEK_CHECK_POINTER(result);
  VEK_CHECK_POINTER(bytes);
  *bytes = 0;
  *result = PageResult{};
  int success = 0;
  char16_t path[kPathValueCapacity];
  const char* fetched = nullptr;
  char final[kUrlLengthMaximum + 1];
  // Freed on every return: the tree steps' copy of a file's or a transfer's page.
  struct KeptGuard {
    PageBytes bytes{};
    ~KeptGuard() { PageBytes_Free(&bytes); }
  } kept;
  PageBytes* keep = wantsTree(options) && source->visitor == nullptr ? &kept.bytes : nullptr;
  switch (source->kind) {
    case PageSourceKind::kFile:
      // A path longer than a path holds reaches the file module cut, and fails there.
      String_Utf8ToWide(path, source->text, kPathValueCapacity);
      if (loadFile(document, path, result, keep) != 1) return 0;
      success = 1;
      break;
    case PageSourceKind::kUrl:
      final[0] = '\0';
      if (PageUrl_Fetch(document, options, source->text, &success, result, final, sizeof final,
                        source->pool, keep, source->info, source) != UrlOutcome::kLoaded) {
        return 0;
      }
      fetched = final;
      break;
    case PageSourceKind::kBuffer:
      // The list's buffer outlives the page: the tree steps borrow it.
      kept.bytes.bytes = source->bytes;
      kept.bytes.length = source->length < kHtmlTextSize ? source->length : kHtmlTextSize;
      if (kept.bytes.length < 0) kept.bytes.length = 0;
      success = Html_ParseBuffer(document, source->bytes, source->length);
      if (source->contentType != nullptr) Html_SetTransportType(document, source->contentType);
      fetched = source->text;
      break;
  }
  *bytes = document->textUsed;
  if (success != 1) {
    PageResult_Fail(result, "Error: Html parsing failed\n");
    return 0;
  }
  return printPiecesOf(document, options, fetched,
                       source->kind == PageSourceKind::kFile ? path : nullptr, source, out,
                       result, keep)
             ? 1
             : 0;
}
