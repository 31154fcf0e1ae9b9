// -json: one output line as a JSON object (escapes, ill-formed UTF-8, optional fields, exact
// buffer sizes), and the tool's JSON Lines on a hostile page, byte for byte.
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_files.h"
#include "page/page.h"

namespace {

using test_process::RunTool;

std::string format(const PageJsonLine& line) {
  std::vector<char> out(static_cast<std::size_t>(PageJson_Capacity(&line)));
  int length = -1;
  EXPECT_EQ(PageJson_Format(&line, out.data(), static_cast<int>(out.size()), &length), 1);
  return std::string(out.data(), static_cast<std::size_t>(length));
}

void append(void* context, const char* bytes, int length) {
  static_cast<std::string*>(context)->append(bytes, static_cast<std::size_t>(length));
}

// The same line through the smallest scratch: pieces end anywhere in an escape or a sequence.
std::string write(const PageJsonLine& line) {
  std::vector<char> scratch(kPageJsonScratchMinimum);
  std::string out;
  EXPECT_EQ(PageJson_Write(&line, scratch.data(), kPageJsonScratchMinimum, &out, append), 1);
  return out;
}

TEST(JsonLines, FieldsEscapesAndReplacement) {
  struct Case {
    const char* name;
    PageJsonLine line;
    const char* expected;
  };
  const std::string controls("q\"b\\c\n\t\r\b\f\x01\x1f\x7f\0z", 15);
  const Case cases[] = {
      {"link",
       {"link", "a", "href", "/x", 2, nullptr},
       "{\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"/x\"}\n"},
      {"url hook",
       {"image", "img", "src", "i.png", 5, "https://h/i.png"},
       "{\"kind\":\"image\",\"tag\":\"img\",\"attr\":\"src\",\"value\":\"i.png\","
       "\"url\":\"https://h/i.png\"}\n"},
      {"no attr, no name",
       {"text", nullptr, nullptr, "", 0, nullptr},
       "{\"kind\":\"text\",\"tag\":\"\",\"value\":\"\"}\n"},
      {"value cut by its length",
       {"tag", "p", nullptr, "abcdef", 3, nullptr},
       "{\"kind\":\"tag\",\"tag\":\"p\",\"value\":\"abc\"}\n"},
      {"controls, quotes, backslash, NUL",
       {"tag", "p", "*", controls.data(), static_cast<int>(controls.size()), nullptr},
       "{\"kind\":\"tag\",\"tag\":\"p\",\"attr\":\"*\",\"value\":"
       "\"q\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\\u0000z\"}\n"},
      {"valid UTF-8 as it stands",
       {"text", "p", nullptr, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, nullptr},
       "{\"kind\":\"text\",\"tag\":\"p\",\"value\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}\n"},
      // One U+FFFD per longest ill-formed start: a cut sequence is one, a byte no sequence may
      // hold (overlong lead, surrogate, past U+10FFFF, 0xFF) is one each.
      {"ill-formed UTF-8",
       {"text", "p\xFF", nullptr, "\xE2\x82x\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF\xC3", 14,
        "\xE9"},
       "{\"kind\":\"text\",\"tag\":\"p\xEF\xBF\xBD\",\"value\":\""
       "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","
       "\"url\":\"\xEF\xBF\xBD\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format(c.line), c.expected) << "case: " << c.name;
    EXPECT_EQ(write(c.line), c.expected) << "case: " << c.name;
  }
}

// The worst case (every byte a control byte) fits the bound exactly in a buffer of that size
// (the sanitizer build sees any write past it); one byte less is refused with nothing written,
// and so is a scratch below the smallest.
TEST(JsonLines, CapacityIsExactAndChecked) {
  const std::string value(1000, '\x01');
  const PageJsonLine line{"tag", "\x02\x03", "\x04", value.data(), 1000, "\x05"};
  const int capacity = PageJson_Capacity(&line);
  std::string expected =
      "{\"kind\":\"tag\",\"tag\":\"\\u0002\\u0003\",\"attr\":\"\\u0004\",\"value\":\"";
  for (int i = 0; i < 1000; ++i) expected += "\\u0001";
  expected += "\",\"url\":\"\\u0005\"}\n";
  EXPECT_EQ(format(line), expected);
  EXPECT_EQ(write(line), expected);

  std::vector<char> small(static_cast<std::size_t>(capacity - 1), 'x');
  int length = -1;
  EXPECT_EQ(PageJson_Format(&line, small.data(), capacity - 1, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(small[0], '\0');
  std::string written;
  EXPECT_EQ(PageJson_Write(&line, small.data(), kPageJsonScratchMinimum - 1, &written, append), 0);
  EXPECT_EQ(written, "");

  // A length whose escaped form no int counts is refused whatever the capacity claims, before
  // the value is read or anything past the first byte written.
  const PageJsonLine huge{"text", "p", nullptr, "x", INT_MAX - 1, nullptr};
  EXPECT_EQ(PageJson_Capacity(&huge), INT_MAX);
  EXPECT_EQ(PageJson_Format(&huge, small.data(), INT_MAX, &length), 0);
  EXPECT_EQ(length, 0);
}

// A page whose values hold quotes, backslashes, control bytes and ill-formed UTF-8, through the
// tool: every kind, no banner, one object per printed piece (a member without text prints none).
TEST(JsonLines, HostilePageThroughTheTool) {
  vek_test::TempDir dir("json");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path page = dir.path() / "hostile.html";
  std::ofstream(page, std::ios::binary)
      << "<title>say \"hi\"\t\\ \x01\xFF</title>"
         "<A HREF='a\"b\\c'>x</A><iframe src=\"caf\xE9\"></iframe>"
         "<img src=\"\x7f\x1f.png\" background=\"b\xC3\xA9.png\">"
         "<p class=\"k\">two\nlines\n</p>";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {"links and images",
       {"-links", "-images"},
       "{\"kind\":\"link\",\"tag\":\"A\",\"attr\":\"href\",\"value\":\"a\\\"b\\\\c\"}\n"
       "{\"kind\":\"link\",\"tag\":\"iframe\",\"attr\":\"src\",\"value\":\"caf\xEF\xBF\xBD\"}\n"
       "{\"kind\":\"image\",\"tag\":\"img\",\"attr\":\"src\",\"value\":\"\x7f\\u001f.png\"}\n"
       "{\"kind\":\"image\",\"tag\":\"img\",\"attr\":\"background\",\"value\":\"b\xC3\xA9.png\"}"
       "\n"},
      {"text pieces",
       {"-text"},
       "{\"kind\":\"text\",\"tag\":\"title\",\"value\":\"say \\\"hi\\\"\\t\\\\ "
       "\\u0001\xEF\xBF\xBD\"}\n"
       "{\"kind\":\"text\",\"tag\":\"A\",\"value\":\"x\"}\n"
       "{\"kind\":\"text\",\"tag\":\"p\",\"value\":\"two\\nlines\\n\"}\n"},
      // A -tag piece loses the one line end the plain output ends it with.
      {"tag text", {"-tag", "p"}, "{\"kind\":\"tag\",\"tag\":\"p\",\"value\":\"two\\nlines\"}\n"},
      {"tag attribute",
       {"-tag", "a,HREF"},
       "{\"kind\":\"tag\",\"tag\":\"A\",\"attr\":\"HREF\",\"value\":\"a\\\"b\\\\c\"}\n"},
      {"tag attribute text",
       {"-tag", "p,*"},
       "{\"kind\":\"tag\",\"tag\":\"p\",\"attr\":\"*\",\"value\":\"class=\\\"k\\\"\"}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-in", page.string(), "-json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 0) << "case: " << c.name;
    EXPECT_EQ(r.err, "") << "case: " << c.name;
    EXPECT_EQ(r.out, c.expected) << "case: " << c.name;
  }
}

// Values many times longer than the scratch buffer the tool formats in print whole.
TEST(JsonLines, LongValuesPrintWhole) {
  vek_test::TempDir dir("json");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path page = dir.path() / "long.html";
  std::ofstream(page, std::ios::binary)
      << "<p>" << std::string(20000, '"') << "<p>" << std::string(150000, '\x01');
  std::string expected = "{\"kind\":\"text\",\"tag\":\"p\",\"value\":\"";
  for (int i = 0; i < 20000; ++i) expected += "\\\"";
  expected += "\"}\n{\"kind\":\"text\",\"tag\":\"p\",\"value\":\"";
  for (int i = 0; i < 150000; ++i) expected += "\\u0001";
  expected += "\"}\n";
  const auto r = RunTool({"-in", page.string(), "-json", "-text"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes, expected "
                                 << expected.size();
}

// With -absolute each resolved address also fills "url"; a value the URL parser refuses has none.
TEST(JsonLines, AbsoluteFillsUrl) {
  vek_test::TempDir dir("json");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path page = dir.path() / "absolute.html";
  std::ofstream(page) << "<a href=\"../b/c.html\">x</a><a href=\"http://[bad\">y</a>"
                         "<img src=\"i.png\">";
  const auto r = RunTool({"-in", page.string(), "-json", "-absolute", "-base", "http://h/a/x.html",
                          "-links", "-images"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"http://h/b/c.html\","
            "\"url\":\"http://h/b/c.html\"}\n"
            "{\"kind\":\"link\",\"tag\":\"a\",\"attr\":\"href\",\"value\":\"http://[bad\"}\n"
            "{\"kind\":\"image\",\"tag\":\"img\",\"attr\":\"src\",\"value\":\"http://h/a/i.png\","
            "\"url\":\"http://h/a/i.png\"}\n");
}

// Errors stay plain lines on standard error, and nothing reaches standard output.
TEST(JsonLines, ErrorsStayPlain) {
  const auto r = RunTool({"-in", "/nonexistent/page.html", "-json", "-links"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Unable to open html file for reading [No such file or directory] "
            "[/nonexistent/page.html]\n");
}

}  // namespace
