// check: the link checker of -check: every link and image source of the pages a run reads,
// each distinct address checked once (http and https by HEAD, then GET; file: by reading it),
// and the broken ones printed per page, in page order then link order.
#pragma once

struct CheckStruct;
struct OptionsStruct;
struct PageFetchInfo;
struct PageVisit;

inline constexpr int kCheckErrorSize = 1024;         // bytes of Check_Create's error line
inline constexpr int kCheckMaximumWaitSeconds = 60;  // the longest wait before a retry

// Why a checked address is broken (kNone: it works). Texts: Check_ReasonText.
enum class CheckReason : unsigned char {
  kNone,
  kStatus,     // "HTTP 404 Not Found": a status of 400 or above, or outside -accept
  kRefused,    // "Connection refused"
  kReset,      // "Connection reset"
  kLookup,     // "DNS lookup failed"
  kTimedOut,   // "Timed out"
  kRedirects,  // "Too many redirects"
  kTls,        // "TLS handshake failed"
  kFragment,   // "missing fragment"
  kInvalid,    // "Invalid URL": the link does not parse as one
  kFile,       // "File not readable"
  kTransfer,   // any other failed transfer: "Transfer failed"
  kEnd
};

// The plain words of a reason (a status's are "HTTP " and its summary, given apart); never null.
const char* Check_ReasonText(CheckReason reason);

// Creates the checker of a run from its `options`: -accept, -include, -exclude, -retries,
// -report, -timeout, -header, -user-agent, the proxies, -jobs and -per-host. 1, or 0 with
// *check null and one error line (line end included) in `error` (kCheckErrorSize bytes) for a
// bad -accept list or a regular expression that does not compile. Nothing is fetched here.
int Check_Create(CheckStruct** check, const OptionsStruct* options, char* error);
// Frees the checker and nulls *check; null does nothing.
void Check_Delete(CheckStruct** check);

// Adds a page's link set: `name` as the output names the page, `address` its own absolute
// address (the target its links' fragments are looked for in; null or empty: none), then
// `count` absolute links (terminated UTF-8, fragments kept), and the `idCount` ids and anchor
// names the page holds. `sequence` orders the pages in the output; the same sequence twice
// adds the links to one page. Safe from any thread; cannot fail.
void Check_AddPage(CheckStruct* check, long long sequence, const char* name, const char* address,
                   const char* const* links, int count, const char* const* ids, int idCount);
// A PageVisitor: adds the visited page's links, images and ids (Check_AddPage). `check` is the
// CheckStruct.
void Check_VisitPage(void* check, const PageVisit* visit);

// What a crawl makes of an address its pages link to (Check_Screen).
enum class CheckVerdict : unsigned char {
  kCheck,       // requested as any other
  kKeptOut,     // robots.txt of a crawled host disallows it: never requested, never broken
  kOutOfScope,  // -check-scope host, and outside the crawl's scope: counted as excluded
};
// Asked of one address (terminated UTF-8, no fragment); `context` is the caller's.
using CheckGate = CheckVerdict (*)(void* context, const char* url);

// Records what a crawl's own fetch of `url` (in the crawl's form, Crawl_NormalizeUrl) found,
// `info` as PageUrl_Fetch fills it in: Check_Screen judges the links to that address by it.
// Safe from any thread; cannot fail.
void Check_AddFetched(CheckStruct* check, const char* url, const PageFetchInfo* info);
// From a crawl, after its pages and before Check_Run: each http or https address the pages link
// to is judged by the crawl's fetch of it when there was one (no request of its own), else
// goes through `gate`. The summary then counts the addresses kept out. Cannot fail.
void Check_Screen(CheckStruct* check, CheckGate gate, void* context);

// Checks every distinct address added so far (-jobs at once, -per-host to one host), then
// prints each broken link once per page that holds it ("PAGE<TAB>URL<TAB>REASON", or a JSON
// line with -json) to standard output, the summary line to standard error (unless -silent)
// and the -report file. Pages added after it are not checked. 1 when no link is broken; 0 when
// one is, when standard output failed, or with one error line when the checkers cannot start
// or the report cannot be written.
int Check_Run(CheckStruct* check);
