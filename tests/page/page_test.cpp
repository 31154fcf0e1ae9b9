// Page output through the built tool: each switch and their combination byte for byte, the
// failure messages and exit status, long pieces printed whole, the 500000-byte limit, pages from
// a pipe, hostile pages and real pages.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_files.h"
#include "page/page_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_process::ProcessResult;
using test_process::RunOptions;
using test_process::RunTool;
using vek_test::readFile;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr char kPage[] =
    "<html><head><title>T</title>\n"
    "<script>var a = \"<b>\";</script>\n"
    "</head>\n"
    "<body background=\"bg.png\" src=\"body.png\">\n"
    "<a href=\"one.html\">One</a> <A HREF='two.html'>Two</A>\n"
    "<a name=\"x\">No</a><a href=\"\">Empty</a>\n"
    "<iframe src=\"frame.html\"></iframe><frame src=f2.html>\n"
    "<img src=\"i.png\" background=\"ib.png\" alt=\"I\">\n"
    "<img src=\"\"><table background=t.png><td background=td.png>cell</td>\n"
    "<input src=in.png type=image>\n"
    "<p>a &amp; b</p>\n"
    "</body></html>\n";

constexpr char kLinks[] = "one.html\ntwo.html\nframe.html\nf2.html\n";
// Every member's text but the script's; the "<b>" inside the script is script text, not a tag.
constexpr char kText[] = "T\n\n\n\nOne Two\nNoEmpty\n\n\ncell\n\na &amp; b\n\n";
constexpr char kImages[] = "body.png\nbg.png\ni.png\nib.png\n\nt.png\ntd.png\nin.png\n";

class PageTest : public vek_test::PageFileTest {};

TEST_F(PageTest, EachSwitchAndTheirCombination) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-links"}, kLinks},
      {{"-text"}, kText},
      {{"-images"}, kImages},
      // Each member's piece ends with a line end (one is added where it has none).
      {{"-tag", "a"}, "One\nTwo\nNo\nEmpty\n"},
      {{"-tag", "a,href"}, "one.html\ntwo.html\n\n"},
      {{"-tag", "IMG,alt"}, "I\n"},
      {{"-tag", "img,*"}, "src=\"i.png\" background=\"ib.png\" alt=\"I\"\nsrc=\"\"\n"},
      {{"-tag", "img,"}, ""},
      {{"-tag", "nosuch"}, ""},
      {{}, ""},
      // Always links, text, images, tag, whatever the order on the command line.
      {{"--tag", "title", "-images", "-TEXT", "links"},
       std::string(kLinks) + kText + kImages + "T\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runOn(kPage, c.args);
    const std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << "case: " << name;
    EXPECT_EQ(r.err, "") << "case: " << name;
    EXPECT_EQ(r.status, 0) << "case: " << name;
  }
}

TEST_F(PageTest, BannerPrecedesThePieces) {
  const ProcessResult r = RunTool({"-in", write("p.html", kPage), "-links"});
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Quorvel v1\\.0\\.4\\.0 > Ostavar // "
                                                 "-?\\d+\\.-?\\d+\\.-?\\d+\\.\\d+ \\n" +
                                                 std::string(kLinks))))
      << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(PageTest, MissingFile) {
  const std::string missing = (dir_ / "missing.html").string();
  const ProcessResult r = RunTool({"-silent", "-in", missing, "-links"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Unable to open html file for reading [No such file or directory] [" + missing +
                "]\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(PageTest, NoSourceGiven) {
  const ProcessResult none = RunTool({"-silent", "-links"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Error: Html parsing failed\n");
  EXPECT_EQ(none.status, 1);
  const ProcessResult missing = RunTool({"-silent", "-in", "-links"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Invalid in value\n");
  EXPECT_EQ(missing.status, 1);
}

TEST_F(PageTest, DirectoryGivenAsPage) {
  const ProcessResult r = RunTool({"-silent", "-in", dir_.string(), "-text"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Unable to open html file for reading [Is a directory] [" +
                       dir_.string() + "]\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(PageTest, FileNamedLikeASwitch) {
  // "links" is the value of in and, like every token, also turns the links switch on.
  write("links", "<a href=found.html>x</a>");
  RunOptions options;
  options.cwd = dir_.string();
  const ProcessResult r = RunTool({"-silent", "-in", "links"}, options);
  EXPECT_EQ(r.out, "found.html\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PageTest, LongPiecesArePrintedWhole) {
  const std::string run(20000, 'w');        // beyond one message and one gathered write
  const std::string value4095(4095, 'v');   // the largest tag value
  const std::string value4096(4096, 'v');   // one byte too long: absent
  const std::string link2083(2083, 'l');    // the largest link
  const std::string attributes(5000, 'z');  // whole attribute text: cut to 4095 bytes
  const std::string page = "<p>" + run + "<x k=" + value4095 + "><x k=" + value4096 +
                           "><a href=" + link2083 + "><a href=" + link2083 + "L><y " + attributes +
                           ">";
  EXPECT_EQ(runOn(page, {"-tag", "p"}).out, run + "\n");
  EXPECT_EQ(runOn(page, {"-text"}).out, run);
  EXPECT_EQ(runOn(page, {"-tag", "x,k"}).out, value4095 + "\n");
  EXPECT_EQ(runOn(page, {"-links"}).out, link2083 + "\n");
  EXPECT_EQ(runOn(page, {"-tag", "y,*"}).out, attributes.substr(0, 4095) + "\n");
}

// -verbose prefixes the diagnostics messages; the page's pieces are output, not messages, and
// stay as the page has them.
TEST_F(PageTest, VerboseLeavesThePiecesAsTheyAre) {
  const std::string run(6000, 'w');
  const ProcessResult r = runOn("<p>" + run + "<a href=u>v", {"-verbose", "-text", "-links"});
  EXPECT_EQ(r.out, "u\n" + run + "v");
  EXPECT_EQ(r.status, 0);
  const ProcessResult banner = RunTool({"-verbose", "-in", write("b.html", "<a href=u>")});
  EXPECT_TRUE(std::regex_match(banner.out, std::regex("[0-9A-F]{8,}:\\d+ Quorvel v[^\n]*\n")))
      << banner.out;
}

TEST_F(PageTest, FileSwitchCopiesThePiecesToTheLog) {
  const std::string run(5000, 'w');
  RunOptions options;
  options.cwd = dir_.string();
  const ProcessResult r = RunTool(
      {"-silent", "-file", "-in", write("p.html", "<p>" + run + "\n<a href=u>"), "-text", "-links"},
      options);
  EXPECT_EQ(r.out, "u\n" + run + "\n");
  EXPECT_EQ(readFile(dir_ / "debug.log"), "u\r\n" + run + "\r\n");
}

TEST_F(PageTest, PageOverTheLimit) {
  // Links before the cut print; the one that straddles it is no link: no "cut" is invented.
  const std::string head = "<a href=first>";
  const std::string filler(500000 - head.size() - 11, 'f');
  const std::string page = head + filler + "<a href=cut" + "-off-here><a href=after>";
  ASSERT_GT(page.size(), 500000u);
  const ProcessResult r = runOn(page, {"-links"});
  EXPECT_EQ(r.out, "first\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PageTest, PageFromStandardInput) {
  // The pipe delivers the page in many pieces; all of them count, up to the limit.
  const std::string unit = "<a href=u>t";
  const std::string page = repeat(unit, 60000);  // 660000 bytes
  RunOptions options;
  options.input = page;
  const ProcessResult r = RunTool({"-silent", "-in", "/dev/stdin", "-links"}, options);
  // 45454 whole units fit in 500000 bytes; the last six, "<a hre", are a cut tag.
  EXPECT_EQ(r.out, repeat("u\n", 45454));
  EXPECT_EQ(r.status, 0);
}

TEST_F(PageTest, HostilePages) {
  struct Case {
    const char* name;
    std::string page;
    std::string out;
  };
  const std::string minified =
      repeat("<div class=\"c\"><a href=\"/x\">t</a></div>", 12000);  // no line feed
  const Case cases[] = {
      {"only opening brackets", std::string(500000, '<'), ""},
      {"unterminated comments", repeat("<!-- x>", 100000), ""},
      {"many empty links", repeat("<a>", 125000), ""},
      {"minified page", minified, repeat("/x\n", 12000) + repeat("t", 12000)},
  };
  for (const Case& c : cases) {
    const ProcessResult r = runOn(c.page, {"-links", "-text"});
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_FALSE(r.timedOut) << "case: " << c.name;
  }
}

TEST_F(PageTest, CorpusPagesGiveTheirRecordedOutput) {
  struct Case {
    const char* page;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {"github-gist-small.html", {"-links", "-images"}, "github-gist-small.links-images.txt"},
      {"hackernews-tables.html", {"-links", "-tag", "td,class"}, "hackernews-tables.links-td.txt"},
      {"baidu-minified.html", {"-links", "-text"}, "baidu-minified.links-text.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-silent", "-in", std::string(VEK_CORPUS_DIR) + "/" + c.page};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunTool(args);
    const std::string expected =
        readFile(fs::path(VEK_SOURCE_DIR) / "tests/page/expected" / c.expected);
    ASSERT_FALSE(expected.empty()) << c.expected;
    EXPECT_TRUE(r.out == expected)
        << "case: " << c.page << " (output differs from " << c.expected << ")";
    EXPECT_EQ(r.status, 0) << "case: " << c.page;
  }
}

}  // namespace
