// html: the page's text as a person reads it, written in one walk over the members.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "html/html.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "html";

// What an element does to the readable text.
enum class Kind {
  kOther,       // inline: its text flows on
  kBlock,       // starts and ends a line
  kBreak,       // br: ends the line, even an empty one
  kRow,         // tr: a line per row
  kCell,        // td, th: a tab before every cell but a row's first
  kTable,       // starts and ends a line and a row
  kPre,         // keeps its blanks and line ends
  kRawSkip,     // its raw content is hidden (script, style, ...)
  kNestedSkip,  // everything inside is hidden (noscript, template)
  kTitle,       // its content is the first line
  kHead,        // everything inside but the title is hidden
  kHeadItem,    // belongs in head without ending it
  kBody,        // ends head
  kSvg,         // a title inside is no page title
  kRaw,         // raw content shown as written (xmp)
};

struct Element {
  const char* name;  // lower case
  Kind kind;
};

// Sorted by name, for a binary search; names are letters and digits only, so any case folding
// gives this order.
constexpr Element kElements[] = {
    {"address", Kind::kBlock},
    {"article", Kind::kBlock},
    {"aside", Kind::kBlock},
    {"base", Kind::kHeadItem},
    {"basefont", Kind::kHeadItem},
    {"bgsound", Kind::kHeadItem},
    {"blockquote", Kind::kBlock},
    {"body", Kind::kBody},
    {"br", Kind::kBreak},
    {"caption", Kind::kBlock},
    {"center", Kind::kBlock},
    {"dd", Kind::kBlock},
    {"details", Kind::kBlock},
    {"dialog", Kind::kBlock},
    {"dir", Kind::kBlock},
    {"div", Kind::kBlock},
    {"dl", Kind::kBlock},
    {"dt", Kind::kBlock},
    {"fieldset", Kind::kBlock},
    {"figcaption", Kind::kBlock},
    {"figure", Kind::kBlock},
    {"footer", Kind::kBlock},
    {"form", Kind::kBlock},
    {"frameset", Kind::kBlock},
    {"h1", Kind::kBlock},
    {"h2", Kind::kBlock},
    {"h3", Kind::kBlock},
    {"h4", Kind::kBlock},
    {"h5", Kind::kBlock},
    {"h6", Kind::kBlock},
    {"head", Kind::kHead},
    {"header", Kind::kBlock},
    {"hgroup", Kind::kBlock},
    {"hr", Kind::kBlock},
    {"html", Kind::kBlock},
    {"iframe", Kind::kRawSkip},
    {"legend", Kind::kBlock},
    {"li", Kind::kBlock},
    {"link", Kind::kHeadItem},
    {"listing", Kind::kPre},
    {"main", Kind::kBlock},
    {"menu", Kind::kBlock},
    {"meta", Kind::kHeadItem},
    {"nav", Kind::kBlock},
    {"noembed", Kind::kRawSkip},
    {"noframes", Kind::kRawSkip},
    {"noscript", Kind::kNestedSkip},
    {"ol", Kind::kBlock},
    {"optgroup", Kind::kBlock},
    {"option", Kind::kBlock},
    {"p", Kind::kBlock},
    {"pre", Kind::kPre},
    {"script", Kind::kRawSkip},
    {"search", Kind::kBlock},
    {"section", Kind::kBlock},
    {"style", Kind::kRawSkip},
    {"summary", Kind::kBlock},
    {"svg", Kind::kSvg},
    {"table", Kind::kTable},
    {"tbody", Kind::kTable},
    {"td", Kind::kCell},
    {"template", Kind::kNestedSkip},
    {"tfoot", Kind::kTable},
    {"th", Kind::kCell},
    {"thead", Kind::kTable},
    {"title", Kind::kTitle},
    {"tr", Kind::kRow},
    {"ul", Kind::kBlock},
    {"xmp", Kind::kRaw},
};
constexpr std::size_t kLongestElement = 10;  // "blockquote", "figcaption"

constexpr bool elementsSorted() {
  for (std::size_t i = 1; i < std::size(kElements); ++i) {
    if (!(std::string_view(kElements[i - 1].name) < std::string_view(kElements[i].name))) {
      return false;
    }
  }
  return true;
}
static_assert(elementsSorted(), "the element lookup is a binary search");

struct Tag {
  Kind kind = Kind::kOther;
  bool end = false;     // "</name"
  bool markup = false;  // a comment, a doctype or a processing instruction: no element
};

// Reads a member's name: "/" before it makes an end tag, "/" after it (as in "br/") is dropped.
Tag classify(const char* name) {
  Tag tag;
  if (name[0] == '!' || name[0] == '?') {
    tag.markup = true;
    return tag;
  }
  if (name[0] == '/') {
    tag.end = true;
    ++name;
  }
  std::size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == '/') --length;
  if (length == 0 || length > kLongestElement) return tag;
  char wanted[kLongestElement + 1];
  std::memcpy(wanted, name, length);
  wanted[length] = 0;
  std::size_t low = 0;
  std::size_t high = std::size(kElements);
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    int order = 0;
    String_CompareNoCaseOrder(kElements[middle].name, wanted, &order);
    if (order == 0) {
      tag.kind = kElements[middle].kind;
      return tag;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return tag;
}

// A no-break space (from "&nbsp;" mostly) shows as a blank, so it is read as one: a line of
// them alone would look empty, and one at a line's end would be a trailing blank.
constexpr char kNoBreakSpace[] = "\xC2\xA0";

// The bytes of the white space at `p` (before `end`): 1, 2 for a no-break space, else 0.
int spaceAt(const char* p, const char* end) {
  if (Ascii_IsSpace(*p)) return 1;
  return end - p >= 2 && p[0] == kNoBreakSpace[0] && p[1] == kNoBreakSpace[1] ? 2 : 0;
}

// The lines of readable text on their way to the sink: what is pending (line ends, a blank,
// tabs, a pre's blanks) is written only before the next content, so no line starts or ends with
// a blank and no more than one empty line follows another line.
class ReadableWriter {
 public:
  ReadableWriter(HtmlTextSink sink, void* context) : sink_(sink), context_(context) {}
  ReadableWriter(const ReadableWriter&) = delete;
  ReadableWriter& operator=(const ReadableWriter&) = delete;
  ~ReadableWriter() {
    if (blanks_ != nullptr) {
      void* blanks = blanks_;
      VEK_FREE(&blanks, blanksSize_);
    }
  }

  // A block starts or ends: the line in progress ends.
  void blockBoundary() {
    if (lineHasContent_ && breaks_ == 0) breaks_ = 1;
    dropPending();
  }
  // br, or a line end inside pre: a line ends even when it is empty.
  void lineBreak() {
    if (printed_ && breaks_ < 2) ++breaks_;
    dropPending();
  }
  void cellBoundary() { ++tabs_; }

  // Text outside pre: every run of white space is one blank between words.
  void text(const char* p, const char* end) {
    while (p < end) {
      if (const int width = spaceAt(p, end)) {
        space_ = true;
        p += width;
        continue;
      }
      const char* word = p;
      while (p < end && spaceAt(p, end) == 0) ++p;
      content(word, p);
    }
  }

  // Text inside pre: line ends and blanks as written, but none at a line's end.
  void preText(const char* p, const char* end) {
    while (p < end) {
      const char c = *p;
      if (c == '\r' || c == '\n') {
        lineBreak();
        p += c == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
        continue;
      }
      if (const int width = spaceAt(p, end)) {
        for (int i = 0; i < width; ++i) keepBlank(p[i]);
        p += width;
        continue;
      }
      const char* run = p;
      while (p < end && spaceAt(p, end) == 0) ++p;
      content(run, p);
    }
  }

  // Ends the output: the last line gets its line end.
  void finish() {
    if (printed_) put("\n", 1);
    flush();
  }

 private:
  void dropPending() {
    space_ = false;
    tabs_ = 0;
    blankCount_ = 0;
  }

  void keepBlank(char c) {
    if (blankCount_ == blanksSize_) {
      const int grown = blanksSize_ > 0 ? blanksSize_ * 2 : 64;
      char* bigger = static_cast<char*>(VEK_ALLOC(grown));
      if (blanks_ != nullptr) {
        std::memcpy(bigger, blanks_, static_cast<std::size_t>(blankCount_));
        void* old = blanks_;
        VEK_FREE(&old, blanksSize_);
      }
      blanks_ = bigger;
      blanksSize_ = grown;
    }
    blanks_[blankCount_++] = c;
  }

  void content(const char* p, const char* end) {
    if (breaks_ > 0) {
      if (printed_) put("\n\n", breaks_);
      breaks_ = 0;
      lineHasContent_ = false;
    }
    if (tabs_ > 0) {
      for (; tabs_ > 0; --tabs_) put("\t", 1);  // a cell's separator takes a blank's place
    } else if (blankCount_ > 0) {
      put(blanks_, blankCount_);
    } else if (space_ && lineHasContent_) {
      put(" ", 1);
    }
    space_ = false;
    blankCount_ = 0;
    put(p, static_cast<int>(end - p));
    printed_ = true;
    lineHasContent_ = true;
  }

  void put(const char* p, int length) {
    if (length > kBufferSize - used_) {
      flush();
      if (length > kBufferSize) {
        sink_(context_, p, length);
        return;
      }
    }
    std::memcpy(buffer_ + used_, p, static_cast<std::size_t>(length));
    used_ += length;
  }

  void flush() {
    if (used_ > 0) sink_(context_, buffer_, used_);
    used_ = 0;
  }

  static constexpr int kBufferSize = 65536;
  HtmlTextSink sink_;
  void* context_;
  char buffer_[kBufferSize];
  int used_ = 0;
  int breaks_ = 0;               // line ends owed before the next content: 0, 1 or 2
  int tabs_ = 0;                 // cell separators owed before the next content
  bool space_ = false;           // white space seen since the last content
  bool printed_ = false;         // some content was written
  bool lineHasContent_ = false;  // the current line has content
  char* blanks_ = nullptr;       // a pre's blanks since its last content
  int blankCount_ = 0;
  int blanksSize_ = 0;
};

// Opens or closes one level of an element that nests; a stray end tag closes nothing.
void nest(int* depth, bool end) {
  if (!end) {
    ++*depth;
  } else if (*depth > 0) {
    --*depth;
  }
}

// The first title that is the page's own (not an svg image's), or null.
MemberStruct* findTitle(HtmlStruct* document) {
  int svgDepth = 0;
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    const Tag tag = classify(member->name);
    if (tag.kind == Kind::kSvg) nest(&svgDepth, tag.end);
    if (tag.kind == Kind::kTitle && !tag.end && svgDepth == 0) return member;
  }
  return nullptr;
}

// The member's text through the decoder, as a view.
std::string_view decodedBuffer(HtmlStruct* document, HtmlDecoderStruct* decoder,
                               MemberStruct* member, int mode) {
  char* text = nullptr;
  int size = 0;
  if (!Html_GetMemberBuffer(document, member, &text, &size) || size <= 1) return {};
  char* out = nullptr;
  int length = 0;
  Html_DecodeValue(decoder, text, size - 1, mode, &out, &length);
  return std::string_view(out, static_cast<std::size_t>(length));
}

}  // namespace

int Html_WriteReadable(HtmlStruct* document, HtmlDecoderStruct* decoder, HtmlTextSink sink,
                       void* context) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(decoder);  // its tag is checked by every decode
  VEK_CHECK_POINTER(sink);
  auto* writer = new (VEK_ALLOC(sizeof(ReadableWriter))) ReadableWriter(sink, context);

  if (MemberStruct* title = findTitle(document)) {
    const std::string_view text = decodedBuffer(document, decoder, title, kHtmlValueText);
    writer->text(text.data(), text.data() + text.size());
    writer->blockBoundary();
  }

  bool inHead = false;
  bool cellInRow = false;  // a cell of the current row came already
  int hiddenDepth = 0;     // open noscript and template elements
  int preDepth = 0;        // open pre elements
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    const Tag tag = classify(member->name);
    if (tag.kind == Kind::kNestedSkip) nest(&hiddenDepth, tag.end);
    if (hiddenDepth > 0) continue;  // hidden elements shape nothing and show no text
    bool hideText = false;          // the member's own text is hidden
    bool dropFirstLine = false;     // the line end right after <pre> is not content
    int mode = kHtmlValueText;
    switch (tag.kind) {
      case Kind::kBlock:
      case Kind::kBody:
        writer->blockBoundary();
        break;
      case Kind::kTable:
      case Kind::kRow:
        writer->blockBoundary();
        cellInRow = false;
        break;
      case Kind::kCell:
        if (!tag.end) {
          if (cellInRow) writer->cellBoundary();
          cellInRow = true;
        }
        break;
      case Kind::kBreak:
        if (!tag.end) writer->lineBreak();
        break;
      case Kind::kPre:
        writer->blockBoundary();
        nest(&preDepth, tag.end);
        dropFirstLine = !tag.end;
        break;
      case Kind::kRawSkip:
      case Kind::kTitle:
        hideText = !tag.end;
        break;
      case Kind::kNestedSkip:
        break;
      case Kind::kRaw:
        if (!tag.end) mode = kHtmlValueRaw;
        writer->blockBoundary();
        break;
      case Kind::kHead:
        inHead = !tag.end;
        break;
      case Kind::kHeadItem:
      case Kind::kSvg:
      case Kind::kOther:
        break;
    }
    // Any element that does not belong in head ends it, as a browser reads the page.
    const bool staysInHead = tag.markup || tag.end || tag.kind == Kind::kHead ||
                             tag.kind == Kind::kHeadItem || tag.kind == Kind::kTitle ||
                             tag.kind == Kind::kRawSkip || tag.kind == Kind::kNestedSkip;
    if (!staysInHead) inHead = false;
    if (hideText || inHead) continue;

    std::string_view text = decodedBuffer(document, decoder, member, mode);
    if (preDepth > 0 || mode == kHtmlValueRaw) {
      if (dropFirstLine && !text.empty() && text.front() == '\r') text.remove_prefix(1);
      if (dropFirstLine && !text.empty() && text.front() == '\n') text.remove_prefix(1);
      writer->preText(text.data(), text.data() + text.size());
    } else {
      writer->text(text.data(), text.data() + text.size());
    }
  }
  writer->finish();
  writer->~ReadableWriter();
  void* block = writer;
  VEK_FREE(&block, sizeof(ReadableWriter));
  return 1;
}
