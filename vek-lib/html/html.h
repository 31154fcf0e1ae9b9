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
  HtmlMemberBlock* spareBlocks;   // small blocks a load kept for its page's members
  std::int32_t markedEncoding;     // HtmlEncoding a byte-order mark named (0: none); a clear resets
  std::int32_t transportEncoding;  // HtmlEncoding the transfer named (0: none); a clear resets
};
static_assert(std::is_standard_layout_v<HtmlStruct> && std::is_trivial_v<HtmlStruct>);
// The tokeniser reads the text sixteen bytes at a time, up to 15 bytes past its terminator.
static_assert(sizeof(HtmlStruct) - offsetof(HtmlStruct, textGuard) >= 16);

// ---- Document and parser ---------------------------------------------------------------------

// Allocates an empty document into *document; cannot fail: 1.
int Html_Create(HtmlStruct** document);
// Clears and frees the document, nulls *document. 1.
int Html_Delete(HtmlStruct** document);
// Frees every member and every member block, empties both lists and zeroes the text;
// dumpMembers stays. 1.
int Html_Clear(HtmlStruct* document);
// Clears (keeping the small member blocks for this page's members), reads at most kHtmlTextSize
// bytes of the file at `path` (to its end, also from a pipe) and parses them as
// Html_ParseBuffer does. 1; 0 with a message and the document empty when the file cannot be
// opened or read.
int Html_ParseFile(HtmlStruct* document, const char16_t* path);
// Clears as Html_ParseFile does, copies min(count, kHtmlTextSize) bytes (null or a negative
// count: none), converts a page that starts with a UTF-16 byte-order mark to UTF-8 (without the
// mark), reads NUL bytes as blanks, and parses. 1.
int Html_ParseBuffer(HtmlStruct* document, const void* bytes, int count);
// Tokenises the text the document holds up to its first NUL (the caller may have written it
// itself). 1.
int Html_Parse(HtmlStruct* document);
// Appends a new empty member at the tail into *member; cannot fail: 1.
// Members come from zero-filled tracked blocks of many members each: one allocation per
// member would cost more memory and time than the page text itself on tag-dense pages.
int Html_AddMember(HtmlStruct* document, MemberStruct** member);
// The setters point a member's text at the caller's (which must outlive the member); 1.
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
// Copies the whole attribute text, cut to `capacity` bytes with its terminator (nothing when the
// capacity is 0 or less). 1.
int Html_GetMemberAttributes(HtmlStruct* document, MemberStruct* member, char* out, int capacity);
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

// ---- Encodings -------------------------------------------------------------------------------

// The encodings a page may be written in, as the WHATWG Encoding Standard names them.
enum HtmlEncoding : std::int32_t {
  kHtmlEncodingNone = 0,
  kHtmlEncodingUtf8,
  kHtmlEncodingIbm866,
  kHtmlEncodingIso8859_2,
  kHtmlEncodingIso8859_3,
  kHtmlEncodingIso8859_4,
  kHtmlEncodingIso8859_5,
  kHtmlEncodingIso8859_6,
  kHtmlEncodingIso8859_7,
  kHtmlEncodingIso8859_8,
  kHtmlEncodingIso8859_8I,
  kHtmlEncodingIso8859_10,
  kHtmlEncodingIso8859_13,
  kHtmlEncodingIso8859_14,
  kHtmlEncodingIso8859_15,
  kHtmlEncodingIso8859_16,
  kHtmlEncodingKoi8R,
  kHtmlEncodingKoi8U,
  kHtmlEncodingMacintosh,
  kHtmlEncodingWindows874,
  kHtmlEncodingWindows1250,
  kHtmlEncodingWindows1251,
  kHtmlEncodingWindows1252,
  kHtmlEncodingWindows1253,
  kHtmlEncodingWindows1254,
  kHtmlEncodingWindows1255,
  kHtmlEncodingWindows1256,
  kHtmlEncodingWindows1257,
  kHtmlEncodingWindows1258,
  kHtmlEncodingMacCyrillic,
  kHtmlEncodingGbk,
  kHtmlEncodingGb18030,
  kHtmlEncodingBig5,
  kHtmlEncodingEucJp,
  kHtmlEncodingIso2022Jp,
  kHtmlEncodingShiftJis,
  kHtmlEncodingEucKr,
  kHtmlEncodingReplacement,
  kHtmlEncodingUtf16Be,
  kHtmlEncodingUtf16Le,
  kHtmlEncodingUserDefined,
  kHtmlEncodingEnd
};

// Bytes at the start of the text that a <meta> naming the encoding must begin within.
inline constexpr int kHtmlPrescanSize = 1024;

// The encoding that `length` bytes of `label` name by the standard's label table (ASCII letters
// folded, leading and trailing ASCII white space ignored) into *encoding. 1, or 0 with
// kHtmlEncodingNone when the label names none.
int Html_EncodingForLabel(const char* label, int length, int* encoding);
// The standard's name of `encoding` and the name the C library's converter knows it by (empty
// for the three the module decodes itself: UTF-8, replacement and x-user-defined). 1, or 0 with
// both empty when `encoding` is none or out of range.
int Html_GetEncodingNames(int encoding, const char** name, const char** converterName);
// Records the charset parameter of a response's Content-Type value `contentType` as the page's
// transport encoding (none when it names none). Call it after the parse. Cannot fail: 1.
int Html_SetTransportType(HtmlStruct* document, const char* contentType);
// The page's encoding as a browser finds it: a byte-order mark; then the transport's; then the
// first <meta charset> or <meta http-equiv="Content-Type" content="...charset=..."> that begins
// in the first kHtmlPrescanSize bytes (UTF-16 there means UTF-8, x-user-defined means
// windows-1252); else UTF-8 when the text is valid UTF-8, windows-1252 when not. UTF-16 named by
// the transport also means UTF-8: the loader reads a page without a mark byte for byte. Cannot
// fail: 1.
int Html_DetectEncoding(HtmlStruct* document, int* encoding);

// ---- Values in UTF-8 -------------------------------------------------------------------------

inline constexpr char kHtmlDecoderTag[] = "HtmlDecoderStruct (html)";
struct HtmlDecoderStruct;

// How Html_DecodeValue reads a value: character references as in text, as in an attribute
// value, or none (the content of style and the other raw text elements).
enum HtmlValueMode : std::int32_t { kHtmlValueText, kHtmlValueAttribute, kHtmlValueRaw };
// The members whose content is raw text, read as written without character references
// (kHtmlValueRaw); script, raw text too, is never printed as text.
inline constexpr const char* kHtmlRawTextMembers[] = {"style", "xmp", "iframe", "noembed",
                                                      "noframes"};

// Allocates into *decoder a decoder of values written in `encoding`, with its converter open for
// the whole run. 1, or 0 (and null) when `encoding` is out of range or the C library has no
// converter for it.
int Html_CreateDecoder(int encoding, HtmlDecoderStruct** decoder);
// Closes the converter, frees the decoder and its scratch, nulls *decoder. 1.
int Html_DeleteDecoder(HtmlDecoderStruct** decoder);
// Converts `length` bytes of a page value to UTF-8 (bytes that cannot be decoded become U+FFFD)
// and decodes its character references as `mode` says. *out points at the result in the
// decoder's scratch, terminated, which the caller may change up to its terminator until the next
// call; *outLength is its length. The scratch grows to fit, so nothing is cut. Cannot fail: 1.
int Html_DecodeValue(HtmlDecoderStruct* decoder, const char* text, int length, int mode,
                     char** out, int* outLength);

// ---- Readable text ---------------------------------------------------------------------------

// Receives `length` bytes of output; `context` is the caller's.
using HtmlTextSink = void (*)(void* context, const char* text, int length);

// Writes the page's text as a person reads it to `sink`: the title's line first; nothing from
// script, style, noscript, template, the rest of head, or comments; values through `decoder`;
// white space collapsed to one blank; one line per block, table cells separated by a tab, pre
// keeping its lines; at most one empty line in a row, none first, no blank at a line's end, and
// a line end after the last line. A walk over the members (after one up to the first title),
// output in large pieces. 1.
int Html_WriteReadable(HtmlStruct* document, HtmlDecoderStruct* decoder, HtmlTextSink sink,
                       void* context);
