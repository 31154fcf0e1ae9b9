// The url option through the built binary: against nginx (pages, Basic auth, redirects, a cookie
// round trip) the output equals that of the same file given to -in; against scripted peers, the
// request bytes and every failure line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/test_site.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::kGistPage;
using vek_test::linksAndText;
using vek_test::loopbackUrl;
using vek_test::Nginx;
using vek_test::populateSite;
using vek_test::RefusingPort;
using vek_test::Script;
using vek_test::ScriptedServer;

// Redirects, the cookie round trip and a large page, on top of the static files.
constexpr char kLocations[] =
    "    location = /moved-relative { absolute_redirect off; return 301 /dir/gist.html; }\n"
    "    location = /dir/moved-sibling { absolute_redirect off; return 302 gist.html; }\n"
    "    location = /moved-absolute { return 302 http://127.0.0.1:@PORT@/dir/gist.html; }\n"
    "    location = /set-cookie { absolute_redirect off;\n"
    "      add_header Set-Cookie \"session=abc123\"; return 302 /need-cookie; }\n"
    "    location = /need-cookie {\n"
    "      if ($cookie_session = \"abc123\") { return 200 \"<a href=\\\"/cookie-ok\\\">ok</a>\"; "
    "}\n"
    "      return 403 \"<a href=\\\"/cookie-missing\\\">missing</a>\"; }\n"
    "    location = /loop { absolute_redirect off; return 302 /loop; }\n";

class HttpCli : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.error();
    ASSERT_TRUE(populateSite(server_));
  }

  Nginx server_{kLocations};
};

ProcessResult fromFile(const std::string& path) {
  return linksAndText("-in", path);
}

ProcessResult fromUrl(const std::string& url, const std::vector<std::string>& extra = {}) {
  return linksAndText("-url", url, extra);
}

TEST_F(HttpCli, PagesMatchTheirFileOutput) {
  const ProcessResult file = fromFile(server_.www("page.html"));
  ASSERT_EQ(file.status, 0) << file.out;
  ASSERT_GT(file.out.size(), 1000u);
  const ProcessResult gist = fromFile(server_.www("dir/gist.html"));
  ASSERT_EQ(gist.status, 0);
  struct Case {
    const char* name;
    std::string url;
    const ProcessResult* expected;
  };
  const std::string withoutScheme = "127.0.0.1:" + std::to_string(server_.port()) + "/page.html";
  const Case kCases[] = {
      {"page over 500000 bytes is cut like the file", server_.url("/page.html"), &file},
      {"address without scheme", withoutScheme, &file},
      {"address without scheme, another one in its query", withoutScheme + "?to=http://x/", &file},
      {"fragment stays local", server_.url("/page.html#History"), &file},
      {"relative 301", server_.url("/moved-relative"), &gist},
      {"sibling 302", server_.url("/dir/moved-sibling"), &gist},
      {"absolute 302", server_.url("/moved-absolute"), &gist},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fromUrl(c.url);
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_EQ(r.out, c.expected->out) << "case: " << c.name;
    EXPECT_EQ(r.err, "") << "case: " << c.name;
  }
}

TEST_F(HttpCli, BasicAuthentication) {
  const std::string secret = server_.url("/private/secret.html");
  const std::string expected = "/private/inner.html\ninnersecret text";
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> extra;
    bool admitted;
  };
  const std::string withUserInfo =
      "http://alice:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/private/secret.html";
  const Case kCases[] = {
      {"no credentials", secret, {}, false},
      {"user and password", secret, {"-username", "alice", "-password", "s3cret"}, true},
      {"wrong password", secret, {"-username", "alice", "-password", "nope"}, false},
      {"password without user sends nothing", secret, {"-password", "s3cret"}, false},
      {"user information of the URL", withUserInfo, {}, true},
      {"options win over the URL", withUserInfo, {"-username", "alice", "-password", "x"}, false},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fromUrl(c.url, c.extra);
    // A refused page is still a complete transfer: nginx's own 401 page is printed.
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    if (c.admitted) {
      EXPECT_EQ(r.out, expected) << "case: " << c.name;
    } else {
      EXPECT_NE(r.out.find("401 Authorization Required"), std::string::npos)
          << "case: " << c.name << "\n"
          << r.out;
    }
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "case: " << c.name;
  }
}

TEST_F(HttpCli, CookieSetWithARedirectIsSentBack) {
  const ProcessResult r = fromUrl(server_.url("/set-cookie"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/cookie-ok\nok");
}

TEST_F(HttpCli, RedirectLoopAndMissingPage) {
  ProcessResult r = fromUrl(server_.url("/loop"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Url retrieval failure [Redirection blocked]\n");
  r = fromUrl(server_.url("/missing.html"));
  EXPECT_EQ(r.status, 0) << "an error page is a complete transfer";
  EXPECT_NE(r.out.find("404 Not Found"), std::string::npos) << r.out;
}

// ---- Scripted peers ---------------------------------------------------------------------------

TEST(HttpCliPeer, RequestBytesFromTheCommandLine) {
  ScriptedServer peer(
      {{.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 17\r\n\r\n<a href=\"x\">y</a>"}});
  const ProcessResult r = RunTool({"-url", peer.url("/a b.html?q=1#frag"), "-silent", "-links",
                                   "-username", "alice", "-password", "s3cret"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x\n");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0],
            "GET /a%20b.html?q=1 HTTP/1.0\r\nAccept: */*\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0;)\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(peer.port()) +
                "\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\nConnection: Close\r\n\r\n");
}

TEST(HttpCliPeer, FailuresPrintOneLineAndExitOne) {
  const RefusingPort refusing;
  struct Case {
    const char* name;
    std::vector<Script> scripts;
    std::vector<std::string> args;  // "@URL@" stands for the peer's address
    std::string err;                // standard error, exactly
    int status;
    std::string out = "";  // standard output, exactly
  };
  const std::string kParsing = "Error: Html parsing failed\n";
  const Case kCases[] = {
      {"incomplete body",
       {{.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n<p>short</p>"}},
       {"-url", "@URL@"},
       "Error: Url retrieval failure [Transfer incomplete]\n",
       1},
      {"peer closes in the header",
       {{.bytes = "HTTP/1.0 200 OK\r\nServ"}},
       {"-url", "@URL@"},
       "Error: Url retrieval failure [Connection closed by server]\n",
       1},
      {"status line without reason phrase still loads",
       {{.bytes = "HTTP/1.0 200\r\nContent-Length: 8\r\n\r\n<b>x</b>"}},
       {"-url", "@URL@", "-text"},
       "",
       0,
       "x"},
      {"connection refused",
       {},
       {"-url", loopbackUrl(refusing.port(), "/")},
       "Error: Url retrieval failure [Socket failed to connect to host]\n",
       1},
      {"unresolvable host",
       {},
       {"-url", "http://" + std::string(64, 'h') + ".test/"},
       "Error: Url retrieval failure [DNS lookup failed]\n",
       1},
      {"bad time-out value",
       {},
       {"-url", "http://127.0.0.1:1/", "-timeout", "soon"},
       "Error: Invalid timeout [soon]\n",
       1},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer(c.scripts);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "@URL@") a = peer.url("/");
    }
    args.push_back("-silent");
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.status, c.status) << "case: " << c.name;
  }
}

TEST(HttpCliPeer, FileStandsWhenTheUrlFails) {
  const ProcessResult r =
      RunTool({"-in", kGistPage, "-url", "http://127.0.0.1:1/", "-silent", "-links"});
  const ProcessResult file = RunTool({"-in", kGistPage, "-silent", "-links"});
  ASSERT_EQ(file.status, 0);
  EXPECT_EQ(r.err, "Error: Url retrieval failure [Socket failed to connect to host]\n");
  EXPECT_EQ(r.out, file.out);
  EXPECT_EQ(r.status, 1) << "a requested source failed";
}

TEST(HttpCliPeer, TotalTimeOutEndsADrippingPeer) {
  ScriptedServer peer(
      {{.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(200, 'd'), .dripMs = 200}});
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool({"-url", peer.url("/"), "-timeout", "2", "-silent", "-text"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.err,
            "Error: Url retrieval failure [Connection timed out]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
