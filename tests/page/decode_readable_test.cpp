// -decode and -readable through the built tool: pages in several encodings labelled by meta and
// by the server's Content-Type, an unlabelled page that is not UTF-8, character references in
// attribute values and in text, the readable text of real pages against recorded output, and a
// hostile page.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/nginx.h"
#include "common/process.h"
#include "common/test_files.h"
#include "page/page_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_process::ProcessResult;
using test_process::RunTool;
using vek_test::Nginx;
using vek_test::readFile;

// One word in an encoding, and what it is in UTF-8.
struct Sample {
  const char* label;  // as the page or the server names the encoding
  std::string word;   // in that encoding
  std::string utf8;   // the same word in UTF-8
  bool utf16;         // the page is UTF-16 with a byte-order mark
};

const Sample kSamples[] = {
    {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", false},
    {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", false},
    {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
     false},
    {"iso-8859-1", "caf\xE9\x80", "caf\xC3\xA9\xE2\x82\xAC", false},  // means windows-1252
    {"utf-16", "\xCE\xA9mega", "\xCE\xA9mega", true},                 // written from UTF-8
};

// `text` in UTF-16 with a byte-order mark, from UTF-8 of the Basic Multilingual Plane.
std::string utf16WithMark(const std::string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned code = b;
    int more = b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (more > 0) code = b & (more == 2 ? 0x0F : 0x1F);
    for (++i; more > 0; --more, ++i) code = (code << 6) | (text[i] & 0x3F);
    const char high = static_cast<char>(code >> 8);
    const char low = static_cast<char>(code & 0xFF);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// A page whose title, text, link and image hold the word; `meta` is put into its head.
std::string pageOf(const Sample& s, const std::string& meta, bool bigEndian = false) {
  const std::string page = "<html><head>" + meta + "<title>" + s.word + "</title></head><body><p>" +
                           s.word + " &amp; more</p><a href=\"/" + s.word +
                           "?a=1&amp;b=2&copy=3\">" + s.word + "</a><img src=\"" + s.word +
                           ".png\"></body></html>";
  return s.utf16 ? utf16WithMark(page, bigEndian) : page;
}

// What the page prints with -links -images -readable -decode.
std::string expectedOf(const Sample& s) {
  return "/" + s.utf8 + "?a=1&b=2&copy=3\n" + s.utf8 + "\n" + s.utf8 + " & more\n" + s.utf8 + "\n" +
         s.utf8 + ".png\n";
}

class DecodeTest : public vek_test::PageFileTest {};

const std::vector<std::string> kAllDecoded = {"-links", "-images", "-readable", "-decode"};

TEST_F(DecodeTest, EncodingsNamedByMeta) {
  for (const Sample& s : kSamples) {
    for (const std::string& meta :
         {"<meta charset=\"" + std::string(s.label) + "\">",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + std::string(s.label) +
              "\">"}) {
      const ProcessResult r = runOn(pageOf(s, meta), kAllDecoded);
      EXPECT_EQ(r.out, expectedOf(s)) << "case: " << meta;
      EXPECT_EQ(r.status, 0) << "case: " << meta;
    }
  }
  const Sample& utf16 = kSamples[std::size(kSamples) - 1];
  EXPECT_EQ(runOn(pageOf(utf16, "", true), kAllDecoded).out, expectedOf(utf16)) << "big-endian";
}

// The server's charset wins over a meta that names another encoding; a page without either is
// windows-1252 when it is not UTF-8.
TEST_F(DecodeTest, EncodingsNamedByContentType) {
  std::string locations;
  for (const Sample& s : kSamples) {
    locations += "    location /" + std::string(s.label) + "/ { charset " + s.label + "; }\n";
  }
  locations +=
      "    location /quoted/ { types { } default_type \"text/html; charset=\\\"KOI8-R\\\"\"; }\n";
  Nginx server(locations);
  ASSERT_TRUE(server.running()) << server.error();
  for (const Sample& s : kSamples) {
    fs::create_directories(server.www(s.label));
    server.writeFile(std::string("www/") + s.label + "/plain.html", pageOf(s, ""));
    server.writeFile(std::string("www/") + s.label + "/wrong-meta.html",
                     pageOf(s, "<meta charset=iso-8859-5>"));
    for (const char* file : {"/plain.html", "/wrong-meta.html"}) {
      std::vector<std::string> args = {"-silent", "-url",
                                       server.url("/" + std::string(s.label) + file)};
      args.insert(args.end(), kAllDecoded.begin(), kAllDecoded.end());
      const ProcessResult r = RunTool(args);
      EXPECT_EQ(r.out, expectedOf(s)) << "case: " << s.label << file;
      EXPECT_EQ(r.status, 0) << "case: " << s.label << file;
    }
  }
  const Sample& koi8 = kSamples[2];
  fs::create_directories(server.www("quoted"));
  server.writeFile("www/quoted/page.html", pageOf(koi8, "<meta charset=gbk>"));
  std::vector<std::string> args = {"-silent", "-url", server.url("/quoted/page.html")};
  args.insert(args.end(), kAllDecoded.begin(), kAllDecoded.end());
  EXPECT_EQ(RunTool(args).out, expectedOf(koi8));

  const Sample& latin = kSamples[3];
  EXPECT_EQ(runOn(pageOf(latin, ""), kAllDecoded).out, expectedOf(latin)) << "unlabelled";
}

// References decode in attribute values as an attribute reads them (a query's "&copy=" stays),
// in text as text does; without -decode every value prints as the page holds it.
TEST_F(DecodeTest, CharacterReferences) {
  const std::string page =
      "<a href=\"/s?q=a&amp;b&copy=1&lt=2&quot;\">x &copy 1 &notit; &#x80;&#0;&nGt;</a>"
      "<img src=\"i&#46;png\" alt=\"&AMP;&Amp;&#x1F600;\"><style>p{content:\"&amp;\"}</style>"
      "<a href=\"/x&#13;&#10;y\"></a>";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case kCases[] = {
      // A decoded line break leaves a link on one line, as one written as it is would.
      {{"-links", "-decode"}, "/s?q=a&b&copy=1&lt=2\"\n/xy\n"},
      {{"-text", "-decode"},
       "x \xC2\xA9 1 \xC2\xACit; \xE2\x82\xAC\xEF\xBF\xBD\xE2\x89\xAB\xE2\x83\x92"
       "p{content:\"&amp;\"}"},
      {{"-images", "-decode"}, "i.png\n"},
      {{"-tag", "img,alt", "-decode"}, "&&Amp;\xF0\x9F\x98\x80\n"},
      {{"-tag", "img,*", "-decode"}, "src=\"i.png\" alt=\"&&Amp;\xF0\x9F\x98\x80\"\n"},
      {{"-links", "-images"}, "/s?q=a&amp;b&copy=1&lt=2&quot;\n/x&#13;&#10;y\ni&#46;png\n"},
  };
  for (const Case& c : kCases) {
    const ProcessResult r = runOn(page, c.args);
    EXPECT_EQ(r.out, c.out) << "case: " << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << "case: " << testing::PrintToString(c.args);
  }
}

// The corpus page in windows-1256 comes out as Arabic in UTF-8.
TEST_F(DecodeTest, ArabicCorpusPage) {
  const std::string page = std::string(VEK_CORPUS_DIR) + "/arabic-news-tables.html";
  const ProcessResult title = RunTool({"-silent", "-in", page, "-tag", "title", "-decode"});
  EXPECT_EQ(title.out,
            "Arabic newspapers Online - \xD8\xA7\xD9\x84\xD8\xB5\xD8\xAD\xD9\x81 \xD9\x88 "
            "\xD8\xA7\xD9\x84\xD8\xAC\xD8\xB1\xD8\xA7\xD8\xA6\xD8\xAF \xD8\xA8\xD8\xA7\xD9\x84"
            "\xD9\x84\xD8\xBA\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9\n");
  const ProcessResult text = RunTool({"-silent", "-in", page, "-readable"});
  EXPECT_EQ(text.status, 0);
  for (const char* word : {"\xD8\xA7\xD9\x84\xD8\xAC\xD8\xB1\xD8\xA7\xD8\xA6\xD8\xAF\n",  // الجرائد
                           "\xD9\x85\xD8\xB5\xD8\xB1\n",                                  // مصر
                           "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA7\xD9\x82\n"}) {  // العراق
    EXPECT_NE(text.out.find(word), std::string::npos) << word;
  }
}

// Recorded output, read by eye when it was recorded: headings, table rows, lists.
TEST_F(DecodeTest, ReadableCorpusPages) {
  for (const char* name : {"arabic-news-tables", "hackernews-tables", "github-gist-small"}) {
    const ProcessResult r = RunTool(
        {"-silent", "-in", std::string(VEK_CORPUS_DIR) + "/" + name + ".html", "-readable"});
    const std::string expected = readFile(fs::path(VEK_SOURCE_DIR) / "tests/page/expected" /
                                          (std::string(name) + ".readable.txt"));
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_TRUE(r.out == expected) << "case: " << name << " (output differs)";
    EXPECT_EQ(r.status, 0) << name;
  }
}

// Deep nesting of every kind of element and a text run as long as the page, read in full.
TEST_F(DecodeTest, ReadableHostilePage) {
  std::string page = "<title>t</title><table><tr>";
  for (int i = 0; i < 8000; ++i) page += "<td><div><pre><ul><li><b>";
  page += "<p>";
  const std::size_t runStart = page.size();
  while (page.size() < 450000) page += "w &amp;\n\t ";
  const int words = static_cast<int>((page.size() - runStart) / 10);
  // The cells' tabs give way to the blocks inside them; pre keeps the blanks that start a line.
  std::string expected = "t\nw &\n";
  for (int i = 1; i < words; ++i) expected += "\t w &\n";
  const ProcessResult r = runOn(page, {"-readable"});
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(r.status, 0);
}

}  // namespace
