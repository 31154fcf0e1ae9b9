// robots.txt rules: RFC 9309's examples, group choice, precedence, wildcards, percent-encoding,
// the file's syntax, Crawl-delay, the status mapping and hostile files.
#include "robots/robots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/owned.h"
#include "vek-core/vek-core.h"

namespace {

using OwnedRobots = Owned<RobotsStruct, Robots_Delete>;

// 1 when `path` may be fetched under the rules of `file`.
int allowed(const std::string& file, const char* path) {
  // Each call parses `file` afresh into an object that `OwnedRobots` frees through Robots_Delete
  // when the call returns, so no state carries from one case to the next; the byte count is passed
  // as an int, matching the parser's signature.
  OwnedRobots robots;
  Robots_Create(robots.out(), file.data(), static_cast<int>(file.size()));
  return Robots_IsAllowed(robots.get(), path);
}

// One table row: `name` labels a failure, `file` is the robots.txt text, `path` is the target
// asked about, and `allowed` is the expected answer, 1 or 0.
struct Case {
  const char* name;
  const char* file;
  const char* path;
  int allowed;
};

// RFC 9309 section 5.1, with our product token in the place of each crawler in turn.
constexpr char kRfcFile[] =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: %s\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: %s\n"
    "User-Agent: %s\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: %s\n";

// Fills the four %s slots of kRfcFile, in order, with crawler names and renames the one at
// `quorvelAt` to our token, which picks that group. For example, 2 makes the third slot "quorvel",
// so the group with only "Disallow: /example/page.html" applies. With -1 no group names us, so the
// "*" group governs.
std::string rfcFile(int quorvelAt) {
  const char* names[4] = {"foobot", "barbot", "bazbot", "quxbot"};
  // A negative index renames nothing, leaving only the "*" group to match us.
  if (quorvelAt >= 0) names[quorvelAt] = "quorvel";
  char text[512];
  // The template plus four names of at most seven characters is far below 512 bytes, so snprintf
  // never truncates here.
  std::snprintf(text, sizeof text, kRfcFile, names[0], names[1], names[2], names[3]);
  return text;
}

TEST(Robots, FollowsTheRfcExampleForEachGroup) {
  struct RfcCase {
    int quorvelAt;  // which crawler of the example we are; -1: none, so the "*" group
    const char* path;
    int allowed;
  };
  // Indices 1 and 2 fill the two user-agent lines of one group, so both should give that group's
  // single rule. Index 3 names a group with no rules, which still outranks "*".
  constexpr RfcCase kCases[] = {
      {0, "/example/page.html", 1},  // Allow is longer than Disallow: /
      {0, "/example/allowed.gif", 1},
      {0, "/example/other.html", 0},
      {0, "/", 0},
      {1, "/example/page.html", 0},  // second user-agent line of one group
      {2, "/example/page.html", 0},
      {2, "/example/other.html", 1},
      {3, "/example/anything.gif", 1},  // a group with no rules allows all, and beats "*"
      {-1, "/example/page.html", 0},
      {-1, "/images/a.gif", 0},
      {-1, "/images/a.gif?x", 1},      // '$' anchors at the end of the whole target
      {-1, "/publications/a.gif", 1},  // /publications/ is longer than *.gif$
      {-1, "/publications/a.html", 1},
      {-1, "/other", 1},
  };
  // The file is rebuilt for every case because which group names us depends on `quorvelAt`.
  for (const RfcCase& c : kCases) {
    EXPECT_EQ(allowed(rfcFile(c.quorvelAt), c.path), c.allowed)
        << "case: group " << c.quorvelAt << " " << c.path;
  }
}

constexpr Case kRuleCases[] = {
    // RFC 9309 section 5.2: the most specific match wins.
    {"longest match allow",
     "User-agent: *\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n",
     "/example/page/", 1},
    {"longest match disallow",
     "User-agent: *\nAllow: /example/page/\nDisallow: /example/page/disallowed.gif\n",
     "/example/page/disallowed.gif", 0},
    {"allow wins a tie", "User-agent: *\nDisallow: /page\nAllow: /page\n", "/page", 1},
    {"tie in either order", "User-agent: *\nAllow: /page\nDisallow: /page\n", "/page.html", 1},
    {"length counts wildcards", "User-agent: *\nAllow: /a\nDisallow: /*b\n", "/ab", 0},
    {"no match allows", "User-agent: *\nDisallow: /private\n", "/public", 1},
    {"prefix match", "User-agent: *\nDisallow: /private\n", "/private-notes/x", 0},
    {"match is case sensitive", "User-agent: *\nDisallow: /Private\n", "/private", 1},
    {"empty disallow allows", "User-agent: *\nDisallow:\n", "/anything", 1},
    {"empty disallow beside others", "User-agent: *\nDisallow:\nDisallow: /x\n", "/x", 0},
    {"root disallows all", "User-agent: *\nDisallow: /\n", "/a/b?c", 0},
    {"robots.txt always allowed", "User-agent: *\nDisallow: /\n", "/robots.txt", 1},
    {"robots.txt exact", "User-agent: *\nDisallow: /\n", "/robots.txt?x", 0},
    {"empty target reads as root", "User-agent: *\nDisallow: /$\n", "", 0},
    // Wildcards.
    {"star in the middle", "User-agent: *\nDisallow: /this/*/exactly\n", "/this/a/b/exactly", 0},
    {"star needs its tail", "User-agent: *\nDisallow: /this/*/exactly\n", "/this/exactly", 1},
    {"dollar anchors", "User-agent: *\nDisallow: /this/path/exactly$\n", "/this/path/exactly", 0},
    {"dollar refuses more", "User-agent: *\nDisallow: /this/path/exactly$\n", "/this/path/exactly/",
     1},
    {"leading star", "User-agent: *\nDisallow: *.php\n", "/a/b.php?x=1", 0},
    {"star then dollar", "User-agent: *\nDisallow: /*.pdf$\n", "/docs/a.pdf", 0},
    {"star then dollar miss", "User-agent: *\nDisallow: /*.pdf$\n", "/docs/a.pdf.html", 1},
    {"last piece at the end", "User-agent: *\nDisallow: /*ab$\n", "/xabxab", 0},
    {"dollar inside is plain", "User-agent: *\nDisallow: /a$b\n", "/a$b", 0},
    {"runs of stars", "User-agent: *\nDisallow: /a***b\n", "/a-b", 0},
    {"lone star", "User-agent: *\nDisallow: *\n", "/", 0},
    {"encoded star is plain", "User-agent: *\nDisallow: /path/file-with-a-%2A.html\n",
     "/path/file-with-a-*.html", 0},
    {"encoded star matches no other", "User-agent: *\nDisallow: /path/file-with-a-%2A.html\n",
     "/path/file-with-a-b.html", 1},
    {"encoded dollar is plain", "User-agent: *\nDisallow: /path/foo-%24\n", "/path/foo-$", 0},
    // RFC 9309 section 2.2.2: percent-encoding for comparison.
    {"plain query", "User-agent: *\nDisallow: /foo/bar?baz=quz\n", "/foo/bar?baz=quz", 0},
    {"url in a query", "User-agent: *\nDisallow: /foo/bar?baz=https://foo.bar\n",
     "/foo/bar?baz=https%3A%2F%2Ffoo.bar", 0},
    {"url in a query, raw target", "User-agent: *\nDisallow: /foo/bar?baz=https%3A%2F%2Ffoo.bar\n",
     "/foo/bar?baz=https://foo.bar", 0},
    {"utf-8 pattern", "User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n", "/foo/bar/%E3%83%84", 0},
    {"encoded pattern", "User-agent: *\nDisallow: /foo/bar/%E3%83%84\n", "/foo/bar/%e3%83%84", 0},
    {"utf-8 target", "User-agent: *\nDisallow: /foo/bar/%E3%83%84\n", "/foo/bar/\xE3\x83\x84", 0},
    {"unreserved decoded", "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n", "/foo/bar/baz", 0},
    {"slash stays encoded in a path", "User-agent: *\nDisallow: /a/b\n", "/a%2Fb", 1},
    {"space", "User-agent: *\nDisallow: /a b\n", "/a%20b", 0},
    // The file's syntax.
    {"comment after a rule", "User-agent: *\nDisallow: /a # not /a/b\n", "/a-z", 0},
    {"comment line", "# User-agent: *\n# Disallow: /\nUser-agent: *\nDisallow: /x\n", "/y", 1},
    {"cr line ends", "User-agent: *\rDisallow: /a\r", "/a", 0},
    {"crlf line ends", "User-agent: *\r\nDisallow: /a\r\n", "/a", 0},
    {"no final line end", "User-agent: *\nDisallow: /a", "/a", 0},
    {"byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "/a", 0},
    {"field names without case", "USER-AGENT: *\nDISALLOW: /a\n", "/a", 0},
    {"blanks around colon", "User-agent : *\n  Disallow\t:\t/a  \n", "/a", 0},
    {"line without colon ignored", "User-agent: *\nDisallow /a\nDisallow: /b\n", "/a", 1},
    {"unknown fields ignored", "User-agent: *\nNoindex: /a\nSitemap: http://h/s\nDisallow: /b\n",
     "/a", 1},
    {"sitemap keeps the group", "User-agent: *\nSitemap: http://h/s\nDisallow: /b\n", "/b", 0},
    {"rules before any group ignored", "Disallow: /a\nUser-agent: *\nDisallow: /b\n", "/a", 1},
    {"relative rule ignored", "User-agent: *\nDisallow: a\n", "/a", 1},
    // Choosing the group.
    {"token without case", "User-agent: QuorVel\nDisallow: /q\nUser-agent: *\nDisallow: /\n", "/a",
     1},
    {"token with a version", "User-agent: quorvel/2.0\nDisallow: /q\n", "/q", 0},
    {"longer token is another", "User-agent: quorvelbot\nDisallow: /\n", "/a", 1},
    {"token beats star", "User-agent: *\nDisallow: /\nUser-agent: quorvel\nDisallow: /q\n", "/a",
     1},
    {"star when none names us", "User-agent: other\nDisallow: /\nUser-agent: *\nDisallow: /s\n",
     "/a", 1},
    {"groups of one token merge",
     "User-agent: quorvel\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\n"
     "User-agent: quorvel\nDisallow: /c\n",
     "/c", 0},
    {"merged, other group left out",
     "User-agent: quorvel\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\n"
     "User-agent: quorvel\nDisallow: /c\n",
     "/b", 1},
    {"star groups merge",
     "User-agent: *\nDisallow: /a\nUser-agent: x\nDisallow: /\nUser-agent: *\nDisallow: /b\n", "/b",
     0},
    {"agent after rules starts a group",
     "User-agent: quorvel\nDisallow: /a\nUser-agent: x\nDisallow: /b\n", "/b", 1},
    {"blank lines do not end a group", "User-agent: quorvel\n\n\nDisallow: /a\n", "/a", 0},
};

// EXPECT_EQ rather than ASSERT_EQ, so one failing row does not hide the rows after it; each
// failure prints the row's name.
TEST(Robots, AppliesRulesAsTheRfcSays) {
  for (const Case& c : kRuleCases) {
    EXPECT_EQ(allowed(c.file, c.path), c.allowed) << "case: " << c.name;
  }
}

TEST(Robots, CrawlDelayComesFromTheChosenGroups) {
  struct DelayCase {
    const char* name;
    const char* file;
    int found;
    double seconds;
  };
  // A value counts only as unsigned digits with at most one point, as in "2.5" or ".25". Huge
  // values clamp to one day, 86400 seconds. Among several values in the chosen groups the largest
  // wins, and our own group's value replaces the "*" group's.
  constexpr DelayCase kCases[] = {
      {"whole", "User-agent: *\nCrawl-delay: 10\n", 1, 10},
      {"fraction", "User-agent: *\nCrawl-delay: 2.5\n", 1, 2.5},
      {"leading point", "User-agent: *\nCrawl-delay: .25\n", 1, 0.25},
      {"not a number", "User-agent: *\nCrawl-delay: soon\n", 0, 0},
      {"negative", "User-agent: *\nCrawl-delay: -1\n", 0, 0},
      {"two points", "User-agent: *\nCrawl-delay: 1.2.3\n", 0, 0},
      {"beyond a day", "User-agent: *\nCrawl-delay: 1e400 \nCrawl-delay: 9999999999999999999999\n",
       1, 86400},
      {"none", "User-agent: *\nDisallow: /\n", 0, 0},
      {"other group's", "User-agent: x\nCrawl-delay: 5\nUser-agent: *\nDisallow: /a\n", 0, 0},
      {"ours over star", "User-agent: *\nCrawl-delay: 5\nUser-agent: quorvel\nCrawl-delay: 1\n", 1,
       1},
      {"largest of several", "User-agent: *\nCrawl-delay: 1\nCrawl-delay: 3\nCrawl-delay: 2\n", 1,
       3},
  };
  for (const DelayCase& c : kCases) {
    OwnedRobots robots;
    Robots_Create(robots.out(), c.file, static_cast<int>(std::strlen(c.file)));
    // Starting from -1 shows that the call writes `seconds` even when it finds no delay, setting
    // it to 0.
    double seconds = -1;
    EXPECT_EQ(Robots_GetCrawlDelay(robots.get(), &seconds), c.found) << "case: " << c.name;
    EXPECT_EQ(seconds, c.seconds) << "case: " << c.name;
  }
}

// 2xx statuses apply the body, so "/private" is refused. 3xx and 4xx allow everything despite the
// body. 5xx and out-of-range codes (0, 100, 600) all refuse "/private".
TEST(Robots, StatusDecidesWhenTheFileIsNotThere) {
  struct StatusCase {
    int status;
    int allowed;  // of "/private" under a body that disallows it
  };
  constexpr StatusCase kCases[] = {
      {200, 0}, {204, 0}, {301, 1}, {308, 1}, {404, 1}, {403, 1},
      {410, 1}, {500, 0}, {503, 0}, {0, 0},   {100, 0}, {600, 0},
  };
  const std::string body = "User-agent: *\nDisallow: /private\n";
  for (const StatusCase& c : kCases) {
    OwnedRobots robots;
    Robots_CreateForStatus(robots.out(), c.status, body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(Robots_IsAllowed(robots.get(), "/private"), c.allowed) << "case: " << c.status;
    // "/robots.txt" stays fetchable whatever the status.
    EXPECT_EQ(Robots_IsAllowed(robots.get(), "/robots.txt"), 1) << "case: " << c.status;
  }
}

TEST(Robots, ReadsOnlyTheFirst500KiB) {
  const std::string head = "User-agent: *\nDisallow: /early\n";
  std::string file = head;
  while (file.size() < static_cast<std::size_t>(kRobotsMaximumBytes)) file += "# filler\n";
  // Cutting to the limit minus 12 puts the following "\n" at index limit-12. The 11 bytes
  // "Disallow: /" then fill indices limit-11 to limit-1, so the limit falls right after the slash.
  file.resize(kRobotsMaximumBytes - 12);
  file += "\nDisallow: /cut-line-here\n";  // "Disallow: /" lies within the limit, the rest past it
  file += "Disallow: /late\n";
  while (file.size() < 3u * 1024 * 1024) file += "Disallow: /\n";

  OwnedRobots robots;
  Robots_Create(robots.out(), file.data(), static_cast<int>(file.size()));
  // `ignoredBytes` counts every byte past the limit, here about 2.5 MiB of later "Disallow: /"
  // lines.
  EXPECT_EQ(robots->ignoredBytes, static_cast<int>(file.size()) - kRobotsMaximumBytes);
  EXPECT_EQ(Robots_IsAllowed(robots.get(), "/early"), 0);
  EXPECT_EQ(Robots_IsAllowed(robots.get(), "/late"), 1);
  // Had the cut line been read as "Disallow: /", "/other" would be refused. The line is instead
  // dropped whole because it ends past the limit.
  EXPECT_EQ(Robots_IsAllowed(robots.get(), "/other"), 1);  // the cut "Disallow: /" is dropped
}

TEST(Robots, SurvivesLongLinesAndManyWildcards) {
  // A 100 KB rule is past the pattern limit and dropped; the rules around it stay.
  std::string file =
      "User-agent: *\nDisallow: /a" + std::string(100 * 1024, 'a') + "\nDisallow: /b\n";
  // A user-agent of 100 K q's never names us, so its "Disallow: /" must not apply, and parsing
  // must get past it.
  file += "User-agent: " + std::string(100 * 1024, 'q') + "\nDisallow: /\n";
  EXPECT_EQ(allowed(file, "/aaaa"), 1);
  EXPECT_EQ(allowed(file, "/b"), 0);

  // Patterns of thousands of stars against a long path: each piece is found once, left to right.
  std::string stars = "User-agent: *\n";
  // Rule n is "/", then 1000 copies of "*a", then "*", then n, then "b$". For example, rule 42
  // ends in "*42b$". Matching each literal piece once, left to right, keeps the work linear in the
  // path length.
  for (int rule = 0; rule < 100; ++rule) {
    stars += "Disallow: /";
    for (int i = 0; i < 1000; ++i) stars += "*a";
    stars += '*';
    stars += std::to_string(rule);
    stars += "b$\n";
  }
  // All 'a's with no 'b' at the path-length maximum: every rule needs a trailing "b", so none
  // matches.
  const std::string path = "/" + std::string(kRobotsPathMaximum - 1, 'a');
  EXPECT_EQ(allowed(stars, path.c_str()), 1);
  // Still at the maximum length but ending in "42b": rules 2 and 42 both match it, given the 1000
  // 'a's before.
  const std::string hit = "/" + std::string(kRobotsPathMaximum - 4, 'a') + "42b";
  EXPECT_EQ(allowed(stars, hit.c_str()), 0);
  const std::string tooLong = "/" + std::string(kRobotsPathMaximum, 'a');
  // One byte over the maximum is refused even by an empty file, which otherwise allows everything.
  EXPECT_EQ(allowed("", tooLong.c_str()), 0);
}

TEST(Robots, FixedRulesAndNoLeaks) {
  // The allocator's live block count is taken before the scope so that every Owned destructor has
  // run by the final comparison.
  const int blocks = Memory_GetBlockCount();
  {
    OwnedRobots all, none, empty;
    Robots_CreateAllowAll(all.out());
    Robots_CreateDisallowAll(none.out());
    // A null buffer of length 0 parses as an empty file, which allows all paths.
    Robots_Create(empty.out(), nullptr, 0);
    EXPECT_EQ(Robots_IsAllowed(all.get(), "/x"), 1);
    EXPECT_EQ(Robots_IsAllowed(none.get(), "/x"), 0);
    EXPECT_EQ(Robots_IsAllowed(none.get(), "/robots.txt"), 1);
    EXPECT_EQ(Robots_IsAllowed(empty.get(), "/x"), 1);
    double seconds = -1;
    EXPECT_EQ(Robots_GetCrawlDelay(none.get(), &seconds), 0);
    // Disallow-all carries no delay, so the call reports 0 found and writes 0 seconds.
    EXPECT_EQ(seconds, 0);
    // A full parse of the RFC file allocates rules and patterns, so the leak check covers more
    // than the fixed objects.
    EXPECT_EQ(allowed(rfcFile(0), "/x"), 0);  // rules and patterns allocated, then freed
  }
  EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

// Page-level directives: a meta robots content or an X-Robots-Tag value, for every crawler or
// for a named one.
TEST(Robots, PageDirectivesSayNofollowForUsOrForAll) {
  // A directive word applies to every crawler unless it follows a product name and colon. Such a
  // run of words, up to the next product, applies only to that product. Words compare without case
  // and only as whole words: "none" implies nofollow, but "nofollowing" does not.
  struct Directives {
    const char* text;
    int nofollow;
  };
  constexpr Directives kCases[] = {
      {"nofollow", 1},
      {"NoIndex, NOFOLLOW", 1},
      {" none ", 1},
      {"noindex", 0},
      {"", 0},
      {"nofollowing", 0},
      {"otherbot: nofollow", 0},
      {"otherbot: noindex, nofollow", 0},  // the run of words after a product is that product's
      {"Quorvel: nofollow", 1},
      {"otherbot: none, quorvel: noindex, nofollow", 1},
      {"unavailable_after: 25 Jun 2030 15:00:00 PST, nofollow", 1},
  };
  // Robots_SaysNofollow is called with the text alone; no length is passed, so each string is
  // NUL-terminated.
  for (const Directives& c : kCases) {
    EXPECT_EQ(Robots_SaysNofollow(c.text), c.nofollow) << "case: " << c.text;
  }
}

}  // namespace
