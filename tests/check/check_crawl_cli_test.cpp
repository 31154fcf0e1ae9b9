// -check inside -crawl through the built tool, against a generated site on nginx with broken
// links planted: a 404, a refused loopback port, a missing fragment, a link robots.txt
// disallows, broken links on the last page the depth lets the crawl read and on a page behind
// nofollow, and one on a page beyond the depth (never read, so never reported). The broken lines
// must come out exactly and the same at -jobs 1 and 8, and nginx must see each address once: a
// page the crawl fetched is never asked again by HEAD, a disallowed one never at all, and the
// links in a text file the crawl fetched not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/process.h"
#include "common/test_files.h"

namespace {

using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::Nginx;
using vek_test::readFile;
using vek_test::RefusingPort;

// The site, "@OTHER@" standing for the same server under the name localhost (another host to
// the crawl) and "@REFUSED@" for an address whose port refuses.
struct SitePage {
  const char* path;
  const char* body;
};
constexpr SitePage kSite[] = {
    {"robots.txt", "User-agent: *\nDisallow: /closed/\n"},
    {"index.html",
     "<h1 id=\"top\">i</h1><a href=\"a.html\">a</a><a href=\"missing.html\">404</a>"
     "<a href=\"a.html#sec\">sec</a><a href=\"a.html#gone\">gone</a>"
     "<a href=\"@REFUSED@\">refused</a><a href=\"closed/x.html\">disallowed</a>"
     "<a href=\"nofollow.html\">nf</a><a href=\"@OTHER@/other.html\">other host</a>"
     "<a href=\"@OTHER@/closed/y.html\">other host's private</a><a href=\"notes.txt\">text</a>"
     "<img src=\"logo.png\"><img src=\"gone.png\">"},
    {"a.html",
     "<p id=\"sec\">a</p><a href=\"index.html#top\">home</a><a href=\"deep.html\">deep</a>"
     "<a href=\"missing.html\">404 again</a>"},
    {"nofollow.html",
     "<meta name=\"robots\" content=\"nofollow\"><a href=\"nf-target.html\">x</a>"
     "<a href=\"nf-missing.html\">404</a>"},
    {"nf-target.html", "<p>checked, not read</p>"},
    {"deep.html", "<a href=\"beyond.html\">beyond</a><a href=\"deep-missing.html\">404</a>"},
    {"beyond.html", "<a href=\"beyond-missing.html\">never read</a>"},
    {"other.html", "<p>other host</p>"},
    {"closed/y.html", "<p>other host's</p>"},
    {"logo.png", "png"},
    {"notes.txt", "<a href=\"never.html\">not HTML: not read for links</a>"},
};

// Requests nginx logged, as "METHOD /path" counted.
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

class Site {
 public:
  Site()
      : nginx_("    access_log @DIR@/access.log;\n"
               "    location = /notes.txt { default_type text/plain; }\n") {
    std::filesystem::create_directories(nginx_.dir() + "/www/closed");
    for (const SitePage& page : kSite) {
      std::string body = page.body;
      vek_test::replaceAll(body, "@OTHER@", other(""));
      vek_test::replaceAll(body, "@REFUSED@", refused());
      nginx_.writeFile(std::string("www/") + page.path, body);
    }
  }
  const Nginx& nginx() const { return nginx_; }
  std::string page(const std::string& path) const { return nginx_.url(path); }
  std::string other(const std::string& path) const {
    return "http://localhost:" + std::to_string(nginx_.port()) + path;
  }
  std::string refused() const { return vek_test::loopbackUrl(refusing_.port(), "/"); }

  // Every broken link the crawl must report, in crawl order then link order; with `robotsOff`
  // the disallowed page is crawled too (and is missing); `scoped` leaves out the other port.
  std::string expected(bool robotsOff = false, bool scoped = false) const {
    const std::string index = page("/index.html");
    return index + "\t" + page("/missing.html") + "\tHTTP 404 Not Found\n" + index + "\t" +
           page("/a.html#gone") + "\tmissing fragment\n" +
           (scoped ? "" : index + "\t" + refused() + "\tConnection refused\n") +
           (robotsOff ? index + "\t" + page("/closed/x.html") + "\tHTTP 404 Not Found\n" : "") +
           index + "\t" + page("/gone.png") +
           "\tHTTP 404 Not Found\n" + page("/a.html") + "\t" + page("/missing.html") +
           "\tHTTP 404 Not Found\n" + page("/nofollow.html") + "\t" + page("/nf-missing.html") +
           "\tHTTP 404 Not Found\n" + page("/deep.html") + "\t" + page("/deep-missing.html") +
           "\tHTTP 404 Not Found\n";
  }

 private:
  Nginx nginx_;
  RefusingPort refusing_;
};

ProcessResult crawlCheck(const Site& site, const std::string& jobs,
                         std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-crawl",   "-url", site.page("/index.html"),
                                   "-check",   "-jobs", jobs,
                                   "-depth",   "2",     "-timeout",
                                   "2",        "-retries", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  RunOptions options;
  options.timeoutMs = 60000;
  return RunTool(args, options);
}

TEST(CheckCrawl, EveryPlantedBrokenLinkOnceAndEachAddressAskedOnce) {
  Site site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  const ProcessResult r = crawlCheck(site, "8");
  EXPECT_EQ(r.out, site.expected());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Check: 19 links, 16 distinct URLs, 15 checked, 7 broken, 0 skipped, "
                       "0 excluded, 1 kept out by robots.txt, 0 retried, "),
            std::string::npos)
      << r.err;
  // Pages by GET (the crawl, whose fetch of missing.html is its check too), the rest by HEAD;
  // nothing under /closed/ on the crawled host, and no robots.txt of the other host.
  const std::map<std::string, int> expected = {
      {"GET /robots.txt", 1},       {"GET /index.html", 1},      {"GET /a.html", 1},
      {"GET /missing.html", 1},     {"GET /nofollow.html", 1},   {"GET /deep.html", 1},
      {"GET /notes.txt", 1},
      {"HEAD /logo.png", 1},        {"HEAD /gone.png", 1},       {"HEAD /other.html", 1},
      {"HEAD /closed/y.html", 1},  {"HEAD /nf-target.html", 1}, {"HEAD /nf-missing.html", 1},
      {"HEAD /beyond.html", 1},     {"HEAD /deep-missing.html", 1}};
  EXPECT_EQ(logged(site.nginx()), expected);
}

TEST(CheckCrawl, SameOutputWithOneJobAndWithEight) {
  Site one;
  ASSERT_TRUE(one.nginx().running()) << one.nginx().error();
  const ProcessResult serial = crawlCheck(one, "1");
  Site eight;
  ASSERT_TRUE(eight.nginx().running()) << eight.nginx().error();
  const ProcessResult parallel = crawlCheck(eight, "8");
  EXPECT_EQ(serial.out, one.expected());
  EXPECT_EQ(parallel.out, eight.expected());
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
}

TEST(CheckCrawl, ScopeHostAndRobotsOff) {
  Site site;
  ASSERT_TRUE(site.nginx().running()) << site.nginx().error();
  // Only the crawled host's links: the other host's two and the refusing port are excluded,
  // never asked.
  ProcessResult r = crawlCheck(site, "4", {"-check-scope", "host"});
  EXPECT_EQ(r.out, site.expected(false, true));
  EXPECT_NE(r.err.find("16 distinct URLs, 12 checked, 6 broken, 0 skipped, 3 excluded, "
                       "1 kept out by robots.txt, "),
            std::string::npos)
      << r.err;
  std::map<std::string, int> requests = logged(site.nginx());
  EXPECT_EQ(requests.count("HEAD /other.html"), 0u);
  EXPECT_EQ(requests.count("HEAD /closed/y.html"), 0u);

  // -robots off: robots.txt is never read, and the disallowed page is crawled (a 404 here).
  site.nginx().writeFile("access.log", "");
  r = crawlCheck(site, "4", {"-robots", "off"});
  EXPECT_EQ(r.out, site.expected(true));
  EXPECT_NE(r.err.find("16 distinct URLs, 16 checked, 8 broken, 0 skipped, 0 excluded, "
                       "0 kept out by robots.txt, "),
            std::string::npos)
      << r.err;
  requests = logged(site.nginx());
  EXPECT_EQ(requests.count("GET /robots.txt"), 0u);
  EXPECT_EQ(requests["GET /closed/x.html"], 1);
}

TEST(CheckCrawl, CheckScopeNeedsCheckAndCrawl) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {"without -check", {"-crawl", "-url", "http://127.0.0.1:1/", "-check-scope", "host"},
       "Error: -check-scope goes with -check\n"},
      {"without -crawl", {"-url", "http://127.0.0.1:1/", "-check", "-check-scope", "host"},
       "Error: -check-scope goes with -crawl\n"},
      {"bad word", {"-crawl", "-url", "http://127.0.0.1:1/", "-check", "-check-scope", "site"},
       "Error: Invalid check-scope [site] (all or host)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.err, c.error) << "case: " << c.name;
  }
}

}  // namespace
