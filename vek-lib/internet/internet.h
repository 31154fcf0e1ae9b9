// internet: the URL object, parameter values of HTTP header fields and the header tokenizer.
#pragma once

#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Bytes of the longest URL, terminator excluded: an address given or taken from a page or a
// server (a link, a redirect's location, a cookie's domain or path, a proxy, a base), a URL
// the parser serialises, and the URL object's text. A text beyond it is no address.
inline constexpr int kUrlLengthMaximum = 2083;

// ---------------------------------------------------------------------------------------------
// URL object: one absolute address read by the standard parser (below) and split into
// fixed-size, NUL-terminated fields. Longer parts are cut to a field's capacity minus one byte.
// Getters hand out pointers into the object, valid until the object is set again.

inline constexpr char kUrlTag[] = "UrlStruct (internet)";

inline constexpr int kUrlTextSize = kUrlLengthMaximum + 1;
inline constexpr int kUrlSchemeSize = 32;
inline constexpr int kUrlHostSize = 256;
inline constexpr int kUrlResourceSize = kUrlTextSize;  // a part never outgrows the whole
inline constexpr int kUrlPathSize = kUrlTextSize;
inline constexpr int kUrlQuerySize = kUrlTextSize;
inline constexpr int kUrlFragmentSize = 48;
inline constexpr int kUrlUserSize = 256;
inline constexpr int kUrlPasswordSize = 256;
inline constexpr int kUrlPortMaximum = 65535;               // the highest port a URL may name
inline constexpr int kUrlPortBeyond = kUrlPortMaximum + 1;  // stored for any larger number

struct UrlStruct {
  const char* tag;
  char text[kUrlTextSize];          // the URL serialised (never holds the user information)
  char scheme[kUrlSchemeSize];      // as written, without ':'
  char host[kUrlHostSize];          // serialised name or address ("[::1]" keeps its brackets)
  int port;                         // 0 for a scheme other than http(s) without a port;
                                    // kUrlPortBeyond for a port that does not parse
  char resource[kUrlResourceSize];  // path, query and fragment: the request target
  char path[kUrlPathSize];          // resource up to its first '?' or '#'
  char query[kUrlQuerySize];        // from the first '?' up to the '#' after it, '?' included
  char fragment[kUrlFragmentSize];  // from the first '#' on, '#' included
  char user[kUrlUserSize];          // user name before ':' in "user:password@", percent-decoded
  char password[kUrlPasswordSize];  // password after that ':', percent-decoded
  int hasUserInfo;                  // 1 when the authority carried an '@'
};
static_assert(std::is_standard_layout_v<UrlStruct> && std::is_trivial_v<UrlStruct>);

// Allocates a zero-filled URL with the defaults of Url_SetDefaults. Always 1.
int Url_Create(UrlStruct** url);
// Frees the URL and nulls the caller's pointer. Always 1.
int Url_Delete(UrlStruct** url);
// "http://" + the loopback host name + "/", port 80, path "/", no user information. Always 1.
int Url_SetDefaults(UrlStruct* url);
// Sets every field from `text` as the standard parser reads it; the text field is its
// serialisation (cut to the field), user information decoded into its fields. A text that
// does not parse, or whose host is longer than its field or written with a '%', leaves the
// scheme as written, an empty host (the host it had before a port that does not parse, with
// kUrlPortBeyond), path, query, fragment and text empty. Always 1.
int Url_Parse(UrlStruct* url, const char* text);
// Resolves a reference against the URL (its text) as a browser resolves a link, sets the fields
// as Url_Parse does (a reference that does not resolve leaves them as a text that does not
// parse), then recomposes (Url_Compose). User information stays unless the reference names an
// authority. Always 1.
int Url_Resolve(UrlStruct* url, const char* reference);
// resource = `reference` (cut to kUrlLengthMaximum bytes), then Url_SplitResource. Always 1.
int Url_SetResource(UrlStruct* url, const char* reference);
// Path, query and fragment from resource; a part not found keeps its old value. Always 1.
int Url_SplitResource(UrlStruct* url);
// Replaces the query ('?' put first when missing); a '#' in it moves to the fragment. Always 1.
int Url_SetQuery(UrlStruct* url, const char* query);
// fragment = `fragment`, cut to 47 bytes. Always 1.
int Url_SetFragment(UrlStruct* url, const char* fragment);
// resource = path + query + fragment (an empty path becomes "/"). Always 1.
int Url_ComposeResource(UrlStruct* url);
// text = scheme "://" host [":" port] resource; the port only when not the default. Always 1.
int Url_ComposeText(UrlStruct* url);
// Url_ComposeResource, then Url_ComposeText. Always 1.
int Url_Compose(UrlStruct* url);
// 80 for "http", 443 for "https" (any letter case): 1. Other schemes store 0 and give 0.
int Url_GetDefaultPort(const UrlStruct* url, const char* scheme, int* port);
// 1 when the scheme has a default port and the URL's port equals it.
int Url_IsDefaultPort(const UrlStruct* url);
// 1 when `text` starts with a scheme (a letter, then letters, digits, '+', '-' or '.') followed
// by ':', with *length the scheme's length; else 0 with *length 0. Reads no further than the ':'.
int Url_GetSchemeLength(const char* text, int* length);
// Points `text` at the URL text; 1 when that text is not empty.
int Url_GetText(const UrlStruct* url, const char** text);
// Points `host` at the host. Always 1.
int Url_GetHost(const UrlStruct* url, const char** host);
// Stores the port. Always 1.
int Url_GetPort(const UrlStruct* url, int* port);
// Points `resource` at the request target. Always 1.
int Url_GetResource(const UrlStruct* url, const char** resource);
// Points `user` and `password` at the decoded user information (empty texts when absent);
// 1 when the URL carried user information, 0 otherwise.
int Url_GetUserInfo(const UrlStruct* url, const char** user, const char** password);

// ---------------------------------------------------------------------------------------------
// URL resolution as browsers do it: a reference parsed against a base URL and serialised (the
// href a page's link points to). Scheme and host lower-cased, default ports dropped, dot segments
// removed, tab and line feeds dropped, each component percent-encoded with its own set, IPv4 in
// any of its number forms, IPv6 compressed, non-ASCII hosts through IDNA; input bytes that are
// not UTF-8 read as U+FFFD.

// Parses `length` bytes of `input` against `base` (a NUL-terminated absolute URL; null or empty
// for none) and writes the serialised URL with a terminator into `out` of `capacity` bytes. 1;
// 0 with `out` empty (when capacity > 0) when either does not parse, either or the result is
// longer than kUrlLengthMaximum, or the result does not fit, or the thread's workspace (allocated at its
// first call, freed when it ends) cannot be had. No other allocation but IDNA's.
int UrlStandard_Resolve(const char* input, int length, const char* base, char* out, int capacity);

// ---------------------------------------------------------------------------------------------
// Parameter values: finds `name` in a "name=value; name=value" list (exact case; a parameter
// name that is a prefix of `name` matches too) and copies its value, quotes removed, into
// `output` of `capacity` bytes with the terminator (a longer value is cut). The output is emptied
// first; 1 when found, 0 otherwise (at once, untouched, for a capacity of 0 or less).

int Internet_GetParameterValue(const char* text, const char* name, char* output, int capacity);

// ---------------------------------------------------------------------------------------------
// Header tokenizer: hands out a private copy of a header block line by line, each split into a
// name and a value at its first colon (an empty name for a line without one). Folded lines stay
// with the line before them; the empty line ends the iteration. Names and values point into the
// copy and stay valid until the next HeaderTokenizer_SetText or HeaderTokenizer_Delete.

inline constexpr char kHeaderTokenizerTag[] = "HeaderTokenizerStruct (internet)";

struct HeaderTokenizerStruct {
  const char* tag;
  char* text;    // own copy of the header text, or null
  char* cursor;  // where the next line starts, inside the copy
  int size;      // allocation size of the copy (length + 1), 0 without a copy
};
static_assert(std::is_standard_layout_v<HeaderTokenizerStruct> &&
              std::is_trivial_v<HeaderTokenizerStruct>);

// Allocates a zero-filled tokenizer. Always 1.
int HeaderTokenizer_Create(HeaderTokenizerStruct** tokenizer);
// Frees the copy and the tokenizer, nulls the caller's pointer. Always 1.
int HeaderTokenizer_Delete(HeaderTokenizerStruct** tokenizer);
// Replaces the copy with one of `text`. 1, or 0 (no copy) for a text of 2^31 - 1 bytes or more.
int HeaderTokenizer_SetText(HeaderTokenizerStruct* tokenizer, const char* text);
// Restarts at the first line; as HeaderTokenizer_GetNext.
int HeaderTokenizer_GetFirst(HeaderTokenizerStruct* tokenizer, const char** name,
                             const char** value);
// 1 with the next line's name and value; 0 (both null) at the empty line or the end of the text.
int HeaderTokenizer_GetNext(HeaderTokenizerStruct* tokenizer, const char** name,
                            const char** value);
