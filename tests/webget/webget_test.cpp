// Transfer object without a network: defaults, lists, request text byte for byte, response
// evaluation, cookie scope, buffer growth, error texts and argument checks.
#include "webget/webget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vek-core/vek-core.h"

namespace {

constexpr char kAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0;)\r\n";

// Owns one transfer for a test.
struct Transfer {
  WebGetStruct* t = nullptr;
  Transfer() { WebGet_Create(&t); }
  explicit Transfer(const char* url) : Transfer() { WebGet_SetUrl(t, url); }
  ~Transfer() {
    if (t != nullptr) WebGet_Delete(&t);
  }
  std::string compose() {
    char buffer[kWebGetRequestSize];
    std::memset(buffer, 'X', sizeof buffer);
    if (WebGet_ComposeRequest(t, buffer, sizeof buffer) != 1)
      return "<refused:" + std::string(buffer) + ">";
    return buffer;
  }
  // Evaluates a header block in phase Header, as the machine does.
  int evaluate(const char* block) {
    WebGet_SetPhase(t, kWebGetPhaseHeader);
    return WebGet_ParseResponseHeader(t, block);
  }
};

std::string expectedRequest(const std::string& target, const std::string& host,
                            const std::string& extra = "") {
  return "GET " + target + " HTTP/1.0\r\nAccept: */*\r\n" + kAgent + "Host: " + host + "\r\n" +
         extra + "Connection: Close\r\n\r\n";
}

TEST(WebGetObject, FreshTransferHasItsDefaults) {
  Transfer x;
  EXPECT_EQ(x.t->phase, kWebGetPhaseIdle);
  EXPECT_EQ(x.t->method, kWebGetGet);
  EXPECT_EQ(x.t->version, 1.0);
  EXPECT_EQ(x.t->sendCookies, 1);
  EXPECT_EQ(x.t->socket->readTimeout, 30000);
  EXPECT_EQ(x.t->timeout, 30000);
  EXPECT_EQ(x.t->totalTimeout, 120000);
  const char* bytes = nullptr;
  int length = -1;
  EXPECT_EQ(WebGet_GetBuffer(x.t, &bytes, &length), 0);
  EXPECT_NE(bytes, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(x.t->bufferSize, 8192u);
  const char* text = nullptr;
  EXPECT_EQ(WebGet_GetErrorText(x.t, &text), 1);
  EXPECT_STREQ(text, "");
  int done = 7;
  EXPECT_EQ(WebGet_Process(x.t, &done), 1) << "a transfer without URL rests in Idle";
  EXPECT_EQ(done, 7);
}

TEST(WebGetObject, ErrorTextsAndNames) {
  Transfer x;
  struct Row {
    int code;
    const char* text;
  };
  constexpr Row kRows[] = {
      {950, "Socket failed to connect to host"},
      {951, "DNS lookup failed"},
      {952, "Bad transport"},
      {954, "Bad byte range request"},
      {955, "Chunked error"},
      {956, "User aborted"},
      {957, "Redirection blocked"},
      {958, "Reset"},
      {959, "Size limit exceeded"},
      {960, "File access error"},
      {961, "Transfer incomplete"},
      {962, ""},
      {970, "Empty reply from server"},
      {971, "Invalid response from server"},
      {972, ""},                      // no failing status yet
      {973, "Unsupported protocol"},  // the scheme is added where the address is refused
      {974, "Invalid port"},
      {975, "Invalid host name"},
      {976, "Proxy tunnel failed"},
      {977, "Bad content encoding"},
      {-1, ""},
  };
  for (const Row& r : kRows) {
    WebGet_SetError(x.t, r.code);
    const char* text = nullptr;
    WebGet_GetErrorText(x.t, &text);
    EXPECT_STREQ(text, r.text) << "code " << r.code;
  }
  WebGet_SetError(x.t, 953);
  x.t->attempt.socketError = 10060;
  const char* text = nullptr;
  WebGet_GetErrorText(x.t, &text);
  EXPECT_STREQ(text, "Connection timed out");
  WebGet_SetError(x.t, 0);
  String_CopyN(x.t->attempt.reason, "Not Found", kWebGetReasonSize);
  WebGet_GetErrorText(x.t, &text);
  EXPECT_STREQ(text, "Not Found");

  const char* expected[] = {"Unknown",  "Queued",  "Startup", "Reset", "Lookup",
                            "Connect",  "Request", "Header",  "Body",  "Retry",
                            "Evaluate", "Cleanup", "Idle",    "Done",  "Unknown"};
  for (int phase = 0; phase <= 14; ++phase) {
    const char* name = nullptr;
    WebGet_GetPhaseName(x.t, phase, &name);
    EXPECT_STREQ(name, expected[phase]) << "phase " << phase;
  }
  const char* method = nullptr;
  for (int m : {0, 4}) {
    WebGet_SetMethod(x.t, m);
    EXPECT_EQ(WebGet_GetMethodName(x.t, &method), 0);
    EXPECT_STREQ(method, "");
  }
  WebGet_SetMethod(x.t, kWebGetHead);
  EXPECT_EQ(WebGet_GetMethodName(x.t, &method), 1);
  EXPECT_STREQ(method, "HEAD");
}

TEST(WebGetObject, HeadersAreReplacedCaseInsensitivelyAndCut) {
  Transfer x("http://server/");
  WebGet_SetHeader(x.t, "accept", "text/html");
  HeaderStruct* entry = nullptr;
  ASSERT_EQ(WebGet_FindHeader(x.t, "ACCEPT", &entry), 1);
  EXPECT_STREQ(entry->name, "Accept");
  EXPECT_STREQ(entry->value, "text/html");
  int count = 0;
  for (HeaderStruct* h = x.t->headers; h != nullptr; h = h->next) ++count;
  EXPECT_EQ(count, 2);
  const std::string longValue(1500, 'v');
  WebGet_SetHeader(x.t, std::string(200, 'n').c_str(), longValue.c_str());
  EXPECT_EQ(std::strlen(x.t->headers->value), 1023u);
  EXPECT_EQ(std::strlen(x.t->headers->name), 119u);
  EXPECT_EQ(WebGet_FindHeader(x.t, "Missing", &entry), 0);
  EXPECT_EQ(entry, nullptr);
}

TEST(WebGetObject, PhaseChangesAreTimedAndReportedWhenVerbose) {
  Transfer x;
  WebGet_SetPhase(x.t, kWebGetPhaseQueued);
  double begin = 0;
  double update = 0;
  WebGet_GetPhaseTimes(x.t, kWebGetPhaseQueued, &begin, &update);
  EXPECT_GT(begin, 1.6e9);
  EXPECT_GE(update, begin);
  testing::internal::CaptureStdout();
  WebGet_SetVerbose(x.t, 1);
  WebGet_SetPhase(x.t, kWebGetPhaseStartup);
  WebGet_SetPhase(x.t, kWebGetPhaseStartup);  // no change, no line
  const std::string out = testing::internal::GetCapturedStdout();
  // The seconds spent in Queued depend on the machine's load; only their form is fixed.
  EXPECT_THAT(out, testing::ContainsRegex(
                       "Phase change from Queued \\([0-9]+\\.[0-9][0-9]\\) to Startup\n"));
  EXPECT_EQ(out.find("Phase change", out.find("Startup")), std::string::npos) << out;
}

TEST(WebGetObject, MemoryModeDoublesUpToTheCap) {
  Transfer x;
  x.t->bufferLength = 8000;
  WebGet_GrowBuffer(x.t);
  EXPECT_EQ(x.t->bufferSize, 8192u);
  x.t->bufferLength = 8192;
  std::memset(x.t->buffer, 'a', 8192);
  WebGet_GrowBuffer(x.t);
  EXPECT_EQ(x.t->bufferSize, 16384u);
  EXPECT_EQ(x.t->buffer[8191], 'a');
  EXPECT_EQ(x.t->buffer[8192], '\0');
  x.t->bufferLength = 16384;
  WebGet_GrowBuffer(x.t);
  EXPECT_EQ(x.t->bufferSize, 32768u);
  WebGet_SetBufferCap(x.t, 50000);
  x.t->bufferLength = 32768;
  WebGet_GrowBuffer(x.t);
  EXPECT_EQ(x.t->bufferSize, 50000u) << "the cap, not the double";
  x.t->bufferLength = 50000;
  WebGet_GrowBuffer(x.t);
  EXPECT_EQ(x.t->bufferSize, 50000u) << "a buffer that holds the cap stays";
}

// ---- Request text -----------------------------------------------------------------------------

TEST(WebGetRequest, ComposesTheRequestByteForByte) {
  struct Case {
    const char* name;
    const char* url;
    const char* user;  // null: no credentials given
    const char* password;
    std::string expected;
  };
  const Case kCases[] = {
      {"plain, fragment never sent", "http://server/a/b.html?x=1#top", nullptr, nullptr,
       expectedRequest("/a/b.html?x=1", "server")},
      {"port other than the default goes into Host", "http://server:8080/", nullptr, nullptr,
       expectedRequest("/", "server:8080")},
      {"default port stays out of Host", "http://server:80/p", nullptr, nullptr,
       expectedRequest("/p", "server")},
      {"no path gives /", "http://server", nullptr, nullptr, expectedRequest("/", "server")},
      {"query without path gets /", "http://server?x", nullptr, nullptr,
       expectedRequest("/?x", "server")},
      {"blanks and controls are encoded", "http://server/a b\x01" "c", nullptr, nullptr,
       expectedRequest("/a%20b%01c", "server")},
      {"basic credentials", "http://server/", "Aladdin", "open sesame",
       expectedRequest("/", "server", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n")},
      {"empty password", "http://server/", "user", "",
       expectedRequest("/", "server", "Authorization: Basic dXNlcjo=\r\n")},
      {"user information of the URL", "http://u%20x:p@server/", nullptr, nullptr,
       expectedRequest("/", "server", "Authorization: Basic dSB4OnA=\r\n")},
      {"given credentials win over the URL's", "http://u:p@server/", "bob", "pw",
       expectedRequest("/", "server", "Authorization: Basic Ym9iOnB3\r\n")},
  };
  for (const Case& c : kCases) {
    Transfer x(c.url);
    if (c.user != nullptr) WebGet_SetCredentials(x.t, c.user, c.password);
    EXPECT_EQ(x.compose(), c.expected) << "case: " << c.name;
  }
}

TEST(WebGetRequest, CredentialsStayWithTheirOrigin) {
  Transfer x("http://server:81/");
  WebGet_SetCredentials(x.t, "bob", "pw");
  Url_Resolve(x.t->url, "http://server:82/x");  // what Evaluate does with a Location
  EXPECT_EQ(x.compose(), expectedRequest("/x", "server:82"));
  Url_Resolve(x.t->url, "http://other:81/y");
  EXPECT_EQ(x.compose(), expectedRequest("/y", "other:81"));
  Url_Resolve(x.t->url, "http://SERVER:81/z");
  EXPECT_EQ(x.compose(), expectedRequest("/z", "server:81", "Authorization: Basic Ym9iOnB3\r\n"));
}

TEST(WebGetRequest, MethodsFormFieldsKeepAliveAndRange) {
  Transfer x("http://server/form");
  WebGet_SetMethod(x.t, kWebGetPost);
  WebGet_AddFormField(x.t, "b", "2");
  WebGet_AddFormField(x.t, "a", "1");
  WebGet_SetKeepAlive(x.t, 1);
  EXPECT_EQ(x.compose(), "POST /form HTTP/1.0\r\nAccept: */*\r\n" + std::string(kAgent) +
                             "Host: server\r\nContent-Length: 7\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Connection: Keep-Alive\r\n\r\na=1&b=2\r\n");

  Transfer r("http://server/big");
  WebGet_SetResume(r.t, 1);
  r.t->rangeStart = 5000;
  EXPECT_EQ(r.compose(),
            expectedRequest("/big", "server", "")
                .insert(std::strlen("GET /big HTTP/1.0\r\nAccept: */*\r\n") + std::strlen(kAgent),
                        "Range: bytes=3976-\r\n"));
  EXPECT_EQ(r.t->rangeStart, 3976);
  r.t->rangeStart = 500;  // shorter than the 1024 bytes fetched again: start from 0
  r.t->rangeEnd = 900;
  EXPECT_NE(r.compose().find("Range: bytes=0-900\r\n"), std::string::npos);
}

TEST(WebGetRequest, ARequestThatDoesNotFitIsRefusedWhole) {
  Transfer x("http://server/");
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::string("c").append(std::to_string(i));
    WebGet_SetCookie(x.t, name.c_str(), std::string(4000, 'v').c_str(), "/", "server", 1);
  }
  char buffer[kWebGetRequestSize];
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(WebGet_ComposeRequest(x.t, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  WebGet_FreeCookies(x.t);
  EXPECT_EQ(WebGet_ComposeRequest(x.t, buffer, sizeof buffer), 1);
  EXPECT_EQ(WebGet_ComposeRequest(x.t, buffer, 60), 0) << "the request line alone does not fit";

  const std::string user(300, 'u');
  const std::string password(300, 'p');
  WebGet_SetCredentials(x.t, user.c_str(), password.c_str());
  EXPECT_EQ(WebGet_ComposeRequest(x.t, buffer, sizeof buffer), 0)
      << "credentials too long to encode are refused, not cut or sent empty";
}

// ---- Response evaluation ----------------------------------------------------------------------

TEST(WebGetResponse, StatusLinesAndKnownHeaders) {
  struct Case {
    const char* name;
    const char* block;
    unsigned status;
    const char* reason;
    const char* location;
    std::uint64_t contentLength;
    bool statusLine;  // the block opens with one and was evaluated
  };
  const Case kCases[] = {
      {"plain", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", 200, "OK", "", 12, true},
      {"reason with blanks", "HTTP/1.1 404 Not Found\r\n\r\n", 404, "Not Found", "", 0, true},
      {"empty reason after the second blank", "HTTP/1.1 200 \r\n\r\n", 200, "", "", 0, true},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\n", 200, "", "", 3, true},
      {"colon in the reason", "HTTP/1.1 503 Busy: retry\r\n\r\n", 503, "Busy: retry", "", 0, true},
      {"one-digit version", "HTTP/2 204 No Content\r\n\r\n", 204, "No Content", "", 0, true},
      {"no status code", "HTTP/1.0\r\nContent-Length: 3\r\n\r\n", 0, "", "", 0, false},
      {"four-digit code", "HTTP/1.0 2000 OK\r\n\r\n", 0, "", "", 0, false},
      {"code below 100", "HTTP/1.0 099 OK\r\n\r\n", 0, "", "", 0, false},
      {"negative code", "HTTP/1.0 -200 OK\r\n\r\n", 0, "", "", 0, false},
      {"no version", "HTTP/ 200 OK\r\n\r\n", 0, "", "", 0, false},
      {"a header first", "Location: /x\r\nHTTP/1.0 200 OK\r\n\r\n", 0, "", "", 0, false},
      {"lower-case protocol", "http/1.0 200 OK\r\n\r\n", 0, "", "", 0, false},
      {"control bytes in the reason", "HTTP/1.0 404 \x1B[2JGone\x7F\r\n\r\n", 404, "?[2JGone?", "",
       0, true},
      {"a block of the status line alone", "HTTP/1.0 204", 204, "", "", 0, true},
      {"lower-case names", "HTTP/1.1 302 Found\r\nlocation: /next\r\ncontent-length: 5\r\n\r\n",
       302, "Found", "/next", 5, true},
      {"location trailing blanks go", "HTTP/1.1 301 Moved\r\nLocation: /x  \r\n\r\n", 301, "Moved",
       "/x", 0, true},
      {"folded location has no line break", "HTTP/1.1 301 M\r\nLocation: /a\r\n b\r\n\r\n", 301,
       "M", "/a   b", 0, true},
      {"negative length is no length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", 200, "OK",
       "", 0, true},
  };
  for (const Case& c : kCases) {
    Transfer x("http://server/");
    testing::internal::CaptureStderr();  // where error lines would go
    const int parsed = x.evaluate(c.block);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed, c.statusLine ? 1 : 0) << "case: " << c.name;
    EXPECT_EQ(x.t->attempt.statusCode, c.status) << "case: " << c.name;
    EXPECT_STREQ(x.t->attempt.reason, c.reason) << "case: " << c.name;
    EXPECT_STREQ(x.t->attempt.location, c.location) << "case: " << c.name;
    EXPECT_EQ(x.t->attempt.contentLength, c.contentLength) << "case: " << c.name;
    EXPECT_EQ(out, "") << "case: " << c.name
                       << ": the transfer reports a bad reply, not the parser";
  }
}

TEST(WebGetResponse, HeadersOfTheLatestResponseOnlyAndNeverSent) {
  Transfer x("http://server/");
  x.evaluate("HTTP/1.0 302 Found\r\nX-One: 1\r\nACCEPT: text/plain\r\nX-Fold: a\r\n\tb\r\n\r\n");
  HeaderStruct* entry = nullptr;
  ASSERT_EQ(WebGet_FindHeader(x.t, "x-fold", &entry), 1);
  EXPECT_STREQ(entry->value, "a  \tb") << "line breaks of a folded value become blanks";
  ASSERT_EQ(WebGet_FindHeader(x.t, "Accept", &entry), 1);
  EXPECT_EQ(entry->phase, kWebGetPhaseHeader);
  const std::string request = x.compose();
  EXPECT_EQ(request.find("X-One"), std::string::npos);
  EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos)
      << "a response header of the same name leaves the request's own alone\n"
      << request;
  EXPECT_EQ(request.find("text/plain"), std::string::npos);

  x.evaluate("HTTP/1.0 200 OK\r\nX-Two: 2\r\n\r\n");
  EXPECT_EQ(WebGet_FindHeader(x.t, "X-One", &entry), 0);
  EXPECT_EQ(WebGet_FindHeader(x.t, "X-Two", &entry), 1);
  EXPECT_EQ(WebGet_FindHeader(x.t, "User-Agent", &entry), 1) << "request headers stay";
}

TEST(WebGetResponse, ConnectionAndContentRange) {
  Transfer x("http://server/");
  x.t->keepAlive = 1;
  x.evaluate(
      "HTTP/1.1 206 Partial\r\nconnection: keep-alive\r\nContent-Range: bytes "
      "100-199/1000\r\n\r\n");
  EXPECT_EQ(x.t->keepAlive, 1);
  EXPECT_EQ(x.t->rangeStart, 100);
  EXPECT_EQ(x.t->rangeEnd, 1000);
  x.evaluate("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(x.t->keepAlive, 0);
}

// ---- Cookies ----------------------------------------------------------------------------------

TEST(WebGetCookies, DomainAndPathMatching) {
  struct Case {
    const char* host;
    const char* domain;
    int match;
  };
  constexpr Case kDomains[] = {
      {"example.com", "example.com", 1},
      {"WWW.Example.com", "example.com", 1},
      {"example.com", "www.example.com", 0},
      {"badexample.com", "example.com", 0},
      {"a.b.example.com", "b.example.com", 1},
      {"10.0.0.1", "0.0.1", 0},
      {"10.0.0.1", "10.0.0.1", 1},
      {"example.com", "", 0},
  };
  for (const Case& c : kDomains) {
    EXPECT_EQ(WebGet_DomainMatch(c.host, c.domain), c.match) << c.host << " ~ " << c.domain;
  }
  struct PathCase {
    const char* request;
    const char* cookie;
    int match;
  };
  constexpr PathCase kPaths[] = {
      {"/", "/", 1},    {"/a/b", "/", 1},   {"/a/b", "/a", 1}, {"/a", "/a", 1},
      {"/ab", "/a", 0}, {"/a/b", "/a/", 1}, {"/", "/a", 0},    {"/A", "/a", 0},
  };
  for (const PathCase& c : kPaths) {
    EXPECT_EQ(WebGet_PathMatch(c.request, c.cookie), c.match) << c.request << " ~ " << c.cookie;
  }
}

TEST(WebGetCookies, SetCookieIsScopedAndSentWhereItBelongs) {
  Transfer x("http://www.example.com/dir/page.html");
  x.evaluate(
      "HTTP/1.0 200 OK\r\n"
      "Set-Cookie: id=7; path=/dir; domain=example.com\r\n"
      "Set-Cookie: host=1\r\n"
      "Set-Cookie: evil=1; domain=other.com\r\n"
      "Set-Cookie: noequals\r\n"
      "Set-Cookie: split=a\rInjected: 1\r\n"
      "Set-Cookie: deep=2; path=/dir/sub\r\n"
      "\r\n");
  CookieStruct* c = nullptr;
  ASSERT_EQ(WebGet_FindCookie(x.t, "id", "example.com", &c), 1);
  EXPECT_STREQ(c->value, "7");
  EXPECT_STREQ(c->path, "/dir");
  EXPECT_EQ(c->hostOnly, 0);
  ASSERT_EQ(WebGet_FindCookie(x.t, "host", "www.example.com", &c), 1);
  EXPECT_STREQ(c->path, "/dir") << "default path: the directory of the request";
  EXPECT_EQ(c->hostOnly, 1);
  EXPECT_EQ(WebGet_FindCookie(x.t, "evil", "other.com", &c), 0);
  EXPECT_EQ(WebGet_FindCookie(x.t, "noequals", "www.example.com", &c), 0);
  EXPECT_EQ(WebGet_FindCookie(x.t, "split", "www.example.com", &c), 0);

  EXPECT_NE(x.compose().find("\r\nCookie: host=1; id=7\r\n"), std::string::npos) << x.compose();
  Url_Resolve(x.t->url, "/dir/sub/x");
  EXPECT_NE(x.compose().find("\r\nCookie: deep=2; host=1; id=7\r\n"), std::string::npos);
  Url_Resolve(x.t->url, "http://shop.example.com/dir/");
  EXPECT_NE(x.compose().find("\r\nCookie: id=7\r\n"), std::string::npos) << x.compose();
  Url_Resolve(x.t->url, "http://elsewhere.org/dir/");
  EXPECT_EQ(x.compose().find("Cookie"), std::string::npos);
  x.t->sendCookies = 0;
  Url_Resolve(x.t->url, "http://www.example.com/dir/");
  EXPECT_EQ(x.compose().find("Cookie"), std::string::npos);
}

TEST(WebGetCookies, SameNameAndDomainIsReplaced) {
  Transfer x("http://example/");
  x.evaluate("HTTP/1.0 200 OK\r\nset-cookie: id=7; path=/a; domain=example\r\n\r\n");
  x.evaluate("HTTP/1.0 200 OK\r\nSet-Cookie: id=8; domain=EXAMPLE\r\n\r\n");
  int count = 0;
  for (CookieStruct* c = x.t->cookies; c != nullptr; c = c->next) ++count;
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(x.t->cookies->value, "8");
  EXPECT_STREQ(x.t->cookies->domain, "EXAMPLE") << "the domain is taken over with the value";
}

TEST(WebGetCookies, AttributesInAnyCaseDatesDeletionAndSizes) {
  const std::string whole = "k=" + std::string(4095, 'v');  // 4096 bytes of name and value
  const std::string over = "k=" + std::string(4096, 'v');
  constexpr char kPast[] = "Thu, 01 Jan 1970 00:00:01 GMT";
  constexpr char kFuture[] = "Fri, 31 Dec 2100 23:59:59 GMT";
  struct Case {
    const char* name;
    std::string first;   // an earlier Set-Cookie value, or empty
    std::string second;  // the Set-Cookie value under test
    const char* cookie;
    const char* domain;
    const char* value;  // null: no such cookie
    const char* path;
    int secure;
  };
  const Case kCases[] = {
      {"Path in capitals", "", "a=1; PATH=/x", "a", "www.example.com", "1", "/x", 0},
      {"Domain in mixed case with a dot", "", "a=1; DoMaIn=.Example.COM", "a", "example.com", "1",
       "/dir", 0},
      {"Domain the host does not match", "", "a=1; Domain=other.org", "a", "other.org", nullptr, "",
       0},
      {"Max-Age=0 deletes", "a=1", "a=2; max-age=0", "a", "www.example.com", nullptr, "", 0},
      {"negative Max-Age deletes", "a=1", "a=2; Max-Age=-5", "a", "www.example.com", nullptr, "",
       0},
      {"Expires in the past deletes", "a=1", std::string("a=2; EXPIRES=") + kPast, "a",
       "www.example.com", nullptr, "", 0},
      {"Expires in the future keeps", "", std::string("a=2; expires=") + kFuture, "a",
       "www.example.com", "2", "/dir", 0},
      {"Max-Age wins over a past Expires", "",
       std::string("a=2; Expires=") + kPast + "; Max-Age=60", "a", "www.example.com", "2", "/dir",
       0},
      {"Max-Age=0 wins over a future Expires", "a=1",
       std::string("a=2; Max-Age=0; expires=") + kFuture, "a", "www.example.com", nullptr, "", 0},
      {"Max-Age that is no number is ignored", "", "a=2; Max-Age=soon", "a", "www.example.com", "2",
       "/dir", 0},
      {"Expires that is no date is ignored", "", "a=2; Expires=yesterday", "a", "www.example.com",
       "2", "/dir", 0},
      {"a day past the month's end is no date", "", "a=2; expires=31 Feb 1990 00:00:00", "a",
       "www.example.com", "2", "/dir", 0},
      {"two-digit year in the past", "a=1", "a=2; expires=Sunday, 06-Nov-94 08:49:37 GMT", "a",
       "www.example.com", nullptr, "", 0},
      {"asctime date in the past", "a=1", "a=2; expires=Sun Nov  6 08:49:37 1994", "a",
       "www.example.com", nullptr, "", 0},
      {"deleting in another scope leaves the host's cookie", "a=1",
       "a=2; Domain=example.com; Max-Age=0", "a", "www.example.com", "1", "/dir", 0},
      {"Secure in capitals", "", "a=2; SECURE", "a", "www.example.com", "2", "/dir", 1},
      {"HttpOnly in any case is taken", "", "a=2; hTTPoNLY; Path=/", "a", "www.example.com", "2",
       "/", 0},
      {"blanks around name and value", "", " b = 3 ; path=/", "b", "www.example.com", "3", "/", 0},
      {"4096 bytes kept whole", "", whole, "k", "www.example.com", whole.c_str() + 2, "/dir", 0},
      {"4097 bytes dropped, not cut", "", over, "k", "www.example.com", nullptr, "", 0},
  };
  for (const Case& c : kCases) {
    Transfer x("https://www.example.com/dir/page.html");
    if (!c.first.empty()) {
      EXPECT_EQ(WebGet_EvaluateSetCookie(x.t, c.first.c_str()), 1) << "case: " << c.name;
    }
    WebGet_EvaluateSetCookie(x.t, c.second.c_str());
    CookieStruct* stored = nullptr;
    const int found = WebGet_FindCookie(x.t, c.cookie, c.domain, &stored);
    ASSERT_EQ(found, c.value != nullptr ? 1 : 0) << "case: " << c.name;
    if (found != 1) continue;
    EXPECT_STREQ(stored->value, c.value) << "case: " << c.name;
    EXPECT_STREQ(stored->path, c.path) << "case: " << c.name;
    EXPECT_EQ(stored->secure, c.secure) << "case: " << c.name;
  }
}

// The three forms HTTP dates come in, and cookie dates in any order, to the second: the day of
// month before the time must not be read as its hour.
TEST(WebGetDates, HttpDatesToTheSecond) {
  struct Case {
    const char* name;
    const char* text;
    int parsed;
    std::int64_t seconds;
  };
  constexpr Case kCases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", 1, 784111777},
      {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", 1, 784111777},
      {"asctime", "Sun Nov  6 08:49:37 1994", 1, 784111777},
      {"time first", "08:49:37 6 Nov 1994", 1, 784111777},
      {"late in the day", "Sun, 13 Dec 2026 16:05:17 GMT", 1, 1797177917},
      {"no time", "Sun, 06 Nov 1994", 0, 0},
      {"day 31 of November", "Mon, 31 Nov 1994 08:49:37 GMT", 0, 0},
      {"words", "soon", 0, 0},
  };
  for (const Case& c : kCases) {
    std::int64_t seconds = -1;
    EXPECT_EQ(WebGet_ParseHttpDate(c.text, &seconds), c.parsed) << "case: " << c.name;
    EXPECT_EQ(seconds, c.seconds) << "case: " << c.name;
  }
}

TEST(WebGetCookies, LargeCookiesGoOutWholeWithoutATrailingSeparator) {
  Transfer x("http://server/");
  const std::string first(4094, 'a');
  const std::string second(4094, 'b');
  x.evaluate(("HTTP/1.0 200 OK\r\nSet-Cookie: x=" + first + "; Path=/\r\nSet-Cookie: y=" + second +
              "; path=/\r\n\r\n")
                 .c_str());
  EXPECT_NE(x.compose().find("\r\nCookie: y=" + second + "; x=" + first + "\r\n"),
            std::string::npos);
}

// ---- Argument checks --------------------------------------------------------------------------

TEST(WebGetProxy, NoProxyList) {
  struct Case {
    const char* list;
    const char* host;
    int bypass;
  };
  constexpr Case kCases[] = {
      {"", "example.com", 0},
      {"*", "example.com", 1},
      {"example.com", "example.com", 1},
      {"example.com", "www.EXAMPLE.com", 1},
      {".example.com", "www.example.com", 1},
      {".example.com", "example.com", 1},
      {"example.com", "badexample.com", 0},
      {"www.example.com", "example.com", 0},
      {"other.test, ,example.com", "example.com", 1},
      {"other.test example.com", "a.example.com", 1},
      {"other.test,localhost", "example.com", 0},
      {"*.example.com", "a.example.com", 0},  // no patterns: "*" alone means every host
      {"127.0.0.1", "127.0.0.1", 1},
      {"0.0.1", "127.0.0.1", 0},  // an address has no names below it
      {"::1", "[::1]", 1},
      {"[::1]", "[::1]", 1},
      {"[::1]", "::1", 1},
      {"::2", "[::1]", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WebGet_BypassesProxy(c.list, c.host), c.bypass)
        << "list \"" << c.list << "\", host " << c.host;
  }
}

TEST(WebGetProxy, RequestsToAProxy) {
  Transfer x;
  ASSERT_EQ(WebGet_SetProxy(x.t, "127.0.0.1:3128", "http://u:p@127.0.0.1:3128", ""), 1);
  EXPECT_STREQ(x.t->httpProxy, "http://127.0.0.1:3128") << "a bare proxy is an http one";
  const std::string tooLong(kUrlTextSize - 7, 'p');
  EXPECT_EQ(WebGet_SetProxy(x.t, tooLong.c_str(), "", ""), 0) << "with http:// it does not fit";
  EXPECT_STREQ(x.t->httpProxy, "http://127.0.0.1:3128") << "nothing changed";
  WebGet_SetUrl(x.t, "https://[::1]:8443/x");
  x.t->viaProxy = 1;
  Url_Parse(x.t->proxy, x.t->httpsProxy);
  char request[kWebGetRequestSize];
  ASSERT_EQ(WebGet_ComposeTunnelRequest(x.t, request, sizeof request), 1);
  EXPECT_STREQ(request,
               "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
               "Proxy-Authorization: Basic dTpw\r\n\r\n");
  // The tunnelled request is the origin's own: no absolute form, no proxy credentials.
  ASSERT_EQ(WebGet_ComposeRequest(x.t, request, sizeof request), 1);
  EXPECT_TRUE(std::string(request).starts_with("GET /x HTTP/1.0\r\n")) << request;
  EXPECT_EQ(std::string(request).find("Proxy-Authorization"), std::string::npos) << request;
  EXPECT_NE(std::string(request).find("\r\nHost: [::1]:8443\r\n"), std::string::npos) << request;
  EXPECT_EQ(WebGet_ComposeTunnelRequest(x.t, request, 20), 0);
  EXPECT_STREQ(request, "") << "nothing cut is ever sent";
}

TEST(WebGetDeathTest, MisuseIsFatal) {
  EXPECT_EXIT(WebGet_Create(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(WebGet_SetUrl(nullptr, "http://x/"), testing::ExitedWithCode(1), "Invalid pointer");
  Transfer x;
  EXPECT_EXIT(WebGet_SetUrl(x.t, nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(WebGet_SetPhase(x.t, 0), testing::ExitedWithCode(1), "Invalid pointer");
  int done = 0;
  EXPECT_EXIT(WebGet_Process(x.t, nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  UrlStruct* url = nullptr;
  Url_Create(&url);
  EXPECT_EXIT(WebGet_Process(reinterpret_cast<WebGetStruct*>(url), &done),
              testing::ExitedWithCode(1), "Unexpected type pointer");
  Url_Delete(&url);
}

}  // namespace
