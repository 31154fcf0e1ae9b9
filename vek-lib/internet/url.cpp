// url.cpp: the URL object: parsing, splitting, composing and resolving references.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internet/internet.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "internet";

constexpr char kLoopbackHost[] = "localhost";

// A reference is worked on in a private copy, so texts that point into the object itself stay
// valid while its fields change; longer references are cut like any other input.
constexpr int kReferenceSize = 4096;
// Base directory plus a reference path, before dot segments are removed.
constexpr int kMergeSize = kUrlPathSize + kReferenceSize;

// Copies `text` into a fixed field, cut to the field's capacity minus one byte.
template <std::size_t N>
void copyField(char (&field)[N], std::string_view text) {
  const std::size_t count = std::min(text.size(), N - 1);
  // Forward byte copy: also right when the text is the field itself or lies behind its start.
  for (std::size_t i = 0; i < count; ++i) field[i] = text[i];
  field[count] = '\0';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `text` into a fixed field, cut to its capacity. A "%" without two hex digits
// stays as it is, and so does "%00": a NUL would silently shorten a credential.
template <std::size_t N>
void decodeField(char (&field)[N], std::string_view text) {
  std::size_t out = 0;  // bytes written
  for (std::size_t i = 0; i < text.size() && out < N - 1; ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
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
  return Ascii_IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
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

bool pointsInto(const UrlStruct* url, const char* text) {
  const char* begin = reinterpret_cast<const char*>(url);
  return text >= begin && text < begin + sizeof(UrlStruct);
}

// The span of "user:password@" in an authority, empty when it has no '@'. The host is what
// follows the last '@', so an '@' inside the password cannot move the connection elsewhere.
std::string_view userInfoOf(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
}

// Sets user information, host and port from an authority ("user:password@host:port"). Without
// a port the scheme's default applies (0 for an unknown scheme).
void setAuthority(UrlStruct* url, std::string_view authority) {
  const std::string_view userInfo = userInfoOf(authority);
  url->user[0] = '\0';
  url->password[0] = '\0';
  url->hasUserInfo = userInfo.empty() ? 0 : 1;
  if (!userInfo.empty()) {
    const std::string_view pair = userInfo.substr(0, userInfo.size() - 1);
    const std::size_t colon = pair.find(':');
    decodeField(url->user, pair.substr(0, colon));
    if (colon != std::string_view::npos) decodeField(url->password, pair.substr(colon + 1));
  }
  copyField(url->host, authority.substr(userInfo.size()));
  const std::size_t colon = viewOf(url->host).find(':');
  if (colon != std::string_view::npos) {
    url->host[colon] = '\0';
    String_ParseInt(url->host + colon + 1, &url->port);  // no number reads as 0
  } else {
    Url_GetDefaultPort(url, url->scheme, &url->port);
  }
}

// The text field: the input without its user information, ended at the first carriage return
// and without blanks at either end.
void setText(UrlStruct* url, std::string_view input, std::string_view userInfo) {
  std::size_t keep = input.size();  // bytes of the input before the user information
  std::string_view rest;            // the input after it
  if (!userInfo.empty()) {
    keep = static_cast<std::size_t>(userInfo.data() - input.data());
    rest = input.substr(keep + userInfo.size());
  }
  const std::size_t head = std::min(keep, static_cast<std::size_t>(kUrlTextSize - 1));
  std::copy_n(input.data(), head, url->text);
  const std::size_t tail = std::min(rest.size(), kUrlTextSize - 1 - head);
  std::copy_n(rest.data(), tail, url->text + head);
  url->text[head + tail] = '\0';
  const std::size_t cr = viewOf(url->text).find('\r');
  if (cr != std::string_view::npos) url->text[cr] = '\0';
  String_TrimChar(url->text, ' ');
}

// A reference split the way RFC 3986 appendix B reads it. Query and fragment keep their
// leading '?' and '#'.
struct ReferenceParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
  bool hasScheme;
  bool hasAuthority;
  bool hasQuery;
};

ReferenceParts splitReference(std::string_view text) {
  ReferenceParts parts{};
  const std::size_t schemeEnd = schemeLength(text);
  if (schemeEnd > 0) {
    parts.scheme = text.substr(0, schemeEnd);
    parts.hasScheme = true;
    text.remove_prefix(schemeEnd + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
    parts.authority = text.substr(0, end);
    parts.hasAuthority = true;
    text.remove_prefix(end);
  }
  std::size_t end = std::min(text.find_first_of("?#"), text.size());
  parts.path = text.substr(0, end);
  text.remove_prefix(end);
  if (text.starts_with('?')) {
    end = std::min(text.find('#'), text.size());
    parts.query = text.substr(0, end);
    parts.hasQuery = true;
    text.remove_prefix(end);
  }
  parts.fragment = text;
  return parts;
}

// Removes the last segment and the '/' before it from the first `length` bytes of `out`.
std::size_t dropLastSegment(const char* out, std::size_t length) {
  while (length > 0 && out[length - 1] != '/') --length;
  return length > 0 ? length - 1 : 0;
}

// RFC 3986 section 5.2.4 in one pass: every byte is moved to the output at most once and
// removed from it at most once. The output is never longer than the input.
std::size_t removeDotSegments(std::string_view in, char* out) {
  std::size_t length = 0;  // bytes in the output
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      length = dropLastSegment(out, length);
    } else if (in == "/..") {
      in = "/";
      length = dropLastSegment(out, length);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t end = std::min(in.find('/', 1), in.size());
      for (std::size_t i = 0; i < end; ++i) out[length++] = in[i];
      in.remove_prefix(end);
    }
  }
  return length;
}

// Sets the path field from `path` with its dot segments removed.
void setCleanPath(UrlStruct* url, std::string_view path) {
  char out[kMergeSize];  // never longer than its input, which fits a merge buffer
  const std::size_t length = removeDotSegments(path.substr(0, kMergeSize), out);
  copyField(url->path, std::string_view(out, length));
}

// Merges a relative path with the directory of the base path (RFC 3986 section 5.2.3).
void setMergedPath(UrlStruct* url, std::string_view basePath, std::string_view relative) {
  char merged[kMergeSize];  // base directory, then the reference path
  std::size_t length = 0;
  if (basePath.empty()) {
    merged[length++] = '/';  // the base has a host and no path
  } else {
    const std::size_t slash = basePath.rfind('/');
    if (slash != std::string_view::npos) {
      length = slash + 1;
      std::copy_n(basePath.data(), length, merged);
    }
  }
  const std::size_t count = std::min(relative.size(), kMergeSize - length);
  std::copy_n(relative.data(), count, merged + length);
  setCleanPath(url, std::string_view(merged, length + count));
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
  char copy[kReferenceSize];  // only used when the text lies inside the object
  if (pointsInto(url, text)) {
    String_CopyN(copy, text, kReferenceSize);
    text = copy;
  }
  const std::string_view input = viewOf(text);
  url->scheme[0] = '\0';
  url->host[0] = '\0';
  url->resource[0] = '\0';
  url->path[0] = '\0';
  url->query[0] = '\0';
  url->fragment[0] = '\0';
  url->port = 0;

  std::string_view hostPart = input;
  const std::size_t schemeEnd = schemeLength(input);
  if (schemeEnd > 0 && input.substr(schemeEnd).starts_with("://")) {
    copyField(url->scheme, input.substr(0, schemeEnd));
    hostPart.remove_prefix(schemeEnd + 3);
  }
  copyField(url->resource, "/");
  const std::size_t end = hostPart.find_first_of("#?/");
  if (end != std::string_view::npos) {
    copyField(url->resource, hostPart.substr(end));
    Url_SplitResource(url);
  }
  const std::string_view authority = hostPart.substr(0, end);
  setAuthority(url, authority);
  setText(url, input, userInfoOf(authority));
  return 1;
}

int Url_Resolve(UrlStruct* url, const char* reference) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  VEK_CHECK_POINTER(reference);
  char copy[kReferenceSize];  // the reference, safe from the changes below
  String_CopyN(copy, reference, kReferenceSize);
  ReferenceParts ref = splitReference(viewOf(copy));
  // "http:g" against an http base is the old relative form; anything else names a scheme.
  if (ref.hasScheme && !ref.hasAuthority && Ascii_EqualNoCase(ref.scheme, viewOf(url->scheme))) {
    ref.hasScheme = false;
  }
  std::string_view basePath = viewOf(url->path);
  basePath = basePath.substr(0, basePath.find('#'));  // a path split before a '#' ends there

  if (ref.hasScheme || ref.hasAuthority) {
    if (ref.hasScheme) copyField(url->scheme, ref.scheme);
    setAuthority(url, ref.authority);
    setCleanPath(url, ref.path);
    copyField(url->query, ref.query);
  } else if (ref.path.empty()) {
    url->path[basePath.size()] = '\0';
    if (ref.hasQuery) copyField(url->query, ref.query);
  } else {
    if (ref.path.starts_with('/')) {
      setCleanPath(url, ref.path);
    } else {
      setMergedPath(url, basePath, ref.path);
    }
    copyField(url->query, ref.query);
  }
  copyField(url->fragment, ref.fragment);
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
