// -absolute: the page's base URL and the resolution of each printed value against it.
#include "page/page.h"

#include "html/html.h"
#include "options/options.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "page";

constexpr char kFileScheme[] = "file://";

// "file://" + the absolute path of `path`, with the bytes the URL parser would read as
// delimiters percent-encoded first; the parser encodes the rest (spaces, non-ASCII).
bool fileAddress(const char16_t* path, char* out, int capacity) {
  // The working directory ends with its separator.
  char16_t wide[kUrlLengthMaximum + 1];
  wide[0] = u'\0';
  if (path[0] != u'/' && Process_GetWorkingDirectory(wide, kUrlLengthMaximum + 1) != 1) {
    return false;
  }
  String_AppendNW(wide, path, kUrlLengthMaximum + 1);
  char absolute[3 * kUrlLengthMaximum + 1];
  String_WideToUtf8(absolute, wide, static_cast<int>(sizeof absolute));
  char address[3 * kUrlLengthMaximum + 16];
  String_Copy(address, kFileScheme);
  int length = String_Length(address);
  for (const char* p = absolute; *p != '\0' && length + 4 < static_cast<int>(sizeof address); ++p) {
    const char c = *p;
    if (c == '%' || c == '#' || c == '?' || c == '\\' || c == '\t' || c == '\n' || c == '\r') {
      address[length++] = '%';
      address[length++] = kAsciiHexUpper[static_cast<unsigned char>(c) >> 4];
      address[length++] = kAsciiHexUpper[c & 15];
    } else {
      address[length++] = c;
    }
  }
  return UrlStandard_Resolve(address, length, nullptr, out, capacity) == 1;
}

// The href of the first <base> that has one; false when none does.
bool findBaseHref(HtmlStruct* document, const char** value, int* length) {
  MemberStruct* member = nullptr;
  for (int more = Html_GetFirstMember(document, &member); more;
       more = Html_GetNextMember(document, member, &member)) {
    if (Html_IsMemberName(document, member, "base") &&
        Html_FindMemberAttribute(document, member, "href", value, length)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int PageAbsolute_Prepare(PageAbsolute* absolute, HtmlStruct* document,
                         const OptionsStruct* options, const char* fetched, const char16_t* file) {
  VEK_CHECK_POINTER(absolute);
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(options, kOptionsTag);
  absolute->base[0] = '\0';
  char address[kUrlLengthMaximum + 1];
  address[0] = '\0';
  if (options->base[0] != '\0') {
    String_CopyN(address, options->base, static_cast<int>(sizeof address));
  } else if (fetched != nullptr) {
    UrlStandard_Resolve(fetched, String_Length(fetched), nullptr, address, sizeof address);
  } else if (file != nullptr) {
    fileAddress(file, address, sizeof address);
  }
  String_CopyN(absolute->address, address, static_cast<int>(sizeof absolute->address));
  String_CopyN(absolute->base, address, static_cast<int>(sizeof absolute->base));
  const char* value = nullptr;
  int length = 0;
  // A <base href> that does not parse leaves the page address as the base, as browsers do.
  if (findBaseHref(document, &value, &length)) {
    const char* href = PageAbsolute_Resolve(absolute, value, length);
    if (href == absolute->href) {
      String_CopyN(absolute->base, href, static_cast<int>(sizeof absolute->base));
    }
  }
  return 1;
}

char* PageAbsolute_Resolve(PageAbsolute* absolute, const char* value, int length) {
  const int decoded = Html_DecodeReferences(value, length, 1, absolute->decoded,
                                            static_cast<int>(sizeof absolute->decoded) - 1);
  const char* begin = absolute->decoded;
  const char* end = absolute->decoded + decoded;
  while (begin < end && Ascii_IsSpace(*begin)) ++begin;
  while (end > begin && Ascii_IsSpace(end[-1])) --end;
  if (UrlStandard_Resolve(begin, static_cast<int>(end - begin), absolute->base, absolute->href,
                          static_cast<int>(sizeof absolute->href) - 1)) {
    return absolute->href;
  }
  return absolute->decoded;
}
