// Whole transfers against scripted peers on loopback: exact request bytes, body framing,
// redirects, cookies, credentials, and every failure with its code and text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/compress.h"
#include "common/loopback.h"
#include "common/scripted_server.h"
#include "file/file.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

using vek_test::chunked;
using vek_test::compress;
using vek_test::loopbackUrl;
using vek_test::RefusingPort;
using vek_test::ScriptedServer;
using vek_test::Wrapper;

constexpr char kAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0;)\r\n";

struct Result {
  int process;  // what WebGet_Process returned
  int done;
  int error;
  std::string errorText;
  std::string body;
  double seconds;
};

// Runs one retrieval the way the driver does.
Result fetch(WebGetStruct* t, const std::string& url) {
  WebGet_SetUrl(t, url.c_str());
  const auto start = std::chrono::steady_clock::now();
  Result r{};
  r.process = WebGet_Process(t, &r.done);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.error = t->attempt.error;
  const char* text = nullptr;
  WebGet_GetErrorText(t, &text);
  r.errorText = text;
  const char* bytes = nullptr;
  int length = 0;
  WebGet_GetBuffer(t, &bytes, &length);
  r.body.assign(bytes, static_cast<std::size_t>(length));
  return r;
}

struct Transfer {
  WebGetStruct* t = nullptr;
  Transfer() { WebGet_Create(&t); }
  ~Transfer() { WebGet_Delete(&t); }
};

std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Messages of the transfer go to standard output, where the tests read them.
class DebugEnvironment : public testing::Environment {
 public:
  void SetUp() override { Debug_Start(nullptr, kDebugStdout); }
  void TearDown() override { Debug_Stop(); }
};
const testing::Environment* const kDebug = testing::AddGlobalTestEnvironment(new DebugEnvironment);

TEST(WebGetPeer, SendsTheExactRequestAndReadsAnAnnouncedBody) {
  ScriptedServer peer({{.bytes = ok("<p>hello</p>")}});
  ASSERT_TRUE(peer.ok());
  Transfer x;
  WebGet_SetCredentials(x.t, "alice", "s3cret");
  const Result r = fetch(x.t, peer.url("/index.html#top"));
  EXPECT_EQ(r.process, 1);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.body, "<p>hello</p>");
  EXPECT_EQ(r.errorText, "OK");
  EXPECT_EQ(x.t->attempt.statusCode, 200u);
  EXPECT_EQ(x.t->phase, kWebGetPhaseIdle);
  EXPECT_EQ(Socket_IsOpen(x.t->socket), 0);
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], "GET /index.html HTTP/1.0\r\nAccept: */*\r\n" +
                                    std::string(kAgent) +
                                    "Host: 127.0.0.1:" + std::to_string(peer.port()) +
                                    "\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n"
                                    "Connection: Close\r\n\r\n");
}

TEST(WebGetPeer, BodyFraming) {
  // Rows hold views; the long replies are built here and outlive the table.
  const std::string big(20000, 'b');
  const std::string bigReply = ok(big);
  const std::string quickReply = ok("quick");
  std::string hugeHeader = "HTTP/1.0 200 OK\r\n";
  while (hugeHeader.size() <= 262144) hugeHeader += "X: " + std::string(60000, 'h') + "\r\n";
  hugeHeader += "\r\n";
  struct Case {
    const char* name;
    std::string_view reply;
    int holdMs;  // silence after the reply before the peer closes
    int process;
    int done;
    int error;
    std::string_view body;
  };
  const Case kCases[] = {
      {"read until close without a length", "HTTP/1.0 200 OK\r\n\r\nuntil close", 0, 1, 1, 0,
       "until close"},
      {"length 0 also reads until close", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nrest", 0, 1,
       1, 0, "rest"},
      {"never past the announced length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfourmore", 0,
       1, 1, 0, "four"},
      {"lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabcdef", 0, 1, 1, 0,
       "abc"},
      {"complete without waiting for the close", quickReply, 3000, 1, 1, 0, "quick"},
      {"error page with its body", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 0, 1,
       1, 0, "gone"},
      {"grows the buffer", bigReply, 0, 1, 1, 0, big},
      {"short body is incomplete", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0, 0, 0,
       961, "short"},
      {"close in the header", "HTTP/1.0 200 OK\r\nContent-Le", 0, 0, 0, 978, ""},
      {"close before any byte", "", 0, 0, 0, 970, ""},
      {"header block too large", hugeHeader, 0, 0, 0, 959, ""},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = std::string(c.reply), .holdMs = c.holdMs}});
    Transfer x;
    const Result r = fetch(x.t, peer.url("/"));
    EXPECT_EQ(r.process, c.process) << "case: " << c.name;
    EXPECT_EQ(r.done, c.done) << "case: " << c.name;
    EXPECT_EQ(r.error, c.error) << "case: " << c.name;
    EXPECT_EQ(r.body, c.body) << "case: " << c.name;
    EXPECT_LT(r.seconds, 2.5) << "case: " << c.name;
  }
}

// A header block of `size` bytes whose first field line is `line` bytes long (CR LF excluded),
// the others no longer.
std::string headerBlock(std::size_t size, std::size_t line) {
  std::string block = "HTTP/1.0 200 OK\r\n";
  std::size_t left = size - block.size() - 2;  // the closing blank line
  while (left > 0) {
    std::size_t cost = std::min(line + 2, left);              // "X: ", the text, CR LF
    if (left - cost > 0 && left - cost < 5) cost = left - 5;  // the last line needs 5 at least
    block += "X: " + std::string(cost - 5, 'h') + "\r\n";
    left -= cost;
  }
  return block + "\r\n";
}

TEST(WebGetPeer, HeaderSizeLimits) {
  struct Case {
    const char* name;
    std::size_t size;  // of the whole block
    std::size_t line;  // longest line, CR LF excluded
    int error;
  };
  constexpr Case kCases[] = {
      {"block of 256 KB", 262144, 100000, 0}, {"block one byte past 256 KB", 262145, 100000, 959},
      {"line of 100 KB", 110000, 102400, 0},  {"line one byte past 100 KB", 110000, 102401, 959},
      {"small block", 200, 100, 0},
  };
  for (const Case& c : kCases) {
    const std::string block = headerBlock(c.size, c.line);
    ASSERT_EQ(block.size(), c.size) << "case: " << c.name;
    ScriptedServer peer({{.bytes = block + "body"}});
    Transfer x;
    const Result r = fetch(x.t, peer.url("/"));
    EXPECT_EQ(r.error, c.error) << "case: " << c.name;
    if (c.error == 0) {
      EXPECT_EQ(r.body, "body") << "case: " << c.name << ": bytes read with the header are kept";
      EXPECT_EQ(x.t->attempt.headerLength, c.size) << "case: " << c.name;
      EXPECT_EQ(x.t->header[c.size], '\0') << "case: " << c.name;
    } else {
      EXPECT_EQ(r.errorText, "Size limit exceeded") << "case: " << c.name;
    }
  }
}

TEST(WebGetPeer, SilentPeerTimesOut) {
  struct Case {
    const char* name;
    const char* reply;
    const char* body;
  };
  constexpr Case kCases[] = {
      {"silent before the header", "", ""},
      {"silent in the body", "HTTP/1.0 200 OK\r\n\r\npartial", "partial"},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = c.reply, .holdMs = 4000}});
    Transfer x;
    WebGet_SetTimeout(x.t, 1000);
    const Result r = fetch(x.t, peer.url("/"));
    EXPECT_EQ(r.process, 0) << "case: " << c.name;
    EXPECT_EQ(r.error, 953) << "case: " << c.name;
    EXPECT_EQ(r.errorText, "Connection timed out") << "case: " << c.name;
    EXPECT_EQ(r.body, c.body) << "case: " << c.name;
    EXPECT_GE(r.seconds, 0.9) << "case: " << c.name;
    EXPECT_LT(r.seconds, 3.0) << "case: " << c.name;
  }
}

TEST(WebGetPeer, TotalTimeBoundsADrippingPeer) {
  // One byte every 300 ms never trips the per-read time-out; the total bound ends it.
  ScriptedServer peer(
      {{.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'd'), .dripMs = 300}});
  Transfer x;
  WebGet_SetTotalTimeout(x.t, 2000);
  const Result r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.error, 953);
  EXPECT_EQ(r.errorText, "Connection timed out");
  EXPECT_GE(r.seconds, 1.9);
  EXPECT_LT(r.seconds, 4.0);
}

TEST(WebGetPeer, CapEndsTheBodyAsComplete) {
  const std::string body(30000, 'c');
  ScriptedServer peer({{.bytes = ok(body)}, {.bytes = "HTTP/1.0 200 OK\r\n\r\n" + body}});
  Transfer x;
  WebGet_SetBufferCap(x.t, 10000);
  Result r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.body.size(), 10000u);
  r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.body.size(), 10000u);
  EXPECT_LE(x.t->bufferSize, 16384u);
}

TEST(WebGetPeer, FollowsLocationsWithCookiesAndWithoutForeignCredentials) {
  ScriptedServer other({{.bytes = ok("elsewhere")}}, 30000, 64, "127.0.0.2");
  ASSERT_TRUE(other.ok());
  const std::string away = other.url("/away");
  ScriptedServer peer({
      {.bytes = "HTTP/1.0 302 Found\r\nSet-Cookie: sid=42\r\nlocation: next.html\r\n\r\nignored"},
      {.bytes = "HTTP/1.0 307 Temporary Redirect\r\nLocation: /final?q=1\r\nContent-Length: 2"
                "\r\n\r\nno"},
      {.bytes = "HTTP/1.1 301 Moved Permanently\r\nLocation: " + away + "\r\n\r\n"},
  });
  Transfer x;
  WebGet_SetCredentials(x.t, "bob", "pw");
  std::string hooked;
  WebGet_SetRedirectHook(
      x.t,
      [](WebGetStruct*, void* user, const char* url) {
        *static_cast<std::string*>(user) += std::string(url) + "|";
        return 1;
      },
      &hooked);
  const Result r = fetch(x.t, peer.url("/dir/start.html"));
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.body, "elsewhere");
  EXPECT_EQ(x.t->redirectCount, 3);
  const std::vector<std::string> seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string base = peer.url("");
  EXPECT_EQ(hooked, base + "/dir/next.html|" + base + "/final?q=1|" + away + "|");
  EXPECT_EQ(seen[0].rfind("GET /dir/start.html HTTP/1.0\r\n", 0), 0u) << seen[0];
  EXPECT_EQ(seen[1].rfind("GET /dir/next.html HTTP/1.0\r\n", 0), 0u) << seen[1];
  EXPECT_NE(seen[1].find("\r\nCookie: sid=42\r\n"), std::string::npos) << seen[1];
  EXPECT_NE(seen[1].find("Authorization: Basic Ym9iOnB3"), std::string::npos);
  EXPECT_EQ(seen[2].rfind("GET /final?q=1 HTTP/1.0\r\n", 0), 0u) << seen[2];
  EXPECT_EQ(seen[2].find("Cookie"), std::string::npos) << "path /dir does not cover /final";
  const std::string last = other.requests().at(0);
  EXPECT_EQ(last.rfind("GET /away HTTP/1.0\r\n", 0), 0u) << last;
  EXPECT_EQ(last.find("Authorization"), std::string::npos) << last;
  EXPECT_EQ(last.find("Cookie"), std::string::npos) << last;
  EXPECT_NE(last.find("Host: 127.0.0.2:" + std::to_string(other.port()) + "\r\n"),
            std::string::npos);
}

// A hook that refuses the second hop: the 307 is the answer, at the address that gave it.
TEST(WebGetPeer, RefusedHopLeavesTheRedirectAsTheAnswer) {
  ScriptedServer peer({
      {.bytes = "HTTP/1.0 302 Found\r\nLocation: /second\r\n\r\n"},
      {.bytes = "HTTP/1.0 307 Temporary Redirect\r\nLocation: /third\r\nContent-Length: 4"
                "\r\n\r\nmove"},
      {.bytes = ok("never")},
  });
  Transfer x;
  std::string hooked;
  WebGet_SetRedirectHook(
      x.t,
      [](WebGetStruct*, void* user, const char* url) {
        auto* seen = static_cast<std::string*>(user);
        *seen += std::string(url) + "|";
        return seen->find("/third") == std::string::npos ? 1 : 0;
      },
      &hooked);
  const Result r = fetch(x.t, peer.url("/first"));
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.body, "move");
  EXPECT_EQ(x.t->redirectCount, 1);
  EXPECT_EQ(hooked, peer.url("/second") + "|" + peer.url("/third") + "|");
  int status = 0;
  WebGet_GetStatusCode(x.t, &status);
  EXPECT_EQ(status, 307);
  const char* final = nullptr;
  ASSERT_EQ(WebGet_GetUrl(x.t, &final), 1);
  EXPECT_EQ(std::string(final), peer.url("/second"));
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(WebGetPeer, RedirectLoopIsBlockedAfterTwentyHops) {
  // Every connection gets the same redirect, so a hop past the limit would be served and counted.
  ScriptedServer peer({{.bytes = "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"}});
  Transfer x;
  const Result r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.process, 0);
  EXPECT_EQ(r.error, 957);
  EXPECT_EQ(r.errorText, "Redirection blocked");
  EXPECT_EQ(peer.requests().size(), 21u);
}

TEST(WebGetPeer, ConnectAndLookupFailures) {
  const RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
    int error;
    const char* text;
  };
  const Case kCases[] = {
      {"refused", loopbackUrl(refusing.port(), "/"), 950, "Socket failed to connect to host"},
      // A label longer than 63 characters is refused by the C library without asking a server.
      {"unresolvable", "http://" + std::string(70, 'a') + ".invalid/", 951, "DNS lookup failed"},
      {"control bytes never reach the resolver", "http://127.0.0.1\r\nX: 1/", 975,
       "Invalid host name"},
      {"a port beyond 16 bits is not cut to another", "http://127.0.0.1:70000/", 974,
       "Invalid port"},
      {"an unsupported scheme is never fetched", "ftp://127.0.0.1/", 973,
       "Unsupported protocol [ftp]"},
  };
  for (const Case& c : kCases) {
    Transfer x;  // a fresh transfer: an old error is cleared only by the next Startup
    const Result r = fetch(x.t, c.url);
    EXPECT_EQ(r.process, 0) << "case: " << c.name;
    EXPECT_EQ(r.error, c.error) << "case: " << c.name;
    EXPECT_EQ(r.errorText, c.text) << "case: " << c.name;
    EXPECT_EQ(x.t->attempt.retryFailures, 0) << "case: " << c.name;
  }
}

TEST(WebGetPeer, RetriesARefusedConnectAfterTheDelay) {
  const RefusingPort refusing;
  Transfer x;
  WebGet_SetRetry(x.t, 2, 500);
  const Result r = fetch(x.t, loopbackUrl(refusing.port(), "/"));
  EXPECT_EQ(r.error, 950);
  EXPECT_EQ(x.t->attempt.retryFailures, 2);
  EXPECT_GE(r.seconds, 0.9);
  EXPECT_LT(r.seconds, 3.0);
}

TEST(WebGetPeer, VerboseDumpMasksTheCredentials) {
  ScriptedServer peer({{.bytes = ok("x")}});
  Transfer x;
  WebGet_SetVerbose(x.t, 1);
  WebGet_SetCredentials(x.t, "alice", "s3cret");
  testing::internal::CaptureStdout();
  const Result r = fetch(x.t, peer.url("/"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.done, 1);
  EXPECT_NE(out.find("Authorization: Basic ****************\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("YWxpY2U6czNjcmV0"), std::string::npos);
  EXPECT_NE(out.find("Phase change from Header"), std::string::npos);
  EXPECT_EQ(
      peer.requests().at(0).find("Authorization: Basic YWxpY2U6czNjcmV0\r\n") != std::string::npos,
      true);
}

// Through a proxy the request carries the proxy's credentials too; both are masked.
TEST(WebGetPeer, VerboseDumpMasksTheProxyCredentials) {
  ScriptedServer proxy({{.bytes = ok("x")}});
  Transfer x;
  WebGet_SetVerbose(x.t, 1);
  WebGet_SetCredentials(x.t, "alice", "s3cret");
  const std::string proxyUrl = "http://bob:pw@127.0.0.1:" + std::to_string(proxy.port());
  ASSERT_EQ(WebGet_SetProxy(x.t, proxyUrl.c_str(), "", ""), 1);
  testing::internal::CaptureStdout();
  const Result r = fetch(x.t, "http://127.0.0.1:9/page");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.done, 1);
  EXPECT_NE(out.find("\r\nAuthorization: Basic ****************\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nProxy-Authorization: Basic ********\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ym9iOnB3"), std::string::npos) << out;
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string head = proxy.requests()[0];
  EXPECT_TRUE(head.starts_with("GET http://127.0.0.1:9/page HTTP/1.0\r\n")) << head;
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic Ym9iOnB3\r\n"), std::string::npos) << head;
}

TEST(WebGetPeer, FailureDumpsTheStatusWhenVerbose) {
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc"}});
  Transfer x;
  WebGet_SetVerbose(x.t, 1);
  testing::internal::CaptureStdout();
  const Result r = fetch(x.t, peer.url("/"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.error, 961);
  EXPECT_NE(out.find("Error Code: 961\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Http Code: 200 OK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Response Content Length: 9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Response Version: 1.0\n"), std::string::npos) << out;
}

TEST(WebGetPeer, BodyGoesToTheOutputFile) {
  const std::string body(50000, 'f');
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\n\r\n" + body}});
  Transfer x;
  const std::string name = "/tmp/quorvel-webget-" + std::to_string(getpid()) + ".bin";
  char16_t path[kWebGetPathSize];
  String_Utf8ToWide(path, name.c_str(), kWebGetPathSize);
  WebGet_SetOutputPath(x.t, path);
  const Result r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.done, 1);
  std::int64_t size = 0;
  EXPECT_EQ(File_GetSizeByPath(path, &size), 1);
  EXPECT_EQ(size, 50000);
  FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string read(50000, '\0');
  EXPECT_EQ(std::fread(read.data(), 1, read.size(), f), 50000u);
  std::fclose(f);
  std::remove(name.c_str());
  EXPECT_EQ(read, body);
}

TEST(WebGetPeer, ChunkedAndCompressedBodies) {
  const std::string page = "<html><body><p>" + std::string(30000, 'z') + "</p></body></html>";
  const std::string gzip = compress(page, Wrapper::kGzip);
  std::string corrupt = gzip;
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  const std::string http11 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  const std::string gzipped = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    int dripMs;  // > 0: the reply arrives one byte at a time
    int error;
    std::string body;
  };
  const Case kCases[] = {
      {"chunked over HTTP/1.1", http11 + "\r\n" + chunked(page, 1000), 0, 0, page},
      {"chunked from an HTTP/1.0 status line",
       "HTTP/1.0 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunked("abc", 2), 0, 0, "abc"},
      {"chunked wins over Content-Length",
       http11 + "Content-Length: 3\r\n\r\n" + chunked("abcdef", 4), 0, 0, "abcdef"},
      {"extensions, trailer and bare LF line ends",
       http11 + "\r\n5;name=value\r\nhello\r\nA \n0123456789\n0\r\nX-Trailer: 1\r\n\r\n", 0, 0,
       "hello0123456789"},
      {"bytes after the last chunk are no body", http11 + "\r\n" + chunked("ab", 5) + "junk", 0, 0,
       "ab"},
      {"chunked one byte at a time", http11 + "\r\n" + chunked("abcdefghij", 3), 1, 0,
       "abcdefghij"},
      {"bad chunk size", http11 + "\r\nzz\r\nabc\r\n0\r\n\r\n", 0, 955, ""},
      {"size too large to hold", http11 + "\r\n1000000000000000\r\nabc", 0, 955, ""},
      {"missing line end after the data", http11 + "\r\n3\r\nabcX\r\n0\r\n\r\n", 0, 955, ""},
      {"closed before the last chunk", http11 + "\r\n3\r\nabc\r\n", 0, 961, "abc"},
      {"gzip nobody asked for", gzipped + gzip, 0, 0, page},
      {"gzip with its length",
       "HTTP/1.0 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: " +
           std::to_string(gzip.size()) + "\r\n\r\n" + gzip,
       0, 0, page},
      {"gzip in chunks", http11 + "Content-Encoding: gzip\r\n\r\n" + chunked(gzip, 100), 0, 0,
       page},
      {"deflate with the zlib wrapper",
       "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + compress(page, Wrapper::kZlib), 0,
       0, page},
      {"raw deflate one byte at a time",
       "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" +
           compress("<p>raw</p>", Wrapper::kRaw),
       1, 0, "<p>raw</p>"},
      {"unknown coding is refused, not shown as the page",
       "HTTP/1.0 200 OK\r\nContent-Encoding: br\r\n\r\nxyz", 0, 977, ""},
      {"identity is the body as sent", "HTTP/1.0 200 OK\r\nContent-Encoding: Identity\r\n\r\nxyz",
       0, 0, "xyz"},
      {"gzip with trailing garbage", gzipped + gzip + "trailing", 0, 0, page},
      {"corrupt gzip", gzipped + corrupt, 0, 977, ""},
      {"gzip cut short", gzipped + gzip.substr(0, gzip.size() / 2), 0, 961, ""},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = c.reply, .dripMs = c.dripMs}});
    Transfer x;
    const Result r = fetch(x.t, peer.url("/"));
    EXPECT_EQ(r.error, c.error) << "case: " << c.name << ": " << r.errorText;
    EXPECT_EQ(r.done, c.error == 0 ? 1 : 0) << "case: " << c.name;
    if (c.error == 0 || !c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << "case: " << c.name;
    }
  }
  // The error texts of the decoders.
  Transfer x;
  const char* text = nullptr;
  WebGet_SetError(x.t, 955);
  WebGet_GetErrorText(x.t, &text);
  EXPECT_STREQ(text, "Chunked error");
  WebGet_SetError(x.t, 977);
  WebGet_GetErrorText(x.t, &text);
  EXPECT_STREQ(text, "Bad content encoding");
}

TEST(WebGetPeer, EndlessGzipStopsAtTheCap) {
  const vek_test::EndlessGzip bomb = vek_test::endlessGzip("<p>");
  ASSERT_LT(bomb.start.size() + bomb.repeat.size(), 8192u);
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb.start,
                        .endless = bomb.repeat}});
  Transfer x;
  WebGet_SetBufferCap(x.t, 500000);
  const Result r = fetch(x.t, peer.url("/"));
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(x.t->attempt.capReached, 1);
  ASSERT_EQ(r.body.size(), 500000u);
  EXPECT_EQ(r.body.substr(0, 5), "<p>aa");
  EXPECT_EQ(r.body.find_first_not_of('a', 3), std::string::npos);
  EXPECT_LE(x.t->bufferSize, 500000u + 8192u) << "the buffer never grows past the cap";
  EXPECT_LT(x.t->attempt.receivedTotal, 100000)
      << "no more compressed bytes are read than the cap needs";
  EXPECT_LT(r.seconds, 5.0);
}

}  // namespace
