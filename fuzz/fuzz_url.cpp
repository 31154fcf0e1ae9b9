// Fuzz target: a URL parsed, a second fuzzed text resolved against it as a reference, the parts
// replaced one by one and the whole composed again; every field must stay terminated inside
// its array and agree with the rules that tie the fields together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "internet/internet.h"
#include "vek-str/vek-str.h"

namespace {

// The input is the URL, a NUL byte, the reference, a NUL byte and a query or fragment text.
std::string nextPiece(const char** cursor, const char* end) {
  const char* start = *cursor;
  const char* zero = static_cast<const char*>(std::memchr(start, 0, end - start));
  const char* stop = zero != nullptr ? zero : end;
  *cursor = zero != nullptr ? zero + 1 : end;
  return std::string(start, stop);
}

// `marked`: the fragment came from a resource or a reference, so it starts with its '#'.
void checkFields(const UrlStruct* url, bool marked = true) {
  FUZZ_CHECK(url->tag == kUrlTag);
  FUZZ_CHECK(FuzzTerminatedWithin(url->text, sizeof url->text));
  FUZZ_CHECK(FuzzTerminatedWithin(url->scheme, sizeof url->scheme));
  FUZZ_CHECK(FuzzTerminatedWithin(url->host, sizeof url->host));
  FUZZ_CHECK(FuzzTerminatedWithin(url->resource, sizeof url->resource));
  FUZZ_CHECK(FuzzTerminatedWithin(url->path, sizeof url->path));
  FUZZ_CHECK(FuzzTerminatedWithin(url->query, sizeof url->query));
  FUZZ_CHECK(FuzzTerminatedWithin(url->fragment, sizeof url->fragment));
  FUZZ_CHECK(FuzzTerminatedWithin(url->user, sizeof url->user));
  FUZZ_CHECK(FuzzTerminatedWithin(url->password, sizeof url->password));
  // The host never keeps a port (an IPv6 literal's colons are inside its brackets), and the
  // parts never start with the wrong mark.
  const char* colon = std::strrchr(url->host, ':');
  const char* close = std::strchr(url->host, ']');
  FUZZ_CHECK(colon == nullptr || (url->host[0] == '[' && close != nullptr && colon < close));
  FUZZ_CHECK(url->query[0] == 0 || url->query[0] == '?');
  if (marked) FUZZ_CHECK(url->fragment[0] == 0 || url->fragment[0] == '#');
  FUZZ_CHECK(std::strchr(url->query, '#') == nullptr);
}

// After a compose the resource is path, query and fragment (as far as it holds them) and the
// text starts with scheme "://" host.
void checkComposed(UrlStruct* url, bool marked = true) {
  checkFields(url, marked);
  FUZZ_CHECK(url->path[0] != 0);
  const std::string joined = std::string(url->path) + url->query + url->fragment;
  FUZZ_CHECK(joined.compare(0, std::strlen(url->resource), url->resource) == 0);
  const std::string start = std::string(url->scheme) + "://" + url->host;
  const std::size_t textLength = std::strlen(url->text);
  FUZZ_CHECK(start.compare(0, std::min(start.size(), textLength), url->text,
                           std::min(start.size(), textLength)) == 0);
  const char* text = nullptr;
  FUZZ_CHECK(Url_GetText(url, &text) == 1 && text == url->text);
}

void readEverything(UrlStruct* url) {
  const char* text = nullptr;
  Url_GetText(url, &text);
  FUZZ_CHECK(text == url->text);
  const char* host = nullptr;
  FUZZ_CHECK(Url_GetHost(url, &host) == 1 && host == url->host);
  int port = -1;
  FUZZ_CHECK(Url_GetPort(url, &port) == 1 && port == url->port);
  const char* resource = nullptr;
  FUZZ_CHECK(Url_GetResource(url, &resource) == 1 && resource == url->resource);
  const char* user = nullptr;
  const char* password = nullptr;
  const int hasUser = Url_GetUserInfo(url, &user, &password);
  FUZZ_CHECK(user != nullptr && password != nullptr);
  if (hasUser != 1) FUZZ_CHECK(user[0] == 0 && password[0] == 0);
  int defaultPort = -1;
  const int known = Url_GetDefaultPort(url, url->scheme, &defaultPort);
  FUZZ_CHECK(known == 1 ? (defaultPort == 80 || defaultPort == 443) : defaultPort == 0);
  FUZZ_CHECK(Url_IsDefaultPort(url) == (known == 1 && defaultPort == url->port ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  const char* cursor = reinterpret_cast<const char*>(data);
  const char* end = cursor + size;
  const std::string text = nextPiece(&cursor, end);
  const std::string reference = nextPiece(&cursor, end);
  const std::string part = nextPiece(&cursor, end);

  UrlStruct* url = nullptr;
  FUZZ_CHECK(Url_Create(&url) == 1);
  checkComposed(url);

  FUZZ_CHECK(Url_Parse(url, text.c_str()) == 1);
  checkFields(url);
  readEverything(url);
  // Parsing the same text twice gives the same object.
  UrlStruct* again = nullptr;
  Url_Create(&again);
  Url_Parse(again, text.c_str());
  FUZZ_CHECK(std::memcmp(url, again, sizeof *url) == 0);

  FUZZ_CHECK(Url_Resolve(url, reference.c_str()) == 1);
  checkFields(url);
  readEverything(url);
  checkComposed(url);

  FUZZ_CHECK(Url_SetQuery(url, part.c_str()) == 1);
  checkFields(url);
  FUZZ_CHECK(Url_SetFragment(url, part.c_str()) == 1);
  checkFields(url, false);
  FUZZ_CHECK(Url_Compose(url) == 1);
  checkComposed(url, false);
  Url_SetFragment(url, "");
  FUZZ_CHECK(Url_SetResource(url, part.c_str()) == 1);
  checkFields(url);
  FUZZ_CHECK(Url_SplitResource(url) == 1);
  FUZZ_CHECK(Url_ComposeResource(url) == 1);
  FUZZ_CHECK(Url_ComposeText(url) == 1);
  checkComposed(url);

  // A composed text that was not cut parses back to the same scheme, host and port, as long as
  // it has a scheme, its resource is a path and its host holds no delimiter of its own. Not for
  // file URLs: their syntax has no port, yet a scheme without a default always shows one.
  Url_Parse(again, url->text);
  checkFields(again);
  if (std::strlen(url->text) < sizeof url->text - 1 && url->scheme[0] != 0 &&
      url->resource[0] == '/' && std::strpbrk(url->host, "@#?/") == nullptr &&
      !String_CompareNoCase(url->scheme, "file")) {
    FUZZ_CHECK(std::strcmp(again->scheme, url->scheme) == 0);
    FUZZ_CHECK(std::strcmp(again->host, url->host) == 0);
    FUZZ_CHECK(again->port == url->port);
  }

  FUZZ_CHECK(Url_SetDefaults(url) == 1);
  checkComposed(url);
  Url_Delete(&again);
  FUZZ_CHECK(Url_Delete(&url) == 1 && url == nullptr);
  return 0;
}
