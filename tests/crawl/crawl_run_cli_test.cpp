// -crawl through the built tool against a real nginx: which requests reach the server (each page
// once; none that robots.txt, the scope, nofollow, the type or the depth keeps out), the output
// in discovery order whatever -jobs, the JSON page lines, the answers to a robots.txt request,
// the bounds on a trap, the delay between two requests, and the bad command lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/process.h"
#include "common/scripted_server.h"

namespace {

using test_process::ProcessResult;
using test_process::RunTool;

// The requests one test made: "host:port target", one a line, with the time the request ended.
constexpr char kLogFormat[] = "  log_format crawl '$msec $host:$server_port $request_uri';\n";

// The site: pages that link to one another in the ways a crawl must tell apart.
struct SitePage {
  const char* path;
  const char* body;
};
constexpr SitePage kSite[] = {
    {"robots.txt",
     "User-agent: otherbot\nDisallow: /\n\n"
     "User-agent: *\nDisallow: /private/\nAllow: /private/open.html\nDisallow: /*.cgi$\n"},
    {"index.html",
     "<html><head><title>i</title></head><body>"
     "<a href=\"a.html\">a</a><a href=\"/a.html#top\">a again</a>"
     "<a href=\"http://127.0.0.1:@PORT@/a.html\">a absolute</a>"
     "<a href=\"./b.html\">b</a><a HREF=\"dir/../c.html\">c</a>"
     "<map><area href=\"sub/d.html\"></map><iframe src=\"frame.html\"></iframe>"
     "<a href=\"private/secret.html\">no</a><a href=\"private/open.html\">open</a>"
     "<a href=\"script.cgi\">no</a><a href=\"script.cgi?x=1\">yes</a>"
     "<a href=\"nofollow.html\">nf</a><a href=\"xrobots.html\">xr</a>"
     "<a href=\"redirect-in\">in</a><a href=\"redirect-out\">out</a><a href=\"loop\">loop</a>"
     "<a href=\"missing.html\">missing</a><a href=\"file.txt\">text</a>"
     "<a href=\"mailto:x@example.com\">mail</a><a href=\"http://localhost:@PORT@/other.html\">o</a>"
     "<a href=\"based/page.html\">based</a><a href=\"deep1.html\">deep</a>"
     "<a href=\"a.html\">a last</a></body></html>"},
    {"a.html", "<a href=\"index.html\">home</a><a href=\"#x\">self</a><a href=\"b.html\">b</a>"},
    {"b.html", "<a href=\"http://127.0.0.1:@PORT@/index.html\">home</a>"},
    {"c.html", "<p>c</p>"},
    {"sub/d.html", "<a href=\"../c.html\">c</a>"},
    {"frame.html", "<p>frame</p>"},
    {"private/secret.html", "<p>secret</p>"},
    {"private/open.html", "<a href=\"secret.html\">no</a>"},
    {"script.cgi", "<p>script</p>"},
    {"nofollow.html",
     "<meta name=\"ROBOTS\" content=\"noindex, nofollow\"><a href=\"nf-target.html\">x</a>"},
    {"nf-target.html", "<p>never</p>"},
    {"xrobots.html", "<a href=\"xr-target.html\">x</a>"},
    {"xr-target.html", "<p>never</p>"},
    {"target.html", "<a href=\"target.html\">self</a>"},
    {"outside.html", "<a href=\"/never.html\">never</a>"},
    {"never.html", "<p>never</p>"},
    {"file.txt", "<a href=\"never.html\">not read: not HTML</a>"},
    {"based/page.html",
     "<html><head><base href=\"/basetarget/\"></head><body><a href=\"x.html\">x</a></body>"},
    {"basetarget/x.html", "<p>x</p>"},
    {"deep1.html", "<a href=\"deep2.html\">2</a><a href=\"target.html\">target</a>"},
    {"deep2.html", "<a href=\"deep3.html\">3</a>"},
    {"deep3.html", "<a href=\"deep4.html\">4</a>"},
    {"deep4.html", "<p>too deep</p>"},
    {"redirects.html",
     "<a href=\"redirect-in\">to target</a><a href=\"target.html\">target</a>"
     "<a href=\"loop\">to itself</a><a href=\"hop1\">to hop2</a><a href=\"hop2\">to target2</a>"
     "<a href=\"hop3\">to target2</a>"},
    {"target2.html", "<p>t</p>"},
};

// The main site's server blocks beyond the page files: the log, the redirects, a header.
constexpr char kLocations[] =
    "    access_log @DIR@/access.log crawl;\n"
    "    location = /redirect-in { return 302 /target.html; }\n"
    "    location = /redirect-out { return 302 http://localhost:@PORT@/outside.html; }\n"
    "    location = /loop { return 302 /loop; }\n"
    "    location = /redirect-private { return 302 http://localhost:@PORT@/private/x.html; }\n"
    "    location = /redirect-cgi { return 302 /script.cgi; }\n"
    "    location = /hop1 { return 301 /hop2; }\n"
    "    location = /hop2 { return 301 /target2.html; }\n"
    "    location = /hop3 { return 307 /target2.html; }\n"
    "    location = /xrobots.html { add_header X-Robots-Tag \"otherbot: none, quorvel: nofollow\"; "
    "}\n"
    "    location = /file.txt { default_type text/plain; }\n"
    "    location /cal/ { default_type text/html;\n"
    "      return 200 '<a href=\"a/\">a</a><a href=\"b/\">b</a>'; }\n";

class CrawlSite {
 public:
  // The site is a server block of its own after the log format (the plain server of the test
  // nginx comes before it, so it cannot use it); `servers`: more blocks, each with the same log.
  explicit CrawlSite(const std::string& servers = "")
      : port_(vek_test::freeLoopbackPort()), nginx_("", siteBlocks(port_) + servers) {
    for (const SitePage& page : kSite) write(std::string("www/") + page.path, page.body);
  }

  const vek_test::Nginx& nginx() const { return nginx_; }
  std::string url(const std::string& path) const { return vek_test::loopbackUrl(port_, path); }
  std::string port() const { return std::to_string(port_); }

  void write(const std::string& name, std::string body) const {
    vek_test::replaceAll(body, "@PORT@", port());
    std::filesystem::create_directories(
        std::filesystem::path(nginx_.dir() + "/" + name).parent_path());
    nginx_.writeFile(name, body);
  }

  // The requests logged since the last call, "host:port target" each, in order; the log is
  // emptied.
  std::vector<std::string> takeRequests(std::vector<double>* times = nullptr) const {
    const std::string path = nginx_.dir() + "/access.log";
    std::ifstream in(path);
    std::vector<std::string> requests;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      double time = 0;
      std::string host;
      std::string target;
      fields >> time >> host >> target;
      requests.push_back(host + " " + target);
      if (times != nullptr) times->push_back(time);
    }
    std::ofstream(path, std::ios::trunc);
    return requests;
  }

 private:
  static std::string siteBlocks(int port) {
    std::string block = std::string(kLogFormat) + "  server {\n    listen 127.0.0.1:@SITE@;\n" +
                        "    root @DIR@/www;\n" + kLocations + "  }\n";
    vek_test::replaceAll(block, "@SITE@", std::to_string(port));
    vek_test::replaceAll(block, "localhost:@PORT@", "localhost:" + std::to_string(port));
    return block;
  }

  int port_;
  vek_test::Nginx nginx_;
};

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// The whole site from index.html, three links deep: every request once (the redirect loop is
// one page that shows its 302: its target, itself, was seen), in the same order of output with
// one job and with eight, and the summary's figures.
TEST(CrawlRun, RequestsEachPageOnceInDiscoveryOrder) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string p = site.port();
  const std::string main = "127.0.0.1:" + p + " ";
  const std::string u = "http://127.0.0.1:" + p;
  const std::string expected =
      u + "/index.html\t200\n" + u + "/a.html\t200\n" + u + "/b.html\t200\n" + u +
      "/c.html\t200\n" + u + "/sub/d.html\t200\n" + u + "/frame.html\t200\n" + u +
      "/private/open.html\t200\n" + u + "/script.cgi?x=1\t200\n" + u + "/nofollow.html\t200\n" + u +
      "/xrobots.html\t200\n" + u + "/redirect-in\t200\n" + u + "/redirect-out\t200\n" + u +
      "/loop\t302\n" + u + "/missing.html\t404\n" + u + "/file.txt\t200\n" + u +
      "/based/page.html\t200\n" + u + "/deep1.html\t200\n" + u + "/basetarget/x.html\t200\n" + u +
      "/deep2.html\t200\n" + u + "/deep3.html\t200\n";
  std::vector<std::string> wanted = {
      "/robots.txt",      "/index.html",        "/a.html",       "/b.html",
      "/c.html",          "/sub/d.html",        "/frame.html",   "/private/open.html",
      "/script.cgi?x=1",  "/nofollow.html",     "/xrobots.html", "/redirect-in",
      "/target.html",     "/redirect-out",      "/missing.html", "/file.txt",
      "/based/page.html", "/basetarget/x.html", "/deep1.html",   "/deep2.html",
      "/deep3.html"};
  for (std::string& target : wanted) target = main + target;
  wanted.push_back("localhost:" + p + " /outside.html");  // followed for its status alone
  wanted.push_back("localhost:" + p + " /robots.txt");    // which lets it in
  wanted.push_back(main + "/loop");
  for (const char* jobs : {"1", "8"}) {
    const ProcessResult r =
        RunTool({"-crawl", "-url", u + "/index.html", "-depth", "3", "-jobs", jobs});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "jobs " << jobs;
    EXPECT_EQ(sorted(site.takeRequests()), sorted(wanted)) << "jobs " << jobs;
    EXPECT_NE(r.err.find(
                  "Summary: 20 pages, 0 failed, 1 not HTML, 2 kept out by robots.txt, "
                  "2 out of scope, 1 beyond the depth, 0 past -max-pages, 12 duplicates skipped, "),
              std::string::npos)
        << r.err;
  }
}

// A redirect's target is weighed against the robots.txt of its own site, read first when the
// site is new (localhost is another origin than 127.0.0.1): a disallowed target is never
// requested, and the page shows the redirect's status at its own address.
TEST(CrawlRun, RedirectTargetsObeyRobotsTxt) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string p = site.port();
  const std::string u = "http://127.0.0.1:" + p;
  const std::string list = u + "/redirect-private\n" + u + "/redirect-cgi\n";
  for (const char* jobs : {"1", "8"}) {
    const ProcessResult r = RunTool({"-crawl", "-list", "-", "-jobs", jobs}, {.input = list});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, u + "/redirect-private\t302\n" + u + "/redirect-cgi\t302\n") << jobs;
    EXPECT_NE(r.err.find("Summary: 2 pages, 0 failed, 0 not HTML, 2 kept out by robots.txt, "),
              std::string::npos)
        << r.err;
    const std::vector<std::string> wanted = {
        "127.0.0.1:" + p + " /redirect-cgi", "127.0.0.1:" + p + " /redirect-private",
        "127.0.0.1:" + p + " /robots.txt", "localhost:" + p + " /robots.txt"};
    EXPECT_EQ(sorted(site.takeRequests()), wanted) << jobs;
  }
  const ProcessResult r = RunTool({"-crawl", "-url", u + "/redirect-cgi", "-json", "-silent"});
  EXPECT_EQ(r.out, "{\"kind\":\"page\",\"source\":\"" + u + "/redirect-cgi\",\"url\":\"" + u +
                       "/redirect-cgi\",\"status\":302,\"depth\":0}\n");
}

// A redirect to an address already queued or fetched (by a link, or as an earlier page's hop)
// is not followed: every address is requested once a run, the same ones whatever -jobs.
TEST(CrawlRun, RedirectsReachNoAddressTwice) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string p = site.port();
  const std::string u = "http://127.0.0.1:" + p;
  for (const char* jobs : {"1", "8"}) {
    const ProcessResult r =
        RunTool({"-crawl", "-url", u + "/redirects.html", "-depth", "1", "-jobs", jobs});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, u + "/redirects.html\t200\n" + u + "/redirect-in\t302\n" + u +
                         "/target.html\t200\n" + u + "/loop\t302\n" + u + "/hop1\t301\n" + u +
                         "/hop2\t200\n" + u + "/hop3\t307\n")
        << jobs;
    EXPECT_NE(r.err.find("Summary: 7 pages, 0 failed, 0 not HTML, 0 kept out by robots.txt, "
                         "0 out of scope, 1 beyond the depth, 0 past -max-pages, "
                         "4 duplicates skipped, "),
              std::string::npos)
        << r.err;
    std::vector<std::string> wanted;
    for (const char* target : {"/robots.txt", "/redirects.html", "/redirect-in", "/target.html",
                               "/loop", "/hop1", "/hop2", "/target2.html", "/hop3"}) {
      wanted.push_back("127.0.0.1:" + p + " " + target);
    }
    EXPECT_EQ(sorted(site.takeRequests()), sorted(wanted)) << jobs;
  }
}

// A redirect is claimed once the pages before it are printed; its worker lends its place
// meanwhile. With one job and -delay, the second page of 127.0.0.1 waits for its host's turn
// while the redirect of localhost (another host) is taken first: the page before it still gets
// a worker, and the crawl ends.
TEST(CrawlRun, ARedirectWaitingForEarlierPagesLendsItsWorker) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  const std::string l = "http://localhost:" + site.port();
  const ProcessResult r =
      RunTool({"-crawl", "-list", "-", "-depth", "0", "-jobs", "1", "-delay", "0.5", "-silent"},
              {.input = u + "/c.html\n" + u + "/frame.html\n" + l + "/redirect-in\n"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, u + "/c.html\t200\n" + u + "/frame.html\t200\n" + l + "/redirect-in\t200\n");
}

// -json: the page's own object, then its pieces, which name it as their source; a failed page
// has its error in place of the status. -max-pages bounds the pages, the seed included.
TEST(CrawlRun, JsonPageLinesAndTheirPieces) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  ProcessResult r =
      RunTool({"-crawl", "-url", u + "/based/page.html", "-json", "-links", "-silent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"kind\":\"page\",\"source\":\"" + u + "/based/page.html\",\"url\":\"" + u +
                       "/based/page.html\",\"status\":200,\"depth\":0}\n"
                       "{\"source\":\"" +
                       u +
                       "/based/page.html\",\"kind\":\"link\",\"tag\":\"a\","
                       "\"attr\":\"href\",\"value\":\"x.html\"}\n"
                       "{\"kind\":\"page\",\"source\":\"" +
                       u + "/basetarget/x.html\",\"url\":\"" + u +
                       "/basetarget/x.html\",\"status\":200,\"depth\":1}\n");
  EXPECT_EQ(r.err, "");

  r = RunTool({"-crawl", "-url", u + "/redirect-in", "-json", "-silent"});
  EXPECT_EQ(r.out, "{\"kind\":\"page\",\"source\":\"" + u + "/redirect-in\",\"url\":\"" + u +
                       "/target.html\",\"status\":200,\"depth\":0}\n");
  r = RunTool({"-crawl", "-url", u + "/loop", "-json", "-silent"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"kind\":\"page\",\"source\":\"" + u + "/loop\",\"url\":\"" + u +
                       "/loop\",\"status\":302,\"depth\":0}\n");
  site.takeRequests();

  // With a printing switch each page prints as a list prints it; no status lines.
  r = RunTool({"-crawl", "-url", u + "/index.html", "-max-pages", "3", "-links", "-silent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), u + "/index.html\ta.html\n");
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            u + "/b.html\thttp://127.0.0.1:" + site.port() + "/index.html\n");
  EXPECT_EQ(site.takeRequests().size(), 4u) << "robots.txt and three pages";
}

// The answer to the robots.txt request decides: a 5xx keeps the whole site out, a 4xx lets it
// all in, a redirect still pending after five hops lets it all in, and the rules past the first
// 500 KiB of a file are not read. -robots off asks for no robots.txt at all.
TEST(CrawlRun, RobotsTxtAnswers) {
  struct Case {
    const char* name;
    const char* locations;  // the server block's robots.txt handling
    bool big;               // a robots.txt whose second rule lies past 500 KiB
    std::vector<std::string> extra;
    std::vector<const char*> requested;
  };
  std::string padding(600 * 1024, '#');
  for (std::size_t i = 80; i < padding.size(); i += 80) padding[i] = '\n';
  const std::string big =
      "User-agent: *\nDisallow: /early.html\n" + padding + "\nDisallow: /late.html\n";
  // /robots.txt -> /r1 -> ... -> /r6: after five hops a redirect is still pending; /r6 would say
  // Disallow: / had it been read.
  const char* hops =
      "location = /robots.txt { return 301 /r1; }\n    location = /r1 { return 301 /r2; }\n"
      "    location = /r2 { return 301 /r3; }\n    location = /r3 { return 301 /r4; }\n"
      "    location = /r4 { return 301 /r5; }\n    location = /r5 { return 301 /r6; }";
  const std::vector<Case> cases = {
      {"5xx", "location = /robots.txt { return 503; }", false, {}, {"/robots.txt"}},
      {"4xx", "", false, {}, {"/robots.txt", "/index.html", "/early.html", "/late.html"}},
      {"six hops",
       hops,
       false,
       {},
       {"/robots.txt", "/r1", "/r2", "/r3", "/r4", "/r5", "/index.html", "/early.html",
        "/late.html"}},
      {"500 KiB", "", true, {}, {"/robots.txt", "/index.html", "/late.html"}},
      {"off",
       "location = /robots.txt { return 503; }",
       false,
       {"-robots", "off"},
       {"/index.html", "/early.html", "/late.html"}},
  };
  for (const Case& c : cases) {
    const int port = vek_test::freeLoopbackPort();
    const std::string host = "127.0.0.1:" + std::to_string(port) + " ";
    CrawlSite site("  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                   ";\n    root @DIR@/other;\n    access_log @DIR@/access.log crawl;\n    " +
                   c.locations + "\n  }\n");
    ASSERT_TRUE(site.nginx().running()) << c.name << ": " << site.nginx().error();
    site.write("other/index.html", "<a href=\"early.html\">e</a><a href=\"late.html\">l</a>");
    site.write("other/early.html", "<p>e</p>");
    site.write("other/late.html", "<p>l</p>");
    site.write("other/r6", "User-agent: *\nDisallow: /\n");
    if (c.big) site.write("other/robots.txt", big);
    std::vector<std::string> args = {
        "-crawl", "-url", "http://" + host.substr(0, host.size() - 1) + "/index.html", "-silent"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::vector<std::string> requested;
    for (const char* target : c.requested) requested.push_back(host + target);
    EXPECT_EQ(sorted(site.takeRequests()), sorted(requested)) << c.name;
  }
}

// A robots.txt is read by a worker, never by the thread that prints: while a slow one (about
// three seconds, a byte every 40 ms) holds back the links of the page that led to its site, the
// pages already fetched come out. Each line is stamped with the time it reached the pipe.
TEST(CrawlRun, SlowRobotsTxtHoldsNoPageBack) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string rules = "User-agent: *\nDisallow: /\n";
  vek_test::ScriptedServer slow(
      {{.bytes = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(rules.size()) +
                 "\r\n\r\n" + rules,
        .dripMs = 40}});
  ASSERT_TRUE(slow.ok());
  site.write("www/far.html", "<a href=\"" + slow.url("/x.html") + "\">far</a>");
  const std::string u = "http://127.0.0.1:" + site.port();
  for (const char* jobs : {"1", "8"}) {
    // -scope domain: the other port is the same address, so inside the scope.
    const std::string command =
        std::string("echo \"$(date +%s.%N)\"; '") + VEK_TOOL_PATH +
        "' -crawl -list - -scope domain -silent -jobs " + jobs +
        " | while IFS= read -r line; do echo \"$(date +%s.%N) $line\"; done";
    const ProcessResult r =
        test_process::RunProcess("/bin/sh", {"-c", command}, {.input = u + "/far.html\n" + u +
                                                                         "/c.html\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    double start = 0;
    lines >> start;
    std::vector<std::pair<double, std::string>> stamped;
    double time = 0;
    std::string line;
    while (lines >> time && std::getline(lines, line)) stamped.emplace_back(time, line);
    ASSERT_EQ(stamped.size(), 2u) << r.out;
    EXPECT_EQ(stamped[0].second, " " + u + "/far.html\t200") << jobs;
    EXPECT_EQ(stamped[1].second, " " + u + "/c.html\t200") << jobs;
    EXPECT_LT(stamped[1].first - start, 1.5) << "c.html waited for the slow robots.txt: " << jobs;
  }
  // Each run asked for the slow robots.txt once, and obeyed it.
  const std::vector<std::string> asked = slow.requests();
  ASSERT_EQ(asked.size(), 2u);
  for (const std::string& request : asked) EXPECT_EQ(request.rfind("GET /robots.txt ", 0), 0u);
}

// A calendar trap (every page links two new ones below it) ends at -max-pages; robots.txt's
// Crawl-delay spaces the requests to one host even with several connections allowed.
TEST(CrawlRun, TrapStaysInsideTheBoundsAndDelaySpacesRequests) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  ProcessResult r = RunTool({"-crawl", "-url", u + "/cal/", "-depth", "1000", "-max-pages", "40",
                             "-robots", "off", "-silent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40);
  std::vector<std::string> requests = site.takeRequests();
  EXPECT_EQ(requests.size(), 40u);
  EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), 40u);

  site.write("www/robots.txt", "User-agent: *\nCrawl-delay: 0.3\n");
  r = RunTool({"-crawl", "-url", u + "/index.html", "-depth", "1", "-max-pages", "5", "-jobs", "8",
               "-per-host", "4", "-silent"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> times;
  requests = site.takeRequests(&times);
  ASSERT_EQ(requests.size(), 6u);  // robots.txt and five pages
  for (std::size_t i = 2; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 0.25) << requests[i];  // -delay starts, the log ends
  }
}

// -list: every address is a seed at depth 0, in list order, before any page they link to; a
// line that is no address gets its error line and the crawl goes on.
TEST(CrawlRun, ListAddressesAreTheSeeds) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  const ProcessResult r = RunTool(
      {"-crawl", "-list", "-", "-depth", "1", "-silent"},
      {.input = u + "/deep2.html\nsome/file.html\n" + u + "/sub/d.html\n" + u + "/deep2.html\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, u + "/deep2.html\t200\n" + u + "/sub/d.html\t200\n" + u + "/deep3.html\t200\n" +
                       u + "/c.html\t200\n");
  EXPECT_EQ(r.err, "some/file.html\tError: -crawl follows addresses, not files or archives\n");
}

// -scope prefix keeps the crawl below the seed's folder; host (the default) lets it go anywhere on
// the host.
TEST(CrawlRun, ScopePrefixStaysBelowTheSeedsFolder) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  ProcessResult r = RunTool({"-crawl", "-url", u + "/sub/d.html", "-scope", "prefix", "-silent"});
  EXPECT_EQ(r.out, u + "/sub/d.html\t200\n");
  r = RunTool({"-crawl", "-url", u + "/sub/d.html", "-silent"});
  EXPECT_EQ(r.out, u + "/sub/d.html\t200\n" + u + "/c.html\t200\n");
}

// The records of a gzip-per-record archive: each member's WARC header fields and block.
struct Record {
  std::map<std::string, std::string> fields;
  std::string block;
};
std::vector<Record> readMembers(const std::string& data) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < data.size()) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) break;
    std::string out;
    char chunk[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(data.size() - at);
    int result = Z_OK;
    while (result == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      result = inflate(&z, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - z.avail_out);
    }
    at += z.total_in;
    inflateEnd(&z);
    if (result != Z_STREAM_END) break;
    Record record;
    const std::size_t end = out.find("\r\n\r\n");
    std::istringstream lines(out.substr(0, end));
    std::string line;
    std::getline(lines, line);  // the version
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(": ");
      record.fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    record.block = out.substr(end + 4, std::stoul(record.fields["Content-Length"]));
    records.push_back(record);
  }
  return records;
}

// -warc-out: warcinfo, then a response and a request record per page in output order, each a
// gzip member, with the payload's SHA-1 in base32; -warc reads the pages back to the same links.
TEST(CrawlRun, WarcOutWritesWhatWarcReadsBack) {
  CrawlSite site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const std::string u = "http://127.0.0.1:" + site.port();
  const std::string archive = site.nginx().dir() + "/out.warc.gz";
  const ProcessResult crawled = RunTool(
      {"-crawl", "-url", u + "/based/page.html", "-links", "-silent", "-warc-out", archive});
  ASSERT_EQ(crawled.status, 0) << crawled.err;
  const ProcessResult read = RunTool({"-warc", archive, "-links", "-silent"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, crawled.out);
  EXPECT_EQ(read.out, u + "/based/page.html\tx.html\n");  // x.html has no links

  const std::vector<Record> records = readMembers(vek_test::readFile(archive));
  ASSERT_EQ(records.size(), 5u);
  const char* types[] = {"warcinfo", "response", "request", "response", "request"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].fields.at("WARC-Type"), types[i]) << i;
    EXPECT_EQ(records[i].fields.count("WARC-Date"), 1u) << i;
    EXPECT_EQ(records[i].fields.at("WARC-Record-ID").rfind("<urn:uuid:", 0), 0u) << i;
  }
  EXPECT_EQ(records[3].fields.at("WARC-Target-URI"), u + "/basetarget/x.html");
  EXPECT_EQ(records[3].fields.at("WARC-Payload-Digest"), "sha1:VJACE4T6MGCHDW522T7IDNT3FMVOPRWL");
  EXPECT_EQ(records[3].block.substr(records[3].block.size() - 12), "\r\n\r\n<p>x</p>");
  EXPECT_EQ(records[4].fields.at("WARC-Concurrent-To"), records[3].fields.at("WARC-Record-ID"));
  EXPECT_EQ(records[4].block.rfind("GET /basetarget/x.html HTTP/1.1\r\n", 0), 0u);

  // A body of many SHA-1 blocks, and an empty one.
  site.write("www/long.html", std::string(1000, 'a'));
  site.write("www/empty.html", "");
  for (const auto& [page, digest] :
       {std::pair{"/long.html", "sha1:FEPJU3DGTFEUTNL3UXTFANQ6TD6DNMN2"},
        std::pair{"/empty.html", "sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"}}) {
    ASSERT_EQ(RunTool({"-crawl", "-url", u + page, "-silent", "-warc-out", archive}).status, 0);
    const std::vector<Record> one = readMembers(vek_test::readFile(archive));
    ASSERT_EQ(one.size(), 3u) << page;
    EXPECT_EQ(one[1].fields.at("WARC-Payload-Digest"), digest) << page;
  }

  // A folder of the path is a file: the archive cannot be made, and nothing is fetched.
  site.takeRequests();
  const std::string blocked = site.nginx().dir() + "/www/c.html/out.warc.gz";
  const ProcessResult refused = RunTool({"-crawl", "-url", u + "/c.html", "-warc-out", blocked});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: Cannot create the archive [" + blocked + "]\n");
  EXPECT_EQ(site.takeRequests(), std::vector<std::string>{});
}

// Bad crawl options: one line on standard error, status 1, nothing fetched.
TEST(CrawlRun, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"-crawl", "-links"}, "Error: -crawl starts from -url or -list\n"},
      {{"-url", "http://127.0.0.1:9/", "-depth", "2"}, "Error: -depth goes with -crawl\n"},
      {{"-url", "http://127.0.0.1:9/", "-warc-out", "x.warc.gz"},
       "Error: -warc-out goes with -crawl\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-scope", "site"},
       "Error: Invalid scope [site] (host, domain or prefix)\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-robots", "maybe"},
       "Error: Invalid robots [maybe] (on or off)\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-delay", "1.5s"},
       "Error: Invalid delay [1.5s] (0 to 86400 seconds)\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-max-pages", "x"},
       "Error: Invalid max-pages [x] (0 to 2000000000)\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-in", "page.html"},
       "Error: -in cannot go with -crawl: a crawl starts from addresses\n"},
      {{"-crawl", "-url", "http://127.0.0.1:9/", "-base", "http://127.0.0.1:9/"},
       "Error: -base cannot go with -crawl: each page is resolved against its address\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_EQ(r.err, c.error);
  }
}

}  // namespace
