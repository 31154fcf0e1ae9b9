// Request composition: the request line, headers, cookies, range, host, form lines,
// Basic authorization (the origin's and a proxy's), the connection line, the blank line and the
// form body; and the CONNECT request of a proxy tunnel.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base64/base64.h"
#include "file/file.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "webget";

// "user:password" for the longest user information a URL holds, and its Base64 form.
constexpr int kCredentialsSize = kUrlUserSize + kUrlPasswordSize;
constexpr int kEncodedSize = kCredentialsSize * 4 / 3 + 4;

// Appends to a fixed buffer; once a piece does not fit the text is spoilt for good, so a request
// is either whole or not sent at all.
struct RequestText {
  char* out;      // destination, always zero-terminated
  int capacity;   // bytes, terminator included
  int used;       // characters written
  bool overflow;  // a piece did not fit

  void add(std::string_view piece) {
    if (overflow) return;
    if (static_cast<std::int64_t>(used) + static_cast<std::int64_t>(piece.size()) + 1 > capacity) {
      overflow = true;
      return;
    }
    std::memcpy(out + used, piece.data(), piece.size());
    used += static_cast<int>(piece.size());
    out[used] = '\0';
  }

  void addNumber(std::int64_t value) {
    char digits[24];  // the longest 64-bit number, sign and terminator
    const int length = String_Format(digits, sizeof digits, "%lld", value);
    add(std::string_view(digits, static_cast<std::size_t>(length > 0 ? length : 0)));
  }

  // The request target: the fragment never goes out, the target always starts with "/", and
  // every byte outside printable ASCII is percent-encoded, as browsers send it: no byte can end
  // the request line, and a UTF-8 path reaches the server in the form it stores. A "%" is left
  // alone, so a target that is already encoded goes out as given.
  void addTarget(std::string_view resource) {
    const std::size_t hash = resource.find('#');
    if (hash != std::string_view::npos) resource = resource.substr(0, hash);
    if (resource.empty() || resource[0] != '/') add("/");
    for (char c : resource) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7F) {
        const char encoded[3] = {'%', kAsciiHexUpper[byte >> 4], kAsciiHexUpper[byte & 0x0F]};
        add(std::string_view(encoded, 3));
      } else {
        add(std::string_view(&c, 1));
      }
    }
  }
};

const char* requestPath(const UrlStruct* url) {
  return url->path[0] != '\0' ? url->path : "/";
}

// Credentials go to the scheme, host and port they were given for, never after a Location
// elsewhere: an https password never travels over plain http.
bool atOrigin(const WebGetStruct* t) {
  return t->url->port == t->originPort && WebGet_UrlIsSecure(t->url) == t->originSecure &&
         String_CompareNoCase(t->url->host, t->originHost) == 1;
}

// Set by the caller for one server: never sent on after a Location to another one.
constexpr const char* kOriginOnlyHeaders[] = {"Authorization", "Cookie", "Host"};

// Whether a header of the list goes out with this request: response headers never do, and the
// origin-only ones only to the address the caller named.
bool sendsHeader(const WebGetStruct* t, const HeaderStruct* h) {
  if (h->phase == kWebGetPhaseHeader) return false;
  for (const char* name : kOriginOnlyHeaders) {
    if (String_CompareNoCase(h->name, name) == 1) return atOrigin(t);
  }
  return true;
}

// A header the caller set replaces the line of that name the request would compose.
bool replaced(const WebGetStruct* t, const char* name) {
  for (const HeaderStruct* h = t->headers; h != nullptr; h = h->next) {
    if (String_CompareNoCase(h->name, name) == 1 && sendsHeader(t, h)) return true;
  }
  return false;
}

void addCookies(const WebGetStruct* t, RequestText* text) {
  if (t->sendCookies != 1 || replaced(t, "Cookie")) return;
  bool any = false;
  for (const CookieStruct* c = t->cookies; c != nullptr; c = c->next) {
    if (WebGet_CookieMatches(c, t->url->host, requestPath(t->url)) != 1) continue;
    if (c->secure == 1 && WebGet_UrlIsSecure(t->url) != 1) continue;
    text->add(any ? "; " : "Cookie: ");
    any = true;
    text->add(c->name);
    text->add("=");
    text->add(c->value);
  }
  if (any) text->add("\r\n");
}

// Asked for only on request; a header of the same name in the list takes its place.
void addAcceptEncoding(WebGetStruct* t, RequestText* text) {
  HeaderStruct* given = nullptr;
  if (t->compressed != 1) return;
  if (WebGet_FindHeader(t, "Accept-Encoding", &given) == 1 && given->phase != kWebGetPhaseHeader) {
    return;
  }
  text->add("Accept-Encoding: gzip, deflate\r\n");
}

void addRange(WebGetStruct* t, RequestText* text) {
  if (t->resume != 1) return;
  if (t->rangeStart == 0 && t->rangeEnd == 0) {
    std::int64_t size = 0;
    File_GetSizeByPath(t->outputPath, &size);
    t->rangeStart = size;
  }
  if (t->rangeStart == 0) return;
  // Fetch the last 1024 bytes of the partial file again; a shorter file starts over.
  t->rangeStart = t->rangeStart > 1024 ? t->rangeStart - 1024 : 0;
  text->add("Range: bytes=");
  text->addNumber(t->rangeStart);
  text->add("-");
  if (t->rangeEnd != 0) text->addNumber(t->rangeEnd);
  text->add("\r\n");
}

void addFormLines(const WebGetStruct* t, RequestText* text) {
  std::int64_t sum = 0;
  for (const WebGetFormFieldStruct* f = t->formFields; f != nullptr; f = f->next) {
    sum += String_Length(f->name) + String_Length(f->value) + 2;
  }
  if (sum == 0) return;
  text->add("Content-Length: ");
  text->addNumber(sum - 1);
  text->add("\r\nContent-Type: application/x-www-form-urlencoded\r\n");
}

// One "<field>: Basic <user:password in Base64>" line. Cut credentials would be wrong
// credentials: the request is refused instead.
void addBasic(RequestText* text, const char* field, const char* user, const char* password) {
  char credentials[kCredentialsSize];
  char encoded[kEncodedSize];
  RequestText pair{credentials, kCredentialsSize, 0, false};
  credentials[0] = '\0';
  pair.add(user);
  pair.add(":");
  pair.add(password);
  if (pair.overflow || Base64_Encode(credentials, pair.used, encoded, kEncodedSize) != 1) {
    text->overflow = true;
    return;
  }
  text->add(field);
  text->add(": Basic ");
  text->add(encoded);
  text->add("\r\n");
}

void addAuthorization(const WebGetStruct* t, RequestText* text) {
  const char* user = t->user;
  const char* password = t->password;
  if (user == nullptr && t->urlUser[0] != '\0') {
    user = t->urlUser;
    password = t->urlPassword;
  }
  if (user == nullptr || !atOrigin(t) || replaced(t, "Authorization")) return;
  addBasic(text, "Authorization", user, password != nullptr ? password : "");
}

// The proxy's own credentials, from its URL; only a request the proxy reads carries them.
void addProxyAuthorization(const WebGetStruct* t, RequestText* text) {
  const char* user = nullptr;
  const char* password = nullptr;
  if (Url_GetUserInfo(t->proxy, &user, &password) != 1) return;
  addBasic(text, "Proxy-Authorization", user, password);
}

// "host:port" of the address, the port always given (the form CONNECT asks for).
void addAuthority(const WebGetStruct* t, RequestText* text) {
  text->add(t->url->host);
  text->add(":");
  text->addNumber(t->url->port);
}

void addFormBody(const WebGetStruct* t, RequestText* text) {
  if (t->formFields == nullptr) return;
  bool any = false;
  for (const WebGetFormFieldStruct* f = t->formFields; f != nullptr; f = f->next) {
    if (any) text->add("&");
    text->add(f->name);
    text->add("=");
    text->add(f->value);
    any = true;
  }
  // The body never ends in "&", even when the last value does.
  while (!text->overflow && text->used > 0 && text->out[text->used - 1] == '&') {
    text->out[--text->used] = '\0';
  }
  text->add("\r\n");
}
}  // namespace

int WebGet_ComposeRequest(WebGetStruct* transfer, char* buffer, int capacity) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(buffer);
  if (capacity <= 0) return 0;
  buffer[0] = '\0';
  RequestText text{buffer, capacity, 0, false};

  const char* method = nullptr;
  WebGet_GetMethodName(transfer, &method);
  char version[32];
  String_Format(version, sizeof version, "%1.1f", transfer->version);
  // A plain request through a proxy names the whole address; a tunnelled one is the origin's.
  const bool toProxy = transfer->viaProxy == 1 && WebGet_UrlIsSecure(transfer->url) != 1;
  text.add(method);
  text.add(" ");
  if (toProxy) {
    text.add("http://");
    text.add(transfer->url->host);
    if (Url_IsDefaultPort(transfer->url) != 1) {
      text.add(":");
      text.addNumber(transfer->url->port);
    }
  }
  text.addTarget(transfer->url->resource);
  text.add(" HTTP/");
  text.add(version);
  text.add("\r\n");

  for (const HeaderStruct* h = transfer->headers; h != nullptr; h = h->next) {
    if (!sendsHeader(transfer, h)) continue;
    text.add(h->name);
    text.add(": ");
    text.add(h->value);
    text.add("\r\n");
  }
  addAcceptEncoding(transfer, &text);
  addCookies(transfer, &text);
  addRange(transfer, &text);

  if (!replaced(transfer, "Host")) {
    text.add("Host: ");
    text.add(transfer->url->host);
    if (Url_IsDefaultPort(transfer->url) != 1) {
      text.add(":");
      text.addNumber(transfer->url->port);
    }
    text.add("\r\n");
  }

  addFormLines(transfer, &text);
  addAuthorization(transfer, &text);
  if (toProxy) addProxyAuthorization(transfer, &text);
  // HTTP/1.1 keeps the connection unless told otherwise: a pooled request needs no such line.
  if (transfer->pool == nullptr) {
    text.add(transfer->keepAlive == 1 ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n");
  }
  text.add("\r\n");
  addFormBody(transfer, &text);

  if (text.overflow) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

int WebGet_ComposeTunnelRequest(WebGetStruct* transfer, char* buffer, int capacity) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(buffer);
  if (capacity <= 0) return 0;
  buffer[0] = '\0';
  RequestText text{buffer, capacity, 0, false};
  text.add("CONNECT ");
  addAuthority(transfer, &text);
  text.add(" HTTP/1.1\r\nHost: ");
  addAuthority(transfer, &text);
  text.add("\r\n");
  addProxyAuthorization(transfer, &text);
  text.add("\r\n");
  if (text.overflow) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}
