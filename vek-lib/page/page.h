// page: the tool's page steps: load one page from a file or a URL into a document and print what
// the command line's switches ask for.
#pragma once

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
// and gives kFailed.
UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success);
