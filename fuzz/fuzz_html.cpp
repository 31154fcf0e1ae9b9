// Fuzz target: one page through the tokeniser, every query with small and large maxima, and the
// driver's page output for all switches. Small pages are compared member by member with a plain
// second tokeniser, and attribute lookups with a plain reading of the lookup rules.
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "html/html.h"
#include "options/options.h"
#include "page/page.h"
#include "tests/common/reference_tokeniser.h"

namespace {

constexpr std::size_t kCompareLimit = 4096;       // pages the quadratic reference may tokenise
constexpr std::size_t kLookupCompareLimit = 512;  // attribute texts the reference may search
constexpr int kTagValueLimit = 1024;              // characters the driver takes for the tag value

constexpr const char* kAttributeNames[] = {"href", "src", "background", "HREF", "a", "=", "'", ""};
constexpr int kMaxima[] = {-1, 0, 1, 3, 2083, 4095};
constexpr int kCopySizes[] = {0, 1, 2, 5, 4096};
constexpr const char* kMemberNames[] = {"a", "script", "img", "IFRAME", "", "!--"};

HtmlStruct* gDocument = nullptr;
char gPagePath[64];

// Output buffers of the exact sizes the queries are given, made once: allocating them per call
// would cost more than the queries.
struct ExactBuffers {
  std::unique_ptr<char[]> forMaximum[std::size(kMaxima)];      // maximum + 1 bytes (1 for -1)
  std::unique_ptr<char[]> expected[std::size(kMaxima)];        // the same, for a second result
  std::unique_ptr<char[]> forCopySize[std::size(kCopySizes)];  // size bytes (1 for 0)
};
ExactBuffers* gBuffers = nullptr;

std::size_t roomFor(int maximum) {
  return maximum >= 0 ? static_cast<std::size_t>(maximum) + 1 : 1;
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equalNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

// A page that begins with a UTF-16 byte-order mark is converted before it is tokenised, so its
// members are not the bytes the reference reads.
bool startsWithUtf16Mark(const std::uint8_t* data, std::size_t size) {
  return size >= 2 &&
         ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
}

bool insideText(const HtmlStruct* document, const char* p) {
  return p >= document->text &&
         p < document->text + sizeof document->text + sizeof document->textGuard;
}

// Lists, text pointers and the guard after a parse; the number of members.
int checkStructure(HtmlStruct* document) {
  for (char byte : document->textGuard) FUZZ_CHECK(byte == 0);
  int members = 0;
  MemberStruct* last = nullptr;
  MemberStruct* link = document->firstLink;
  MemberStruct* lastLink = nullptr;
  for (MemberStruct* m = document->head; m != nullptr; m = m->next) {
    FUZZ_CHECK(m->tag == kMemberTag);
    // Every comment shares the module's static name "!--"; other names lie in the text.
    const bool comment = std::strcmp(m->name, "!--") == 0 && !insideText(document, m->name);
    FUZZ_CHECK((comment || insideText(document, m->name)) && insideText(document, m->attributes) &&
               insideText(document, m->buffer));
    FUZZ_CHECK((comment || m->name <= m->attributes) && m->attributes <= m->buffer);
    const bool isLink = equalNoCase(m->name, "a") || equalNoCase(m->name, "frame") ||
                        equalNoCase(m->name, "iframe");
    if (isLink) {  // the link list is the link members in page order
      FUZZ_CHECK(link == m);
      lastLink = m;
      link = m->nextLink;
    }
    last = m;
    ++members;
  }
  FUZZ_CHECK(link == nullptr);
  FUZZ_CHECK(document->tail == last);
  FUZZ_CHECK(document->lastLink == lastLink);
  return members;
}

void compareWithReference(HtmlStruct* document, const std::uint8_t* data, std::size_t size) {
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::vector<ReferenceMember> expected = ReferenceTokenise(page);
  std::size_t i = 0;
  for (MemberStruct* m = document->head; m != nullptr; m = m->next, ++i) {
    FUZZ_CHECK(i < expected.size());
    FUZZ_CHECK(expected[i].name == m->name);
    FUZZ_CHECK(expected[i].attributes == m->attributes);
    FUZZ_CHECK(expected[i].buffer == m->buffer);
  }
  FUZZ_CHECK(i == expected.size());
}

// A name to look up taken from the member's own attribute text, so lookups also find things.
std::string nameFromAttributes(const char* attributes) {
  std::size_t n = 0;
  while (attributes[n] != 0 && attributes[n] != '=' && !reference_detail::isSpace(attributes[n]) &&
         n < 12) {
    ++n;
  }
  return std::string(attributes, n);
}

void checkLookup(HtmlStruct* document, MemberStruct* member, const std::string& name) {
  const char* value = nullptr;
  int length = -1;
  const int found = Html_FindMemberAttribute(document, member, name.c_str(), &value, &length);
  FUZZ_CHECK(value != nullptr && length >= 0);
  if (found == 1) {
    const std::size_t attributesLength = std::strlen(member->attributes);
    FUZZ_CHECK(value >= member->attributes &&
               value + length <= member->attributes + attributesLength);
  } else {
    FUZZ_CHECK(length == 0 && value[0] == 0);
  }
  if (std::strlen(member->attributes) <= kLookupCompareLimit) {
    std::string expected;
    const bool expectedFound = ReferenceFindAttribute(member->attributes, name, &expected);
    FUZZ_CHECK(expectedFound == (found == 1));
    if (expectedFound) FUZZ_CHECK(expected == std::string(value, static_cast<std::size_t>(length)));
  }
  for (std::size_t k = 0; k < std::size(kMaxima); ++k) {
    const int maximum = kMaxima[k];
    char* out = gBuffers->forMaximum[k].get();
    out[0] = 'x';
    const int copied = Html_GetMemberAttribute(document, member, name.c_str(), out, maximum);
    FUZZ_CHECK(copied == (found == 1 && length <= maximum ? 1 : 0));
    if (copied == 1) {
      FUZZ_CHECK(std::memcmp(out, value, static_cast<std::size_t>(length)) == 0);
      FUZZ_CHECK(out[static_cast<std::size_t>(length)] == 0);
    } else {
      FUZZ_CHECK(out[0] == 0);
    }
  }
}

void checkMember(HtmlStruct* document, MemberStruct* member) {
  char* name = nullptr;
  FUZZ_CHECK(Html_GetMemberName(document, member, &name) == 1 && name == member->name);
  for (const char* candidate : kMemberNames) {
    FUZZ_CHECK(Html_IsMemberName(document, member, candidate) ==
               (equalNoCase(member->name, candidate) ? 1 : 0));
  }
  char* text = nullptr;
  int size = 0;
  FUZZ_CHECK(Html_GetMemberBuffer(document, member, &text, &size) == 1);
  FUZZ_CHECK(text == member->buffer && size == static_cast<int>(std::strlen(text)) + 1);

  const std::size_t attributesLength = std::strlen(member->attributes);
  for (std::size_t k = 0; k < std::size(kCopySizes); ++k) {
    const int copySize = kCopySizes[k];
    char* out = gBuffers->forCopySize[k].get();
    out[0] = 'x';
    FUZZ_CHECK(Html_GetMemberAttributes(document, member, out, copySize) == 1);
    if (copySize == 0) {
      FUZZ_CHECK(out[0] == 'x');
      continue;
    }
    const std::size_t kept = std::min(attributesLength, static_cast<std::size_t>(copySize) - 1);
    FUZZ_CHECK(std::memcmp(out, member->attributes, kept) == 0 && out[kept] == 0);
  }
  for (const char* attribute : kAttributeNames) checkLookup(document, member, attribute);
  checkLookup(document, member, nameFromAttributes(member->attributes));

  for (std::size_t k = 0; k < std::size(kMaxima); ++k) {
    const int maximum = kMaxima[k];
    char* out = gBuffers->forMaximum[k].get();
    out[0] = 0;
    FUZZ_CHECK(Html_GetLinkUrl(document, member, out, maximum) == 1);
    FUZZ_CHECK(FuzzTerminatedWithin(out, roomFor(maximum)));
    const char* address =
        equalNoCase(member->name, "a")                                              ? "href"
        : equalNoCase(member->name, "frame") || equalNoCase(member->name, "iframe") ? "src"
                                                                                    : nullptr;
    if (address == nullptr) {
      FUZZ_CHECK(out[0] == 0);  // untouched
      continue;
    }
    char* expected = gBuffers->expected[k].get();
    Html_GetMemberAttribute(document, member, address, expected, maximum);
    FUZZ_CHECK(std::strcmp(out, expected) == 0);
  }
}

// The tag value of the driver: a member's name, and nothing, "*", an empty attribute part or
// an attribute name after a comma, chosen by the last two bytes of the page.
std::string tagValue(HtmlStruct* document, const std::uint8_t* data, std::size_t size,
                     int members) {
  if (size < 2 || members == 0) return "a,href";
  MemberStruct* member = document->head;
  for (int skip = data[size - 1] % members; skip > 0; --skip) member = member->next;
  std::string value = member->name;
  switch (data[size - 2] % 4) {
    case 0:
      break;
    case 1:
      value += ",*";
      break;
    case 2:
      value += ",";
      break;
    default:
      value += "," + nameFromAttributes(member->attributes);
      break;
  }
  return value;
}

// Runs the driver's page steps on the page written to a file, with every output switch on.
void runPageSteps(const std::uint8_t* data, std::size_t size, const std::string& tag) {
  std::FILE* file = std::fopen(gPagePath, "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);

  std::u16string line = u"quorvel -in \"";
  for (const char* p = gPagePath; *p != 0; ++p) line += static_cast<char16_t>(*p);
  line += u"\" -silent -links -text -images -tag \"";
  std::u16string wideTag(tag.size() + 1, u'\0');
  if (String_Utf8ToWide(wideTag.data(), tag.c_str(), static_cast<int>(wideTag.size())) != 1) {
    for (std::size_t i = 0; i < tag.size(); ++i) wideTag[i] = static_cast<unsigned char>(tag[i]);
  }
  for (std::size_t i = 0; i < wideTag.size() && wideTag[i] != 0 && i < kTagValueLimit; ++i) {
    if (wideTag[i] == u'"') line += u'\\';
    line += wideTag[i];
  }
  line += u'"';
  // Every other page also resolves what it prints against its <base href> and file path.
  if (size % 2 == 1) line += u" -absolute";
  // A tag the option refuses (too long, or read as another option) is the run's one error.
  OptionsStruct* options = nullptr;
  char error[kOptionsErrorSize];
  if (Options_Parse(line.c_str(), &options, error) != 1) {
    FUZZ_CHECK(String_StartsWith(error, "Error: Invalid tag value") == 1);
    return;
  }
  PageOutputStruct* out = nullptr;
  PageOutput_Create(&out, 1);
  PageResult result;
  FUZZ_CHECK(PageSteps_Run(options, out, &result) == 1);
  PageOutput_Delete(&out);
  Options_Delete(&options);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  FUZZ_CHECK(Html_Create(&gDocument) == 1);
  gBuffers = new ExactBuffers;
  for (std::size_t k = 0; k < std::size(kMaxima); ++k) {
    gBuffers->forMaximum[k] = FuzzExactBuffer<char>(roomFor(kMaxima[k]));
    gBuffers->expected[k] = FuzzExactBuffer<char>(roomFor(kMaxima[k]));
  }
  for (std::size_t k = 0; k < std::size(kCopySizes); ++k) {
    gBuffers->forCopySize[k] = FuzzExactBuffer<char>(static_cast<std::size_t>(kCopySizes[k]));
  }
  const char* directory = std::getenv("TMPDIR");
  std::snprintf(gPagePath, sizeof gPagePath, "%s/quorvel-fuzz-%d.html",
                directory != nullptr && std::strlen(directory) < 32 ? directory : "/tmp",
                static_cast<int>(getpid()));
  std::atexit([] { std::remove(gPagePath); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  HtmlStruct* document = gDocument;
  // A few pages also go through the member dump, which formats every member.
  document->dumpMembers = size > 0 && data[0] == '!' ? 1 : 0;
  FUZZ_CHECK(Html_ParseBuffer(document, data, static_cast<int>(size)) == 1);
  const int members = checkStructure(document);
  const bool converted = startsWithUtf16Mark(data, size);
  if (size <= kCompareLimit && !converted) compareWithReference(document, data, size);

  MemberStruct* member = nullptr;
  int walked = 0;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    checkMember(document, member);
    ++walked;
  }
  FUZZ_CHECK(walked == members && member == nullptr);
  int links = 0;
  for (int more = Html_GetFirstLink(document, &member); more;
       more = Html_GetNextLink(document, member, &member)) {
    ++links;
  }
  FUZZ_CHECK(links <= members);
  const std::string tag = tagValue(document, data, size, members);

  // A second, shorter page in the same document: nothing of the first may remain.
  const std::size_t half = size / 2;
  document->dumpMembers = 0;
  FUZZ_CHECK(Html_ParseBuffer(document, data, static_cast<int>(half)) == 1);
  checkStructure(document);
  // A converted page takes at most three bytes for every two, and one replacement for an odd
  // last byte.
  static const char kZeros[4096] = {};
  const std::size_t textSize = sizeof document->text;
  const std::size_t used = converted ? std::min(textSize, half / 2 * 3 + 3) : half;
  for (std::size_t at = used; at < textSize; at += sizeof kZeros) {
    const std::size_t n = std::min(sizeof kZeros, textSize - at);
    FUZZ_CHECK(std::memcmp(document->text + at, kZeros, n) == 0);
  }
  Html_Clear(document);

  // The page steps make a fresh 500 KB document per call, which costs far more than all of the
  // above; a quarter of the inputs, chosen by a byte near their end, take that road.
  if (size < 2 || (data[size - 2] & 0x30) == 0) runPageSteps(data, size, tag);
  return 0;
}
