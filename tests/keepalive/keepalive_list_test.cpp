// A list run over persistent connections against nginx (three requests a connection, a short
// idle time-out), over http and https: every page as its own run prints it, no page fetched
// twice, the connections in the summary those nginx logged, and -per-host bounding them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/process.h"
#include "common/tls_certs.h"
#include "platform/platform_tls.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;

constexpr int kPages = 12;
constexpr int kRequestsPerConnection = 3;

// nginx with one more server per scheme that keeps a connection for three requests and two idle
// seconds and logs each request's connection number and target.
class KeptServer {
 public:
  explicit KeptServer(const vek_test::TestCertificates& pki)
      : httpPort_(vek_test::freeLoopbackPort()),
        httpsPort_(vek_test::freeLoopbackPort()),
        nginx_("", servers(pki)) {
    for (int i = 0; i < kPages; ++i) {
      nginx_.writeFile("www/p" + std::to_string(i) + ".html",
                       "<title>page " + std::to_string(i) + "</title><a href=\"/to/" +
                           std::to_string(i) + "\">x</a><a href=\"../up\">y</a>");
    }
  }

  bool running() const { return nginx_.running(); }
  const std::string& error() const { return nginx_.error(); }
  std::string url(const std::string& scheme, int page) const {
    return scheme + "://127.0.0.1:" + std::to_string(scheme == "http" ? httpPort_ : httpsPort_) +
           "/p" + std::to_string(page) + ".html";
  }
  // The log once it holds `lines` requests, or as it stands after two seconds: nginx writes a
  // request's line after its last byte went out, so the client may be done before it.
  std::string log(const std::string& scheme, int lines) const {
    std::string text;
    for (int wait = 0; wait < 200; ++wait) {
      std::ifstream in(nginx_.dir() + "/" + scheme + ".log");
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      if (std::count(text.begin(), text.end(), '\n') >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  void clearLogs() const {
    std::ofstream(nginx_.dir() + "/http.log", std::ios::trunc);
    std::ofstream(nginx_.dir() + "/https.log", std::ios::trunc);
  }

 private:
  std::string servers(const vek_test::TestCertificates& pki) const {
    const std::string kept = "    root @DIR@/www;\n    keepalive_requests " +
                             std::to_string(kRequestsPerConnection) +
                             ";\n    keepalive_timeout 2s;\n";
    return "  log_format kept '$connection $request_uri';\n"
           "  server {\n    listen 127.0.0.1:" +
           std::to_string(httpPort_) + ";\n" + kept +
           "    access_log @DIR@/http.log kept;\n  }\n"
           "  server {\n    listen 127.0.0.1:" +
           std::to_string(httpsPort_) + " ssl;\n" + "    ssl_certificate " +
           pki.certificate("server") + ";\n    ssl_certificate_key " + pki.key("server") + ";\n" +
           kept + "    access_log @DIR@/https.log kept;\n  }\n";
  }

  int httpPort_;
  int httpsPort_;
  vek_test::Nginx nginx_;
};

// The log's requests by connection: connection number -> targets served on it.
std::map<std::string, std::vector<std::string>> byConnection(const std::string& log) {
  std::map<std::string, std::vector<std::string>> connections;
  std::istringstream lines(log);
  for (std::string connection, target; lines >> connection >> target;) {
    connections[connection].push_back(target);
  }
  return connections;
}

// "C connections (R resumed)" of the summary line: C and R, or -1 and -1.
std::pair<int, int> summaryConnections(const std::string& err) {
  const std::size_t at = err.find(" seconds, ");
  int opened = -1;
  int resumed = -1;
  if (at != std::string::npos &&
      std::sscanf(err.c_str() + at, " seconds, %d connections (%d resumed)", &opened, &resumed) !=
          2) {
    return {-1, -1};
  }
  return {opened, resumed};
}

TEST(KeepAliveList, PagesOverKeptConnections) {
  vek_test::TestCertificates pki;
  ASSERT_TRUE(pki.ok());
  KeptServer server(pki);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string listPath = ::testing::TempDir() + "keepalive-list.txt";
  std::vector<std::string> schemes{"http"};
  if (Platform_TlsIsAvailable() == 1) schemes.push_back("https");  // a build without TLS has http
  for (const std::string& scheme : schemes) {
    std::ofstream(listPath, std::ios::trunc) << [&] {
      std::string text;
      for (int i = 0; i < kPages; ++i) text += server.url(scheme, i) + "\n";
      return text;
    }();
    // What each page prints in a run of its own, with its source and a tab before each line.
    std::string expected;
    for (int i = 0; i < kPages; ++i) {
      const ProcessResult single =
          RunTool({"-url", server.url(scheme, i), "-links", "-silent", "-cacert", pki.caFile()});
      ASSERT_EQ(single.status, 0) << scheme << " page " << i << ": " << single.err;
      std::istringstream lines(single.out);
      for (std::string line; std::getline(lines, line);) {
        expected += server.url(scheme, i) + "\t" + line + "\n";
      }
    }
    for (const int perHost : {1, 2}) {
      server.clearLogs();
      const ProcessResult list = RunTool({"-list", listPath, "-links", "-jobs", "4", "-per-host",
                                          std::to_string(perHost), "-cacert", pki.caFile()});
      const std::string name = scheme + " -per-host " + std::to_string(perHost);
      ASSERT_EQ(list.status, 0) << name << ": " << list.err;
      EXPECT_EQ(list.out, expected) << name;
      const auto connections = byConnection(server.log(scheme, kPages));
      std::multiset<std::string> targets;
      for (const auto& [connection, served] : connections) {
        EXPECT_LE(served.size(), static_cast<std::size_t>(kRequestsPerConnection)) << name;
        targets.insert(served.begin(), served.end());
      }
      EXPECT_EQ(targets.size(), static_cast<std::size_t>(kPages)) << name;  // none twice
      for (int i = 0; i < kPages; ++i) {
        EXPECT_EQ(targets.count("/p" + std::to_string(i) + ".html"), 1u) << name << " page " << i;
      }
      const auto [opened, resumed] = summaryConnections(list.err);
      EXPECT_EQ(opened, static_cast<int>(connections.size())) << name << ": " << list.err;
      // One connection at a time: each serves its three requests before the next opens.
      if (perHost == 1) {
        EXPECT_EQ(opened, kPages / kRequestsPerConnection) << name;
      }
      // Every https connection resumes the server's session but those opened before the first
      // handshake ended: at most one per connection in flight.
      if (scheme == "https") {
        EXPECT_GE(resumed, opened - perHost) << name << ": " << list.err;
      } else {
        EXPECT_EQ(resumed, 0) << name << ": " << list.err;
      }
    }
  }
}

// A list of files fetches nothing: its summary has no connection count.
TEST(KeepAliveList, SummaryOfFilesHasNoConnections) {
  const std::string page = ::testing::TempDir() + "keepalive-page.html";
  std::ofstream(page, std::ios::trunc) << "<a href=\"/x\">x</a>";
  const std::string listPath = ::testing::TempDir() + "keepalive-files.txt";
  std::ofstream(listPath, std::ios::trunc) << page << "\n";
  const ProcessResult list = RunTool({"-list", listPath, "-links"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err.find("connections"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.rfind("Summary: 1 pages, 0 failed, ", 0), 0u) << list.err;
}

}  // namespace
