// -absolute through the built binary: which base URL a page gets (<base href>, -base, the file's
// path, the fetched address after redirects) and which printed values are resolved.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/nginx.h"
#include "common/process.h"
#include "internet/internet.h"

namespace {

using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::Nginx;

// A fresh directory under /tmp for one test, removed with everything in it when the object goes.
// If mkdtemp fails, path_ stays empty, callers check for that, and the destructor then removes
// nothing.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quorvel-absolute-XXXXXX";
    // mkdtemp fills in the XXXXXX of the pattern in place, so path_ takes the created name only
    // when the call succeeds.
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot escape the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes the bytes in binary mode, so nothing is translated, and returns the full path. The
  // stream is a temporary, so the file is closed before the tool runs. An existing file of the
  // same name is overwritten, which lets the cases below reuse page.html.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

TEST(AbsoluteCli, ChoosesTheBaseUrl) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Two references every case resolves. One is a relative path whose &amp; must print as a plain
  // &. The other is a fragment alone, which resolves to the base address itself with #top added.
  const std::string links = "<a href=\"x/y.html?q=1&amp;r=2\">a</a><a href=\"#top\">b</a>";
  struct Case {
    const char* name;
    const char* file;
    std::string head;
    std::vector<std::string> extra;
    std::string expected;
  };
  const std::string fileBase = "file://" + dir.path();
  const Case kCases[] = {
      {"the file's absolute path",
       "page.html",
       "",
       {},
       fileBase + "/x/y.html?q=1&r=2\n" + fileBase + "/page.html#top\n"},
      {"a file name percent-encoded",
       "my page#1%.html",
       "",
       {},
       fileBase + "/x/y.html?q=1&r=2\n" + fileBase + "/my%20page%231%25.html#top\n"},
      {"-base replaces the file's path",
       "page.html",
       "",
       {"-base", "HTTPS://H.test:443/a/b"},
       "https://h.test/a/x/y.html?q=1&r=2\nhttps://h.test/a/b#top\n"},
      {"<base href> wins over -base",
       "page.html",
       "<base href=\"http://b.test/d/\">",
       {"-base", "https://h.test/a/b"},
       "http://b.test/d/x/y.html?q=1&r=2\nhttp://b.test/d/#top\n"},
      {"relative <base href> against -base",
       "page.html",
       "<base href=\"../sub/\">",
       {"-base", "https://h.test/a/b/c"},
       "https://h.test/a/sub/x/y.html?q=1&r=2\nhttps://h.test/a/sub/#top\n"},
      {"relative <base href> against the file",
       "page.html",
       "<base href=\"sub/\">",
       {},
       fileBase + "/sub/x/y.html?q=1&r=2\n" + fileBase + "/sub/#top\n"},
      {"the first <base> with an href",
       "page.html",
       "<base target=\"_top\"><base href=\"http://first.test/\"><base "
       "href=\"http://second.test/\">",
       {},
       "http://first.test/x/y.html?q=1&r=2\nhttp://first.test/#top\n"},
      {"a <base href> that does not parse",
       "page.html",
       "<base href=\"http://[x/\">",
       {"-base", "http://h.test/p"},
       "http://h.test/x/y.html?q=1&r=2\nhttp://h.test/p#top\n"},
      {"<base href> with references",
       "page.html",
       "<base href=\" &#x68;ttp://r.test/&#x41; \">",
       {},
       "http://r.test/x/y.html?q=1&r=2\nhttp://r.test/A#top\n"},
  };
  // Each case writes its own page under its own file name and runs the tool once. Case-specific
  // options are appended after the fixed ones.
  for (const Case& c : kCases) {
    const std::string page = dir.write(c.file, "<html><head>" + c.head + "</head><body>" + links);
    std::vector<std::string> args = {"-in", page, "-links", "-absolute", "-silent"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_EQ(r.out, c.expected) << "case: " << c.name;
  }
}

// A relative -in path takes its base from the tool's working directory. With cwd set to the
// temporary directory, ../up.html resolves into that directory's parent.
TEST(AbsoluteCli, RelativeInPathUsesTheWorkingDirectory) {
  TempDir dir;
  dir.write("page.html", "<a href=\"../up.html\">a</a>");
  RunOptions options;
  options.cwd = dir.path();
  const std::string parent = std::filesystem::path(dir.path()).parent_path().string();
  const ProcessResult r = RunTool({"-in", "page.html", "-links", "-absolute", "-silent"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "file://" + parent + "/up.html\n");
}

TEST(AbsoluteCli, ResolvesOnlyUrlValuesOneLineEach) {
  TempDir dir;
  // One page holds every awkward value. It has an empty href, one padded with spaces, unparseable
  // hosts with and without an encoded line feed, a javascript: link, an iframe, an empty and a
  // normal img src, a body background, and a form with an uppercase ACTION.
  const std::string page =
      dir.write("page.html",
                "<a href=\"\">empty</a><a href=\"  /p q  \">a</a><a href=\"http://[::1\">bad</a>"
                "<a href=\"/x&#10;y\">lf</a><a href=\"http://[&#10;\">bad lf</a>"
                "<a href=\"javascript:go(&quot;x&quot;)\">js</a><iframe src=\"F.html\"></iframe>"
                "<img src=\"i.png\"><img src=\"\"><body background=\"bg.gif\">"
                "<form ACTION=\"post.cgi\" title=\"t.html\"></form>");
  const std::string base = "http://h.test/d/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  };
  // Reading the first case: the padded "/p q" becomes /p%20q, and "/x&#10;y" loses its decoded
  // line feed to give /xy. Values the parser refuses still print, decoded and on one line. Only
  // the form's title is not treated as a URL, so it prints unresolved.
  const Case kCases[] = {
      {"links: empty skipped, rejected kept decoded without line breaks, javascript as parsed",
       {"-links"},
       "http://h.test/p%20q\nhttp://[::1\nhttp://h.test/xy\nhttp://[\njavascript:go(\"x\")\n"
       "http://h.test/d/F.html\n"},
      {"images, an empty source is the base",
       {"-images"},
       "http://h.test/d/i.png\nhttp://h.test/d/\nhttp://h.test/d/bg.gif\n"},
      {"a URL attribute of -tag, any case", {"-tag", "form,action"}, "http://h.test/d/post.cgi\n"},
      {"another attribute stays as it is", {"-tag", "form,title"}, "t.html\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-in", page, "-base", base, "-absolute", "-silent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_EQ(r.out, c.expected) << "case: " << c.name;
  }
}

// Runs every .html page in the corpus with and without -absolute and compares newline counts.
// Resolving must neither drop a value nor split one across lines. The final check for at least ten
// pages keeps an empty or wrong corpus directory from passing with nothing tested.
TEST(AbsoluteCli, CorpusPagesKeepOneLinePerValue) {
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VEK_CORPUS_DIR)) {
    if (entry.path().extension() != ".html") continue;
    ++pages;
    const std::string page = entry.path().string();
    const std::vector<std::string> args = {"-in",     page,   "-silent", "-links",
                                           "-images", "-tag", "a,href"};
    std::vector<std::string> absolute = args;
    absolute.push_back("-absolute");
    const ProcessResult plain = RunTool(args);
    const ProcessResult resolved = RunTool(absolute);
    EXPECT_EQ(resolved.status, 0) << page;
    // Counts newline bytes only. Both calls return the same difference type, so the equality check
    // needs no cast.
    const auto lines = [](const std::string& text) {
      return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_GT(lines(plain.out), 0) << page;
    EXPECT_EQ(lines(resolved.out), lines(plain.out)) << page;
  }
  EXPECT_GE(pages, 10);
}

TEST(AbsoluteCli, RefusesABaseThatIsNotAnAbsoluteUrl) {
  TempDir dir;
  const std::string page = dir.write("page.html", "<a href=\"a\">a</a>");
  const std::string tooLong = "http://h/" + std::string(kUrlLengthMaximum, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> base;  // -base and what follows it
    std::string error;
  };
  // Two distinct messages. A value that parses badly is echoed in brackets. A missing value, a
  // value that looks like an option, or one that is too long gets the generic message.
  const Case kCases[] = {
      {"relative", {"-base", "relative/path"}, "Error: Invalid base url [relative/path]\n"},
      {"no host", {"-base", "http://"}, "Error: Invalid base url [http://]\n"},
      {"space in the host", {"-base", "http://a b/"}, "Error: Invalid base url [http://a b/]\n"},
      {"no value", {"-base"}, "Error: Missing or too long base url\n"},
      {"an option for a value", {"-base", "-silent"}, "Error: Missing or too long base url\n"},
      {"longer than a URL may be", {"-base", tooLong}, "Error: Missing or too long base url\n"},
  };
  // Each refusal must exit with status 1, print nothing on standard output, and put the exact
  // message on standard error.
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"-in", page, "-links", "-absolute", "-silent"};
    args.insert(args.end(), c.base.begin(), c.base.end());
    const ProcessResult r = RunTool(args);
    EXPECT_EQ(r.status, 1) << "case: " << c.name;
    EXPECT_EQ(r.out, "") << "case: " << c.name;
    EXPECT_EQ(r.err, c.error) << "case: " << c.name;
  }
}

TEST(AbsoluteCli, FetchedPagesResolveAgainstTheFinalAddress) {
  // absolute_redirect off makes nginx send the relative Location /dir/page.html. The tool must
  // therefore resolve the redirect itself and use the final address as the base.
  Nginx server("    location = /moved { absolute_redirect off; return 301 /dir/page.html; }\n");
  ASSERT_TRUE(server.running()) << server.error();
  std::filesystem::create_directories(server.dir() + "/www/dir");
  server.writeFile("www/dir/page.html", "<a href=\"x.html\">x</a><a href=\"/top\">t</a>");
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // x.html against /dir/page.html gives /dir/x.html, and /top replaces the whole path on the same
  // origin. All three cases must print exactly these lines.
  const std::string expected = origin + "/dir/x.html\n" + origin + "/top\n";
  struct Case {
    const char* name;
    std::string url;
  };
  const Case kCases[] = {
      {"direct", server.url("/dir/page.html")},
      {"after a redirect", server.url("/moved")},
      {"without user information",
       "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/dir/page.html"},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = RunTool({"-url", c.url, "-links", "-absolute", "-silent"});
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_EQ(r.out, expected) << "case: " << c.name;
  }
}

}  // namespace
