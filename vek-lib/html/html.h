// html: one page of HTML held in a document, cut in place into an ordered list of members (tag
// name, attribute text, following text) with the link members threaded on a second list, and
// the read-only queries over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr char kHtmlTag[] = "HtmlStruct (html)";
inline constexpr char kMemberTag[] = "MemberStruct (html)";

inline constexpr int kHtmlTextSize = 500000;  // bytes of a page that are read
// Bytes the text holds: a UTF-16 page of kHtmlTextSize bytes grows by half when it becomes UTF-8.
inline constexpr int kHtmlTextCapacity = kHtmlTextSize / 2 * 3;

// One tag of the page. The three texts point into the document's text (a comment's name is the
// module's static "!--") and stay valid until the next clear, parse or delete of that document.
struct MemberStruct {
  const char* tag;
  char* name;        // the tag name as written; "!--" for a comment
  char* attributes;  // the rest of the tag; empty when the name ended at ">"; a comment's text
  char* buffer;      // the text after the tag up to the next tag; a raw text element's content
  MemberStruct* next;
  MemberStruct* nextLink;  // next member on the link list
};
static_assert(std::is_standard_layout_v<MemberStruct> && std::is_trivial_v<MemberStruct>);

struct HtmlMemberBlock;  // members are carved from blocks of the tracked allocator

struct HtmlStruct {
  const char* tag;
  char text[kHtmlTextCapacity];  // the page; the parser writes NUL bytes into it
  char textGuard[4];         // always zero: ends a full text and takes the parser's step past it
  std::int32_t dumpMembers;  // 1: every parse ends with Html_DumpMembers
  MemberStruct* head;
  MemberStruct* tail;
  MemberStruct* firstLink;
  MemberStruct* lastLink;         // so that appending a link does not walk the list
  int textUsed;                   // leading text bytes that may be non-zero; a clear zeroes these
  HtmlMemberBlock* memberBlocks;  // newest first; a clear frees them with their members
};
static_assert(std::is_standard_layout_v<HtmlStruct> && std::is_trivial_v<HtmlStruct>);
// The tokeniser reads the text sixteen bytes at a time, up to 15 bytes past its terminator.
static_assert(sizeof(HtmlStruct) - offsetof(HtmlStruct, textGuard) >= 16);

// ---- Document and parser ---------------------------------------------------------------------

// Allocates an empty document into *document. 1, or 0 (and null) when memory runs out.
int Html_Create(HtmlStruct** document);
// Clears and frees the document, nulls *document. 1.
int Html_Delete(HtmlStruct** document);
// Frees every member, empties both lists and zeroes the text; dumpMembers stays. 1.
int Html_Clear(HtmlStruct* document);
// Clears, reads at most kHtmlTextSize bytes of the file at `path` (to its end, also from a pipe)
// and parses them as Html_ParseBuffer does. 1; 0 with a message and the document empty when the
// file cannot be opened or read.
int Html_ParseFile(HtmlStruct* document, const char16_t* path);
// Clears, copies min(count, kHtmlTextSize) bytes (null or a negative count: none), converts a
// page that starts with a UTF-16 byte-order mark to UTF-8 (without the mark), reads NUL bytes
// as blanks, and parses. 1.
int Html_ParseBuffer(HtmlStruct* document, const void* bytes, int count);
// Tokenises the text the document holds up to its first NUL (the caller may have written it
// itself). 1.
int Html_Parse(HtmlStruct* document);
// Appends a new empty member at the tail into *member. 1, or 0 (and null) when memory runs out.
// Members come from zero-filled tracked blocks of many members each: one allocation per
// member would cost more memory and time than the page text itself on tag-dense pages.
int Html_AddMember(HtmlStruct* document, MemberStruct** member);
int Html_SetMemberName(HtmlStruct* document, MemberStruct* member, char* name);
int Html_SetMemberAttributes(HtmlStruct* document, MemberStruct* member, char* attributes);
int Html_SetMemberBuffer(HtmlStruct* document, MemberStruct* member, char* buffer);
// Appends the member at the end of the link list. 1.
int Html_AddLink(HtmlStruct* document, MemberStruct* member);
// Prints one line per member: "Member [Name %s Attributes %s Buffer %s]\n". 1.
int Html_DumpMembers(HtmlStruct* document);

// ---- Queries ---------------------------------------------------------------------------------
// A first or next query stores the member (or null) and returns 1 when there is one.

int Html_GetFirstMember(HtmlStruct* document, MemberStruct** member);
int Html_GetNextMember(HtmlStruct* document, MemberStruct* member, MemberStruct** next);
int Html_GetFirstLink(HtmlStruct* document, MemberStruct** member);
int Html_GetNextLink(HtmlStruct* document, MemberStruct* member, MemberStruct** next);
// Stores the member's name; 1 when it has one.
int Html_GetMemberName(HtmlStruct* document, MemberStruct* member, char** name);
// 1 when the member's name equals `name` with ASCII letters folded.
int Html_IsMemberName(HtmlStruct* document, MemberStruct* member, const char* name);
// Stores the member's text and its length + 1 in *size. 1, or 0 with size 0 when it has none.
int Html_GetMemberBuffer(HtmlStruct* document, MemberStruct* member, char** buffer, int* size);
// Copies the whole attribute text, cut to `size` bytes with its terminator (nothing when size
// is 0 or less). 1.
int Html_GetMemberAttributes(HtmlStruct* document, MemberStruct* member, char* out, int size);
// Locates the value of the attribute `name` inside the member's attribute text: its first byte
// and length. 1, or 0 with the static empty text and length 0 when it is not found.
int Html_FindMemberAttribute(HtmlStruct* document, MemberStruct* member, const char* name,
                             const char** value, int* length);
// Copies the value of the attribute `name` and a terminator into `out`, which holds
// maximum + 1 bytes. 1, or 0 with `out` empty when it is missing or longer than `maximum`.
int Html_GetMemberAttribute(HtmlStruct* document, MemberStruct* member, const char* name, char* out,
                            int maximum);
// The attribute that holds a link's address: "href" for a member named "a", "src" for "frame"
// and "iframe" (ASCII letters folded); null for any other name, which is no link.
const char* Html_LinkAttribute(const char* name);
// The address of a link member: "href" of an "a", "src" of a "frame" or "iframe", copied as by
// Html_GetMemberAttribute (empty when missing). `out` is untouched for other names. 1, or 0
// when the member has no name.
int Html_GetLinkUrl(HtmlStruct* document, MemberStruct* member, char* out, int maximum);

// ---- Character references ----------------------------------------------------------------

// Writes `length` bytes of `text` into `out` (which holds `capacity` bytes, terminator included)
// with the character references decoded as HTML reads them: named ones from HTML's table,
// without ";" only the old names that allow it (inside an attribute value, with `inAttribute`
// 1, not before "=", a letter or a digit); numeric ones with 0, surrogates and values past
// U+10FFFF as U+FFFD and 0x80-0x9F as windows-1252. A result that does not fit is cut before the
// piece that overflows; 2 × length + 1 bytes always suffice. The bytes written, terminator not
// counted (0 when capacity is 0 or less, and nothing is written).
int Html_DecodeReferences(const char* text, int length, int inAttribute, char* out, int capacity);
