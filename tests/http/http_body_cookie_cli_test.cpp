// Large response headers, chunked and compressed bodies and cookies through the built binary:
// nginx (its gzip module, add_header, cookies set with redirects) and scripted peers for what
// nginx does not send (chunked replies to an HTTP/1.0 request, unasked gzip, broken streams, an
// endless gzip stream).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/compress.h"
#include "common/nginx.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/test_files.h"
#include "common/test_site.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::kGistPage;
using vek_test::linksAndText;
using vek_test::Nginx;
using vek_test::readFile;
using vek_test::Script;
using vek_test::ScriptedServer;
using vek_test::Wrapper;

// n add_header lines of 4000 bytes each (nginx reads no longer parameter from its file).
std::string bigHeaders(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) {
    lines += "add_header X-Big-" + std::to_string(i) + " \"" + std::string(4000, 'h') + "\";\n";
  }
  return lines;
}

// The body bytes nginx sent, from a line of its combined access log.
std::size_t bytesSent(const std::string& line) {
  const std::size_t status = line.find("\" 200 ");
  return status == std::string::npos ? 0 : std::stoul(line.substr(status + 6));
}

std::string locations() {
  return "    location /gz/ { gzip on; gzip_min_length 0; gzip_http_version 1.0;\n"
         "      access_log @DIR@/coding.log; }\n"
         "    location = /header-240k { " +
         bigHeaders(60) +
         " return 200 \"<p>big</p>\"; }\n"
         "    location = /header-280k { " +
         bigHeaders(70) +
         " return 200 \"<p>big</p>\"; }\n"
         "    location = /login { absolute_redirect off;\n"
         "      add_header Set-Cookie \"SID=abc; PATH=/; Max-Age=60\";\n"
         "      add_header Set-Cookie \"old=1; path=/\";\n"
         "      add_header Set-Cookie \"gone=1; Path=/\";\n"
         "      add_header Set-Cookie \"far=1; Domain=example.org; path=/\";\n"
         "      return 302 /step; }\n"
         "    location = /step { absolute_redirect off;\n"
         "      set $a \"" +
         std::string(2048, 'v') +
         "\";\n"
         "      set $b \"" +
         std::string(2045, 'v') +
         "\";\n"
         "      add_header Set-Cookie \"old=; MAX-AGE=0; Path=/\";\n"
         "      add_header Set-Cookie \"gone=x; expires=Thu, 01 Jan 1970 00:00:00 GMT; PATH=/\";\n"
         "      add_header Set-Cookie \"big=$a$b; path=/\";\n"
         "      add_header Set-Cookie \"huge=$a$b; path=/\";\n"
         "      return 302 /show; }\n"
         "    location = /show { return 200 \"<p>[$http_cookie]</p>\"; }\n";
}

class HttpBodyCli : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.error();
    std::filesystem::create_directories(server_.dir() + "/www/gz");
    server_.writeFile("www/gz/page.html", readFile(vek_test::kCorpusPage));
  }

  Nginx server_{locations()};
};

TEST_F(HttpBodyCli, GzipFromNginxOnlyWhenAskedAndTheSameOutput) {
  const ProcessResult file = linksAndText("-in", server_.www("gz/page.html"));
  ASSERT_EQ(file.status, 0);
  const std::size_t size = readFile(server_.www("gz/page.html")).size();
  const ProcessResult plain = linksAndText("-url", server_.url("/gz/page.html"));
  const ProcessResult asked = linksAndText("-url", server_.url("/gz/page.html"), {"-compressed"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, file.out);
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_EQ(asked.out, file.out) << "the 500000 bytes are counted after decoding";
  // The first went over the wire whole, the second compressed to far less than the page.
  const std::string log = readFile(server_.dir() + "/coding.log");
  const std::size_t lineEnd = log.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << log;
  EXPECT_EQ(bytesSent(log.substr(0, lineEnd)), size) << log;
  const std::size_t compressed = bytesSent(log.substr(lineEnd + 1));
  EXPECT_GT(compressed, 0u) << log;
  EXPECT_LT(compressed, size / 2) << log;
}

TEST_F(HttpBodyCli, LargeResponseHeaders) {
  ProcessResult r = RunTool({"-url", server_.url("/header-240k"), "-silent", "-text"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "big");
  r = RunTool({"-url", server_.url("/header-280k"), "-silent", "-text"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Url retrieval failure [Size limit exceeded]\n");
}

TEST_F(HttpBodyCli, CookiesFromALoginThatRedirects) {
  const ProcessResult r = RunTool({"-url", server_.url("/login"), "-silent", "-text"});
  EXPECT_EQ(r.status, 0) << r.err;
  // SID in any case of its attributes; old and gone deleted; far for another domain dropped;
  // big (4096 bytes of name and value) whole; huge (4097) dropped; no trailing separator.
  EXPECT_EQ(r.out, "[big=" + std::string(4093, 'v') + "; SID=abc]");
}

// ---- Scripted peers ---------------------------------------------------------------------------

TEST(HttpBodyCliPeer, BodiesThroughTheBinary) {
  const std::string page = readFile(kGistPage);
  const ProcessResult file = linksAndText("-in", kGistPage);
  ASSERT_EQ(file.status, 0);
  std::string corrupt = vek_test::compress(page, Wrapper::kGzip);
  for (std::size_t i = 30; i < 80; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x33);
  const std::string kParsing = "Error: Html parsing failed\n";
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> extra;
    std::string err;             // empty: the output equals the file's
    const char* acceptEncoding;  // expected in the request, or null for none
  };
  const Case kCases[] = {
      {"chunked reply to an HTTP/1.0 request",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" +
           vek_test::chunked(page, 777),
       {},
       "",
       nullptr},
      {"gzip nobody asked for",
       "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" +
           vek_test::compress(page, Wrapper::kGzip),
       {},
       "",
       nullptr},
      {"deflate when asked",
       "HTTP/1.0 200 OK\r\nContent-Encoding: deflate\r\n\r\n" +
           vek_test::compress(page, Wrapper::kZlib),
       {"-compressed"},
       "",
       "Accept-Encoding: gzip, deflate\r\n"},
      {"broken gzip stream",
       "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + corrupt,
       {},
       "Error: Url retrieval failure [Bad content encoding]\n",
       nullptr},
      {"broken chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n12x\r\n",
       {},
       "Error: Url retrieval failure [Chunked error]\n",
       nullptr},
  };
  for (const Case& c : kCases) {
    ScriptedServer peer({{.bytes = c.reply}});
    const ProcessResult r = linksAndText("-url", peer.url("/"), c.extra);
    ASSERT_EQ(peer.requests().size(), 1u) << "case: " << c.name;
    const std::string request = peer.requests()[0];
    if (c.acceptEncoding == nullptr) {
      EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << "case: " << c.name;
    } else {
      EXPECT_NE(request.find(c.acceptEncoding), std::string::npos) << "case: " << c.name;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << "case: " << c.name << ": " << r.err;
      EXPECT_EQ(r.out, file.out) << "case: " << c.name;
      EXPECT_EQ(r.err, "") << "case: " << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << "case: " << c.name;
      EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    }
  }
}

TEST(HttpBodyCliPeer, EndlessGzipStopsAtTheCap) {
  const vek_test::EndlessGzip bomb = vek_test::endlessGzip("<p>");
  ScriptedServer peer({{.bytes = "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb.start,
                        .endless = bomb.repeat}});
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool({"-url", peer.url("/"), "-silent", "-text"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << r.err;
  // The page is cut at 500000 bytes, as a long local file is: "<p>" and the rest of the letters.
  EXPECT_EQ(r.out, std::string(500000 - 3, 'a'));
  EXPECT_LT(seconds, 10.0);
}

}  // namespace
