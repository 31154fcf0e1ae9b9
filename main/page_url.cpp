// The URL branch of the page steps (placeholder until the HTTP transfer lands: no URL support).
#include "page_url.h"

UrlOutcome PageUrl_Load(HtmlStruct* /*document*/, const char16_t* /*line*/, int* /*success*/) {
  return UrlOutcome::kNotRequested;
}
