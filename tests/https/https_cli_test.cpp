// The url option over TLS through the built binary, against nginx with test certificates: pages
// and links as from -in, Basic authentication, redirects between http and https, refused
// certificates, and servers that do not speak the URL's scheme. A build without TLS refuses
// https addresses as it always did.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/nginx_tls.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/test_site.h"
#include "common/tls_certs.h"
#include "platform/platform_tls.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::certificates;
using vek_test::linksAndText;
using vek_test::NginxTls;
using vek_test::populateSite;
using vek_test::Script;
using vek_test::ScriptedServer;

constexpr char kPlainLocations[] =
    "    location = /to-tls { return 302 https://127.0.0.1:@TLSPORT@/dir/gist.html; }\n";
constexpr char kTlsLocations[] =
    "    location = /to-plain { return 302 http://127.0.0.1:@PORT@/dir/gist.html; }\n"
    "    location = /round-trip { return 302 http://127.0.0.1:@PORT@/to-tls; }\n";

// A failed retrieval leaves no page, so the driver reports that as well.
std::string failureLines(const std::string& text) {
  return "Error: Url retrieval failure [" + text + "]\n";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HttpsCli : public testing::Test {
 protected:
  void SetUp() override {
    if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
    ASSERT_TRUE(certificates().ok()) << certificates().error();
    server_ = std::make_unique<NginxTls>(certificates(), kPlainLocations, kTlsLocations);
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_TRUE(populateSite(server_->server()));
  }

  ProcessResult fromFile(const std::string& name) {
    return linksAndText("-in", server_->server().www(name));
  }

  std::unique_ptr<NginxTls> server_;
};

// Trusts the test CA unless the extra arguments say otherwise.
ProcessResult fromUrl(const std::string& url, const std::vector<std::string>& extra = {}) {
  if (extra.empty()) return linksAndText("-url", url, {"-cacert", certificates().caFile()});
  return linksAndText("-url", url, extra);
}

TEST_F(HttpsCli, PagesMatchTheirFileOutput) {
  const ProcessResult page = fromFile("page.html");
  ASSERT_EQ(page.status, 0) << page.out;
  ASSERT_GT(page.out.size(), 1000u);
  const ProcessResult gist = fromFile("dir/gist.html");
  ASSERT_EQ(gist.status, 0);
  struct Case {
    const char* name;
    std::string url;
    const ProcessResult* expected;
  };
  const Case kCases[] = {
      {"page over 500000 bytes, cut like the file", server_->httpsUrl("/page.html"), &page},
      {"host name checked against the certificate", server_->httpsUrl("/page.html", "localhost"),
       &page},
      {"small page", server_->httpsUrl("/dir/gist.html"), &gist},
      {"scheme in capitals",
       "HTTPS://127.0.0.1:" + std::to_string(server_->tlsPort()) + "/dir/gist.html", &gist},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fromUrl(c.url);
    EXPECT_EQ(r.status, 0) << "case: " << c.name << "\n" << r.out.substr(0, 300);
    EXPECT_EQ(r.out, c.expected->out) << "case: " << c.name;
    EXPECT_EQ(r.err, "") << "case: " << c.name;
  }
}

TEST_F(HttpsCli, BasicAuthentication) {
  const std::string secret = server_->httpsUrl("/private/secret.html");
  const std::string ca = certificates().caFile();
  const ProcessResult admitted =
      fromUrl(secret, {"-cacert", ca, "-username", "alice", "-password", "s3cret"});
  EXPECT_EQ(admitted.status, 0);
  EXPECT_EQ(admitted.out, "/private/inner.html\ninnersecret text");
  const ProcessResult refused = fromUrl(secret, {"-cacert", ca, "-username", "alice"});
  EXPECT_EQ(refused.status, 0);  // nginx's own 401 page is a complete transfer
  EXPECT_NE(refused.out.find("401 Authorization Required"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("secret text"), std::string::npos);
}

TEST_F(HttpsCli, RedirectsBetweenHttpAndHttps) {
  const ProcessResult gist = fromFile("dir/gist.html");
  ASSERT_EQ(gist.status, 0);
  struct Case {
    const char* name;
    std::string url;
  };
  const Case kCases[] = {
      {"http to https", server_->httpUrl("/to-tls")},
      {"https to http", server_->httpsUrl("/to-plain")},
      {"https to http to https", server_->httpsUrl("/round-trip")},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fromUrl(c.url);
    EXPECT_EQ(r.status, 0) << "case: " << c.name << "\n" << r.out;
    EXPECT_EQ(r.out, gist.out) << "case: " << c.name;
  }
}

TEST_F(HttpsCli, RefusedCertificatesFailWithTheVerifyLine) {
  const std::string ca = certificates().caFile();
  const std::string rogueCa = certificates().rogueCaFile();
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> extra;
    const char* reason;
  };
  const Case kCases[] = {
      {"certificate for another name, address URL",
       server_->otherUrl("/page.html"),
       {"-cacert", ca},
       "IP address mismatch"},
      {"certificate for another name, host URL",
       server_->otherUrl("/page.html", "localhost"),
       {"-cacert", ca},
       "hostname mismatch"},
      {"certificate of an untrusted CA",
       server_->rogueUrl("/page.html"),
       {"-cacert", ca},
       "unable to get local issuer certificate"},
      {"test CA not trusted without -cacert",
       server_->httpsUrl("/page.html"),
       {"-silent"},
       "unable to get local issuer certificate"},
      {"another CA given",
       server_->httpsUrl("/page.html"),
       {"-cacert", rogueCa},
       "unable to get local issuer certificate"},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fromUrl(c.url, c.extra);
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    EXPECT_EQ(r.err, failureLines(std::string("Certificate verify failed: ") + c.reason))
        << "case: " << c.name;
  }
}

TEST_F(HttpsCli, UnusableCaFileIsReported) {
  const std::string missing = server_->server().dir() + "/no-such-ca.pem";
  const ProcessResult r = fromUrl(server_->httpsUrl("/page.html"), {"-cacert", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failureLines("Secure connection failed: cannot load the CA file"));
  const ProcessResult empty = fromUrl(server_->httpsUrl("/page.html"), {"-cacert"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: Invalid cacert value\n");
}

// A plain server answers the greeting with an HTTP error page: that is no TLS record.
TEST_F(HttpsCli, PlainServerOnAnHttpsUrlFailsQuickly) {
  const std::string url =
      "https://127.0.0.1:" + std::to_string(server_->server().port()) + "/page.html";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = fromUrl(url);
  EXPECT_LT(secondsSince(start), 10.0);  // far below the 30 s a read may wait
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failureLines("Secure connection failed: wrong version number"));
}

// A peer that says nothing holds the handshake only as long as the time-out allows.
TEST_F(HttpsCli, SilentServerOnAnHttpsUrlFailsAtTheTimeOut) {
  ScriptedServer peer({Script{}}, 8000);
  ASSERT_TRUE(peer.ok());
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = fromUrl(url, {"-cacert", certificates().caFile(), "-timeout", "2"});
  const double took = secondsSince(start);
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 6.0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failureLines("Secure connection failed: Connection timed out"));
}

// nginx answers a plain request on its TLS port with a plain 400 page, which the tool prints
// like any other error page; nothing hangs and nothing is taken for TLS.
TEST_F(HttpsCli, TlsServerBehindAnHttpUrlAnswersPlainly) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->tlsPort()) + "/page.html";
  const ProcessResult r = fromUrl(url);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("The plain HTTP request was sent to HTTPS port"), std::string::npos)
      << r.out;
}

// A peer that answers a plain request with TLS bytes and hangs up fails the transfer cleanly.
TEST(HttpsCliPeers, TlsBytesOnAnHttpUrlFailCleanly) {
  const std::string alert("\x15\x03\x03\x00\x02\x02\x46", 7);  // a TLS alert record
  ScriptedServer peer({{.bytes = alert}});
  ASSERT_TRUE(peer.ok());
  const ProcessResult r = RunTool({"-url", peer.url("/"), "-silent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failureLines("Invalid response from server"));
}

// Without TLS the connection is made, flagged secure and refuses to carry anything.
TEST(HttpsCliWithoutTls, HttpsIsRefusedInOneLine) {
  if (Platform_TlsIsAvailable() == 1) GTEST_SKIP() << "this build has TLS";
  ScriptedServer peer({{.readRequest = false, .holdMs = 500}}, 5000);
  ASSERT_TRUE(peer.ok());
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/";
  const ProcessResult r = RunTool({"-url", url, "-silent", "-links"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failureLines("Secure sockets are not supported by this build"));
}

}  // namespace
