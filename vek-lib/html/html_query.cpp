// html: read-only queries over a parsed document: walking members and links, names, texts and
// attribute values.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "html/html.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "html";

constexpr char kEmptyText[] = "";

char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The first occurrence of `needle` in [from, end) with ASCII letters folded, or null.
const char* findNoCase(const char* from, const char* end, std::string_view needle) {
  const char first = foldAscii(needle[0]);
  const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  const std::size_t n = needle.size();
  for (const char* p = from; static_cast<std::size_t>(end - p) >= n; ++p) {
    if (*p != first && *p != firstUpper) continue;
    std::size_t i = 1;
    while (i < n && foldAscii(p[i]) == foldAscii(needle[i])) ++i;
    if (i == n) return p;
  }
  return nullptr;
}

}  // namespace

int Html_GetFirstMember(HtmlStruct* document, MemberStruct** member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(member);
  *member = document->head;
  return *member != nullptr ? 1 : 0;
}

int Html_GetNextMember(HtmlStruct* document, MemberStruct* member, MemberStruct** next) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(next);
  *next = member->next;
  return *next != nullptr ? 1 : 0;
}

int Html_GetFirstLink(HtmlStruct* document, MemberStruct** member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(member);
  *member = document->firstLink;
  return *member != nullptr ? 1 : 0;
}

int Html_GetNextLink(HtmlStruct* document, MemberStruct* member, MemberStruct** next) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(next);
  *next = member->nextLink;
  return *next != nullptr ? 1 : 0;
}

int Html_GetMemberName(HtmlStruct* /*document*/, MemberStruct* member, char** name) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  *name = member->name;
  return *name != nullptr ? 1 : 0;
}

int Html_IsMemberName(HtmlStruct* /*document*/, MemberStruct* member, const char* name) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  if (member->name == nullptr) return 0;
  return String_CompareNoCase(member->name, name) ? 1 : 0;
}

int Html_GetMemberBuffer(HtmlStruct* /*document*/, MemberStruct* member, char** buffer, int* size) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(buffer);
  VEK_CHECK_POINTER(size);
  *buffer = member->buffer;
  *size = 0;
  if (member->buffer == nullptr) return 0;
  *size = static_cast<int>(std::strlen(member->buffer)) + 1;
  return 1;
}

int Html_GetMemberAttributes(HtmlStruct* /*document*/, MemberStruct* member, char* out, int size) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(out);
  String_CopyN(out, member->attributes != nullptr ? member->attributes : kEmptyText, size);
  return 1;
}

int Html_FindMemberAttribute(HtmlStruct* document, MemberStruct* member, const char* name,
                             const char** value, int* length) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  VEK_CHECK_POINTER(length);
  *value = kEmptyText;
  *length = 0;
  const std::string_view wanted(name);
  if (wanted.empty() || member->attributes == nullptr) return 0;
  const char* text = member->attributes;
  const char* end = text + std::strlen(text);
  const std::size_t n = wanted.size();

  const char* from = text;
  for (;;) {
    const char* hit = findNoCase(from, end, wanted);
    if (hit == nullptr) return 0;
    const char* after = hit + n;
    // Only a "=" within n bytes after the name counts, so the scan never looks further: a
    // later occurrence is searched from `after` on, and the whole lookup stays linear.
    const std::size_t reach = std::min(static_cast<std::size_t>(end - after), n + 1);
    const char* equals = static_cast<const char*>(std::memchr(after, '=', reach));
    if (equals == nullptr) {
      from = after;
      continue;
    }
    const char* start = equals + 1;
    while (start < end && *start == ' ') ++start;
    if (start == end) return 0;
    const char* stop;
    if (*start == '\'' || *start == '"') {
      const char quote = *start++;
      stop = static_cast<const char*>(std::memchr(start, quote, end - start));
    } else {
      stop = static_cast<const char*>(std::memchr(start, ' ', end - start));
    }
    if (stop == nullptr) stop = end;
    *value = start;
    *length = static_cast<int>(stop - start);
    return 1;
  }
}

int Html_GetMemberAttribute(HtmlStruct* document, MemberStruct* member, const char* name, char* out,
                            int maximum) {
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(out);
  out[0] = 0;
  const char* value = nullptr;
  int length = 0;
  if (!Html_FindMemberAttribute(document, member, name, &value, &length)) return 0;
  if (length > maximum) return 0;
  std::memcpy(out, value, static_cast<std::size_t>(length));
  out[length] = 0;
  return 1;
}

int Html_GetLinkUrl(HtmlStruct* document, MemberStruct* member, char* out, int maximum) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(out);
  char* name = nullptr;
  if (!Html_GetMemberName(document, member, &name)) return 0;
  if (String_CompareNoCase(name, "a")) {
    Html_GetMemberAttribute(document, member, "href", out, maximum);
  } else if (String_CompareNoCase(name, "frame") || String_CompareNoCase(name, "iframe")) {
    Html_GetMemberAttribute(document, member, "src", out, maximum);
  }
  return 1;
}
