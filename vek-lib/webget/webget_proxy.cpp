// Proxy settings: the proxy texts of a transfer and the no-proxy list.
#include <string_view>

#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

constexpr char kHttpScheme[] = "http://";

// A proxy text as a URL: one without "://" is an http one. False when it does not fit.
bool storeProxy(char (&field)[kUrlTextSize], const char* text) {
  const char* found = nullptr;
  const bool bare = text[0] != '\0' && String_FindText(text, "://", &found) != 1;
  const int length = String_Length(text) + (bare ? String_Length(kHttpScheme) : 0);
  if (length >= kUrlTextSize) return false;
  field[0] = '\0';
  if (bare) String_CopyN(field, kHttpScheme, kUrlTextSize);
  String_AppendN(field, text, kUrlTextSize);
  return true;
}

// `host` without the brackets of an IPv6 literal, into `out` of kUrlHostSize bytes.
void withoutBrackets(std::string_view host, char* out) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::size_t count = host.size() < kUrlHostSize ? host.size() : kUrlHostSize - 1;
  host.copy(out, count);
  out[count] = '\0';
}

bool isSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t';
}

// An IPv4 or IPv6 address (without brackets) rather than a name: it has no names below it.
bool isAddress(const char* host) {
  bool digitsAndDots = true;
  for (const char* p = host; *p != '\0'; ++p) {
    if (*p == ':') return true;
    digitsAndDots = digitsAndDots && ((*p >= '0' && *p <= '9') || *p == '.');
  }
  return digitsAndDots;
}

// 1 when `host` is `entry` or a name below it; both without brackets, ASCII case ignored.
bool entryMatches(const char* host, const char* entry) {
  if (entry[0] == '*' && entry[1] == '\0') return true;
  if (isAddress(host)) return String_CompareNoCase(host, entry) == 1;
  const int hostLength = String_Length(host);
  const int entryLength = String_Length(entry);
  if (entryLength == 0 || entryLength > hostLength) return false;
  const char* tail = host + hostLength - entryLength;
  if (String_CompareNoCase(tail, entry) != 1) return false;
  return tail == host || tail[-1] == '.';
}
}  // namespace

int WebGet_SetProxy(WebGetStruct* transfer, const char* httpProxy, const char* httpsProxy,
                    const char* noProxy) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(httpProxy);
  VEK_CHECK_POINTER(httpsProxy);
  VEK_CHECK_POINTER(noProxy);
  char http[kUrlTextSize];
  char https[kUrlTextSize];
  if (!storeProxy(http, httpProxy) || !storeProxy(https, httpsProxy) ||
      String_Length(noProxy) >= kWebGetNoProxySize) {
    return 0;
  }
  String_CopyN(transfer->httpProxy, http, kUrlTextSize);
  String_CopyN(transfer->httpsProxy, https, kUrlTextSize);
  String_CopyN(transfer->noProxy, noProxy, kWebGetNoProxySize);
  return 1;
}

int WebGet_BypassesProxy(const char* list, const char* host) {
  VEK_CHECK_POINTER(list);
  VEK_CHECK_POINTER(host);
  char bareHost[kUrlHostSize];
  withoutBrackets(host, bareHost);
  const std::string_view all(list);
  std::size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && isSeparator(all[at])) ++at;
    std::size_t end = at;
    while (end < all.size() && !isSeparator(all[end])) ++end;
    std::string_view entry = all.substr(at, end - at);
    at = end;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty() || entry.size() >= kUrlHostSize) continue;  // longer than any host
    char bareEntry[kUrlHostSize];
    withoutBrackets(entry, bareEntry);
    if (entryMatches(bareHost, bareEntry)) return 1;
  }
  return 0;
}
