// -check through the built tool: a small site on nginx with broken links of every kind planted,
// scripted raw-socket servers for the faults (HEAD refused, HEAD answered with a body, 429 with
// Retry-After, resets, silence), a port that refuses and a host name that cannot resolve. The
// broken links must be found exactly, each address asked once as the rules say, the output the
// same at -jobs 1 and 8, and the report and the errors as written here.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/nginx_tls.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/test_files.h"
#include "common/tinyproxy.h"
#include "common/tls_certs.h"
#include "common/warc_writer.h"
#include "platform/platform_tls.h"

namespace {

using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::ListeningPort;
using vek_test::Nginx;
using vek_test::readFile;
using vek_test::RefusingPort;
using vek_test::Script;
using vek_test::ScriptedServer;
using vek_test::TempDir;

// A host name no resolver is asked about: a label longer than 63 bytes fails before any query.
const std::string kUnresolvable = "http://" + std::string(64, 'h') + ".test/";

std::string ok(const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n" + extra + "\r\n";
}

// Requests nginx logged, as "METHOD /path" counted (from the request line of each entry).
std::map<std::string, int> logged(const Nginx& nginx) {
  std::map<std::string, int> counts;
  std::istringstream lines(readFile(nginx.dir() + "/access.log"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find('"') + 1;
    const std::size_t end = line.find(' ', line.find(' ', start) + 1);
    ++counts[line.substr(start, end - start)];
  }
  return counts;
}

// The method of each request a scripted server recorded, in order.
std::vector<std::string> methods(const ScriptedServer& server, std::size_t count) {
  std::vector<std::string> out;
  for (const std::string& head : server.requests(count, 2000))
    out.push_back(head.substr(0, head.find(' ')));
  return out;
}

// The site: two pages on nginx whose links reach every kind of failure, and the peers behind
// them. Built afresh for each run, so that each scripted server plays its script from the top.
class Site {
 public:
  Site()
      : nginx_(
            "    access_log @DIR@/access.log;\n"
            "    location = /old { return 301 /ok.html; }\n"
            "    location = /loop { return 302 /loop; }\n"),
        headRefused_({{.bytes = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n"},
                      {.bytes = ok()}}),
        // HEAD answered as GET would be: the body must not be taken for the next answer.
        headBody_({{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}),
        retryLater_({{.bytes = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n"},
                     {.bytes = ok()}}),
        reset_(std::vector<Script>{Script{.reset = true}}) {
    const std::string p = "http://127.0.0.1:" + std::to_string(nginx_.port());
    nginx_.writeFile("www/index.html",
                     "<h1 id=\"top\">Index</h1>\n"
                     "<a href=\"ok.html\">ok</a> <a href=\"missing.html\">missing</a>\n"
                     "<a href=\"ok.html#sec\">sec</a> <a href=\"ok.html#gone\">gone</a>\n"
                     "<a href=\"#top\">top</a> <a href=\"#nope\">nope</a>\n"
                     "<a href=\"mailto:someone@localhost\">mail</a>\n"
                     "<a href=\"/old\">old</a> <a href=\"/loop\">loop</a>\n"
                     "<a href=\"" +
                         refusedUrl() +
                         "\">refused</a>\n"
                         "<a href=\"" +
                         kUnresolvable +
                         "\">dns</a>\n"
                         "<a href=\"" +
                         headRefused_.url("/x") +
                         "\">405</a>\n"
                         "<a href=\"" +
                         headBody_.url("/x") +
                         "\">body</a>\n"
                         "<a href=\"" +
                         retryLater_.url("/x") +
                         "\">429</a>\n"
                         "<a href=\"" +
                         reset_.url("/x") +
                         "\">reset</a>\n"
                         "<a href=\"" +
                         silentUrl() +
                         "\">silent</a>\n"
                         "<img src=\"logo.png\"> <img src=\"gone.png\">\n"
                         "<a href=\"missing.html\">missing again</a>\n");
    nginx_.writeFile("www/ok.html",
                     "<p id=\"sec\">ok</p><a href=\"index.html\">home</a>"
                     "<a href=\"missing.html\">missing</a><a href=\"/private/\">private</a>");
    nginx_.writeFile("www/logo.png", "png");
    nginx_.writeFile("list.txt", p + "/index.html\n" + p + "/ok.html\n");
  }

  bool ready() const {
    return nginx_.running() && headRefused_.ok() && headBody_.ok() && retryLater_.ok() &&
           reset_.ok();
  }
  const Nginx& nginx() const { return nginx_; }
  std::string page(const std::string& path) const { return nginx_.url(path); }
  std::string list() const { return nginx_.dir() + "/list.txt"; }
  std::string refusedUrl() const { return vek_test::loopbackUrl(refusing_.port(), "/"); }
  std::string silentUrl() const { return vek_test::loopbackUrl(silent_.port(), "/"); }
  int silentPort() const { return silent_.port(); }
  const ScriptedServer& headRefused() const { return headRefused_; }
  const ScriptedServer& retryLater() const { return retryLater_; }
  const ScriptedServer& reset() const { return reset_; }
  const ScriptedServer& headBody() const { return headBody_; }

  // Every broken link of the site, in page order then link order.
  std::string expected() const {
    const std::string index = page("/index.html");
    const std::string okPage = page("/ok.html");
    return index + "\t" + page("/missing.html") + "\tHTTP 404 Not Found\n" + index + "\t" +
           page("/ok.html#gone") + "\tmissing fragment\n" + index + "\t" +
           page("/index.html#nope") + "\tmissing fragment\n" + index + "\t" + page("/loop") +
           "\tToo many redirects\n" + index + "\t" + refusedUrl() + "\tConnection refused\n" +
           index + "\t" + kUnresolvable + "\tDNS lookup failed\n" + index + "\t" +
           reset_.url("/x") + "\tConnection reset\n" + index + "\t" + silentUrl() +
           "\tTimed out\n" + index + "\t" + page("/gone.png") + "\tHTTP 404 Not Found\n" + okPage +
           "\t" + page("/missing.html") + "\tHTTP 404 Not Found\n" + okPage + "\t" +
           page("/private/") + "\tHTTP 401 Unauthorized\n";
  }

 private:
  Nginx nginx_;
  RefusingPort refusing_;
  ListeningPort silent_;  // connections complete and are never answered
  ScriptedServer headRefused_;
  ScriptedServer headBody_;
  ScriptedServer retryLater_;
  ScriptedServer reset_;
};

ProcessResult checkSite(const Site& site, const std::string& jobs,
                        std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-list",    site.list(), "-check",   "-jobs", jobs,
                                   "-timeout", "1",         "-retries", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  RunOptions options;
  options.timeoutMs = 60000;
  return RunTool(args, options);
}

TEST(CheckSite, FindsEveryPlantedBrokenLinkAndAsksEachAddressOnce) {
  Site site;
  ASSERT_TRUE(site.ready()) << site.nginx().error();
  const ProcessResult r = checkSite(site, "8");
  EXPECT_EQ(r.out, site.expected());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Check: 22 links, 16 distinct URLs, 15 checked, 11 broken, 1 skipped, "
                       "0 excluded, 3 retried, "),
            std::string::npos)
      << r.err;

  // The pages by GET (the list run), every checked address by HEAD once: the redirect's target
  // is asked again through it, and the loop until the redirects run out.
  const std::map<std::string, int> expected = {{"GET /index.html", 1},    {"GET /ok.html", 1},
                                               {"HEAD /index.html", 1},   {"HEAD /ok.html", 2},
                                               {"HEAD /missing.html", 1}, {"HEAD /old", 1},
                                               {"HEAD /loop", 21},        {"HEAD /private/", 1},
                                               {"HEAD /logo.png", 1},     {"HEAD /gone.png", 1}};
  EXPECT_EQ(logged(site.nginx()), expected);

  // HEAD refused: asked again by GET. HEAD answered with a body: one request, and working.
  EXPECT_EQ(methods(site.headRefused(), 2), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(methods(site.headBody(), 1), (std::vector<std::string>{"HEAD"}));
  // 429: tried once more, after the wait it asked for. A reset: GET, then one retry.
  EXPECT_EQ(methods(site.retryLater(), 2), (std::vector<std::string>{"HEAD", "HEAD"}));
  EXPECT_EQ(methods(site.reset(), 3), (std::vector<std::string>{"HEAD", "GET", "GET"}));
}

TEST(CheckSite, SameOutputWithOneJobAndWithEight) {
  Site one;
  ASSERT_TRUE(one.ready()) << one.nginx().error();
  const ProcessResult serial = checkSite(one, "1");
  Site eight;
  ASSERT_TRUE(eight.ready()) << eight.nginx().error();
  const ProcessResult parallel = checkSite(eight, "8");
  // The sites differ only in their ports.
  EXPECT_EQ(serial.out, one.expected());
  EXPECT_EQ(parallel.out, eight.expected());
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
}

TEST(CheckSite, JsonLinesAndTheMarkdownReport) {
  Site site;
  ASSERT_TRUE(site.ready()) << site.nginx().error();
  TempDir dir("quorvel-check");
  const std::string report = (dir.path() / "links.md").string();
  // Left out: the loop, the scripted servers' /x and the silent port.
  const ProcessResult r = checkSite(site, "4",
                                    {"-json", "-report", report, "-exclude", "loop|/x$", "-exclude",
                                     ":" + std::to_string(site.silentPort()) + "/$"});
  const std::string index = site.page("/index.html");
  const std::string okPage = site.page("/ok.html");
  const std::string refused = site.refusedUrl();
  EXPECT_EQ(r.out, "{\"kind\":\"broken\",\"source\":\"" + index + "\",\"url\":\"" +
                       site.page("/missing.html") +
                       "\",\"status\":404}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       index + "\",\"url\":\"" + site.page("/ok.html#gone") +
                       "\",\"error\":\"missing fragment\"}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       index + "\",\"url\":\"" + site.page("/index.html#nope") +
                       "\",\"error\":\"missing fragment\"}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       index + "\",\"url\":\"" + refused +
                       "\",\"error\":\"Connection refused\"}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       index + "\",\"url\":\"" + kUnresolvable +
                       "\",\"error\":\"DNS lookup failed\"}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       index + "\",\"url\":\"" + site.page("/gone.png") +
                       "\",\"status\":404}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       okPage + "\",\"url\":\"" + site.page("/missing.html") +
                       "\",\"status\":404}\n"
                       "{\"kind\":\"broken\",\"source\":\"" +
                       okPage + "\",\"url\":\"" + site.page("/private/") + "\",\"status\":401}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(report),
            "# Broken links\n\n"
            "| Links | Distinct URLs | Checked | Broken | Skipped | Excluded | Retried |\n"
            "| ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n"
            "| 22 | 16 | 9 | 8 | 1 | 6 | 0 |\n\n"
            "## " +
                index +
                "\n\n| URL | Reason |\n| --- | --- |\n"
                "| " +
                site.page("/missing.html") +
                " | HTTP 404 Not Found |\n"
                "| " +
                site.page("/ok.html#gone") +
                " | missing fragment |\n"
                "| " +
                site.page("/index.html#nope") +
                " | missing fragment |\n"
                "| " +
                refused +
                " | Connection refused |\n"
                "| " +
                kUnresolvable +
                " | DNS lookup failed |\n"
                "| " +
                site.page("/gone.png") +
                " | HTTP 404 Not Found |\n"
                "\n## " +
                okPage +
                "\n\n| URL | Reason |\n| --- | --- |\n"
                "| " +
                site.page("/missing.html") +
                " | HTTP 404 Not Found |\n"
                "| " +
                site.page("/private/") + " | HTTP 401 Unauthorized |\n");
}

// -accept decides alone what works: a 404 it names is fine, a 200 it does not name is broken.
TEST(CheckAccept, ListDecidesWhatWorks) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.error();
  nginx.writeFile("www/ok.html", "fine");
  nginx.writeFile("www/page.html", "<a href=\"ok.html\">a</a><a href=\"missing.html\">b</a>");
  struct Case {
    const char* name;
    std::vector<std::string> accept;
    std::string out;
  };
  const std::string page = nginx.url("/page.html");
  const Case cases[] = {
      {"default", {}, page + "\t" + nginx.url("/missing.html") + "\tHTTP 404 Not Found\n"},
      {"404 only", {"-accept", "404"}, page + "\t" + nginx.url("/ok.html") + "\tHTTP 200 OK\n"},
      {"ranges", {"-accept", "200..299,400..404"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-url", page, "-check"};
    args.insert(args.end(), c.accept.begin(), c.accept.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << "case: " << c.name;
  }
}

// Local pages: file links, fragments into the run's own pages, -include and -exclude, and
// a run with nothing broken.
TEST(CheckFiles, FileLinksFragmentsAndPatterns) {
  TempDir dir("quorvel-check");
  ASSERT_FALSE(dir.path().empty());
  const std::string base = "file://" + dir.path().string() + "/";
  std::ofstream(dir.path() / "a.html")
      << "<h2 id=\"x y\">x</h2><a name=\"old\"></a><a href=\"b.html#in-b\">1</a>"
         "<a href=\"b.html#not-in-b\">2</a><a href=\"#x%20y\">3</a><a href=\"#old\">4</a>"
         "<a href=\"gone.html\">5</a><a href=\"sub/\">6</a><a href=\"tel:123\">7</a>"
         "<a href=\"javascript:void(0)\">8</a><img src=\"data:image/png;base64,AA==\">";
  std::ofstream(dir.path() / "b.html") << "<p id=\"in-b\">b</p><a href=\"a.html\">back</a>";
  std::filesystem::create_directory(dir.path() / "sub");
  std::ofstream(dir.path() / "list.txt") << "a.html\nb.html\n";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string out;
    std::string summary;
  };
  const Case cases[] = {
      {"all",
       {},
       "a.html\t" + base +
           "b.html#not-in-b\tmissing fragment\n"
           "a.html\t" +
           base +
           "gone.html\tNo such file or directory\n"
           "a.html\t" +
           base + "sub/\tIs a directory\n",
       "Check: 10 links, 7 distinct URLs, 4 checked, 3 broken, 3 skipped, 0 excluded, "},
      {"exclude",
       {"-exclude", "gone|sub", "-exclude", "nothing"},
       "a.html\t" + base + "b.html#not-in-b\tmissing fragment\n",
       "Check: 10 links, 7 distinct URLs, 2 checked, 1 broken, 3 skipped, 2 excluded, "},
      {"include",
       {"-include", "/gone\\.html$"},
       "a.html\t" + base + "gone.html\tNo such file or directory\n",
       "Check: 10 links, 7 distinct URLs, 1 checked, 1 broken, 3 skipped, 3 excluded, "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-list", "list.txt", "-check"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunOptions options;
    options.cwd = dir.path().string();
    const ProcessResult r = RunTool(args, options);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << "case: " << c.name << "\n" << r.err;
  }
  // Nothing broken: nothing printed, status 0.
  RunOptions options;
  options.cwd = dir.path().string();
  const ProcessResult clean = RunTool({"-in", "b.html", "-check", "-silent"}, options);
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.status, 0);
}

// 429 with a Retry-After of two seconds: the second request waits for it.
TEST(CheckRetries, RetryAfterIsWaitedFor) {
  ScriptedServer server({{.bytes = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n"},
                         {.bytes = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n"}});
  ASSERT_TRUE(server.ok());
  TempDir dir("quorvel-check");
  std::ofstream(dir.path() / "p.html") << "<a href=\"" << server.url("/r") << "\">r</a>";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool({"-in", (dir.path() / "p.html").string(), "-check", "-retries",
                                   "1", "-user-agent", "link-check/1", "-header", "X-Probe: yes"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Both tries used up: the last answer is the one reported.
  EXPECT_EQ(r.out, (dir.path() / "p.html").string() + "\t" + server.url("/r") +
                       "\tHTTP 503 Service Unavailable\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(seconds, 2.0);
  EXPECT_EQ(methods(server, 2), (std::vector<std::string>{"HEAD", "HEAD"}));
  // The run's request headers go with every check.
  for (const std::string& head : server.requests()) {
    EXPECT_NE(head.find("\r\nUser-Agent: link-check/1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Probe: yes\r\n"), std::string::npos) << head;
  }
  EXPECT_NE(r.err.find(", 1 retried, "), std::string::npos) << r.err;
}

// Retry-After as an HTTP date three seconds ahead: the retry waits until then (at least two
// seconds, the date counting whole seconds).
TEST(CheckRetries, RetryAfterDateIsWaitedFor) {
  const std::time_t when = std::time(nullptr) + 3;
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  ScriptedServer server(
      {{.bytes = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::string(date) +
                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
       {.bytes = ok()}});
  ASSERT_TRUE(server.ok());
  TempDir dir("quorvel-check");
  std::ofstream(dir.path() / "p.html") << "<a href=\"" << server.url("/r") << "\">r</a>";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool({"-in", (dir.path() / "p.html").string(), "-check", "-silent"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(seconds, 2.0);
  EXPECT_EQ(methods(server, 2), (std::vector<std::string>{"HEAD", "HEAD"}));
}

// A host that never answers holds only its own -per-host connections: with one, its three
// links time out one after the other (HEAD and GET, a second each), while the other host's
// links are all checked.
TEST(CheckBounds, SilentHostKeepsToItsShare) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.error();
  ListeningPort silent;
  std::string links;
  for (int i = 0; i < 3; ++i) {
    links +=
        "<a href=\"" + vek_test::loopbackUrl(silent.port(), "/" + std::to_string(i)) + "\">s</a>";
  }
  for (int i = 0; i < 6; ++i) links += "<a href=\"/missing" + std::to_string(i) + "\">m</a>";
  nginx.writeFile("www/page.html", links);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = RunTool({"-url", nginx.url("/page.html"), "-check", "-silent", "-jobs",
                                   "4", "-per-host", "1", "-timeout", "1", "-retries", "0"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    expected += nginx.url("/page.html") + "\t" +
                vek_test::loopbackUrl(silent.port(), "/" + std::to_string(i)) + "\tTimed out\n";
  }
  for (int i = 0; i < 6; ++i) {
    expected += nginx.url("/page.html") + "\t" + nginx.url("/missing" + std::to_string(i)) +
                "\tHTTP 404 Not Found\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(seconds, 6.0);  // three links, two time-outs of a second each, one at a time
}

TEST(CheckOptions, BadValuesGetOneErrorLine) {
  TempDir dir("quorvel-check");
  const std::string page = (dir.path() / "p.html").string();
  std::ofstream(page) << "<a href=\"x\">x</a>";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"accept words", {"-check", "-accept", "fine"}, "Error: Invalid accept list [fine]\n"},
      {"accept range backwards",
       {"-check", "-accept", "299..200"},
       "Error: Invalid accept list [299..200]\n"},
      {"accept below 100", {"-check", "-accept", "20"}, "Error: Invalid accept list [20]\n"},
      {"bad expression",
       {"-check", "-exclude", "a("},
       "Error: Invalid exclude expression [a(] (missing closing parenthesis at 2)\n"},
      {"retries past 10", {"-check", "-retries", "11"}, "Error: Invalid retries [11] (0 to 10)\n"},
      {"retries without check", {"-retries", "1"}, "Error: -retries goes with -check\n"},
      {"report without check", {"-report", "r.md"}, "Error: -report goes with -check\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-in", page};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.err, c.err) << "case: " << c.name;
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
  }
  // A report that cannot be written (its directory would be a file): one error line after the
  // check.
  const std::string report = page + "/r.md";
  const ProcessResult r = RunTool({"-in", page, "-check", "-silent", "-report", report});
  EXPECT_EQ(r.err, "Error: Cannot write the report [Not a directory] [" + report + "]\n");
  EXPECT_EQ(r.status, 1);
}

// -proxy carries the checks too: the proxy asks nginx for each link.
TEST(CheckProxy, ChecksGoThroughTheProxy) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.error();
  vek_test::Tinyproxy proxy({});
  ASSERT_TRUE(proxy.running()) << proxy.error();
  nginx.writeFile("www/ok.html", "ok");
  nginx.writeFile("www/page.html", "<a href=\"ok.html\">1</a><a href=\"missing.html\">2</a>");
  const std::string page = nginx.url("/page.html");
  const ProcessResult r = RunTool({"-url", page, "-check", "-silent", "-proxy", proxy.url()});
  EXPECT_EQ(r.out, page + "\t" + nginx.url("/missing.html") + "\tHTTP 404 Not Found\n");
  EXPECT_EQ(r.status, 1);
  const std::string log = proxy.log();
  for (const char* path : {"/page.html", "/ok.html", "/missing.html"}) {
    EXPECT_NE(log.find(nginx.url(path)), std::string::npos) << path << "\n" << log;
  }
}

// https links: a certificate the run trusts (-cacert) works; one from an unknown CA, or for
// another name, is a TLS failure.
TEST(CheckTls, RefusedCertificatesAreBroken) {
  if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
  vek_test::TestCertificates pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  vek_test::NginxTls nginx(pki);
  ASSERT_TRUE(nginx.running()) << nginx.error();
  nginx.server().writeFile("www/ok.html", "ok");
  nginx.server().writeFile("www/page.html", "<a href=\"" + nginx.httpsUrl("/ok.html") +
                                                "\">1</a><a href=\"" + nginx.rogueUrl("/ok.html") +
                                                "\">2</a><a href=\"" + nginx.otherUrl("/ok.html") +
                                                "\">3</a>");
  const std::string page = nginx.httpUrl("/page.html");
  const ProcessResult r = RunTool({"-url", page, "-check", "-cacert", pki.caFile(), "-silent"});
  EXPECT_EQ(r.out, page + "\t" + nginx.rogueUrl("/ok.html") + "\tTLS handshake failed\n" + page +
                       "\t" + nginx.otherUrl("/ok.html") + "\tTLS handshake failed\n");
  EXPECT_EQ(r.status, 1);
}

// The pages of a web archive: named by their archived address, their fragments looked for in
// the archived pages, their links checked against the live server.
TEST(CheckWarc, ArchivedPagesLinksAndFragments) {
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.error();
  nginx.writeFile("www/b.html", "live b");
  const auto response = [](const std::string& uri, const std::string& body) {
    vek_test::HttpResponse http;
    http.body = body;
    vek_test::WarcRecord record;
    record.uri = uri;
    record.block = vek_test::httpResponse(http);
    return vek_test::warcRecord(record);
  };
  const std::string a = nginx.url("/a.html");
  const vek_test::WarcArchive archive =
      vek_test::warcArchive({response(a,
                                      "<a href=\"b.html#x\">1</a><a href=\"b.html#y\">2</a>"
                                      "<a href=\"/missing.html\">3</a>"),
                             response(nginx.url("/b.html"), "<p id=\"x\">b</p>")},
                            vek_test::WarcGzip::kPerRecord);
  TempDir dir("quorvel-check");
  const std::string path = (dir.path() / "site.warc.gz").string();
  ASSERT_TRUE(vek_test::writeBytes(path, archive.bytes));
  const ProcessResult r = RunTool({"-warc", path, "-check", "-silent"});
  EXPECT_EQ(r.out, a + "\t" + nginx.url("/b.html#y") + "\tmissing fragment\n" + a + "\t" +
                       nginx.url("/missing.html") + "\tHTTP 404 Not Found\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// 100,000 links to as many local files that do not exist, on four pages (a page holds at most
// 500,000 bytes): every one reported, in page order then link order, in bounded time.
TEST(CheckBounds, HundredThousandLinks) {
  TempDir dir("quorvel-check");
  constexpr int kPages = 4;
  constexpr int kLinks = 25000;
  {
    std::ofstream list(dir.path() / "list.txt");
    for (int p = 0; p < kPages; ++p) {
      list << "p" << p << ".html\n";
      std::ofstream page(dir.path() / ("p" + std::to_string(p) + ".html"));
      for (int i = 0; i < kLinks; ++i) page << "<a href=f" << p * kLinks + i << ">\n";
    }
  }
  RunOptions options;
  options.cwd = dir.path().string();
  options.timeoutMs = 60000;
  const ProcessResult r = RunTool({"-list", "list.txt", "-check", "-silent"}, options);
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  int count = 0;
  const std::string base = "file://" + dir.path().string() + "/f";
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string page = "p" + std::to_string(count / kLinks) + ".html";
    if (line != page + "\t" + base + std::to_string(count) + "\tNo such file or directory") {
      ADD_FAILURE() << "line " << count << ": " << line;
      break;
    }
  }
  EXPECT_EQ(count, kPages * kLinks);
}

}  // namespace
