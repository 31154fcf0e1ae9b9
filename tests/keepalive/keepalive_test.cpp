// Persistent connections: transfers sharing a pool against scripted peers (each fault with the
// exact requests received on each connection) and against nginx over https (TLS resumption).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/nginx_tls.h"
#include "common/scripted_server.h"
#include "common/tls_certs.h"
#include "platform/platform_tls.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

using vek_test::ScriptedServer;

constexpr char kAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0;)\r\n";

class DebugEnvironment : public testing::Environment {
 public:
  void SetUp() override { Debug_Start(nullptr, kDebugStdout); }
  void TearDown() override { Debug_Stop(); }
};
const testing::Environment* const kDebug = testing::AddGlobalTestEnvironment(new DebugEnvironment);

struct Pool {
  WebGetPoolStruct* p = nullptr;
  explicit Pool(int perHost = 2) { WebGetPool_Create(&p, perHost); }
  ~Pool() { WebGetPool_Delete(&p); }
  int opened() const {
    int opened = 0;
    int resumed = 0;
    WebGetPool_GetCounts(p, &opened, &resumed);
    return opened;
  }
  int resumed() const {
    int opened = 0;
    int resumed = 0;
    WebGetPool_GetCounts(p, &opened, &resumed);
    return resumed;
  }
};

struct Fetched {
  int done;
  std::string error;  // empty on success
  std::string body;
};

// One retrieval through the pool, on a transfer of its own as each page of a list has.
Fetched fetch(Pool& pool, const std::string& url, int method = kWebGetGet,
              const std::string& caFile = "", unsigned cap = 0) {
  WebGetStruct* t = nullptr;
  WebGet_Create(&t);
  WebGet_SetPool(t, pool.p);
  WebGet_SetMethod(t, method);
  WebGet_SetTimeout(t, 5000);
  if (!caFile.empty()) WebGet_SetCaFile(t, caFile.c_str());
  WebGet_SetBufferCap(t, cap);
  WebGet_SetUrl(t, url.c_str());
  Fetched f{};
  const int ok = WebGet_Process(t, &f.done);
  if (ok != 1) {
    const char* text = nullptr;
    WebGet_GetErrorText(t, &text);
    f.error = text;
  }
  const char* bytes = nullptr;
  int length = 0;
  WebGet_GetBuffer(t, &bytes, &length);
  f.body.assign(bytes, static_cast<std::size_t>(length));
  WebGet_Delete(&t);
  return f;
}

std::string request(const std::string& method, const std::string& path, int port) {
  return method + " " + path + " HTTP/1.1\r\nAccept: */*\r\n" + kAgent +
         "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string reply(const std::string& body, const std::string& extra = "",
                  const std::string& version = "HTTP/1.1") {
  return version + " 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Two GETs, /a then /b, over a pool; each case scripts the connections and says what the second
// fetch gives and which requests arrive over how many connections.
TEST(KeepAlive, FaultsOnAReusedConnection) {
  struct Case {
    const char* name;
    std::vector<vek_test::Script> scripts;
    const char* firstBody;
    const char* secondBody;
    const char* secondError;
    std::vector<const char*> paths;  // of the requests received, in order
    int connections;
  };
  const std::string b = reply("<b>b</b>");
  const Case kCases[] = {
      {"an answer framed by its length leaves the connection for the next request",
       {{.bytes = reply("<a>a</a>"), .then = {b}}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       1},
      {"chunked with trailers: the trailer is read, the connection reused",
       {{.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\n<a>\r\n5\r\na</a>\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         .then = {b}}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       1},
      {"100 Continue before the status is skipped",
       {{.bytes = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" +
                  reply("<a>a</a>"),
         .then = {b}}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       1},
      {"Connection: close ends the connection",
       {{.bytes = reply("<a>a</a>", "Connection: close\r\n"), .then = {b}}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"an HTTP/1.0 answer without keep-alive is served as today and ends the connection",
       {{.bytes = reply("<a>a</a>", "", "HTTP/1.0"), .then = {b}}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"an HTTP/1.0 answer with keep-alive keeps it",
       {{.bytes = reply("<a>a</a>", "Connection: keep-alive\r\n", "HTTP/1.0"), .then = {b}}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       1},
      {"an answer read to the close ends the connection",
       {{.bytes = "HTTP/1.1 200 OK\r\n\r\n<a>a</a>"}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"extra bytes after the body: dropped after the page, never read as the next answer",
       {{.bytes = reply("<a>a</a>") + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad",
         .then = {reply("<x>wrong</x>")}},
        {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"extra bytes after the last chunk: dropped as well",
       {{.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n<a>a</a>\r\n0\r\n\r\n"
                  "junk",
         .then = {reply("<x>wrong</x>")}},
        {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"a server that closed while idle: the pool sees it and connects anew",
       {{.bytes = reply("<a>a</a>")}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b"},
       2},
      {"a server that closes on the next request, before any byte: sent once more, anew",
       {{.bytes = reply("<a>a</a>"), .then = {""}}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b", "/b"},
       2},
      {"a server that resets on the next request, before any byte: sent once more, anew",
       {{.bytes = reply("<a>a</a>"), .reset = true, .then = {""}}, {.bytes = b}},
       "<a>a</a>",
       "<b>b</b>",
       "",
       {"/a", "/b", "/b"},
       2},
      {"a close mid-body on a reused connection fails the page, with no retry",
       {{.bytes = reply("<a>a</a>"),
         .then = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<b>short"}}},
       "<a>a</a>",
       "<b>short",
       "Transfer incomplete",
       {"/a", "/b"},
       1},
      {"an interim answer and then a close: the server answered, so no retry",
       {{.bytes = reply("<a>a</a>"), .then = {"HTTP/1.1 100 Continue\r\n\r\n"}}},
       "<a>a</a>",
       "",
       "Connection closed by server",
       {"/a", "/b"},
       1},
      {"a close mid-header on a reused connection says so, with no retry",
       {{.bytes = reply("<a>a</a>"), .then = {"HTTP/1.1 200 OK\r\nServ"}}},
       "<a>a</a>",
       "",
       "Connection closed by server",
       {"/a", "/b"},
       1},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer(c.scripts, 20000, 8);
    ASSERT_TRUE(peer.ok());
    Pool pool;
    const Fetched first = fetch(pool, peer.url("/a"));
    EXPECT_EQ(first.done, 1) << "case: " << c.name << " / " << first.error;
    EXPECT_EQ(first.body, c.firstBody) << "case: " << c.name;
    const Fetched second = fetch(pool, peer.url("/b"));
    EXPECT_EQ(second.error, c.secondError) << "case: " << c.name;
    EXPECT_EQ(second.done, c.secondError[0] == '\0' ? 1 : 0) << "case: " << c.name;
    EXPECT_EQ(second.body, c.secondBody) << "case: " << c.name;
    const std::vector<std::string> heads = peer.requests();
    ASSERT_EQ(heads.size(), c.paths.size()) << "case: " << c.name;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      EXPECT_EQ(heads[i], request("GET", c.paths[i], peer.port())) << "case: " << c.name;
    }
    EXPECT_EQ(peer.connections(), c.connections) << "case: " << c.name;
    EXPECT_EQ(pool.opened(), c.connections) << "case: " << c.name;
  }
}

TEST(KeepAlive, ConnectionsOpenedAreCounted) {
  const std::string b = reply("<b>b</b>");
  ScriptedServer peer({{.bytes = b, .then = {b, b}}, {.bytes = b}}, 20000, 4);
  ASSERT_TRUE(peer.ok());
  Pool pool;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fetch(pool, peer.url("/b")).body, "<b>b</b>");
  EXPECT_EQ(pool.opened(), 2);  // three requests on the first connection, the fourth anew
  EXPECT_EQ(pool.resumed(), 0);
}

// A transfer of the pool reads into the buffer the one before it grew: a short page after a long
// one is exactly itself (nothing of the long one shows past it), and the buffer is kept for the
// next transfer until the pool goes.
TEST(KeepAlive, ReceiveBuffersAreReused) {
  const std::string big(30000, 'x');
  const std::string b = reply("<b>b</b>");
  ScriptedServer peer({{.bytes = reply(big), .then = {b}}}, 20000, 1);
  ASSERT_TRUE(peer.ok());
  Pool pool;
  EXPECT_EQ(fetch(pool, peer.url("/a")).body, big);
  EXPECT_EQ(fetch(pool, peer.url("/b")).body, "<b>b</b>");
  char* kept = nullptr;
  int size = 0;
  ASSERT_EQ(WebGetPool_TakeBuffer(pool.p, &kept, &size), 1);
  EXPECT_GE(size, 30000);
  EXPECT_EQ(WebGetPool_TakeBuffer(pool.p, &kept, &size), 0);  // one buffer, now taken
  WebGetPool_GiveBuffer(pool.p, &kept, size);
  EXPECT_EQ(kept, nullptr);
}

// HEAD reads no body whatever Content-Length says; a body sent all the same spoils the
// connection for the next request, which goes on a new one.
TEST(KeepAlive, HeadReadsNoBody) {
  struct Case {
    const char* name;
    std::string head;
    int connections;
  };
  const Case kCases[] = {
      {"a length and no body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 1},
      {"a body sent wrongly", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n<x>x</x>", 2},
  };
  const std::string b = reply("<b>b</b>");
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = c.head, .then = {b}}, {.bytes = b}}, 20000, 4);
    ASSERT_TRUE(peer.ok());
    Pool pool;
    const Fetched head = fetch(pool, peer.url("/a"), kWebGetHead);
    EXPECT_EQ(head.done, 1) << "case: " << c.name << " / " << head.error;
    EXPECT_EQ(head.body, "") << "case: " << c.name;
    const Fetched get = fetch(pool, peer.url("/b"));
    EXPECT_EQ(get.body, "<b>b</b>") << "case: " << c.name;
    const std::vector<std::string> heads = peer.requests();
    ASSERT_EQ(heads.size(), 2u) << "case: " << c.name;
    EXPECT_EQ(heads[0], request("HEAD", "/a", peer.port())) << "case: " << c.name;
    EXPECT_EQ(heads[1], request("GET", "/b", peer.port())) << "case: " << c.name;
    EXPECT_EQ(peer.connections(), c.connections) << "case: " << c.name;
  }
}

// A page cut at the buffer cap leaves its connection only when its whole body was read off the
// connection: the unread rest of a longer one must never be read as the next answer.
TEST(KeepAlive, BodyCutAtTheCap) {
  struct Case {
    const char* name;
    std::string first;
    int connections;
  };
  const Case kCases[] = {
      {"the body ends at the cap", "<a>a</a>", 1},
      {"the body read whole with the header, kept cut", "<a>a</a><c>c</c>", 1},
      {"the body goes on past the cap, unread", "<a>a</a>" + std::string(100000, 'c'), 2},
  };
  const std::string b = reply("<b>b</b>");
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = reply(c.first), .then = {b}}, {.bytes = b}}, 20000, 4);
    ASSERT_TRUE(peer.ok());
    Pool pool;
    EXPECT_EQ(fetch(pool, peer.url("/a"), kWebGetGet, "", 8).body, "<a>a</a>")
        << "case: " << c.name;
    EXPECT_EQ(fetch(pool, peer.url("/b"), kWebGetGet, "", 8).body, "<b>b</b>")
        << "case: " << c.name;
    EXPECT_EQ(peer.requests().size(), 2u) << "case: " << c.name;
    EXPECT_EQ(peer.connections(), c.connections) << "case: " << c.name;
  }
}

// Redirects to the same origin take the connection again; another origin opens its own.
TEST(KeepAlive, SameOriginRedirectReusesTheConnection) {
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
  ScriptedServer peer({{.bytes = moved, .then = {reply("<b>b</b>")}}}, 20000, 4);
  ASSERT_TRUE(peer.ok());
  Pool pool;
  const Fetched f = fetch(pool, peer.url("/a"));
  EXPECT_EQ(f.body, "<b>b</b>") << f.error;
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(pool.opened(), 1);
}

// Without a pool a transfer sends today's HTTP/1.0 request, byte for byte.
TEST(KeepAlive, WithoutAPoolTheRequestIsHttp10) {
  ScriptedServer peer({{.bytes = reply("<a>a</a>", "", "HTTP/1.0")}});
  ASSERT_TRUE(peer.ok());
  WebGetStruct* t = nullptr;
  WebGet_Create(&t);
  WebGet_SetUrl(t, peer.url("/a").c_str());
  int done = 0;
  WebGet_Process(t, &done);
  WebGet_Delete(&t);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], std::string("GET /a HTTP/1.0\r\nAccept: */*\r\n") + kAgent +
                                    "Host: 127.0.0.1:" + std::to_string(peer.port()) +
                                    "\r\nConnection: Close\r\n\r\n");
}

// New TLS connections to a server already met resume its session; the certificate is still
// checked (an untrusted server fails as before, pool or not).
TEST(KeepAlive, TlsSessionsAreResumed) {
  if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
  vek_test::TestCertificates pki;
  ASSERT_TRUE(pki.ok());
  // One request per connection: every page needs a new connection, and so a handshake.
  vek_test::NginxTls nginx(pki, "", "    keepalive_requests 1;\n");
  ASSERT_TRUE(nginx.running()) << nginx.error();
  nginx.server().writeFile("www/p.html", "<p>p</p>");
  Pool pool;
  for (int i = 0; i < 3; ++i) {
    const Fetched f = fetch(pool, nginx.httpsUrl("/p.html"), kWebGetGet, pki.caFile());
    EXPECT_EQ(f.body, "<p>p</p>") << f.error;
  }
  EXPECT_EQ(pool.opened(), 3);
  EXPECT_EQ(pool.resumed(), 2);
  const Fetched rogue = fetch(pool, nginx.rogueUrl("/p.html"), kWebGetGet, pki.caFile());
  EXPECT_EQ(rogue.done, 0);
  EXPECT_EQ(rogue.error.rfind("Certificate verify failed: ", 0), 0u) << rogue.error;
}

// A server that keeps its connections serves every page of the pool on the first one.
TEST(KeepAlive, TlsConnectionsAreReused) {
  if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
  vek_test::TestCertificates pki;
  ASSERT_TRUE(pki.ok());
  vek_test::NginxTls nginx(pki);
  ASSERT_TRUE(nginx.running()) << nginx.error();
  nginx.server().writeFile("www/p.html", "<p>p</p>");
  Pool pool;
  for (int i = 0; i < 3; ++i) {
    const Fetched f = fetch(pool, nginx.httpsUrl("/p.html"), kWebGetGet, pki.caFile());
    EXPECT_EQ(f.body, "<p>p</p>") << f.error;
  }
  EXPECT_EQ(pool.opened(), 1);
}

}  // namespace
