// html: read-only queries over a parsed document: walking members and links, names, texts and
// attribute values.
#include <cstring>
#include <string_view>

#include "html/html.h"
#include "html/html_grammar.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "html";

constexpr char kEmptyText[] = "";

// True when the `length` bytes at `p` are `wanted`, ASCII letters folded.
bool equalsFoldedN(const char* p, std::size_t length, std::string_view wanted) {
  if (length != wanted.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (Ascii_ToLower(p[i]) != Ascii_ToLower(wanted[i])) return false;
  }
  return true;
}

}  // namespace

// Gives the attribute that holds the address for an element named `name`, or null when that
// element carries no link, which is how Html_GetLinkUrl tests it.
const char* Html_LinkAttribute(const char* name) {
  return html_grammar::linkAttribute(name);
}

// Returns 1 with the document's first member, or 0 with null for an empty document, so a loop of
// GetFirstMember then GetNextMember runs while the result is 1.
int Html_GetFirstMember(HtmlStruct* document, MemberStruct** member) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(member);
  *member = document->head;
  return *member != nullptr ? 1 : 0;
}

// The member list is a singly linked chain; the last member gives 0 with *next null.
int Html_GetNextMember(HtmlStruct* document, MemberStruct* member, MemberStruct** next) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(next);
  *next = member->next;
  return *next != nullptr ? 1 : 0;
}

// Links form their own chain through firstLink and nextLink, so this walk visits only linked
// members.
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

// A member without a name gives 0 with *name null.
int Html_GetMemberName(HtmlStruct* /*document*/, MemberStruct* member, char** name) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  *name = member->name;
  return *name != nullptr ? 1 : 0;
}

int Html_IsMemberName(HtmlStruct* /*document*/, MemberStruct* member, const char* name) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(name);
  // A nameless member matches no name.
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

int Html_GetMemberAttributes(HtmlStruct* /*document*/, MemberStruct* member, char* out,
                             int capacity) {
  VEK_CHECK_OBJECT(member, kMemberTag);
  VEK_CHECK_POINTER(out);
  // A member without attributes copies the empty text, so the call always returns 1.
  String_CopyN(out, member->attributes != nullptr ? member->attributes : kEmptyText, capacity);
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
  // The attributes are read as the tokeniser read them; the first of a name wins, and a name
  // written without a value is present with an empty one.
  const html_grammar::Attribute* found = nullptr;
  // The match is copied here, so `found` still points at valid data after walkAttributes returns.
  html_grammar::Attribute hit{};
  const auto visit = [&](const html_grammar::Attribute& a) {
    if (!equalsFoldedN(a.name, a.nameLength, wanted)) return false;
    hit = a;
    found = &hit;
    return true;
  };
  // Attribute text the tokeniser cut lies in the document's text, which may be read in blocks;
  // text a caller set on a member may end anywhere.
  const char* attributes = member->attributes;
  // Only a pointer inside the document's text buffer of kHtmlTextCapacity bytes takes the padded
  // walk.
  if (attributes >= document->text && attributes < document->text + kHtmlTextCapacity) {
    html_grammar::walkAttributes<html_grammar::Padding::kSixteen>(attributes, visit);
  } else {
    html_grammar::walkAttributes<html_grammar::Padding::kNone>(attributes, visit);
  }
  if (found == nullptr) return 0;
  *value = hit.value;
  *length = static_cast<int>(hit.valueLength);
  return 1;
}

int Html_GetMemberAttribute(HtmlStruct* document, MemberStruct* member, const char* name, char* out,
                            int maximum) {
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(out);
  // Cleared first, so every return of 0 leaves `out` empty.
  out[0] = 0;
  const char* value = nullptr;
  int length = 0;
  // The document and member checks happen inside Html_FindMemberAttribute.
  if (!Html_FindMemberAttribute(document, member, name, &value, &length)) return 0;
  // A value exactly `maximum` long is accepted and its terminator goes to out[maximum], so `out`
  // needs maximum + 1 bytes. For example, with maximum 5, "abcde" fits and "abcdef" returns 0.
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
  // Only a nameless member gives 0. A missing or too long link attribute still returns 1.
  if (!Html_GetMemberName(document, member, &name)) return 0;
  if (const char* attribute = Html_LinkAttribute(name)) {
    Html_GetMemberAttribute(document, member, attribute, out, maximum);
  }
  return 1;
}
