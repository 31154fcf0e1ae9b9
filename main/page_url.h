// The URL branch of the page steps: fetch the page named by the url option into the document.
#pragma once

struct HtmlStruct;

enum class UrlOutcome { kNotRequested, kLoaded, kFailed };

// When the command line `line` has a url value, fetches that page over HTTP or HTTPS (an address
// without "://" is taken as http; -username/-password or the URL's user information give Basic
// credentials; -timeout SECONDS bounds the whole retrieval, 0 = no bound, default 120; -cacert
// FILE trusts the CA certificates of a PEM file for https besides the system's; -proxy URL, else
// the environment's http_proxy, https_proxy or HTTPS_PROXY, names a proxy, and no_proxy or
// NO_PROXY the hosts reached without one) and, once the transfer completes, parses it into
// `document` and stores the parse result in *success (kLoaded). A failed transfer, or a url
// value that is missing or longer than the URL object holds, or a bad -timeout, -cacert or proxy
// value, prints one error line, leaves *success as it was and gives kFailed.
UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success);
