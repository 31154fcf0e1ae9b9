// page: the tool's page steps: load one page from a file or a URL into a document and print what
// the command line's switches ask for.
#pragma once

#include "internet/internet.h"

struct HtmlStruct;

// Runs the page steps for the whole command line `line`. Returns 1 when a page was loaded and
// its pieces printed with no requested source (in, url) failing, else 0; the driver exits with
// status 0 for 1 and status 1 for 0.
int PageSteps_Run(const char16_t* line);

enum class UrlOutcome { kNotRequested, kLoaded, kFailed };

// When the command line `line` has a url value, fetches that page over HTTP or HTTPS (an address
// without "://" is taken as http; -username/-password or the URL's user information give Basic
// credentials; -timeout SECONDS bounds the whole retrieval, 0 = no bound, default 120; -cacert
// FILE trusts the CA certificates of a PEM file for https besides the system's) and, once the
// transfer completes, parses it into `document` and stores the parse result in *success
// (kLoaded). A failed transfer, or a url value that is missing or longer than the URL object
// holds, or a bad -timeout or -cacert value, prints one error line, leaves *success as it was
// and gives kFailed. When `address` is not null, a loaded page's final address (after
// redirects, without user information) is stored there, cut to `capacity` bytes.
UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success,
                        char* address = nullptr, int capacity = 0);

// -absolute: the values the page steps print, resolved against the page's base URL.

// What one page's resolution needs: the base URL and room for one decoded value and its href.
struct PageAbsolute {
  char base[kUrlStandardMaximum + 1];         // serialised base URL; empty: none
  char decoded[2 * kUrlStandardMaximum + 2];  // a value with its character references decoded
  char href[kUrlStandardMaximum + 2];         // one byte past the terminator for the line end
};

// Chooses the base URL for the page in `document`: the first <base href> resolved against the
// page address, else the page address itself. The page address is the -base value when the
// command line `line` has one, else `fetched` (the final address of a -url page, without user
// information) when not null, else "file://" + the absolute path of the -in file. 1; 0 with one
// error line when the -base value is missing, too long or not an absolute URL.
int PageAbsolute_Prepare(PageAbsolute* absolute, HtmlStruct* document, const char16_t* line,
                         const char* fetched);
// Decodes the value's character references, strips its leading and trailing ASCII whitespace
// and resolves it against the base URL. Returns the href, or the decoded value when the URL
// parser rejects it; either has room for one byte past its terminator. Cannot fail.
char* PageAbsolute_Resolve(PageAbsolute* absolute, const char* value, int length);
