// Response evaluation: status line, Location, Content-Length, Content-Range, Connection and
// Set-Cookie from a received header block; every other header goes to the header list.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

constexpr int kLineSize = kWebGetHeaderSize;  // no line is longer than the whole block

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

// A folded value keeps no line break: each CR and LF becomes a blank, so no response byte can
// start a line of a later request.
void copyUnfolded(char* dest, const char* value) {
  int i = 0;
  for (; value[i] != '\0' && i < kLineSize - 1; ++i) {
    dest[i] = value[i] == '\r' || value[i] == '\n' ? ' ' : value[i];
  }
  dest[i] = '\0';
}

void trimTrailingBlanks(char* text) {
  int n = String_Length(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
}

// "HTTP/1.1" gives 1.1; anything else 0.
double statusVersion(const char* line) {
  if (String_StartsWith(line, "HTTP/") != 1) return 0;
  const char* v = line + 5;
  if (v[0] < '0' || v[0] > '9' || v[1] != '.' || v[2] < '0' || v[2] > '9') return 0;
  return (v[0] - '0') + (v[2] - '0') / 10.0;
}

void evaluateStatusLine(WebGetStruct* t, const char* line) {
  const char* first = nullptr;
  const char* second = nullptr;
  String_FindChar(line, ' ', &first);
  if (first != nullptr) String_FindChar(first + 1, ' ', &second);
  if (first == nullptr || second == nullptr) {
    VEK_MESSAGE("Error: Invalid response from server [%s]\n", line);
    return;
  }
  int code = 0;
  String_ParseInt(first + 1, &code);
  t->statusCode = static_cast<unsigned>(code);
  String_CopyN(t->reason, second + 1, kWebGetReasonSize);
  t->responseVersion = statusVersion(line);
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

// RFC 6265: an attribute named Secure (any case, with or without a value) keeps the cookie to
// https.
bool hasSecureAttribute(std::string_view attributes) {
  constexpr std::string_view kSecure = "secure";
  while (!attributes.empty()) {
    const std::size_t end = attributes.find(';');
    std::string_view name = attributes.substr(0, end);
    name = name.substr(0, name.find('='));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (Ascii_EqualNoCase(name, kSecure)) return true;
    attributes.remove_prefix(end == attributes.npos ? attributes.size() : end + 1);
  }
  return false;
}

void evaluateCookie(WebGetStruct* t, const char* value) {
  const std::string_view text(value);
  const std::size_t semicolon = text.find(';');
  const std::string_view pair = text.substr(0, semicolon);
  const std::size_t equals = pair.find('=');
  if (equals == pair.npos) return;
  std::string_view name = pair.substr(0, equals);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  const std::string_view cookieValue = pair.substr(equals + 1);
  if (hasLineBreak(name) || hasLineBreak(cookieValue)) return;  // would split a request line

  char nameText[kCookieNameSize];
  char valueText[kCookieValueSize];
  const auto cut = [](std::string_view piece, char* out, std::size_t size) {
    const std::size_t n = piece.size() < size - 1 ? piece.size() : size - 1;
    std::memcpy(out, piece.data(), n);
    out[n] = '\0';
  };
  cut(name, nameText, sizeof nameText);
  cut(cookieValue, valueText, sizeof valueText);

  char path[kCookiePathSize];
  char domain[kCookieDomainSize];
  path[0] = '\0';
  domain[0] = '\0';
  if (semicolon != text.npos) {
    const char* attributes = value + semicolon + 1;
    Internet_GetParameterValue(attributes, "path", path, kCookiePathSize);
    Internet_GetParameterValue(attributes, "domain", domain, kCookieDomainSize);
  }
  const char* host = t->url->host;
  const char* scope = domain;
  while (*scope == '.') ++scope;  // a leading dot is ignored
  int hostOnly = 0;
  if (*scope == '\0') {
    scope = host;
    hostOnly = 1;
  } else if (WebGet_DomainMatch(host, scope) != 1) {
    return;  // a host may not set cookies for a domain it does not belong to
  }
  if (path[0] != '/') defaultCookiePath(t->url->path, path);
  // Only an https response may set a Secure cookie or replace one (RFC 6265bis).
  const bool overTls = WebGet_UrlIsSecure(t->url) == 1;
  const bool secure = semicolon != text.npos && hasSecureAttribute(text.substr(semicolon + 1));
  CookieStruct* stored = nullptr;
  const bool known = WebGet_FindCookie(t, nameText, scope, &stored) == 1;
  if (!overTls && (secure || (known && stored->secure == 1))) return;
  WebGet_SetCookie(t, nameText, valueText, path, scope, hostOnly);
  WebGet_FindCookie(t, nameText, scope, &stored);
  stored->secure = secure ? 1 : 0;
}

// True when the decimal number at the start of `value` (after blanks and a sign) has more
// than 18 significant digits: it would wrap in 64 bits and announce some other length.
bool tooLarge(const char* value) {
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0') ++p;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) ++digits;
  return digits > 18;
}

void evaluateHeader(WebGetStruct* t, const char* name, const char* value) {
  if (String_CompareNoCase(name, "Location") == 1) {
    String_CopyN(t->location, value, kWebGetLocationSize - 1);
    trimTrailingBlanks(t->location);
  } else if (String_CompareNoCase(name, "Content-Length") == 1) {
    std::int64_t length = 0;
    String_ParseInt64(value, &length);
    // A length too large to hold counts as none, like a negative one: read to the close.
    t->contentLength = length > 0 && !tooLarge(value) ? static_cast<std::uint64_t>(length) : 0;
  } else if (String_CompareNoCase(name, "Content-Range") == 1) {
    const char* bytes = nullptr;
    if (String_FindText(value, "bytes", &bytes) == 1) {
      const char* number = bytes + 5;
      while (*number == ' ') ++number;
      String_ParseInt64(number, &t->rangeStart);
      const char* slash = nullptr;
      if (String_FindChar(value, '/', &slash) == 1) String_ParseInt64(slash + 1, &t->rangeEnd);
    }
  } else if (String_CompareNoCase(name, "Connection") == 1) {
    const char* found = nullptr;
    if (String_FindTextNoCase(value, "Keep-Alive", &found) != 1) t->keepAlive = 0;
  }
  WebGet_SetHeader(t, name, value);
}
}  // namespace

int WebGet_ParseResponseHeader(WebGetStruct* transfer, const char* text) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(text);
  WebGet_PurgeResponseHeaders(transfer);
  HeaderTokenizerStruct* tokenizer = nullptr;
  HeaderTokenizer_Create(&tokenizer);
  const char* name = nullptr;
  const char* value = nullptr;
  if (HeaderTokenizer_SetText(tokenizer, text) != 1 ||
      HeaderTokenizer_GetFirst(tokenizer, &name, &value) != 1) {
    HeaderTokenizer_Delete(&tokenizer);
    return 0;
  }
  char line[kLineSize];  // the value with its line breaks made blanks
  do {
    copyUnfolded(line, value);
    if (name[0] == '\0') {
      evaluateStatusLine(transfer, line);
    } else if (String_CompareNoCase(name, "Set-Cookie") == 1) {
      evaluateCookie(transfer, value);
    } else {
      evaluateHeader(transfer, name, line);
    }
  } while (HeaderTokenizer_GetNext(tokenizer, &name, &value) == 1);
  HeaderTokenizer_Delete(&tokenizer);
  return 1;
}
