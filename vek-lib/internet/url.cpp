// url.cpp: the URL object over the standard parser: its fields, splitting and composing.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internet/internet.h"
#include "internet/url_standard.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "internet";

constexpr char kLoopbackHost[] = "localhost";

// Copies `text` into a fixed field, cut to the field's capacity minus one byte.
template <std::size_t N>
void copyField(char (&field)[N], std::string_view text) {
  const std::size_t count = std::min(text.size(), N - 1);
  // Forward byte copy: also right when the text is the field itself or lies behind its start.
  for (std::size_t i = 0; i < count; ++i) field[i] = text[i];
  field[count] = '\0';
}

// `mark` then `text` into a fixed field, cut like copyField; the text lies outside the field.
template <std::size_t N>
void copyMarked(char (&field)[N], char mark, std::string_view text) {
  field[0] = mark;
  const std::size_t count = std::min(text.size(), N - 2);
  std::copy_n(text.data(), count, field + 1);
  field[count + 1] = '\0';
}

// Percent-decodes `text` into a fixed field, cut to its capacity. A "%" without two hex digits
// stays as it is, and so does "%00": a NUL would silently shorten a credential.
template <std::size_t N>
void decodeField(char (&field)[N], std::string_view text) {
  std::size_t out = 0;  // bytes written
  for (std::size_t i = 0; i < text.size() && out < N - 1; ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = Ascii_HexValue(text[i + 1]);
      const int low = Ascii_HexValue(text[i + 2]);
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    field[out++] = c;
  }
  field[out] = '\0';
}

bool isSchemeChar(char c) {
  return Ascii_IsAlphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Length of the scheme that starts `text` (a letter, then letters, digits, '+', '-' or '.',
// followed by ':'), or 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !Ascii_IsLetter(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && isSchemeChar(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

std::string_view viewOf(const char* text) {
  return std::string_view(text, static_cast<std::size_t>(String_Length(text)));
}

// The scheme as `text` writes it (after the blanks and controls the parser skips), into `out`:
// an error names the scheme the way it was given.
void copyWrittenScheme(std::string_view text, char (&out)[kUrlSchemeSize]) {
  while (!text.empty() && static_cast<unsigned char>(text[0]) <= 0x20) text.remove_prefix(1);
  copyField(out, text.substr(0, schemeLength(text)));
}

// True when a tab, line feed or carriage return lies inside the authority of `text` (the
// parser would drop it and glue the pieces around it into a host nobody named).
bool breaksAuthority(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  const std::size_t scheme = schemeLength(text);
  std::size_t at = scheme > 0 ? scheme + 1 : 0;  // where an authority's slashes would start
  const std::size_t slashes = at;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  if (scheme == 0 && at - slashes < 2) return false;  // a path: no authority
  for (; at < text.size() && std::string_view("/?#\\").find(text[at]) == std::string_view::npos;
       ++at) {
    if (text[at] == '\t' || text[at] == '\n' || text[at] == '\r') return true;
  }
  return false;
}

// Reads `text` (against `base`: the object's own text, or null) into `pieces`; as
// UrlStandard_Split, a broken authority refused as a bad host.
int split(const char* text, const char* base, UrlPieces* pieces) {
  if (breaksAuthority(viewOf(text))) {
    *pieces = UrlPieces{};
    pieces->port = -1;
    pieces->failure = UrlFailure::kHost;
    return 0;
  }
  return UrlStandard_Split(viewOf(text), base, pieces);
}

// Sets the fields from what the parser read (see Url_Parse). `resolving`: a reference without
// a scheme or an authority keeps the object's.
void setFields(UrlStruct* url, const UrlPieces& p, int parsed,
               const char (&written)[kUrlSchemeSize], bool resolving) {
  if (written[0] != '\0') {
    copyField(url->scheme, viewOf(written));
  } else if (!p.scheme.empty()) {
    copyField(url->scheme, p.scheme);
  } else if (!resolving) {
    url->scheme[0] = '\0';
  }
  url->path[0] = '\0';
  url->query[0] = '\0';
  url->fragment[0] = '\0';
  url->resource[0] = '\0';
  // A URL too long for the text field is still read whole, so that a caller sees it was cut.
  const bool whole = parsed == 1 || (p.failure == UrlFailure::kLength && !p.text.empty());
  // A host cut to its field would name another server; one spelled with escapes is refused.
  if (!whole || p.hostEscaped || p.host.size() >= kUrlHostSize) {
    url->host[0] = '\0';
    url->port = 0;
    if (p.failure == UrlFailure::kPort && p.host.size() < kUrlHostSize) {
      copyField(url->host, p.host);
      url->port = kUrlPortBeyond;
    }
    url->text[0] = '\0';
    url->user[0] = '\0';
    url->password[0] = '\0';
    url->hasUserInfo = 0;
    return;
  }
  copyField(url->host, p.host);
  if (p.port >= 0) {
    url->port = p.port;
  } else {
    Url_GetDefaultPort(url, url->scheme, &url->port);
  }
  copyField(url->path, p.path.empty() ? std::string_view("/") : p.path);
  if (p.hasQuery) copyMarked(url->query, '?', p.query);
  if (p.hasFragment) copyMarked(url->fragment, '#', p.fragment);
  String_Format(url->resource, kUrlResourceSize, "%s%s%s", url->path, url->query, url->fragment);
  if (!resolving || !p.authorityCopied) {
    decodeField(url->user, p.username);
    decodeField(url->password, p.password);
    url->hasUserInfo = p.username.empty() && p.password.empty() ? 0 : 1;
  }
  copyField(url->text, p.text);
}

}  // namespace

int Url_Create(UrlStruct** url) {
  VEK_CHECK_POINTER(url);
  *url = VEK_NEW(UrlStruct);
  (*url)->tag = kUrlTag;
  return Url_SetDefaults(*url);
}

int Url_Delete(UrlStruct** url) {
  VEK_CHECK_POINTER(url);
  VEK_CHECK_OBJECT(*url, kUrlTag);
  return VEK_DELETE(url);
}

int Url_SetDefaults(UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  url->port = 80;
  url->resource[0] = '\0';
  url->query[0] = '\0';
  url->fragment[0] = '\0';
  url->user[0] = '\0';
  url->password[0] = '\0';
  url->hasUserInfo = 0;
  copyField(url->scheme, "http");
  copyField(url->host, kLoopbackHost);
  copyField(url->path, "/");
  String_Format(url->text, kUrlTextSize, "%s://%s/", url->scheme, url->host);
  return 1;
}

int Url_Parse(UrlStruct* url, const char* text) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(text);
  char written[kUrlSchemeSize];
  copyWrittenScheme(viewOf(text), written);
  UrlPieces pieces;  // read before any field changes: the text may be one of them
  const int parsed = split(text, nullptr, &pieces);
  setFields(url, pieces, parsed, written, false);
  return 1;
}

int Url_Resolve(UrlStruct* url, const char* reference) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(reference);
  char written[kUrlSchemeSize];
  copyWrittenScheme(viewOf(reference), written);
  UrlPieces pieces;
  const int parsed = split(reference, url->text, &pieces);
  setFields(url, pieces, parsed, written, true);
  return Url_Compose(url);
}

int Url_SetResource(UrlStruct* url, const char* reference) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(reference);
  copyField(url->resource, viewOf(reference));
  return Url_SplitResource(url);
}

int Url_SplitResource(UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  const std::string_view resource = viewOf(url->resource);
  const std::size_t hash = resource.find('#');
  const std::size_t question = resource.find('?');
  constexpr std::size_t kNone = std::string_view::npos;
  if (hash != kNone) copyField(url->fragment, resource.substr(hash));
  if (question != kNone) {
    if (hash == kNone) {
      copyField(url->query, resource.substr(question));
    } else if (hash > question) {
      copyField(url->query, resource.substr(question, hash - question));
    }
  }
  copyField(url->path, resource.substr(0, question != kNone ? question : hash));
  return 1;
}

int Url_SetQuery(UrlStruct* url, const char* query) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(query);
  char text[kUrlQuerySize];  // the new query, safe from the field it replaces
  String_CopyN(text, query, kUrlQuerySize);
  url->query[0] = '\0';
  if (text[0] != '?') copyField(url->query, "?");
  String_AppendN(url->query, text, kUrlQuerySize);
  const std::size_t hash = viewOf(url->query).find('#');
  if (hash != std::string_view::npos) {
    Url_SetFragment(url, url->query + hash);
    url->query[hash] = '\0';
  }
  return 1;
}

int Url_SetFragment(UrlStruct* url, const char* fragment) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(fragment);
  copyField(url->fragment, viewOf(fragment));
  return 1;
}

int Url_ComposeResource(UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  if (url->path[0] == '\0') copyField(url->path, "/");
  String_Format(url->resource, kUrlResourceSize, "%s%s%s", url->path, url->query, url->fragment);
  return 1;
}

int Url_ComposeText(UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  if (Url_IsDefaultPort(url)) {
    String_Format(url->text, kUrlTextSize, "%s://%s%s", url->scheme, url->host, url->resource);
  } else {
    String_Format(url->text, kUrlTextSize, "%s://%s:%d%s", url->scheme, url->host, url->port,
                  url->resource);
  }
  return 1;
}

int Url_Compose(UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  Url_ComposeResource(url);
  return Url_ComposeText(url);
}

int Url_GetDefaultPort(const UrlStruct* url, const char* scheme, int* port) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(scheme);
  VEK_CHECK_POINTER(port);
  *port = 0;
  if (String_CompareNoCase(scheme, "http")) {
    *port = 80;
  } else if (String_CompareNoCase(scheme, "https")) {
    *port = 443;
  } else {
    return 0;
  }
  return 1;
}

int Url_IsDefaultPort(const UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  int port = 0;
  return Url_GetDefaultPort(url, url->scheme, &port) && port == url->port ? 1 : 0;
}

int Url_GetSchemeLength(const char* text, int* length) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(length);
  *length = 0;
  const char* end = text;
  while (isSchemeChar(*end)) ++end;  // a NUL ends the run too
  const std::size_t scheme = schemeLength(std::string_view(text, end - text + (*end != '\0')));
  *length = static_cast<int>(scheme);
  return scheme > 0 ? 1 : 0;
}

int Url_GetText(const UrlStruct* url, const char** text) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(text);
  *text = url->text;
  return url->text[0] != '\0' ? 1 : 0;
}

int Url_GetHost(const UrlStruct* url, const char** host) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(host);
  *host = url->host;
  return 1;
}

int Url_GetPort(const UrlStruct* url, int* port) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(port);
  *port = url->port;
  return 1;
}

int Url_GetResource(const UrlStruct* url, const char** resource) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(resource);
  *resource = url->resource;
  return 1;
}

int Url_GetUserInfo(const UrlStruct* url, const char** user, const char** password) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(user);
  VEK_CHECK_POINTER(password);
  *user = url->user;
  *password = url->password;
  return url->hasUserInfo;
}
