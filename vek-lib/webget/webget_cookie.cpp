// Cookie scope: RFC 6265 domain and path matching, so a cookie goes only where it was meant to.
#include <string_view>

#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

// Dotted decimal IPv4 addresses never domain-match a shorter domain.
bool isIpv4Address(std::string_view host) {
  int dots = 0;
  int digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}
}  // namespace

int WebGet_DomainMatch(const char* host, const char* domain) {
  VEK_CHECK_POINTER(host);
  VEK_CHECK_POINTER(domain);
  const std::string_view h(host);
  const std::string_view d(domain);
  if (d.empty() || h.empty()) return 0;
  if (Ascii_EqualNoCase(h, d)) return 1;
  if (h.size() <= d.size() || isIpv4Address(h)) return 0;
  if (h[h.size() - d.size() - 1] != '.') return 0;
  return Ascii_EqualNoCase(h.substr(h.size() - d.size()), d) ? 1 : 0;
}

int WebGet_PathMatch(const char* requestPath, const char* cookiePath) {
  VEK_CHECK_POINTER(requestPath);
  VEK_CHECK_POINTER(cookiePath);
  const std::string_view r(requestPath);
  const std::string_view c(cookiePath);
  if (c.empty() || r.substr(0, c.size()) != c) return 0;
  if (r.size() == c.size() || c.back() == '/' || r[c.size()] == '/') return 1;
  return 0;
}

int WebGet_CookieMatches(const CookieStruct* cookie, const char* host, const char* requestPath) {
  VEK_CHECK_OBJECT(cookie, kCookieTag);
  VEK_CHECK_POINTER(host);
  VEK_CHECK_POINTER(requestPath);
  const int hostMatches = cookie->hostOnly == 1
                              ? (Ascii_EqualNoCase(host, cookie->domain) && host[0] != '\0' ? 1 : 0)
                              : WebGet_DomainMatch(host, cookie->domain);
  return hostMatches == 1 && WebGet_PathMatch(requestPath, cookie->path) == 1 ? 1 : 0;
}
