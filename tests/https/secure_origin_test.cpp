// What an https transfer keeps to https, without a network: credentials go only to the scheme,
// host and port they were given for, and cookies marked Secure are set and sent over https only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

struct Transfer {
  WebGetStruct* t = nullptr;
  explicit Transfer(const char* url) {
    WebGet_Create(&t);
    WebGet_SetUrl(t, url);
  }
  ~Transfer() { WebGet_Delete(&t); }
  std::string compose() {
    char buffer[kWebGetRequestSize];
    if (WebGet_ComposeRequest(t, buffer, sizeof buffer) != 1) return "<refused>";
    return buffer;
  }
  void evaluate(const char* block) {
    WebGet_SetPhase(t, kWebGetPhaseHeader);
    WebGet_ParseResponseHeader(t, block);
  }
  // As a followed Location would leave the transfer.
  void moveTo(const char* url) { Url_Resolve(t->url, url); }
};

bool holds(const std::string& request, const char* line) {
  return request.find(line) != std::string::npos;
}

TEST(SecureOrigin, SchemeDecidesWhetherAUrlIsSecure) {
  struct Case {
    const char* url;
    int secure;
  };
  constexpr Case kCases[] = {
      {"https://example.test/", 1},      {"HTTPS://example.test:80/", 1},
      {"https://example.test:8443/", 1}, {"http://example.test:443/", 0},
      {"http://example.test/", 0},       {"httpsx://example.test/", 0},
  };
  for (const Case& c : kCases) {
    Transfer x(c.url);
    EXPECT_EQ(WebGet_UrlIsSecure(x.t->url), c.secure) << "case: " << c.url;
  }
}

TEST(SecureOrigin, CredentialsStayWithTheirSchemeHostAndPort) {
  constexpr char kAuthorization[] = "Authorization: Basic YWxpY2U6czNjcmV0\r\n";
  struct Case {
    const char* name;
    const char* origin;
    const char* next;  // null: the origin itself
    bool sent;
  };
  constexpr Case kCases[] = {
      {"https origin", "https://h.test:8443/a", nullptr, true},
      {"same https origin after a redirect", "https://h.test:8443/a", "/b", true},
      {"https to http on the same host and port", "https://h.test:8443/a", "http://h.test:8443/a",
       false},
      {"http to https on the same host and port", "http://h.test:8443/a", "https://h.test:8443/a",
       false},
      {"https to another port", "https://h.test:8443/a", "https://h.test:9443/a", false},
  };
  for (const Case& c : kCases) {
    Transfer x(c.origin);
    WebGet_SetCredentials(x.t, "alice", "s3cret");
    if (c.next != nullptr) x.moveTo(c.next);
    EXPECT_EQ(holds(x.compose(), kAuthorization), c.sent) << "case: " << c.name;
  }
}

TEST(SecureOrigin, SecureCookiesTravelOverHttpsOnly) {
  Transfer x("https://h.test/start");
  x.evaluate(
      "HTTP/1.0 200 OK\r\nSet-Cookie: sid=1; Path=/; secure\r\n"
      "Set-Cookie: lang=en; Path=/\r\n\r\n");
  EXPECT_TRUE(holds(x.compose(), "Cookie: lang=en; sid=1\r\n"));
  x.moveTo("http://h.test/next");
  EXPECT_TRUE(holds(x.compose(), "Cookie: lang=en\r\n"));

  // Over http neither a new Secure cookie nor a plain one replacing a Secure one is taken.
  x.evaluate(
      "HTTP/1.0 200 OK\r\nSet-Cookie: other=2; Secure=yes; Path=/\r\n"
      "Set-Cookie: sid=forged; Path=/\r\n\r\n");
  x.moveTo("https://h.test/again");
  EXPECT_TRUE(holds(x.compose(), "Cookie: lang=en; sid=1\r\n"));
}

TEST(SecureOrigin, SecureAttributeIsANameNotAPrefix) {
  Transfer x("http://h.test/");
  x.evaluate(
      "HTTP/1.0 200 OK\r\nSet-Cookie: a=1; Path=/; Securely\r\n"
      "Set-Cookie: b=2; Path=/; x=secure\r\n\r\n");
  EXPECT_TRUE(holds(x.compose(), "Cookie: b=2; a=1\r\n"));
}

}  // namespace
