// Connecting, through the built binary against real peers on loopback: IPv6 literals on ::1,
// each address of a lookup tried in turn, proxies (tinyproxy) for plain http and CONNECT
// tunnels, their credentials and no_proxy, and the errors of addresses that cannot be fetched.
// Every address meant to fail is tried in a network of the test's own with only loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/isolated_network.h"
#include "common/loopback.h"
#include "common/nginx_tls.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/test_files.h"
#include "common/tinyproxy.h"
#include "common/tls_certs.h"
#include "platform/platform_tls.h"

namespace {

using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::certificates;
using vek_test::IsolatedNetwork;
using vek_test::Nginx;
using vek_test::NginxTls;
using vek_test::RefusingPort;
using vek_test::Script;
using vek_test::ScriptedServer;
using vek_test::TempDir;
using vek_test::Tinyproxy;

constexpr char kPage[] = "<html><body><p>ok</p></body></html>";
// sizeof counts the terminating NUL, hence the - 1; the body yields "ok" under -text.
const std::string kServed =
    "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sizeof kPage - 1) + "\r\n\r\n" + kPage;

// The exact stderr line the tool writes when a fetch fails, with the reason in brackets.
std::string failure(const std::string& text) {
  return "Error: Url retrieval failure [" + text + "]\n";
}

// An empty body, so the only thing the tool can act on is the Location.
std::string redirect(const std::string& location) {
  return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// Every proxy variable of the test's own environment goes, so each case sets only its own.
void clearProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

// ---- IPv6 -----------------------------------------------------------------------------------

TEST(ConnectIpv6, BracketedLiteralsReachServersOnIpv6Loopback) {
  const int port6 = vek_test::freeLoopbackPort();
  Nginx server("", "  server {\n    listen [::1]:" + std::to_string(port6) +
                       ";\n    root @DIR@/www;\n  }\n");
  ASSERT_TRUE(server.running()) << server.error();
  // With -links and -text the expected output is the link line "/next.html" followed by the text
  // "next" and "six" run together.
  server.writeFile("www/page.html", "<a href=\"/next.html\">next</a><p>six</p>");
  const std::string literal = "http://[::1]:" + std::to_string(port6);
  // The peer also sits on ::1 and redirects to the nginx literal, so the third case follows a
  // bracketed Location from a bracketed origin.
  ScriptedServer peer({{.bytes = redirect(literal + "/page.html")}}, 10000, 2, "::1");
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char* name;
    std::string url;
  };
  const Case kCases[] = {
      {"short form", literal + "/page.html"},
      {"long form, upper-case hex",
       "http://[0:0:0:0:0:0:0:1]:" + std::to_string(port6) + "/page.html"},
      {"a Location to a literal, from a literal", peer.url("/")},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = RunTool({"-url", c.url, "-silent", "-links", "-text"});
    EXPECT_EQ(r.err, "") << "case: " << c.name;
    EXPECT_EQ(r.out, "/next.html\nnextsix") << "case: " << c.name;
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
  }
  // The literal keeps its brackets in the Host line.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(peer.requests()[0].find("\r\nHost: [::1]:" + std::to_string(peer.port()) + "\r\n"),
            std::string::npos)
      << peer.requests()[0];
}

// localhost names ::1 first, then 127.0.0.1 (a hosts file of the test's own, in a mount
// namespace of the tool's own); a server on either one alone is reached.
TEST(ConnectIpv6, EachAddressOfALookupIsTriedInTurn) {
  const IsolatedNetwork network;
  ASSERT_TRUE(network.ok()) << network.error();
  const TempDir dir("quorvel-hosts");
  ASSERT_FALSE(dir.path().empty());
  const std::string hosts = (dir.path() / "hosts").string();
  std::ofstream(hosts) << "::1 localhost\n127.0.0.1 localhost\n";
  for (const char* address : {"127.0.0.1", "::1"}) {
    ScriptedServer peer({{.bytes = kServed}}, 10000, 4, address);
    ASSERT_TRUE(peer.ok()) << address;
    const std::string url = "http://localhost:" + std::to_string(peer.port()) + "/";
    // unshare -m gives the shell a mount namespace of its own, so the bind mount over /etc/hosts
    // is seen only by it and the tool. With sh -c, "$0", "$1" and "$2" are hosts, the tool and the
    // url; exec makes the result's status the tool's.
    const ProcessResult r = test_process::RunProcess(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c",
         "mount --bind \"$0\" /etc/hosts && exec \"$1\" -url \"$2\" -silent -text", hosts,
         VEK_TOOL_PATH, url});
    EXPECT_EQ(r.err, "") << "server on " << address;
    EXPECT_EQ(r.out, "ok") << "server on " << address;
    EXPECT_EQ(r.status, 0) << "server on " << address;
    // One request per run: the address with no server must not have been answered by anything
    // else.
    EXPECT_EQ(peer.requests().size(), 1u) << "server on " << address;
  }
}

// ---- Addresses that cannot be fetched -------------------------------------------------------

TEST(ConnectErrors, AddressesRefusedBeforeAnyLookupOrConnect) {
  const IsolatedNetwork network;
  ASSERT_TRUE(network.ok()) << network.error();
  // A live server on the address: a fault would show as a connection to it.
  ScriptedServer live({{.bytes = kServed}}, 20000, 64);
  ASSERT_TRUE(live.ok());
  const std::string port = std::to_string(live.port());
  struct Case {
    const char* name;
    std::string url;
    std::string err;
  };
  // Every case must be refused while parsing. 4294967377 is 2^32 + 81, so a parser that truncated
  // to 32 bits would accept port 81. The "FILE" case checks that the scheme is reported as
  // written, not lower-cased.
  const Case kCases[] = {
      {"ftp", "ftp://127.0.0.1:" + port + "/", failure("Unsupported protocol [ftp]")},
      {"file, scheme as written", "FILE:///etc/passwd", failure("Unsupported protocol [FILE]")},
      {"port 0", "http://127.0.0.1:0/", failure("Invalid port")},
      {"port 65536", "http://127.0.0.1:65536/", failure("Invalid port")},
      {"port far beyond 32 bits", "http://127.0.0.1:4294967377/", failure("Invalid port")},
      {"port with a sign", "http://127.0.0.1:-1/", failure("Invalid port")},
      {"port that is no number", "http://127.0.0.1:http/", failure("Invalid port")},
      {"port on a literal", "http://[::1]:99999/", failure("Invalid port")},
      {"empty host", "http://user@:" + port + "/", failure("Invalid host name")},
      {"host with a blank", "http://127.0.0. 1:" + port + "/", failure("Invalid host name")},
      {"host with a control byte",
       "http://127.0.0.\x01"
       "1/",
       failure("Invalid host name")},
      {"host with a percent sign", "http://local%68ost:" + port + "/",
       failure("Invalid host name")},
      {"unclosed literal", "http://[::1/", failure("Invalid host name")},
      {"literal with a letter beyond hex", "http://[::g]:" + port + "/",
       failure("Invalid host name")},
      {"bracketed text that is no address", "http://[1:2]:" + port + "/",
       failure("Invalid host name")},
      {"bracket after a name", "http://local]host:" + port + "/", failure("Invalid host name")},
      {"literal without brackets", "http://::1/", failure("Invalid host name")},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = RunTool({"-url", c.url, "-silent", "-links"});
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
  }
  // With a live server on the address, any case that got as far as connecting would show up here.
  EXPECT_TRUE(live.requests().empty()) << "nothing may connect";
}

TEST(ConnectErrors, LocationsRefusedBeforeAnyLookupOrConnect) {
  const IsolatedNetwork network;
  ASSERT_TRUE(network.ok()) << network.error();
  struct Case {
    const char* name;
    std::string location;
    std::string err;
  };
  const Case kCases[] = {
      {"ftp", "ftp://127.0.0.1:@PORT@/file", failure("Unsupported protocol [ftp]")},
      {"mailto", "mailto:someone@example.com", failure("Unsupported protocol [mailto]")},
      {"port beyond 16 bits", "http://127.0.0.1:99999/", failure("Invalid port")},
      {"blank in the host", "http://exa mple.com/", failure("Invalid host name")},
      {"unclosed literal", "http://[::1/x", failure("Invalid host name")},
  };
  for (const Case& c : kCases) {
    // A fresh peer per case; the second reply is served only if the tool follows the refused
    // Location back to this peer.
    ScriptedServer peer({{.bytes = redirect(c.location)}, {.bytes = kServed}}, 10000, 4);
    ASSERT_TRUE(peer.ok());
    const ProcessResult r = RunTool({"-url", peer.url("/"), "-silent", "-links"});
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    // The redirect is the only request: a refused Location must fail before any further lookup or
    // connect.
    EXPECT_EQ(peer.requests().size(), 1u) << "case: " << c.name << ": only the first request";
  }
}

// ---- Proxies --------------------------------------------------------------------------------

// What the origin saw: its Host line, the credentials meant for it and for a proxy, and Via,
// which the proxy adds to a request it forwards (a tunnel adds nothing).
constexpr char kEcho[] =
    "    location = /echo { return 200 \"<p>host=[$http_host] auth=[$http_authorization] "
    "proxy-auth=[$http_proxy_authorization] via=[$http_via]</p>\"; }\n";

class ConnectProxy : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared first, so proxy variables from the test runner's environment cannot change which
    // cases go through a proxy.
    clearProxyEnvironment();
    if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
    ASSERT_TRUE(certificates().ok()) << certificates().error();
    // The tls server listens on ::1 as well, with a certificate that names ::1.
    tlsPort6_ = vek_test::freeLoopbackPort();
    const std::string listen6 = "    listen [::1]:" + std::to_string(tlsPort6_) + " ssl;\n";
    // The ::1 listener is appended only to the second block, next to the TLS listener it serves.
    server_ = std::make_unique<NginxTls>(certificates(), kEcho, kEcho + listen6);
    ASSERT_TRUE(server_->running()) << server_->error();
    // The ConnectPort lists decide which tunnels each proxy allows: proxy_ takes both TLS ports,
    // while guarded_ takes the IPv4 one only and demands credentials.
    proxy_ = std::make_unique<Tinyproxy>(std::vector<int>{server_->tlsPort(), tlsPort6_});
    ASSERT_TRUE(proxy_->running()) << proxy_->error();
    guarded_ = std::make_unique<Tinyproxy>(std::vector<int>{server_->tlsPort()}, "user", "secret");
    ASSERT_TRUE(guarded_->running()) << guarded_->error();
  }

  ProcessResult fetch(const std::string& url, const std::vector<std::string>& extra,
                      const std::vector<std::string>& env) {
    // -cacert trusts only the test CA, so a TLS fetch succeeds only against the server certificate
    // it issued.
    std::vector<std::string> args{"-url",  url,       "-silent",
                                  "-text", "-cacert", certificates().caFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.env = env;
    return RunTool(args, options);
  }

  int tlsPort6_ = 0;
  std::unique_ptr<NginxTls> server_;
  std::unique_ptr<Tinyproxy> proxy_;
  std::unique_ptr<Tinyproxy> guarded_;  // demands user:secret
};

TEST_F(ConnectProxy, PlainAndTunnelledThroughARealProxy) {
  // The Host values the echo page must show: the origin's own authority, whether reached directly
  // or through a proxy.
  const std::string plainHost = "127.0.0.1:" + std::to_string(server_->server().port());
  const std::string tlsHost = "127.0.0.1:" + std::to_string(server_->tlsPort());
  const std::string plain = server_->httpUrl("/echo");
  const std::string secure = server_->httpsUrl("/echo");
  const std::string open = proxy_->url();
  // The credentials go in the proxy URL's user information; seen() expects the echo to show no
  // auth or proxy-auth, so they must not reach the origin.
  const std::string guarded = guarded_->url("user:secret@");
  // What the origin saw: direct or tunnelled (no Via), or forwarded by the proxy (Via).
  const auto seen = [](const std::string& host, bool forwarded) {
    return "host=[" + host + "] auth=[] proxy-auth=[] via=[" + (forwarded ? "VIA" : "") + "]";
  };
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> extra;
    std::vector<std::string> env;
    std::string out;  // VIA stands for the proxy's Via value
    std::string err;
    int status;
  };
  const Case kCases[] = {
      {"plain, -proxy", plain, {"-proxy", open}, {}, seen(plainHost, true), "", 0},
      {"plain, -proxy without a scheme",
       plain,
       {"-proxy", "127.0.0.1:" + std::to_string(proxy_->port())},
       {},
       seen(plainHost, true),
       "",
       0},
      {"plain, http_proxy", plain, {}, {"http_proxy=" + open}, seen(plainHost, true), "", 0},
      {"plain, HTTP_PROXY is never read",
       plain,
       {},
       {"HTTP_PROXY=" + open},
       seen(plainHost, false),
       "",
       0},
      {"plain, https_proxy is for https only",
       plain,
       {},
       {"https_proxy=" + open},
       seen(plainHost, false),
       "",
       0},
      {"tunnel, -proxy", secure, {"-proxy", open}, {}, seen(tlsHost, false), "", 0},
      {"tunnel, https_proxy", secure, {}, {"https_proxy=" + open}, seen(tlsHost, false), "", 0},
      {"tunnel, HTTPS_PROXY", secure, {}, {"HTTPS_PROXY=" + open}, seen(tlsHost, false), "", 0},
      {"plain, credentials stay with the proxy",
       plain,
       {"-proxy", guarded},
       {},
       seen(plainHost, true),
       "",
       0},
      {"tunnel, credentials stay with the proxy",
       secure,
       {"-proxy", guarded},
       {},
       seen(tlsHost, false),
       "",
       0},
      {"tunnel, wrong credentials",
       secure,
       {"-proxy", guarded_->url("user:wrong@")},
       {},
       "",
       failure("Proxy tunnel failed"),
       1},
      {"tunnel, no credentials",
       secure,
       {"-proxy", guarded_->url()},
       {},
       "",
       failure("Proxy tunnel failed"),
       1},
      {"tunnel to a port the proxy refuses",
       server_->otherUrl("/echo"),
       {"-proxy", open},
       {},
       "",
       failure("Proxy tunnel failed"),
       1},
      {"no_proxy names the host",
       plain,
       {},
       {"http_proxy=" + guarded_->url(), "no_proxy=127.0.0.1"},
       seen(plainHost, false),
       "",
       0},
      {"NO_PROXY, a list with blanks",
       secure,
       {},
       {"https_proxy=" + guarded_->url(), "NO_PROXY=example.com, 127.0.0.1"},
       seen(tlsHost, false),
       "",
       0},
      {"no_proxy holds for -proxy too",
       plain,
       {"-proxy", guarded_->url()},
       {"no_proxy=*"},
       seen(plainHost, false),
       "",
       0},
      {"no_proxy names another host",
       plain,
       {},
       {"http_proxy=" + open, "no_proxy=.0.0.1.example"},
       seen(plainHost, true),
       "",
       0},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = fetch(c.url, c.extra, c.env);
    std::string out = r.out;
    // tinyproxy's Via value holds its ViaProxyName, "quorvel-test", among other text; the
    // bracketed value is replaced by "VIA" so expectations do not depend on the rest. at + 5 skips
    // "via=[". When "via=[" is missing, end stays npos and nothing is replaced.
    const std::size_t at = out.find("via=[");
    const std::size_t end = at == std::string::npos ? at : out.find(']', at);
    if (end != std::string::npos &&
        out.substr(at, end - at).find("quorvel-test") != std::string::npos) {
      out.replace(at + 5, end - at - 5, "VIA");
    }
    EXPECT_EQ(out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.status, c.status) << "case: " << c.name;
  }
}

// The certificate is checked against the IPv6 address itself, directly and through a tunnel.
TEST_F(ConnectProxy, Ipv6LiteralOverTls) {
  // The authority keeps its brackets; the Host line must show it that way in both runs.
  const std::string authority = "[::1]:" + std::to_string(tlsPort6_);
  const std::string url = "https://" + authority + "/echo";
  const std::string seen = "host=[" + authority + "] auth=[] proxy-auth=[] via=[]";
  // The second run tunnels through proxy_, whose ConnectPort list includes tlsPort6_; guarded_
  // would refuse it.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-proxy", proxy_->url()}}) {
    const ProcessResult r = fetch(url, extra, {});
    EXPECT_EQ(r.err, "") << (extra.empty() ? "direct" : "tunnel");
    EXPECT_EQ(r.out, seen) << (extra.empty() ? "direct" : "tunnel");
    EXPECT_EQ(r.status, 0) << (extra.empty() ? "direct" : "tunnel");
  }
}

// The bytes a proxy gets, recorded by a scripted one: the absolute form with the proxy's
// credentials, and the CONNECT request, whose refusal fails the fetch before any TLS.
TEST(ConnectProxyWire, RequestsAsTheProxyReadsThem) {
  clearProxyEnvironment();
  struct Case {
    const char* name;
    std::string url;
    std::string proxyUserInfo;
    std::string reply;
    std::string head;  // the request head the proxy got
    std::string out;
    std::string err;
  };
  // The scripted proxy answers a CONNECT with 403, so the tunnel fails before any TLS, and the
  // request head is all there is to check.
  const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
  // The fragment is dropped from the absolute form; https without a port becomes :443 in CONNECT
  // and Host; a reply that is not HTTP fails the tunnel the same way a refusal does.
  const Case kCases[] = {
      {"plain, absolute form", "http://127.0.0.1:8080/a/b?c=d#frag", "", kServed,
       "GET http://127.0.0.1:8080/a/b?c=d HTTP/1.0\r\n", "ok", ""},
      {"plain, default port left out, proxy credentials added", "http://localhost/x",
       "us%65r:p%40ss@", kServed, "GET http://localhost/x HTTP/1.0\r\n", "ok", ""},
      {"tunnel to a name", "https://localhost/x", "user:pass@", refusal,
       "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n"
       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       "", failure("Proxy tunnel failed")},
      {"tunnel to a literal", "https://[::1]:8443/", "", refusal,
       "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n", "",
       failure("Proxy tunnel failed")},
      {"a proxy that does not answer HTTP", "https://127.0.0.1/", "", "SSH-2.0-x\r\n\r\n",
       "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n", "",
       failure("Proxy tunnel failed")},
  };
  for (const Case& c : kCases) {
    ScriptedServer proxy({{.bytes = c.reply}}, 10000, 2);
    ASSERT_TRUE(proxy.ok());
    const std::string proxyUrl =
        "http://" + c.proxyUserInfo + "127.0.0.1:" + std::to_string(proxy.port());
    const ProcessResult r = RunTool({"-url", c.url, "-proxy", proxyUrl, "-silent", "-text"});
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    ASSERT_EQ(proxy.requests().size(), 1u) << "case: " << c.name;
    const std::string head = proxy.requests()[0];
    // Only the expected prefix is compared, so the plain cases leave the rest of the head free
    // while tunnel cases spell out the whole head.
    EXPECT_EQ(head.substr(0, c.head.size()), c.head) << "case: " << c.name;
    const bool credentials = !c.proxyUserInfo.empty();
    const bool plain = c.url.starts_with("http:");
    // Tunnel heads already include any Proxy-Authorization in c.head; for plain requests this
    // checks one fixed Basic value, present exactly when the proxy URL carried user information.
    if (plain) {
      EXPECT_EQ(head.find("Proxy-Authorization: Basic dXNlcjpwQHNz\r\n") != std::string::npos,
                credentials)
          << "case: " << c.name << "\n"
          << head;
    }
  }
}

TEST(ConnectProxyWire, ProxiesThatCannotBeUsed) {
  clearProxyEnvironment();
  const IsolatedNetwork network;
  ASSERT_TRUE(network.ok()) << network.error();
  const RefusingPort refusing;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  // Every case must fail on the proxy, so nothing is ever sent to this target.
  const std::string url = "http://127.0.0.1:1/";
  // "no value" puts -proxy last with nothing after it. The long value is 2107 bytes with the
  // scheme, over the 2083-byte limit the message names.
  const Case kCases[] = {
      {"nothing listens",
       {"-proxy", "http://127.0.0.1:" + std::to_string(refusing.port())},
       {},
       failure("Socket failed to connect to host")},
      {"an https proxy",
       {"-proxy", "https://127.0.0.1:1"},
       {},
       failure("Unsupported protocol [https]")},
      {"a proxy port beyond 16 bits", {"-proxy", "127.0.0.1:70000"}, {}, failure("Invalid port")},
      {"a proxy host with a blank",
       {},
       {"http_proxy=http://proxy host:3128"},
       failure("Invalid host name")},
      {"no value", {"-proxy"}, {}, "Error: Invalid proxy value\n"},
      {"a value longer than an address",
       {"-proxy", "http://" + std::string(2100, 'p')},
       {},
       "Error: Proxy longer than 2083 bytes\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args{"-url", url, "-silent", "-text"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.env = c.env;
    const ProcessResult r = RunTool(args, options);
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
  }
}

}  // namespace
