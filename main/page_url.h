// The URL branch of the page steps: fetch the page named by the url option into the document.
#pragma once

struct HtmlStruct;

enum class UrlOutcome { kNotRequested, kLoaded, kFailed };

// When the command line `line` has a url value, fetches that page and, once the transfer
// completes, parses it into `document` and stores the parse result in *success. A failed
// transfer prints its error line and leaves *success as it was.
UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success);
