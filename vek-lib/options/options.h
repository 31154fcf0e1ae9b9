// options: the tool's options in one table, and the command line read once into a record that
// every step of the run takes instead of the line.
#pragma once

#include <array>
#include <iterator>

#include "file/file.h"
#include "select/select.h"
#include "internet/internet.h"
#include "socket/socket.h"
#include "webget/webget.h"

// What an option's value is, and so how it is checked.
enum class OptionKind {
  kSwitch,      // no value
  kPath,        // a file name
  kAddress,     // a URL
  kText,        // a text of at most `limit` bytes in UTF-8
  kSeconds,     // a whole number of seconds, 0 to `limit`
  kCount,       // a whole number, 1 to `limit`
  kWhole,       // a whole number, 0 to `limit`
  kFraction,    // seconds with a fraction ("0.25"), 0 to `limit`
  kWord,        // one of a few words
  kHeader,      // "Name: value" (or a User-Agent value), given any number of times
};

// Every option of the tool, in the order of the usage text. The debug switches (-verbose,
// -file, ...) belong to vek-core (Debug_IsSwitch).
enum class OptionId {
  kIn, kUrl, kTag, kUsername, kPassword, kLinks, kText, kImages, kSilent,
  kTimeout, kCacert, kBase, kAbsolute, kDecode, kReadable, kJson, kProxy, kCompressed, kFail,
  kUserAgent, kHeader, kList, kWarc, kJobs, kPerHost, kTree, kSelect, kAttr,
  kCheck, kRetries, kAccept, kInclude, kExclude, kReport,
  kCrawl, kDepth, kMaxPages, kScope, kRobots, kDelay, kWarcOut, kCheckScope, kHelp, kVersion, kH,
  kQuestion,
  kEnd
};

// One row of the options table: the only place an option is named.
struct OptionRow {
  OptionId id;
  const char16_t* word;  // without its hyphens, as the completion and usage write it
  OptionKind kind;
  int limit;         // kText: bytes; kSeconds and kCount: the largest value; else 0
  const char* help;  // the usage line's text; null: an alias, left out of usage and completion
  bool brief;        // shown by the plain usage text, not only by -help
};

inline constexpr int kOptionsMaximumJobs = 256;
inline constexpr int kOptionsDefaultJobs = 8;  // pages (or checked URLs) in flight without -jobs
inline constexpr int kOptionsMaximumSeconds = 2147483;  // the longest bound whose ms fit an int
inline constexpr int kOptionsTagSize = 1024;            // bytes of the -tag value in UTF-8
inline constexpr int kOptionsCredentialSize = 80;       // bytes of -username and of -password
inline constexpr int kOptionsNameSize = 3 * kFilePathSize;  // bytes of a -list or -warc name
inline constexpr int kOptionsAttrSize = 256;            // bytes of the -attr name in UTF-8
inline constexpr int kOptionsMaximumRetries = 10;       // -retries
inline constexpr int kOptionsAcceptSize = 256;          // bytes of the -accept list in UTF-8
inline constexpr int kOptionsPatternSize = 1024;        // bytes of one -include or -exclude
inline constexpr int kOptionsMaximumDepth = 1000000;    // links from a seed a crawl follows
inline constexpr int kOptionsMaximumPages = 2000000000;  // -max-pages, 0 aside (no bound)
inline constexpr int kOptionsMaximumDelay = 86400;      // seconds of -delay
inline constexpr int kOptionsDefaultDepth = 5;
inline constexpr int kOptionsDefaultMaximumPages = 100000;

// clang-format off
inline constexpr OptionRow kOptionTable[] = {
    {OptionId::kIn,         u"in",         OptionKind::kPath,    0, "Html file", true},
    {OptionId::kUrl,        u"url",        OptionKind::kAddress, 0, "Url to html file", true},
    {OptionId::kTag,        u"tag",        OptionKind::kText,    kOptionsTagSize - 1,
     "Tag to parse (name,attribute)", true},
    {OptionId::kUsername,   u"username",   OptionKind::kText,    kOptionsCredentialSize - 1,
     "Http authentication username", true},
    {OptionId::kPassword,   u"password",   OptionKind::kText,    kOptionsCredentialSize - 1,
     "Http authentication password", true},
    {OptionId::kLinks,      u"links",      OptionKind::kSwitch,  0, "Prints out all the links", true},
    {OptionId::kText,       u"text",       OptionKind::kSwitch,  0, "Prints out all the text", true},
    {OptionId::kImages,     u"images",     OptionKind::kSwitch,  0, "Prints out all the images", true},
    {OptionId::kSilent,     u"silent",     OptionKind::kSwitch,  0, "Suppresses status messages", true},
    {OptionId::kTimeout,    u"timeout",    OptionKind::kSeconds, kOptionsMaximumSeconds,
     "Seconds the whole retrieval may take (0: no limit; default 120)", false},
    {OptionId::kCacert,     u"cacert",     OptionKind::kPath,    0,
     "PEM file of CA certificates to trust for https, besides the system's", false},
    {OptionId::kBase,       u"base",       OptionKind::kAddress, 0,
     "Address of an -in page, the base of its links for -absolute", false},
    {OptionId::kAbsolute,   u"absolute",   OptionKind::kSwitch,  0,
     "Prints links and URL values as absolute URLs", false},
    {OptionId::kDecode,     u"decode",     OptionKind::kSwitch,  0,
     "Prints text and values decoded, in UTF-8", false},
    {OptionId::kReadable,   u"readable",   OptionKind::kSwitch,  0,
     "Prints the text as a person reads it, in place of -text", false},
    {OptionId::kJson,       u"json",       OptionKind::kSwitch,  0,
     "Prints each output line as a JSON object (JSON Lines)", false},
    {OptionId::kProxy,      u"proxy",      OptionKind::kAddress, 0,
     "Proxy URL (else http_proxy, https_proxy, no_proxy)", false},
    {OptionId::kCompressed, u"compressed", OptionKind::kSwitch,  0,
     "Asks for a gzip or deflate encoded page", false},
    {OptionId::kFail,       u"fail",       OptionKind::kSwitch,  0,
     "Fails on an HTTP status of 400 or above, printing nothing", false},
    {OptionId::kUserAgent,  u"user-agent", OptionKind::kHeader,  0, "User-Agent header value", false},
    {OptionId::kHeader,     u"header",     OptionKind::kHeader,  0,
     "Request header to add or replace (\"Name: value\"), repeatable", false},
    {OptionId::kList,       u"list",       OptionKind::kPath,    0,
     "File of sources, one a line (- : standard input): files, addresses, archives", false},
    {OptionId::kWarc,       u"warc",       OptionKind::kPath,    0,
     "Web archive (WARC, plain or gzip) whose HTML pages to read", false},
    {OptionId::kJobs,       u"jobs",       OptionKind::kCount,   kOptionsMaximumJobs,
     "Pages in flight at once with -list or -warc (default 8; files: the cores)", false},
    {OptionId::kPerHost,    u"per-host",   OptionKind::kCount,   kOptionsMaximumJobs,
     "Connections to one host at once with -list (default 2)", false},
    {OptionId::kTree,       u"tree",       OptionKind::kSwitch,  0,
     "Prints the page's document tree, one node a line", false},
    {OptionId::kSelect,     u"select",     OptionKind::kText,    kSelectLengthMaximum,
     "CSS selector: the other switches print only inside matched elements", false},
    {OptionId::kAttr,       u"attr",       OptionKind::kText,    kOptionsAttrSize - 1,
     "Attribute to print of each element -select matches", false},
    {OptionId::kCheck,      u"check",      OptionKind::kSwitch,  0,
     "Checks every link and image of the pages read; prints the broken ones", false},
    {OptionId::kRetries,    u"retries",    OptionKind::kWhole,   kOptionsMaximumRetries,
     "More tries of a -check link that timed out, was reset or got 429/502/503/504 (default 2)",
     false},
    {OptionId::kAccept,     u"accept",     OptionKind::kText,    kOptionsAcceptSize - 1,
     "Statuses -check takes as working, as codes and ranges (200..299,403)", false},
    {OptionId::kInclude,    u"include",    OptionKind::kText,    kOptionsPatternSize - 1,
     "Regular expression: -check only the URLs it matches, repeatable", false},
    {OptionId::kExclude,    u"exclude",    OptionKind::kText,    kOptionsPatternSize - 1,
     "Regular expression: -check none of the URLs it matches, repeatable", false},
    {OptionId::kReport,     u"report",     OptionKind::kPath,    0,
     "Markdown file -check writes its broken links to", false},
    {OptionId::kCrawl,      u"crawl",      OptionKind::kSwitch,  0,
     "Follows the links of the -url or -list addresses, breadth first", false},
    {OptionId::kDepth,      u"depth",      OptionKind::kWhole,   kOptionsMaximumDepth,
     "Links from a seed that -crawl follows at most (default 5)", false},
    {OptionId::kMaxPages,   u"max-pages",  OptionKind::kWhole,   kOptionsMaximumPages,
     "Pages -crawl fetches at most (default 100000; 0: no bound)", false},
    {OptionId::kScope,      u"scope",      OptionKind::kWord,    0,
     "What -crawl may visit: host (default), domain or prefix of each seed", false},
    {OptionId::kRobots,     u"robots",     OptionKind::kWord,    0,
     "on (default): -crawl obeys robots.txt; off: it does not read it", false},
    {OptionId::kDelay,      u"delay",      OptionKind::kFraction, kOptionsMaximumDelay,
     "Seconds between the starts of two -crawl requests to one host", false},
    {OptionId::kWarcOut,    u"warc-out",   OptionKind::kPath,    0,
     "Web archive (WARC, gzip per record) -crawl writes the pages it fetched to", false},
    {OptionId::kCheckScope, u"check-scope", OptionKind::kWord,    0,
     "-crawl -check checks all links (default) or those in the crawl's scope (host)", false},
    {OptionId::kHelp,       u"help",       OptionKind::kSwitch,  0,
     "Prints this text (also --help, -h)", false},
    {OptionId::kVersion,    u"version",    OptionKind::kSwitch,  0,
     "Prints the version line (also --version)", false},
    {OptionId::kH,          u"h",          OptionKind::kSwitch,  0, nullptr, false},
    {OptionId::kQuestion,   u"?",          OptionKind::kSwitch,  0, nullptr, false},
};
// clang-format on
static_assert(std::size(kOptionTable) == static_cast<std::size_t>(OptionId::kEnd));
static_assert(std::size(kOptionTable) <= 64, "OptionsStruct::present has a bit per row");
consteval bool optionRowsInOrder() {
  for (std::size_t i = 0; i < std::size(kOptionTable); ++i) {
    if (kOptionTable[i].id != static_cast<OptionId>(i)) return false;
  }
  return true;
}
static_assert(optionRowsInOrder(), "kOptionTable rows follow OptionId");

// The row of `id`; cannot fail.
inline constexpr const OptionRow& Options_Row(OptionId id) {
  return kOptionTable[static_cast<int>(id)];
}

// The table as the words the unknown-option check knows (CommandLine_FindUnknownOption).
inline constexpr auto kOptionWords = [] {
  std::array<CommandLineWord, std::size(kOptionTable)> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = {kOptionTable[i].word, kOptionTable[i].kind == OptionKind::kSwitch ? 0 : 1};
  }
  return words;
}();

inline constexpr char kOptionsTag[] = "OptionsStruct (options)";
inline constexpr int kOptionsUrlSize = kUrlTextSize;  // bytes of -url and a proxy with the NUL
inline constexpr int kOptionsErrorSize = 4096;  // bytes of the error line of a bad value, as a
                                                // diagnostics message holds it

// One run's options, read and checked once. Texts are UTF-8 unless wide.
struct OptionsStruct {
  const char* tag;
  unsigned long long present;         // bit i: the word of row i is on the line (any token)
  char16_t in[kFilePathSize + 1];     // the -in path; longer ones are cut, and fail to open
  char url[kOptionsUrlSize];          // the -url address, "http://" added when it had no scheme
  char tagSpec[kOptionsTagSize];      // the -tag value: a name, a comma and an attribute part
  char user[kOptionsCredentialSize];  // -username and -password; empty: none
  char password[kOptionsCredentialSize];
  int timeoutMs;                      // the whole retrieval's bound, 0: none
  char caFile[kSocketCaFileSize];     // -cacert; empty: none
  char base[kUrlLengthMaximum + 1];  // -base, as the URL parser serialised it; empty: none
  // The proxies of a run that may fetch (-url or -list): -proxy for both schemes, else the
  // environment, read once; empty: none.
  char httpProxy[kOptionsUrlSize];
  char httpsProxy[kOptionsUrlSize];
  char noProxy[kWebGetNoProxySize];
  // -user-agent (as the header User-Agent) then every -header, as name, NUL, value, NUL; a later
  // one of the same name replaces an earlier one when the transfer sets them in this order.
  char* headers;
  int headersSize;   // bytes allocated
  int headersUsed;   // bytes of the pairs
  char list[kOptionsNameSize];  // -list or -warc as given ("-" : standard input); empty: none
  int jobs;                     // -jobs; 0: not given
  int perHost;                  // -per-host (default 2)
  SelectStruct* select;         // -select, compiled; null: none
  char attr[kOptionsAttrSize];  // -attr NAME; empty: none
  int retries;                  // -retries (default 2)
  char accept[kOptionsAcceptSize];  // -accept as given; empty: none
  // Every -include and -exclude in the order given, each a kind byte ('+' include, '-' exclude),
  // the expression and a NUL.
  char* patterns;
  int patternsSize;  // bytes allocated
  int patternsUsed;  // bytes of the entries
  char report[kOptionsNameSize];  // -report FILE; empty: none
  int depth;                    // -depth (default kOptionsDefaultDepth)
  int maxPages;                 // -max-pages (default kOptionsDefaultMaximumPages); 0: no bound
  int scope;                    // -scope, a CrawlScopeKind (default kCrawlScopeHost)
  int robots;                   // 1 unless -robots off
  int delayMs;                  // -delay in milliseconds; 0: none
  char warcOut[kOptionsNameSize];  // -warc-out FILE; empty: none
  int checkScope;               // -check-scope: 1 for host (only links in the crawl's scope)
};

// Reads the whole command line `line` into a new record *options and checks every value: 1, or
// 0 with *options null and one error line (line end included) in `error`, which holds
// kOptionsErrorSize bytes. Cannot fail otherwise.
int Options_Parse(const char16_t* line, OptionsStruct** options, char* error);
// Frees the record and nulls *options; null does nothing.
void Options_Delete(OptionsStruct** options);
// 1 when the word of `id` is on the line (a switch counts wherever it appears), else 0.
int Options_Has(const OptionsStruct* options, OptionId id);
// The header pair at *cursor (null: the first) into *name and *value, moving *cursor past it:
// 1, or 0 with both null at the end.
int Options_NextHeader(const OptionsStruct* options, const char** cursor, const char** name,
                       const char** value);
// The -include or -exclude at *cursor (null: the first) into *pattern, *include 1 for -include,
// moving *cursor past it: 1, or 0 with *pattern null at the end.
int Options_NextPattern(const OptionsStruct* options, const char** cursor, const char** pattern,
                        int* include);
