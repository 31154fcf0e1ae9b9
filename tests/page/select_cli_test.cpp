// -select, -attr and -tree through the built binary: each printing mode inside the matches of a
// table of selectors, the JSON objects, the tree's dump, pages in other encodings, and the
// tree steps in list and archive runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/list_output.h"
#include "common/process.h"
#include "common/scripted_server.h"
#include "common/warc_writer.h"
#include "page/page_fixture.h"

using test_process::RunTool;
using vek_test::ListFolder;

namespace {

class SelectCli : public vek_test::PageFileTest {};

constexpr char kShop[] =
    "<!DOCTYPE html>\n"
    "<html><head><title>Shop</title></head>\n"
    "<body>\n"
    "<nav><a href=\"/\">Home</a> <a href=\"/about\">About</a></nav>\n"
    "<article id=\"main\">\n"
    "<h1>Deals &amp; offers</h1>\n"
    "<div class=\"card\"><img src=\"a.png\"><a href=\"/a?x=1&amp;y=2\">Apple</a></div>\n"
    "<div class=\"card sale\"><a href=\"/b\">Banana</a><p>Cheap</div>\n"
    "<ul><li>one<li>two<li>three</ul>\n"
    "</article>\n"
    "</body></html>\n";

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* out;
};

TEST_F(SelectCli, PrintingModesInsideMatches) {
  const Case kCases[] = {
      {"attr raw", {"-select", "article a[href]", "-attr", "href"}, "/a?x=1&amp;y=2\n/b\n"},
      {"attr decoded", {"-select", "article a[href]", "-attr", "href", "-decode"},
       "/a?x=1&y=2\n/b\n"},
      {"attr absolute",
       {"-select", "article a[href]", "-attr", "href", "-absolute", "-base",
        "http://s.example/shop/"},
       "http://s.example/a?x=1&y=2\nhttp://s.example/b\n"},
      {"attr none has it", {"-select", "a", "-attr", "title"}, ""},
      {"links", {"-select", "div.card", "-links"}, "/a?x=1&amp;y=2\n/b\n"},
      {"images", {"-select", "div.card", "-images"}, "a.png\n"},
      {"links then images", {"-select", "div.card", "-links", "-images"},
       "/a?x=1&amp;y=2\n/b\na.png\n"},
      {"nested matches print once", {"-select", "article, div.card", "-links"},
       "/a?x=1&amp;y=2\n/b\n"},
      {"text", {"-select", "li", "-text"}, "onetwothree"},
      {"text decoded", {"-select", "h1", "-text", "-decode"}, "Deals & offers"},
      {"readable", {"-select", "nav", "-readable"}, "Home About\n"},
      {"tag with :has()", {"-select", "div:has(img)", "-tag", "a,href"}, "/a?x=1&amp;y=2\n"},
      {"no match", {"-select", "#none", "-links"}, ""},
      // With no printing switch: the HTML as written, an implicitly closed element ending where
      // the tree closes it.
      {"html of an element", {"-select", ".sale"},
       "<div class=\"card sale\"><a href=\"/b\">Banana</a><p>Cheap</div>\n"},
      {"html closed by its parent's end tag", {"-select", ".sale p"}, "<p>Cheap\n"},
      {"html closed by a sibling", {"-select", "li:nth-child(2n+1)"}, "<li>one\n<li>three\n"},
  };
  for (const Case& c : kCases) {
    const test_process::ProcessResult r = runOn(kShop, c.args);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.err, "") << "case: " << c.name;
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
  }
}

TEST_F(SelectCli, JsonObjects) {
  const Case kCases[] = {
      {"element", {"-select", ".sale p", "-json"},
       "{\"kind\":\"element\",\"tag\":\"p\",\"value\":\"<p>Cheap\"}\n"},
      {"attr",
       {"-select", "nav a", "-attr", "href", "-json", "-absolute", "-base", "http://s.example/"},
       "{\"kind\":\"attr\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"http://s.example/\","
       "\"url\":\"http://s.example/\"}\n"
       "{\"kind\":\"attr\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"http://s.example/about\","
       "\"url\":\"http://s.example/about\"}\n"},
      {"links keep their objects", {"-select", "nav", "-links", "-json"},
       "{\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"/\"}\n"
       "{\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"/about\"}\n"},
  };
  for (const Case& c : kCases) {
    const test_process::ProcessResult r = runOn(kShop, c.args);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
  }
}

// The dump: doctype, implied elements, sorted attributes, decoded text, comments, foreign
// elements with their adjusted attribute case, and a template's contents.
TEST_F(SelectCli, TreeDump) {
  const std::string page =
      "<!DOCTYPE html><p id=a class=x>A&amp;B<!--c--><svg viewBox=\"0 0 1 1\"><path/></svg>"
      "<template><b>t</b></template>";
  const test_process::ProcessResult r = runOn(page, {"-tree"});
  EXPECT_EQ(r.out,
            "<!DOCTYPE html>\n"
            "<html>\n"
            "  <head>\n"
            "  <body>\n"
            "    <p>\n"
            "      class=\"x\"\n"
            "      id=\"a\"\n"
            "      \"A&B\"\n"
            "      <!-- c -->\n"
            "      <svg svg>\n"
            "        viewBox=\"0 0 1 1\"\n"
            "        <svg path>\n"
            "      <template>\n"
            "        content\n"
            "          <b>\n"
            "            \"t\"\n");
  EXPECT_EQ(r.status, 0);
  const test_process::ProcessResult json = runOn("<p>x", {"-tree", "-json"});
  EXPECT_EQ(json.out,
            "{\"kind\":\"tree\",\"tag\":\"\",\"value\":\"<html>\"}\n"
            "{\"kind\":\"tree\",\"tag\":\"\",\"value\":\"  <head>\"}\n"
            "{\"kind\":\"tree\",\"tag\":\"\",\"value\":\"  <body>\"}\n"
            "{\"kind\":\"tree\",\"tag\":\"\",\"value\":\"    <p>\"}\n"
            "{\"kind\":\"tree\",\"tag\":\"\",\"value\":\"      \\\"x\\\"\"}\n");
}

// A page in a legacy encoding: -tree decodes it; -select matches it and prints its bytes as
// written, or decoded with -decode. A UTF-16 page (byte-order mark) is read as the tokeniser
// reads it. An implied body begins where the head the tree closed ends.
TEST_F(SelectCli, EncodingsAndImpliedElements) {
  const std::string legacy = "<meta charset=windows-1252><p class=x>caf\xE9</p>";
  const std::string utf16("\xFF\xFE<\0p\0>\0h\0i\0", 12);
  const Case kCases[] = {
      {"legacy text decoded", {"-select", "p.x", "-text", "-decode"}, "caf\xC3\xA9"},
      {"legacy html as written", {"-select", "p.x"}, "<p class=x>caf\xE9</p>\n"},
      {"legacy html decoded", {"-select", "p.x", "-decode"}, "<p class=x>caf\xC3\xA9</p>\n"},
  };
  for (const Case& c : kCases) {
    const test_process::ProcessResult r = runOn(legacy, c.args);
    EXPECT_EQ(r.out, c.out) << "case: " << c.name;
  }
  EXPECT_EQ(runOn(legacy, {"-tree"}).out,
            "<html>\n  <head>\n    <meta>\n      charset=\"windows-1252\"\n  <body>\n    <p>\n"
            "      class=\"x\"\n      \"caf\xC3\xA9\"\n");
  EXPECT_EQ(runOn(utf16, {"-select", "p"}).out, "<p>hi\n");
  EXPECT_EQ(runOn(utf16, {"-select", "p", "-text"}).out, "hi");
  const std::string implied = "<title>T</title>Hello <b>World</b>";
  EXPECT_EQ(runOn(implied, {"-select", "body", "-text"}).out, "Hello World");
  EXPECT_EQ(runOn(implied, {"-select", "body"}).out, "Hello <b>World</b>\n");
}

// The whole text with its leading and trailing white space left out.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f") + 1 - first);
}

// "-select html" prints what the run without it prints on every corpus page, by the same rules:
// only the text before the root element's start tag and after its end (white space on these
// pages) lies outside it.
TEST(SelectCorpus, HtmlSelectsThePage) {
  const std::vector<std::vector<std::string>> kModes = {
      {"-links"}, {"-links", "-decode", "-absolute", "-json"}, {"-images"}, {"-tag", "a,href"},
      {"-tag", "title"}, {"-readable"}, {"-text"}};
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VEK_CORPUS_DIR)) {
    if (entry.path().extension() != ".html") continue;
    ++pages;
    for (const auto& mode : kModes) {
      std::vector<std::string> args = {"-silent", "-in", entry.path().string()};
      args.insert(args.end(), mode.begin(), mode.end());
      const test_process::ProcessResult flat = RunTool(args);
      args.insert(args.end(), {"-select", "html"});
      const test_process::ProcessResult selected = RunTool(args);
      const std::string name = entry.path().filename().string() + " " + mode[0];
      ASSERT_EQ(flat.status, 0) << name;
      EXPECT_EQ(selected.status, 0) << name;
      if (mode[0] == "-text") {
        EXPECT_EQ(trimmed(selected.out), trimmed(flat.out)) << name;
      } else {
        EXPECT_EQ(selected.out, flat.out) << name;
      }
    }
  }
  EXPECT_GE(pages, 13);
}

// A fetched page: the tree is built from the body as it came, and -absolute resolves against
// the address it came from.
TEST(SelectUrl, FetchedPage) {
  const std::string body = "<nav><a href=n>n</a></nav><main><p>Hi <a href=m>m</a></main>";
  vek_test::ScriptedServer peer(
      {{.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body}});
  ASSERT_TRUE(peer.ok());
  const test_process::ProcessResult r =
      RunTool({"-url", peer.url("/d/page"), "-select", "main", "-silent"});
  EXPECT_EQ(r.out, "<main><p>Hi <a href=m>m</a></main>\n");
  EXPECT_EQ(r.status, 0) << r.err;
  vek_test::ScriptedServer again(
      {{.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body}});
  ASSERT_TRUE(again.ok());
  const test_process::ProcessResult links =
      RunTool({"-url", again.url("/d/page"), "-select", "main a", "-attr", "href", "-absolute",
               "-silent"});
  EXPECT_EQ(links.out, again.url("/d/m") + "\n");
  EXPECT_EQ(links.status, 0) << links.err;
}

// A list of files and an archive: each page's matches, under its source.
TEST(SelectBatch, ListAndArchive) {
  ListFolder folder;
  const std::string one = folder.file("one.html", "<ul><li><a href=1>a</a></ul><a href=x>x</a>");
  const std::string two = folder.file("two.html", "<li><a href=2>b</a><li><a href=3>c</a>");
  const std::string list = folder.file("list.txt", one + "\n" + two + "\n");
  const test_process::ProcessResult r =
      RunTool({"-list", list, "-select", "li a", "-attr", "href", "-silent"});
  EXPECT_EQ(r.out, one + "\t1\n" + two + "\t2\n" + two + "\t3\n");
  EXPECT_EQ(r.status, 0) << r.err;

  const std::string archive = folder.path("pages.warc");
  ASSERT_TRUE(vek_test::writeBytes(
      archive, vek_test::warcArchive(
                   {vek_test::warcRecord(
                       {.uri = "http://127.0.0.1/p.html",
                        .block = vek_test::httpResponse({.body = "<nav><a href=n>n</a></nav>"
                                                                 "<main><a href=m>m</a></main>"}),
                        .id = "<urn:uuid:7>",
                        .date = "2026-05-06T07:08:09Z"})},
                   vek_test::WarcGzip::kPlain)
                   .bytes));
  const test_process::ProcessResult w =
      RunTool({"-warc", archive, "-select", "main", "-links", "-absolute", "-json", "-silent"});
  EXPECT_EQ(w.out,
            "{\"source\":\"http://127.0.0.1/p.html\",\"warc_record_id\":\"<urn:uuid:7>\","
            "\"warc_date\":\"2026-05-06T07:08:09Z\",\"kind\":\"link\",\"tag\":\"a\","
            "\"attr\":\"href\",\"value\":\"http://127.0.0.1/m\",\"url\":\"http://127.0.0.1/m\"}\n");
  EXPECT_EQ(w.status, 0) << w.err;
}

}  // namespace
