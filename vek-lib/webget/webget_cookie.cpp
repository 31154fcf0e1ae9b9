// Cookies: the cookie list, a Set-Cookie value read by the RFC 6265 rules (attribute names in any
// case, dates, deletion), and domain and path matching, so a cookie goes only where it was meant
// to.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vek-core/vek-core.h"
#include "webget/webget.h"
#include "webget/webget_list.h"
#include "vek-str/vek-str.h"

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

// ---- Set-Cookie ------------------------------------------------------------------------------

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

// RFC 6265 5.1.1: the bytes that separate the tokens of a cookie date.
bool isDateDelimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
         (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// 1 to `most` digits at the front of `token`, followed by a non-digit or nothing; -1 otherwise.
int leadingNumber(std::string_view token, std::size_t least, std::size_t most,
                  std::size_t* length) {
  std::size_t n = 0;
  int value = 0;
  while (n < token.size() && Ascii_IsDigit(token[n])) {
    if (n == most) return -1;
    value = value * 10 + (token[n] - '0');
    ++n;
  }
  if (n < least) return -1;
  *length = n;
  return value;
}

// hh:mm:ss with one or two digits each, then anything that does not start with a digit. The
// outputs change only when the token is a time: the day of month ("06") comes before the time in
// most dates, and must not be taken for its hour.
bool readTime(std::string_view token, int* hour, int* minute, int* second) {
  int parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    std::size_t n = 0;
    const int value = leadingNumber(token, 1, 2, &n);
    if (value < 0) return false;
    parts[i] = value;
    token.remove_prefix(n);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return false;
      token.remove_prefix(1);
    }
  }
  *hour = parts[0];
  *minute = parts[1];
  *second = parts[2];
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const int shifted = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * shifted + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// RFC 6265 5.1.1: a cookie date in seconds since 1970 (UTC); false when it names no date.
bool parseCookieDate(std::string_view text, std::int64_t* seconds) {
  constexpr std::string_view kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  int hour = -1, minute = 0, second = 0, day = -1, month = -1, year = -1;
  while (!text.empty()) {
    std::size_t start = 0;
    while (start < text.size() && isDateDelimiter(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !isDateDelimiter(text[end])) ++end;
    const std::string_view token = text.substr(start, end - start);
    text.remove_prefix(end);
    if (token.empty()) continue;
    std::size_t n = 0;
    int value = 0;
    if (hour < 0 && readTime(token, &hour, &minute, &second)) continue;
    if (day < 0 && (value = leadingNumber(token, 1, 2, &n)) >= 0) {
      day = value;
      continue;
    }
    if (month < 0 && token.size() >= 3) {
      for (int m = 0; m < 12; ++m) {
        if (Ascii_EqualNoCase(token.substr(0, 3), kMonths[m])) month = m + 1;
      }
      if (month > 0) continue;
    }
    if (year < 0 && (value = leadingNumber(token, 2, 4, &n)) >= 0) year = value;
  }
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (hour < 0 || day < 1 || month < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59 ||
      day > daysInMonth(year, month)) {
    return false;
  }
  *seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// Max-Age: an optional "-" and digits, nothing else; false otherwise (the attribute is ignored).
// Values past any useful range are held at a large bound.
bool parseMaxAge(std::string_view text, std::int64_t* seconds) {
  constexpr std::int64_t kLargest = 1LL << 40;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (!Ascii_IsDigit(c)) return false;
    if (value < kLargest) value = value * 10 + (c - '0');
  }
  *seconds = negative ? -value : value;
  return true;
}

// RFC 6265 default-path: the request path up to, not including, its last "/" ("/" at least).
void defaultCookiePath(const char* requestPath, char* out) {
  const std::string_view path(requestPath);
  const std::size_t last = path.rfind('/');
  if (path.empty() || path[0] != '/' || last == 0 || last == path.npos) {
    String_CopyN(out, "/", kCookiePathSize);
    return;
  }
  const std::size_t keep = last < kCookiePathSize - 1 ? last : kCookiePathSize - 1;
  std::memcpy(out, path.data(), keep);
  out[keep] = '\0';
}

void copyPiece(std::string_view piece, char* out, std::size_t capacity) {
  const std::size_t n = piece.size() < capacity - 1 ? piece.size() : capacity - 1;
  std::memcpy(out, piece.data(), n);
  out[n] = '\0';
}

// What the attributes of one Set-Cookie value say.
struct CookieAttributes {
  char domain[kCookieDomainSize];  // empty: host-only
  char path[kCookiePathSize];      // empty: the default path
  bool secure = false;
  bool hasMaxAge = false;
  std::int64_t maxAge = 0;  // seconds
  bool hasExpires = false;
  std::int64_t expires = 0;  // seconds since 1970
};

void readAttributes(std::string_view attributes, CookieAttributes* a) {
  a->domain[0] = '\0';
  a->path[0] = '\0';
  while (!attributes.empty()) {
    const std::size_t end = attributes.find(';');
    const std::string_view item = attributes.substr(0, end);
    attributes.remove_prefix(end == attributes.npos ? attributes.size() : end + 1);
    const std::size_t equals = item.find('=');
    const std::string_view name = trimBlanks(item.substr(0, equals));
    const std::string_view value =
        equals == item.npos ? std::string_view() : trimBlanks(item.substr(equals + 1));
    if (Ascii_EqualNoCase(name, "expires")) {
      std::int64_t when = 0;
      if (parseCookieDate(value, &when)) {
        a->hasExpires = true;
        a->expires = when;
      }
    } else if (Ascii_EqualNoCase(name, "max-age")) {
      std::int64_t age = 0;
      if (parseMaxAge(value, &age)) {
        a->hasMaxAge = true;
        a->maxAge = age;
      }
    } else if (Ascii_EqualNoCase(name, "domain")) {
      std::string_view domain = value;
      while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);  // ignored
      // An empty value is ignored; a name too long to hold could only be cut to another one.
      if (!domain.empty() && domain.size() < kCookieDomainSize) {
        copyPiece(domain, a->domain, kCookieDomainSize);
      }
    } else if (Ascii_EqualNoCase(name, "path")) {
      if (!value.empty() && value.front() == '/' && value.size() < kCookiePathSize) {
        copyPiece(value, a->path, kCookiePathSize);
      } else {
        a->path[0] = '\0';
      }
    } else if (Ascii_EqualNoCase(name, "secure")) {
      a->secure = true;
    }
    // HttpOnly only limits scripts, which this client has none of; other names are ignored.
  }
}

void removeCookie(WebGetStruct* t, const char* name, const char* domain) {
  for (CookieStruct** link = &t->cookies; *link != nullptr; link = &(*link)->next) {
    if (String_Compare((*link)->name, name) == 1 &&
        String_CompareNoCase((*link)->domain, domain) == 1) {
      CookieStruct* gone = *link;
      *link = gone->next;
      VEK_DELETE(&gone);
      return;
    }
  }
}
}  // namespace

int WebGet_EvaluateSetCookie(WebGetStruct* transfer, const char* value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(value);
  WebGetStruct* t = transfer;
  const std::string_view text(value);
  const std::size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  const std::size_t equals = pair.find('=');
  if (equals == pair.npos) return 0;
  const std::string_view name = trimBlanks(pair.substr(0, equals));
  const std::string_view cookieValue = trimBlanks(pair.substr(equals + 1));
  // Too long to keep whole is dropped, never cut; a line break would split a request line.
  if (name.empty() || name.size() + cookieValue.size() > kCookieMaximum || hasLineBreak(name) ||
      hasLineBreak(cookieValue)) {
    return 0;
  }
  char nameText[kCookieNameSize];
  copyPiece(name, nameText, sizeof nameText);

  CookieAttributes attributes{};
  CookieAttributes* a = &attributes;
  if (semicolon != text.npos) readAttributes(text.substr(semicolon + 1), a);
  const char* host = t->url->host;
  const char* scope = a->domain;
  int hostOnly = 0;
  int result = 1;
  if (*scope == '\0') {
    scope = host;
    hostOnly = 1;
  } else if (WebGet_DomainMatch(host, scope) != 1) {
    result = 0;  // a host may not set cookies for a domain it does not belong to
  }
  // Only an https response may set a Secure cookie or replace one (RFC 6265bis).
  const bool overTls = WebGet_UrlIsSecure(t->url) == 1;
  CookieStruct* stored = nullptr;
  const bool known = result == 1 && WebGet_FindCookie(t, nameText, scope, &stored) == 1;
  if (result == 1 && !overTls && (a->secure || (known && stored->secure == 1))) result = 0;
  if (result == 1) {
    // Max-Age wins over Expires; either one in the past removes the cookie.
    double now = 0;
    Time_GetSeconds(&now);
    const bool expired = a->hasMaxAge
                             ? a->maxAge <= 0
                             : a->hasExpires && a->expires <= static_cast<std::int64_t>(now);
    if (expired) {
      if (known) removeCookie(t, stored->name, scope);
    } else {
      if (a->path[0] != '/') defaultCookiePath(t->url->path, a->path);
      char valueText[kCookieValueSize];
      copyPiece(cookieValue, valueText, kCookieValueSize);
      WebGet_SetCookie(t, nameText, valueText, a->path, scope, hostOnly);
      WebGet_FindCookie(t, nameText, scope, &stored);
      stored->secure = a->secure ? 1 : 0;
    }
  }
  return result;
}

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

int WebGet_FreeCookies(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetList_Free(&transfer->cookies);
  return 1;
}

int WebGet_FindCookie(WebGetStruct* transfer, const char* name, const char* domain,
                      CookieStruct** entry) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(domain);
  VEK_CHECK_POINTER(entry);
  *entry = nullptr;
  for (CookieStruct* c = transfer->cookies; c != nullptr; c = c->next) {
    if (String_CompareNoCase(c->name, name) == 1 && String_CompareNoCase(c->domain, domain) == 1) {
      *entry = c;
      return 1;
    }
  }
  return 0;
}

int WebGet_SetCookie(WebGetStruct* transfer, const char* name, const char* value, const char* path,
                     const char* domain, int hostOnly) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  VEK_CHECK_POINTER(value);
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(domain);
  CookieStruct* entry = nullptr;
  if (WebGet_FindCookie(transfer, name, domain, &entry) == 1) {
    VEK_CHECK_OBJECT(entry, kCookieTag);
  } else {
    entry = VEK_NEW(CookieStruct);
    entry->tag = kCookieTag;
    String_CopyN(entry->name, name, kCookieNameSize);
    entry->next = transfer->cookies;
    transfer->cookies = entry;
  }
  String_CopyN(entry->value, value, kCookieValueSize);
  String_CopyN(entry->path, path, kCookiePathSize);
  String_CopyN(entry->domain, domain, kCookieDomainSize);
  entry->hostOnly = hostOnly;
  return 1;
}

int WebGet_ParseHttpDate(const char* text, std::int64_t* seconds) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(seconds);
  *seconds = 0;
  return parseCookieDate(text, seconds) ? 1 : 0;
}
