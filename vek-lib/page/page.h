// page: the tool's page steps: load one page from a file or a URL into a document and print what
// the run's options ask for.
#pragma once

#include "internet/internet.h"
#include "vek-str/vek-str.h"

struct HtmlStruct;
struct OptionsStruct;
struct WebGetPoolStruct;
struct WebGetStruct;
struct PageBytes;

// ---- Output and result -------------------------------------------------------------------------
// Where a page's pieces go: standard output, gathered into large writes, or a list slot's
// buffer, which keeps the whole page (up to kPageOutputMaximum) with its source begun on every
// line.

inline constexpr char kPageOutputTag[] = "PageOutputStruct (page)";
inline constexpr int kPageOutputMaximum = 256 * 1024 * 1024;  // bytes a slot's buffer holds

struct PageOutputStruct {
  const char* tag;
  char* bytes;  // what is not yet written (standard output) or the page (a slot)
  int used;
  int capacity;
  int toStdout;      // 1: written to standard output when the block fills and at the flush
  const char* prefix;  // borrowed; begins every line (null: none)
  int prefixLength;
  int midLine;  // the last byte written is not a line end
  int full;     // a slot's page passed kPageOutputMaximum: the rest was left out
  int failed;   // standard output refused a write: nothing more goes there
};

// A new output into *out: to standard output when `toStdout` is 1, else a buffer; cannot fail.
void PageOutput_Create(PageOutputStruct** out, int toStdout);
// Flushes (standard output), frees the output and nulls *out; null does nothing.
void PageOutput_Delete(PageOutputStruct** out);
// Empties the output (its room is kept) and borrows `prefix`, `length` bytes (0: none), to
// begin every line; cannot fail.
void PageOutput_Reset(PageOutputStruct* out, const char* prefix, int length);
// Appends `length` bytes; cannot fail (a full buffer or a failed standard output keeps no more).
void PageOutput_Write(PageOutputStruct* out, const char* bytes, int length);
// Ends the last line with a line end when it has none; cannot fail.
void PageOutput_EndLine(PageOutputStruct* out);
// Writes what standard output gathered (after what the diagnostics gathered): 1, or 0 when
// standard output failed, now or before. A buffer output: 1.
int PageOutput_Flush(PageOutputStruct* out);

inline constexpr int kPageErrorSize = 2048;  // bytes of a page's error or notice lines

// What a page step ended with: success, or the page's error line(s), each ending with a line
// end, for the caller to print; and the notice of a loaded page (an error status).
struct PageResult {
  int failed;
  char error[kPageErrorSize];
  char notice[kPageErrorSize];
};

// Adds the formatted line to the result's error and marks it failed; cannot fail.
template <class... A>
void PageResult_Fail(PageResult* result, const char* format, const A&... args) {
  result->failed = 1;
  String_FormatAppend(result->error, kPageErrorSize, format, args...);
}

// ---- Visitors ----------------------------------------------------------------------------------
// A run that checks a page's links in place of printing them hands each loaded page to a
// visitor: the page's name as the output calls it, its document and its base URL (prepared as
// -absolute prepares it, whatever the options say).
struct PageAbsolute;
struct PageVisit {
  long long sequence;  // the page's place in the run (0 for a run of one page)
  const char* name;    // terminated, UTF-8
  HtmlStruct* document;
  PageAbsolute* absolute;
};
// Called once per loaded page, from the thread that loaded it; `context` is the caller's.
using PageVisitor = void (*)(void* context, const PageVisit* visit);

// Calls `each` with every link address of `document` then every image source (the -links and
// -images sets, in their order), each resolved against `absolute` as -absolute prints it:
// `url` terminated, `resolved` 0 when the URL parser refused the value (then it is the value
// decoded). Empty links are left out, as -links leaves them out. Cannot fail.
using PageAddressSink = void (*)(void* context, const char* url, int resolved);
void PageSteps_ForEachAddress(HtmlStruct* document, PageAbsolute* absolute, void* context,
                              PageAddressSink each);

// Runs the page steps for the run's `options`, the pieces to `out`. Returns 1 when a page was
// loaded and its pieces written with no requested source (in, url) failing, else 0 with the
// error lines in *result (which it clears first); the driver exits with status 0 for 1 and
// status 1 for 0. With a `visitor` the loaded page goes to it (named by the -in or -url value)
// and nothing is printed.
int PageSteps_Run(const OptionsStruct* options, PageOutputStruct* out, PageResult* result,
                  PageVisitor visitor = nullptr, void* context = nullptr);

// What a crawl learns of a fetched page besides its pieces.
inline constexpr int kPageFetchErrorSize = 256;  // bytes of a transfer's error text
inline constexpr int kPageRobotsTagSize = 1024;  // bytes of an X-Robots-Tag value kept
inline constexpr int kPageStatusSummarySize = 128;  // bytes of "404 Not Found" kept
struct PageFetchInfo {
  int status;                          // the last response's status; 0: none came
  int html;                            // 1: served as text/html or application/xhtml+xml
  int webError;                        // a failed transfer's WebGetError; 0: none
  int socketError;                     // the socket failure behind it; 0: none
  char summary[kPageStatusSummarySize];  // the status and its reason phrase; empty: none came
  char final[kUrlLengthMaximum + 1];   // the last address requested, redirects followed
  char error[kPageFetchErrorSize];     // a failed transfer's error text; empty: none
  char robotsTag[kPageRobotsTagSize];  // the first X-Robots-Tag value; empty: none
};

// 1 when the options ask for pieces of the page (a printing switch, -tree or -select), else 0.
int PageSteps_HasPrinter(const OptionsStruct* options);

// Receives a fetched page's HTTP exchange for an archive: the last request as sent, the
// response's header block as received, and the body as kept (codings undone); `context` is the
// caller's.
using PageExchangeSink = void (*)(void* context, const char* request, int requestLength,
                                  const char* head, int headLength, const char* body,
                                  int bodyLength);

// Asked with the resolved address before a redirect is followed; `context` is the caller's.
// 1 takes the hop; 0 refuses it, and the redirect response is then the page, at its own address.
using PageRedirectGate = int (*)(void* context, const char* url);

// Where one page of a list run comes from.
enum class PageSourceKind { kFile, kUrl, kBuffer };
struct PageSource {
  PageSourceKind kind;
  const char* text;   // the path or address as the list writes it (UTF-8, terminated); a
                      // kBuffer page's address
  const char* bytes;  // kBuffer: the page, `length` bytes
  int length;
  const char* contentType;  // kBuffer: the Content-Type it was served with (null: none)
  const char* recordId;     // -json fields of an archived page (null: left out)
  const char* date;
  WebGetPoolStruct* pool;  // kUrl: the run's persistent connections (null: one per retrieval)
  PageVisitor visitor;     // not null: the loaded page goes to it, with `sequence`, unprinted
                           // (with `info`, an HTML page only)
  void* visitorContext;
  long long sequence;
  PageFetchInfo* info;     // kUrl: filled in, whether the transfer succeeds or not (null: none)
  PageExchangeSink exchange;  // kUrl: given a complete transfer's exchange (null: none)
  void* exchangeContext;
  PageRedirectGate redirect;  // kUrl: asked before each redirect hop (null: every hop is taken)
  void* redirectContext;
};
// Loads the page `source` names into `document` (the caller's, reused from page to page) and
// writes what the `options` ask for to `out` as PageSteps_Run does, each -json line naming the
// source; *bytes gets the size of the page read. 1; 0 with the one error line in *result
// (cleared first) when the page cannot be loaded or printed.
int PageSteps_RunSource(HtmlStruct* document, const OptionsStruct* options,
                        const PageSource* source, PageOutputStruct* out, PageResult* result,
                        long long* bytes);

enum class UrlOutcome { kNotRequested, kLoaded, kFailed };

// When the options have a url, fetches that page over HTTP or HTTPS (-username/-password or
// the URL's user information give Basic credentials; -timeout bounds the whole retrieval;
// -cacert trusts a PEM file's CA certificates for https besides the system's; the options'
// proxies and no-proxy list; -user-agent and each -header set request headers) and, once the
// transfer completes, parses it into `document` and stores the parse result in *success
// (kLoaded); a status of 400 or above adds one notice line to *result. A failed transfer (with
// -fail, such a status too) adds one error line to *result, leaves *success as it was and
// gives kFailed. When
// `address` is not null, a loaded page's final address (after redirects, without user
// information) is stored there, cut to `capacity` bytes. When `keep` is not null, it gets a
// copy of the loaded page's bytes as they came (for the tree steps).
UrlOutcome PageUrl_Load(HtmlStruct* document, const OptionsStruct* options, int* success,
                        PageResult* result, char* address = nullptr, int capacity = 0,
                        PageBytes* keep = nullptr);
// As PageUrl_Load for the address `url` (UTF-8 with its scheme) in place of the url value:
// kLoaded or kFailed (also for an address longer than the URL object holds). With a `pool`
// the request is HTTP/1.1 and its connection is taken from and given back to the pool (see
// WebGet_SetPool); without one it is HTTP/1.0 on a connection of its own.
// With `info` not null it is cleared and filled in, whatever the outcome; a `source` with an
// exchange sink gets a complete transfer's exchange.
UrlOutcome PageUrl_Fetch(HtmlStruct* document, const OptionsStruct* options, const char* url,
                         int* success, PageResult* result, char* address, int capacity,
                         WebGetPoolStruct* pool = nullptr, PageBytes* keep = nullptr,
                         PageFetchInfo* info = nullptr, const PageSource* source = nullptr);
// Sets up `transfer` for `url` as the options ask (proxies, CA file, -header and -user-agent,
// -timeout, -compressed); the credentials, -fail and a body of at most kHtmlTextSize bytes only
// when `page` is 1 (a link checked on another host must not get them). Cannot fail.
void PageUrl_Configure(WebGetStruct* transfer, const OptionsStruct* options, const char* url,
                       int page);
// Runs the set-up `transfer` to its end: 1 when its body is complete, else 0 with its error set.
int PageUrl_Run(WebGetStruct* transfer);

// -absolute: the values the page steps print, resolved against the page's base URL.

// What one page's resolution needs: the base URL and room for one decoded value and its href.
struct PageAbsolute {
  char address[kUrlLengthMaximum + 1];      // the page's own address, before any <base>; empty:
                                            // none
  char base[kUrlLengthMaximum + 1];         // serialised base URL; empty: none
  char decoded[2 * kUrlLengthMaximum + 2];  // a value with its character references decoded
  char href[kUrlLengthMaximum + 2];         // one byte past the terminator for the line end
};

// Chooses the base URL for the page in `document`: the first <base href> resolved against the
// page address, else the page address itself. The page address is the options' -base when
// they have one, else `fetched` (the final address of a -url page, without user information,
// or an archived page's address) when not null, else "file://" + the absolute path of `file`
// (the page's file; null: none), which is kept in `address`. Cannot fail: 1.
int PageAbsolute_Prepare(PageAbsolute* absolute, HtmlStruct* document,
                         const OptionsStruct* options, const char* fetched, const char16_t* file);
// Decodes the value's character references, strips its leading and trailing ASCII whitespace
// and resolves it against the base URL. Returns the href, or the decoded value when the URL
// parser rejects it; either has room for one byte past its terminator. Cannot fail.
char* PageAbsolute_Resolve(PageAbsolute* absolute, const char* value, int length);

// A crawled page's own line: {"kind":"page","source":...,"url":...,"status":N,"depth":D}, with
// "error":TEXT in place of the status when `error` is not null. Texts terminated.
struct PageJsonPage {
  const char* source;  // the address requested
  const char* url;     // the last address requested, redirects followed
  int status;
  const char* error;
  int depth;
};

// ---- JSON Lines --------------------------------------------------------------------------------
// The fields of one -json output line. Texts are UTF-8 as far as the page is; a null attr, url,
// source, recordId or date leaves that field out, a null tag is the empty name.
struct PageJsonLine {
  const char* kind;   // "link", "image", "text" or "tag"
  const char* tag;    // the member's tag name, terminated
  const char* attr;   // the attribute the value comes from, terminated
  const char* value;  // valueLength bytes, what the plain output prints without its line end
  int valueLength;
  const char* url;  // the absolute URL, terminated
  // A list run's page: its source as the list writes it, and an archive record's id and date.
  const char* source;    // terminated; first in the line
  const char* recordId;  // terminated
  const char* date;      // terminated
};

// Bytes PageJson_Format needs at most for `line`, line end and terminator included (INT_MAX when
// that is more than an int counts); cannot fail.
int PageJson_Capacity(const PageJsonLine* line);
// Writes `line` as one JSON object, a line end and a terminator into `out`, which holds
// `capacity` bytes: every text valid UTF-8 with JSON escapes, each ill-formed UTF-8 piece (the
// longest piece that starts a sequence, or one byte) as U+FFFD. Stores the bytes written without
// the terminator in *length. 1; 0 with `out` empty and *length 0 when capacity is below
// PageJson_Capacity(line) or that is INT_MAX.
int PageJson_Format(const PageJsonLine* line, char* out, int capacity, int* length);

// Receives `length` bytes of a JSON line; `context` is the caller's.
using PageJsonSink = void (*)(void* context, const char* bytes, int length);
// The smallest scratch PageJson_Write works in.
inline constexpr int kPageJsonScratchMinimum = 64;
// Writes `line` as PageJson_Format does, line end included and no terminator, to `sink` in
// pieces formatted in `scratch` (`capacity` bytes): a value of any length needs no more room. 1;
// 0 with nothing written when capacity is below kPageJsonScratchMinimum.
int PageJson_Write(const PageJsonLine* line, char* scratch, int capacity, void* context,
                   PageJsonSink sink);
// Writes `length` bytes of `text` as one quoted JSON string, escaped as PageJson_Format escapes
// values, to `sink` in pieces formatted in `scratch` (`capacity` bytes). 1; 0 with nothing
// written when capacity is below kPageJsonScratchMinimum.
int PageJson_WriteString(const char* text, int length, char* scratch, int capacity, void* context,
                         PageJsonSink sink);
// Writes `page` as one JSON object and a line end to `sink` as PageJson_Write does: 1, or 0 with
// nothing written when capacity is below kPageJsonScratchMinimum.
int PageJson_WritePage(const PageJsonPage* page, char* scratch, int capacity, void* context,
                       PageJsonSink sink);
