// -absolute: the values the page steps print, resolved against the page's base URL.
#pragma once

#include "internet/internet.h"

struct HtmlStruct;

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
