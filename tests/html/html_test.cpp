// Tests of the HTML document: tokenising rules and their documented quirks, the link list,
// loading from memory, files and pipes, the 500000-byte limit, hostile pages, real pages against
// a plain reference tokeniser, and the queries.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/reference_tokeniser.h"
#include "common/test_files.h"
#include "html/html.h"
#include "vek-core/vek-core.h"

using namespace std::string_view_literals;

namespace {

using vek_test::readFile;

// One member as three owned strings, so a copy outlives the next parse of the same document; the
// defaulted == compares all three fields in order.
struct Triple {
  std::string name;
  std::string attributes;
  std::string buffer;
  bool operator==(const Triple&) const = default;
};

// Lets gtest print a Triple in failure messages, each field quoted and escaped by PrintToString,
// so NULs and control bytes stay visible.
std::ostream& operator<<(std::ostream& out, const Triple& t) {
  return out << "{" << testing::PrintToString(t.name) << ", "
             << testing::PrintToString(t.attributes) << ", " << testing::PrintToString(t.buffer)
             << "}";
}

// A document that is deleted at the end of the test.
class Document {
 public:
  // Html_Create must return 1; on failure the test carries on with a null document and the
  // destructor skips the delete.
  Document() { EXPECT_EQ(Html_Create(&document_), 1); }
  // Html_Delete takes the address, so it can reset document_; the null check covers a failed
  // create.
  ~Document() {
    if (document_ != nullptr) Html_Delete(&document_);
  }
  HtmlStruct* get() const { return document_; }

  // Walks the public iteration calls, which return nonzero while a member was produced, so the
  // loop body always sees a valid m.
  std::vector<Triple> members() const {
    std::vector<Triple> out;
    MemberStruct* m = nullptr;
    for (int more = Html_GetFirstMember(document_, &m); more;
         more = Html_GetNextMember(document_, m, &m)) {
      // The strings are copied here because the member's name, attributes and buffer point into
      // the document's text, which the next parse clears.
      out.push_back({m->name, m->attributes, m->buffer});
    }
    return out;
  }
  // Same walk over the link chain; only names are collected, since the tokenising cases state
  // links by name.
  std::vector<std::string> linkNames() const {
    std::vector<std::string> out;
    MemberStruct* m = nullptr;
    for (int more = Html_GetFirstLink(document_, &m); more;
         more = Html_GetNextLink(document_, m, &m)) {
      out.push_back(m->name);
    }
    return out;
  }
  // Counts by following head and next directly, so the count does not depend on the iteration
  // calls under test.
  int memberCount() const {
    int count = 0;
    for (MemberStruct* m = document_->head; m != nullptr; m = m->next) ++count;
    return count;
  }
  // Counts the separate link chain through firstLink and nextLink.
  int linkCount() const {
    int count = 0;
    for (MemberStruct* m = document_->firstLink; m != nullptr; m = m->nextLink) ++count;
    return count;
  }

 private:
  HtmlStruct* document_ = nullptr;
};

int parse(const Document& d, std::string_view page) {
  // The size is passed explicitly, so the page needs no terminator and may hold NUL bytes; the
  // cast to int limits pages to INT_MAX bytes.
  return Html_ParseBuffer(d.get(), page.data(), static_cast<int>(page.size()));
}

std::string tempPath(const char* name) {
  // The process id keeps temporary files of concurrent runs of this binary apart.
  return testing::TempDir() + "html-test-" + std::to_string(getpid()) + "-" + name;
}

std::u16string wide(const std::string& narrow) {
  // Widens each byte to one UTF-16 unit, which gives the right path only for ASCII bytes.
  return std::u16string(narrow.begin(), narrow.end());
}

// ---- Tokenising rules --------------------------------------------------------------------------

struct TokenCase {
  // Label printed with each failure, so one table can hold every case.
  const char* name;
  // A string_view so pages with embedded NULs keep their full length.
  std::string_view page;
  std::vector<Triple> members;
  std::vector<std::string> links;
};

// Each case gives the page, the members it yields in page order and the names on the link chain in
// order. A worked example of separator handling: in "<a\r\nhref=x>" the carriage return ends the
// name and is dropped, so the line feed stays as the first attribute byte, while "<br\r>" leaves
// empty attributes because the dropped byte sits just before ">".
const TokenCase kTokenCases[] = {
    {"closing tags are members",
     "<p>Hello<br/>World</p>",
     {{"p", "", "Hello"}, {"br/", "", "World"}, {"/p", "", ""}},
     {}},
    {"adjacent tags have empty buffers", "<html><body>", {{"html", "", ""}, {"body", "", ""}}, {}},
    {"anchor with attribute is a link",
     "<a href=\"x.html\">Home</a>",
     {{"a", "href=\"x.html\"", "Home"}, {"/a", "", ""}},
     {"a"}},
    {"link names fold case",
     "<A HREF=\"x\"><frame src=f><IFRAME></IFRAME><abbr>",
     {{"A", "HREF=\"x\"", ""},
      {"frame", "src=f", ""},
      {"IFRAME", "", ""},
      {"/IFRAME", "", ""},
      {"abbr", "", ""}},
     {"A", "frame", "IFRAME"}},
    {"only whole link names are links",
     "<ab><fram><iframes><Frame><iFrAmE></iframe><A/><aA><!a><f><i>",
     {{"ab", "", ""},
      {"fram", "", ""},
      {"iframes", "", ""},
      {"Frame", "", ""},
      {"iFrAmE", "", ""},
      {"/iframe", "", ""},
      {"A/", "", ""},
      {"aA", "", ""},
      {"!a", "", ""},
      {"f", "", ""},
      {"i", "", ""}},
     {"Frame", "iFrAmE"}},
    {"a name longer than sixteen bytes ends at its separator",
     "<abcdefghijklmnopqrstuvwxyz x>t<ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789>u",
     {{"abcdefghijklmnopqrstuvwxyz", "x", "t"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "", "u"}},
     {}},
    // White space: blank, tab, line feed, form feed and carriage return all end a name.
    {"tab separates the name", "<a\thref=\"x\">t", {{"a", "href=\"x\"", "t"}}, {"a"}},
    {"carriage return line feed separates the name",
     "<a\r\nhref=x>t",
     {{"a", "\nhref=x", "t"}},
     {"a"}},
    {"form feed separates the name", "<a\fhref=x>t", {{"a", "href=x", "t"}}, {"a"}},
    {"carriage return before >", "<br\r>x", {{"br", "", "x"}}, {}},
    {"line feed separates the name", "<a\nhref=x>y", {{"a", "href=x", "y"}}, {"a"}},
    // Quotes: a quoted run opens only where a value begins.
    {"quoted > does not end the tag",
     "<a title='1>0' href=\"y\">z",
     {{"a", "title='1>0' href=\"y\"", "z"}},
     {"a"}},
    {"other quote inside a quoted run",
     "<a title=\"it's\">z",
     {{"a", "title=\"it's\"", "z"}},
     {"a"}},
    {"mixed quotes", "<a x='\"' y=\">\">z", {{"a", "x='\"' y=\">\"", "z"}}, {"a"}},
    {"quote inside an unquoted value is a byte",
     "<img alt=it's><a href=/x>t",
     {{"img", "alt=it's", ""}, {"a", "href=/x", "t"}},
     {"a"}},
    {"quote after a name is a byte",
     "<p title=O'Brien class=x><a href=/y>",
     {{"p", "title=O'Brien class=x", ""}, {"a", "href=/y", ""}},
     {"a"}},
    {"quote after blanks and = opens a run",
     "<a href = \"a>b\">t",
     {{"a", "href = \"a>b\"", "t"}},
     {"a"}},
    {"an unclosed quote drops the rest of the page", "<p>x<a href=\"x>text<b>more", {{"p", "", "x"}}, {}},
    // Stray "<": only a letter, "/", "!" or "?" after it begins a tag.
    {"< and blank are text", "1 < 2 <b>bold</b>", {{"b", "", "bold"}, {"/b", "", ""}}, {}},
    {"< and digit are text",
     "<p>if a<1 <a href=/x>",
     {{"p", "", "if a<1 "}, {"a", "href=/x", ""}},
     {"a"}},
    {"empty tag is text", "<>z<p>", {{"p", "", ""}}, {}},
    {"a tag cut by the end of the text is no member", "<p>x<y", {{"p", "", "x"}}, {}},
    {"a tag cut inside its attributes is no member", "<p>x<a href=/y", {{"p", "", "x"}}, {}},
    {"text before the first tag belongs to no member", "lead<p>x", {{"p", "", "x"}}, {}},
    {"empty page", "", {}, {}},
    // Comments end at the first "-->" after "<!".
    {"comment with > inside", "<!-- a > b -->after", {{"!--", " a > b ", "after"}}, {}},
    {"comment without a blank", "<!--note-->x", {{"!--", "note", "x"}}, {}},
    {"each comment ends at its own -->",
     "<!--a-->x<a href=/1><!--b-->y",
     {{"!--", "a", "x"}, {"a", "href=/1", ""}, {"!--", "b", "y"}},
     {"a"}},
    {"comment of one blank", "<!-- -->x", {{"!--", " ", "x"}}, {}},
    {"empty comments", "<!-->a<!--->b<!---->c", {{"!--", "", "a"}, {"!--", "", "b"}, {"!--", "", "c"}}, {}},
    {"unclosed comment runs to the end", "<p>x<!-- <a href=/y>", {{"p", "", "x"}, {"!--", " <a href=/y>", ""}}, {}},
    {"short comment prefix", "<!-x>y", {{"!-x", "", "y"}}, {}},
    {"comment at the end of the text", "<!-- ", {{"!--", " ", ""}}, {}},
    {"doctype", "<!DOCTYPE html>", {{"!DOCTYPE", "html", ""}}, {}},
    // Raw text elements hold everything up to their end tag.
    {"script content is text",
     "<script>if (a<b) x();</script>",
     {{"script", "", "if (a<b) x();"}, {"/script", "", ""}},
     {}},
    {"markup in a script is no link",
     "<SCRIPT>w('<a href=/no>')</scripT ><a href=/yes>",
     {{"SCRIPT", "", "w('<a href=/no>')"}, {"/scripT", "", ""}, {"a", "href=/yes", ""}},
     {"a"}},
    {"near-miss end tags stay inside",
     "<style></stylex></style/><p>",
     {{"style", "", "</stylex>"}, {"/style/", "", ""}, {"p", "", ""}},
     {}},
    {"every raw text element",
     "<textarea><b></textarea><title><b></title><xmp><b></xmp><noembed><b></noembed>"
     "<noframes><b></noframes><iframe src=f><b></iframe>",
     {{"textarea", "", "<b>"}, {"/textarea", "", ""}, {"title", "", "<b>"}, {"/title", "", ""},
      {"xmp", "", "<b>"}, {"/xmp", "", ""}, {"noembed", "", "<b>"}, {"/noembed", "", ""},
      {"noframes", "", "<b>"}, {"/noframes", "", ""}, {"iframe", "src=f", "<b>"},
      {"/iframe", "", ""}},
     {"iframe"}},
    {"unended raw text runs to the end", "<script>x</scrip", {{"script", "", "x</scrip"}}, {}},
    {"an end tag opens no raw text", "</script><a href=/x>", {{"/script", "", ""}, {"a", "href=/x", ""}}, {"a"}},
    {"white space and references stay",
     "<p>a &amp;  b\n</p>",
     {{"p", "", "a &amp;  b\n"}, {"/p", "", ""}},
     {}},
    // NUL bytes inside the page are blanks.
    {"NUL between tags is a blank", "<p>a\0<b>c"sv, {{"p", "", "a "}, {"b", "", "c"}}, {}},
    {"NUL inside a tag is a blank",
     "<a href=x\0<b>c"sv,
     {{"a", "href=x <b", "c"}},
     {"a"}},
    {"NUL after a name is a blank", "<a\0href=x>c"sv, {{"a", "href=x", "c"}}, {"a"}},
};

// One document serves every case, so each parse must fully replace the previous page's members and
// links; ASSERT stops at the first parse that does not return 1.
TEST(HtmlParse, TokenisingRules) {
  Document d;
  for (const TokenCase& c : kTokenCases) {
    ASSERT_EQ(parse(d, c.page), 1) << "case: " << c.name;
    EXPECT_EQ(d.members(), c.members) << "case: " << c.name;
    EXPECT_EQ(d.linkNames(), c.links) << "case: " << c.name;
  }
}

TEST(HtmlParse, SecondParseReplacesTheFirst) {
  Document d;
  // Three members, two of them anchors, so the link chain is known to be non-empty before the
  // second parse.
  ASSERT_EQ(parse(d, "<a href=1><a href=2><p>x"), 1);
  ASSERT_EQ(d.linkCount(), 2);
  ASSERT_EQ(parse(d, "<iframe src=3>"), 1);
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"iframe", "src=3", ""}}));
  // Parsing writes NULs in place of the markup around each field: for "<iframe src=3>" the "<" at
  // offset 0, the blank at 7 and the ">" at 13 become NUL, giving 14 bytes, and the ten zero bytes
  // after them show the longer first page was wiped.
  EXPECT_EQ(d.linkNames(), std::vector<std::string>{"iframe"});
  // The clear zeroed the first page's bytes, so nothing of it shows behind the second.
  EXPECT_EQ(std::string(d.get()->text, 24),
            std::string("\0iframe\0src=3\0", 14) + std::string(10, '\0'));
}

// Most searches read sixteen bytes at a time: every tag end, closing quote and "</" lands once on
// each place of a block, the last included, and the text ends there too.
TEST(HtmlParse, EndsFoundAtEveryPlaceOfABlock) {
  Document d;
  // Filler lengths 0 to 39 move every end marker across more than two sixteen-byte blocks, so each
  // one lands on every offset modulo 16.
  for (int k = 0; k < 40; ++k) {
    const std::string filler(static_cast<std::size_t>(k), 'x');
    const std::string href = std::string("/").append(std::to_string(k));
    std::string page = "<script>";
    // Inside script, "<" and "</scriptx>" are text; only "</script" followed by a blank or ">"
    // ends it, here with a blank before ">".
    page.append(filler).append("<</scriptx></script ><a href='").append(href).append("'>");
    // The style element has no end tag, so its buffer runs to the end of the text and keeps the
    // "</style" bytes.
    page.append(filler).append("<style>").append(filler).append("</style");
    ASSERT_EQ(parse(d, page), 1);
    EXPECT_EQ(d.members(), (std::vector<Triple>{{"script", "", filler + "<</scriptx>"},
                                                {"/script", "", ""},
                                                {"a", "href='" + href + "'", filler},
                                                {"style", "", filler + "</style"}}))
        << "case: " << k;
    // A quote opened after "=" and never closed drops the tag, so not even the anchor becomes a
    // member.
    ASSERT_EQ(parse(d, std::string("<a href='").append(filler)), 1);
    EXPECT_EQ(d.memberCount(), 0) << "case: unclosed quote " << k;
  }
}

TEST(HtmlParse, ClearEmptiesEverythingButKeepsDumpMembers) {
  Document d;
  // Set before the parse to show that Html_Clear keeps this field while it resets the lists and
  // text.
  d.get()->dumpMembers = 7;
  ASSERT_EQ(parse(d, "<a href=x>y"), 1);
  ASSERT_EQ(Html_Clear(d.get()), 1);
  EXPECT_EQ(d.get()->head, nullptr);
  EXPECT_EQ(d.get()->tail, nullptr);
  EXPECT_EQ(d.get()->firstLink, nullptr);
  EXPECT_EQ(d.get()->dumpMembers, 7);
  EXPECT_EQ(std::string(d.get()->text, 16), std::string(16, '\0'));
  MemberStruct* m = nullptr;
  // An empty document yields 0 from the first-member call and also sets the output to null.
  EXPECT_EQ(Html_GetFirstMember(d.get(), &m), 0);
  EXPECT_EQ(m, nullptr);
}

TEST(HtmlParse, ParseOfTextWrittenByTheCaller) {
  Document d;
  // Parsing stops at the first NUL after the caller's text, so this tag at offset 1000 never
  // becomes a member.
  std::memcpy(d.get()->text + 1000, "<b>late", 7);  // behind a NUL: never reached
  std::memcpy(d.get()->text, "<i>x", 4);
  // Html_Parse tokenises whatever is already in text, without a length, so the caller must leave a
  // NUL after the page.
  ASSERT_EQ(Html_Parse(d.get()), 1);
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"i", "", "x"}}));
  ASSERT_EQ(Html_Clear(d.get()), 1);
  // Clear zeroes these bytes even though the parse never reached them.
  EXPECT_EQ(std::string(d.get()->text + 1000, 7), std::string(7, '\0'));
}

TEST(HtmlParse, AddMemberAndLinkKeepPageOrder) {
  Document d;
  MemberStruct* a = nullptr;
  MemberStruct* b = nullptr;
  MemberStruct* c = nullptr;
  // Each added member is appended at the tail, so head stays a and the next pointers follow the
  // call order.
  ASSERT_EQ(Html_AddMember(d.get(), &a), 1);
  ASSERT_EQ(Html_AddMember(d.get(), &b), 1);
  ASSERT_EQ(Html_AddMember(d.get(), &c), 1);
  // Writable arrays, because Html_SetMemberName takes a non-const char pointer.
  char n1[] = "one", n2[] = "two", n3[] = "three";
  Html_SetMemberName(d.get(), a, n1);
  Html_SetMemberName(d.get(), b, n2);
  Html_SetMemberName(d.get(), c, n3);
  // The link chain follows the order of Html_AddLink calls, c before a, not the order of the
  // member list.
  Html_AddLink(d.get(), c);
  Html_AddLink(d.get(), a);
  EXPECT_EQ(d.get()->head, a);
  EXPECT_EQ(d.get()->tail, c);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(d.linkNames(), (std::vector<std::string>{"three", "one"}));
  // A fresh member carries kMemberTag and has no attributes until something sets them.
  EXPECT_EQ(a->tag, kMemberTag);
  EXPECT_EQ(a->attributes, nullptr);
}

// ---- The 500000-byte limit
// -----------------------------------------------------------------------

TEST(HtmlParse, PageIsCutAtTheTextSize) {
  // The tag "<a href" crosses the limit: cut, it is no member, and no link is invented.
  const std::string page =
      "<p>" + std::string(kHtmlTextSize - 8, 'x') + "<a href=\"long\">after<p>more";
  // The text holds kHtmlTextSize bytes: "<p>" plus kHtmlTextSize-8 "x" reaches kHtmlTextSize-5, so
  // only "<a hr" fits and the cut tag makes no member and no link.
  const std::vector<Triple> expected = {{"p", "", std::string(kHtmlTextSize - 8, 'x')}};

  Document d;
  ASSERT_EQ(parse(d, page), 1);
  EXPECT_EQ(d.members(), expected);
  EXPECT_EQ(d.linkCount(), 0);

  const std::string path = tempPath("big.html");
  // The same page written to a file must give the same members through the file loader's cut.
  std::ofstream(path, std::ios::binary) << page;
  ASSERT_EQ(Html_ParseFile(d.get(), wide(path).c_str()), 1);
  EXPECT_EQ(d.members(), expected);
  std::remove(path.c_str());
}

// Each of these pages is exactly kHtmlTextSize bytes, so the last byte of the text is the last
// byte of the page.
TEST(HtmlParse, FullTextEndsOnTheGuard) {
  Document d;
  // A comment whose blank is the last byte runs to the end of the text.
  ASSERT_EQ(parse(d, std::string(kHtmlTextSize - 5, 'x') + "<!-- "), 1);
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"!--", " ", ""}}));
  // A lone "<" as the final byte has nothing after it and starts no tag.
  ASSERT_EQ(parse(d, std::string(kHtmlTextSize - 1, 'x') + "<"), 1);
  EXPECT_EQ(d.memberCount(), 0);
  // A tag whose ">" is the very last byte still becomes a member.
  ASSERT_EQ(parse(d, std::string(kHtmlTextSize - 3, 'x') + "<a>"), 1);
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"a", "", ""}}));
  // The guard bytes after the text stay zero, so scanning past the full text meets NULs.
  EXPECT_EQ(std::string(d.get()->textGuard, 4), std::string(4, '\0'));
}

TEST(HtmlParse, BufferArgumentsOutsideTheRange) {
  Document d;
  // A null buffer is treated as an empty page: the call still returns 1 and leaves no members.
  EXPECT_EQ(Html_ParseBuffer(d.get(), nullptr, 10), 1);
  EXPECT_EQ(d.memberCount(), 0);
  // A negative size also parses as an empty page.
  EXPECT_EQ(Html_ParseBuffer(d.get(), "<p>", -1), 1);
  EXPECT_EQ(d.memberCount(), 0);
  // Only the first four bytes are read, so "<q>" is never seen and "x" ends at the size.
  EXPECT_EQ(Html_ParseBuffer(d.get(), "<p>x<q>", 4), 1);  // bytes need no terminator
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"p", "", "x"}}));
}

// ---- UTF-16 pages
// ---------------------------------------------------------------------------------

// `text` (ASCII or \u escapes as UTF-16 code units) as UTF-16 bytes in either order, BOM first.
std::string utf16(std::u16string_view text, bool bigEndian) {
  // The byte order mark comes first: FE FF marks big-endian, FF FE little-endian.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    // Splits each 16-bit unit into its high and low byte, written in the chosen order.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(HtmlParse, Utf16PagesBecomeUtf8) {
  struct Case {
    const char* name;
    std::u16string_view page;
    std::vector<Triple> members;
  };
  const Case cases[] = {
      {"ASCII", u"<a href=/x>caf\u00E9</a>", {{"a", "href=/x", "caf\xC3\xA9"}, {"/a", "", ""}}},
      {"surrogate pair", u"<p>\U0001F600", {{"p", "", "\xF0\x9F\x98\x80"}}},
      {"lone surrogate", u"<p>a\xD800" u"b", {{"p", "", "a\xEF\xBF\xBD" "b"}}},
      {"NUL unit is a blank", u"<p>a\0b"sv, {{"p", "", "a b"}}},
  };
  Document d;
  for (const Case& c : cases) {
    for (bool bigEndian : {false, true}) {
      // Every case runs in both byte orders and must give the same UTF-8 members.
      ASSERT_EQ(parse(d, utf16(c.page, bigEndian)), 1);
      EXPECT_EQ(d.members(), c.members) << "case: " << c.name << (bigEndian ? " BE" : " LE");
    }
  }
  // A cut last unit becomes U+FFFD too.
  ASSERT_EQ(parse(d, utf16(u"<p>a", false) + "b"), 1);
  // The odd byte "b" after the last whole unit is half a unit, so it decodes to U+FFFD rather than
  // to "b".
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"p", "", "a\xEF\xBF\xBD"}}));
}

TEST(HtmlParse, LargeUtf16PageIsNotCutAgain) {
  // 500000 bytes of UTF-16 (the mark and 249999 units) holding three-byte characters grow to
  // nearly 750000 bytes of UTF-8, all of which are parsed.
  constexpr int kEuros = kHtmlTextSize / 2 - 1 - 3 - 11;
  std::u16string page = u"<p>";
  page.append(kEuros, u'\u20AC');
  page += u"<a href=/e>";
  const std::string bytes = utf16(page, false);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kHtmlTextSize));
  Document d;
  ASSERT_EQ(parse(d, bytes), 1);
  ASSERT_EQ(d.memberCount(), 2);
  // The buffer holds kEuros*3 bytes, 749955 at that size, so the converted text is not cut again
  // at kHtmlTextSize.
  EXPECT_EQ(std::strlen(d.get()->head->buffer), static_cast<size_t>(kEuros) * 3);
  EXPECT_STREQ(d.get()->head->next->name, "a");
  EXPECT_EQ(d.linkCount(), 1);
}

// ---- Loading from files
// ----------------------------------------------------------------------------

class HtmlFile : public testing::Test {
 protected:
  // Starts debug output before each file test, so the loader's errors appear on stderr where the
  // tests capture them.
  void SetUp() override { Debug_Start(nullptr, kDebugStdout); }
};

TEST_F(HtmlFile, MissingFileLeavesTheDocumentEmpty) {
  Document d;
  ASSERT_EQ(parse(d, "<p>x"), 1);
  testing::internal::CaptureStderr();
  // A failed open returns 0 and prints the error line.
  EXPECT_EQ(Html_ParseFile(d.get(), u"/nonexistent-dir/missing.html"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Unable to open html file for reading\n");
  // The page parsed before the failed load is gone: no members, and its bytes in text are zeroed.
  EXPECT_EQ(d.memberCount(), 0);
  EXPECT_EQ(d.get()->text[1], 0);
}

TEST_F(HtmlFile, ShorterFileAfterALongerPageLeavesNothingOfIt) {
  const std::string path = tempPath("short.html");
  // A four-byte file read after a 5003-byte page.
  std::ofstream(path, std::ios::binary) << "<b>x";
  Document d;
  ASSERT_EQ(parse(d, "<p>" + std::string(5000, 'y')), 1);
  ASSERT_EQ(Html_ParseFile(d.get(), wide(path).c_str()), 1);
  unlink(path.c_str());
  EXPECT_EQ(d.members(), (std::vector<Triple>{{"b", "", "x"}}));
  // textUsed counts only the bytes of the new file.
  EXPECT_EQ(d.get()->textUsed, 4);
  // The 5000 bytes after the new page are zero, so none of the earlier page can follow the shorter
  // one.
  EXPECT_EQ(std::string(d.get()->text + 4, 5000), std::string(5000, '\0'));
}

TEST_F(HtmlFile, DirectoryIsNotAPage) {
  Document d;
  testing::internal::CaptureStderr();
  // A directory opens, if at all, as no page, and the call reports the same error as a missing
  // file.
  EXPECT_EQ(Html_ParseFile(d.get(), wide(testing::TempDir()).c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Unable to open html file for reading\n");
}

TEST_F(HtmlFile, PipeIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Three writes with pauses, so a single read would see only the first piece.
  std::thread writer([w = fds[1]] {
    for (const char* piece : {"<p>one", "<a href=two>", "<p>three"}) {
      EXPECT_GT(write(w, piece, std::strlen(piece)), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Closing the write end gives the reader its end of file; without it the load would block.
    close(w);
  });
  Document d;
  // Linux exposes the pipe's read end as a path, so the loader opens it like a file.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  const int loaded = Html_ParseFile(d.get(), wide(path).c_str());
  // Joined only after the load, since the loader is the reader that lets the writer's pieces
  // drain.
  writer.join();
  close(fds[0]);
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(d.members(),
            (std::vector<Triple>{{"p", "", "one"}, {"a", "href=two", ""}, {"p", "", "three"}}));
}

// ---- Hostile pages: exact results; the work is linear by construction
// -----------------------------

std::string repeat(std::string_view piece, int times) {
  std::string out;
  // Reserves the final size once; times must not be negative.
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HtmlHostile, OnlyOpeningBrackets) {
  Document d;
  // Every "<" is followed by another "<" or by the end, so none starts a tag.
  ASSERT_EQ(parse(d, std::string(kHtmlTextSize, '<')), 1);
  EXPECT_EQ(d.memberCount(), 0);
  // Every "<" is followed by another "<" (or the end), so all of them are text.
  ASSERT_EQ(parse(d, "<p>before" + std::string(kHtmlTextSize - 9, '<')), 1);
  EXPECT_EQ(d.members(),
            (std::vector<Triple>{{"p", "", "before" + std::string(kHtmlTextSize - 9, '<')}}));
  // "<" followed by a digit is text, and with no tag at all the text belongs to no member.
  ASSERT_EQ(parse(d, repeat("<1", kHtmlTextSize / 2)), 1);
  EXPECT_EQ(d.memberCount(), 0);
}

TEST(HtmlHostile, UnterminatedComments) {
  Document d;
  // The first comment has no "-->": it runs to the end of the text and holds the rest.
  ASSERT_EQ(parse(d, repeat("<!-- x>", 100000)), 1);
  ASSERT_EQ(d.memberCount(), 1);
  EXPECT_EQ(std::strlen(d.get()->head->attributes), static_cast<size_t>(kHtmlTextSize - 4));
  // One "-->" at the very end closes the first comment there.
  ASSERT_EQ(parse(d, repeat("<!-- x>", 1000) + "-->tail"), 1);
  ASSERT_EQ(d.memberCount(), 1);
  EXPECT_EQ(d.get()->head->buffer, std::string("tail"));
}

TEST(HtmlHostile, ManyLinks) {
  Document d;
  // 375000 bytes, well inside the limit, and each bare "<a>" is a link even without href.
  ASSERT_EQ(parse(d, repeat("<a>", 125000)), 1);
  EXPECT_EQ(d.memberCount(), 125000);
  EXPECT_EQ(d.linkCount(), 125000);
  // The last member is also the last link, so the link tail keeps up with the member tail.
  EXPECT_EQ(d.get()->lastLink, d.get()->tail);
}

TEST(HtmlHostile, MinifiedPageWithoutLineFeed) {
  // Each piece is 39 bytes and yields four members, div, a, /a and /div; 12000 pieces make 468000
  // bytes, inside the limit.
  const std::string page = repeat("<div class=\"c\"><a href=\"/x\">t</a></div>", 12000);
  Document d;
  ASSERT_EQ(parse(d, page), 1);
  EXPECT_EQ(d.memberCount(), 4 * 12000);
  EXPECT_EQ(d.linkCount(), 12000);
}

// ---- Real pages against the reference tokeniser
// --------------------------------------------------

TEST(HtmlCorpus, MembersMatchTheReferenceTokeniser) {
  for (const char* file :
       {"github-gist-small.html", "hackernews-tables.html", "baidu-minified.html",
        "ao3-longline-links.html", "wikipedia-article.html"}) {
    // VEK_CORPUS_DIR names the directory of sample pages; an empty read fails the file before any
    // comparison.
    const std::string page = readFile(std::string(VEK_CORPUS_DIR) + "/" + file);
    ASSERT_FALSE(page.empty()) << file;
    const std::vector<ReferenceMember> expected = ReferenceTokenise(page);
    Document d;
    // Loaded through Html_ParseFile, so the file route is checked against the reference tokeniser
    // run on the same bytes.
    ASSERT_EQ(Html_ParseFile(d.get(), wide(std::string(VEK_CORPUS_DIR) + "/" + file).c_str()), 1);
    const std::vector<Triple> members = d.members();
    ASSERT_EQ(members.size(), expected.size()) << file;
    size_t links = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // Member i must match the reference member by name, attributes and buffer.
      ASSERT_EQ(members[i], (Triple{expected[i].name, expected[i].attributes, expected[i].buffer}))
          << file << " member " << i;
      links += expected[i].isLink ? 1 : 0;
    }
    EXPECT_EQ(static_cast<size_t>(d.linkCount()), links) << file;
    // Each sample page must hold at least one link, so the link comparison is never trivially
    // zero.
    EXPECT_GT(links, 0u) << file;
  }
}

// ---- Queries
// -------------------------------------------------------------------------------------

// Parses "<a " + attributes + ">" and looks up one attribute.
struct AttributeCase {
  // Text placed between "<a " and ">".
  const char* attributes;
  const char* name;
  // Expected return: 1 when the attribute name is present, 0 when not.
  int found;
  // Expected text of length bytes at the returned pointer; empty when not found.
  const char* value;
};

// Worked example of first match winning: in "href= x=1 href=y" the value after "=" and the blank
// is "x=1", so the later "href=y" is never reached; in "title=\"src=x\" src=\"y\"" the quoted run
// is skipped, so only the second src counts.
const AttributeCase kAttributeCases[] = {
    {"HREF=\"page.html\"", "href", 1, "page.html"},
    {"href=\"page.html\"", "HrEf", 1, "page.html"},
    // Only a whole attribute name counts, never part of a name or of a value.
    {"datasrc=\"a\" src=\"b\"", "src", 1, "b"},
    {"title=\"src=x\" src=\"y\"", "src", 1, "y"},
    {"hreflang=en data-href=/no xhref=/no href=/x", "href", 1, "/x"},
    {"title=\"use href=/x\"", "href", 0, ""},
    // White space around "=" in any amount; the first attribute of a name wins.
    {"href = \"x\"", "href", 1, "x"},
    {"href     = \"x\" href=z", "href", 1, "x"},
    {"a=1\thref=\n/x", "href", 1, "/x"},
    {"href=x title=y", "href", 1, "x"},
    {"href=x", "href", 1, "x"},
    {"href=\"a\"title=b", "title", 1, "b"},
    {"href= x=1 href=y", "href", 1, "x=1"},
    {"href='it\"s'", "href", 1, "it\"s"},
    {"alt=it's href=/y", "href", 1, "/y"},
    {"href=\"a>b\"", "href", 1, "a>b"},
    // A name without a value is present with an empty one.
    {"href=", "href", 1, ""},
    {"href= ", "href", 1, ""},
    {"href", "href", 1, ""},
    {"href  x=1", "href", 1, ""},
    {"href=''", "href", 1, ""},
    {"src=x", "", 0, ""},
    {"alt=b", "src", 0, ""},
};

TEST(HtmlQuery, FindMemberAttribute) {
  Document d;
  for (const AttributeCase& c : kAttributeCases) {
    const std::string page = std::string("<a ") + c.attributes + ">";
    ASSERT_EQ(parse(d, page), 1);
    ASSERT_NE(d.get()->head, nullptr);
    // A null start and a length of -1 show that both outputs are written even when the attribute
    // is absent.
    const char* value = nullptr;
    int length = -1;
    EXPECT_EQ(Html_FindMemberAttribute(d.get(), d.get()->head, c.name, &value, &length), c.found)
        << "case: " << c.attributes << " / " << c.name;
    // Even when the attribute is absent the value pointer is set, with a length giving an empty
    // string.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), c.value)
        << "case: " << c.attributes << " / " << c.name;
  }
}

TEST(HtmlQuery, FindMemberAttributeStaysLinearOnHostileAttributes) {
  // A long attribute text of look-alike names, and of names without values.
  Document d;
  // 50000 "xsrc " names and 100000 valueless names make about 450000 bytes, all in one attribute
  // text that the search must cross once.
  ASSERT_EQ(parse(d, "<a " + repeat("xsrc ", 50000) + repeat("y ", 100000) + "src=end>"), 1);
  ASSERT_NE(d.get()->head, nullptr);
  const char* value = nullptr;
  int length = 0;
  ASSERT_EQ(Html_FindMemberAttribute(d.get(), d.get()->head, "src", &value, &length), 1);
  EXPECT_EQ(std::string(value, static_cast<size_t>(length)), "end");
}

TEST(HtmlQuery, GetMemberAttributeRespectsTheMaximum) {
  Document d;
  ASSERT_EQ(parse(d, "<img src=abcd>"), 1);
  char out[8];
  std::memset(out, '#', sizeof out);
  // A maximum of 3 cannot hold the four-byte value: the call returns 0 and writes only an empty
  // string.
  EXPECT_EQ(Html_GetMemberAttribute(d.get(), d.get()->head, "src", out, 3), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], '#');
  std::memset(out, '#', sizeof out);
  // The maximum counts value bytes: with 4 the call writes "abcd" and a terminator one byte
  // further, leaving out[5] untouched.
  EXPECT_EQ(Html_GetMemberAttribute(d.get(), d.get()->head, "src", out, 4), 1);
  EXPECT_EQ(std::string(out, 6), std::string("abcd\0#", 6));
}

TEST(HtmlQuery, LinkUrl) {
  Document d;
  // Members are a, A, FRAME, iframe, /iframe and p.
  ASSERT_EQ(parse(d, "<a href=one><A><FRAME src=two><iframe></iframe><p src=x>"), 1);
  std::vector<std::pair<int, std::string>> got;
  for (MemberStruct* m = d.get()->head; m != nullptr; m = m->next) {
    char out[16] = "untouched";
    // Each call gets 15 bytes of room in a 16-byte array.
    const int result = Html_GetLinkUrl(d.get(), m, out, 15);
    got.emplace_back(result, out);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {1, "one"}, {1, ""}, {1, "two"}, {1, ""}, {1, "untouched"}, {1, "untouched"}}));
  MemberStruct* nameless = nullptr;
  ASSERT_EQ(Html_AddMember(d.get(), &nameless), 1);
  char out[4];
  // A member with no name returns 0.
  EXPECT_EQ(Html_GetLinkUrl(d.get(), nameless, out, 3), 0);
}

// The link attribute depends only on the name, compared without case: a uses href, frame and
// iframe use src, and anything else, even a prefix or longer name, has none.
TEST(HtmlQuery, LinkAttributeOfEachName) {
  struct Case {
    const char* name;
    const char* attribute;  // null: no link
  };
  const Case cases[] = {{"a", "href"},        {"A", "href"},       {"frame", "src"},
                        {"FrAmE", "src"},     {"iframe", "src"},   {"IFRAME", "src"},
                        {"", nullptr},        {"ab", nullptr},     {"/a", nullptr},
                        {"fram", nullptr},    {"frames", nullptr}, {"i", nullptr},
                        {"iframes", nullptr}, {"A/", nullptr},     {"!", nullptr}};
  for (const Case& c : cases) {
    const char* got = Html_LinkAttribute(c.name);
    if (c.attribute == nullptr) {
      EXPECT_EQ(got, nullptr) << "case: " << c.name;
    } else {
      ASSERT_NE(got, nullptr) << "case: " << c.name;
      EXPECT_STREQ(got, c.attribute) << "case: " << c.name;
    }
  }
}

TEST(HtmlQuery, BufferNameAndAttributes) {
  Document d;
  ASSERT_EQ(parse(d, "<P class=x><b>last text"), 1);
  MemberStruct* p = d.get()->head;
  MemberStruct* b = p->next;
  char* text = nullptr;
  int size = -1;
  // The size counts the terminator: "last text" is nine bytes, so 10; the buffer of the final
  // member runs to the end of the page.
  EXPECT_EQ(Html_GetMemberBuffer(d.get(), b, &text, &size), 1);
  EXPECT_STREQ(text, "last text");
  EXPECT_EQ(size, 10);
  EXPECT_EQ(Html_GetMemberBuffer(d.get(), p, &text, &size), 1);
  EXPECT_STREQ(text, "");
  // An empty buffer still has size 1 for its terminator.
  EXPECT_EQ(size, 1);

  char* name = nullptr;
  EXPECT_EQ(Html_GetMemberName(d.get(), p, &name), 1);
  EXPECT_STREQ(name, "P");
  // Names compare without case but as whole names, so "p" matches "P" and "pre" does not.
  EXPECT_EQ(Html_IsMemberName(d.get(), p, "p"), 1);
  EXPECT_EQ(Html_IsMemberName(d.get(), p, "pre"), 0);

  char out[6] = "#####";
  // A maximum of 0 writes nothing at all, not even a terminator.
  EXPECT_EQ(Html_GetMemberAttributes(d.get(), p, out, 0), 1);
  EXPECT_STREQ(out, "#####");
  // Here the maximum includes the terminator: 4 gives three characters, and 6 cuts "class=x" to
  // "class".
  EXPECT_EQ(Html_GetMemberAttributes(d.get(), p, out, 4), 1);
  EXPECT_STREQ(out, "cla");
  EXPECT_EQ(Html_GetMemberAttributes(d.get(), p, out, 6), 1);
  EXPECT_STREQ(out, "class");

  MemberStruct* bare = nullptr;
  ASSERT_EQ(Html_AddMember(d.get(), &bare), 1);
  // A bare member has no buffer: the call returns 0 and sets the size to 0.
  EXPECT_EQ(Html_GetMemberBuffer(d.get(), bare, &text, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Html_GetMemberName(d.get(), bare, &name), 0);
  // With no name, not even the empty name matches.
  EXPECT_EQ(Html_IsMemberName(d.get(), bare, ""), 0);
}

TEST(HtmlQuery, IterationEndsWithNull) {
  Document d;
  // A non-null sentinel that is never dereferenced shows the calls overwrite the output with null
  // at the end.
  MemberStruct* m = reinterpret_cast<MemberStruct*>(1);
  EXPECT_EQ(Html_GetFirstMember(d.get(), &m), 0);
  EXPECT_EQ(m, nullptr);
  m = reinterpret_cast<MemberStruct*>(1);
  EXPECT_EQ(Html_GetFirstLink(d.get(), &m), 0);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(parse(d, "<a>"), 1);
  MemberStruct* next = reinterpret_cast<MemberStruct*>(1);
  // The only member has no next, so the next-member call returns 0 and sets next to null; the same
  // holds on the link chain.
  EXPECT_EQ(Html_GetNextMember(d.get(), d.get()->head, &next), 0);
  EXPECT_EQ(next, nullptr);
  next = reinterpret_cast<MemberStruct*>(1);
  EXPECT_EQ(Html_GetNextLink(d.get(), d.get()->head, &next), 0);
  EXPECT_EQ(next, nullptr);
}

TEST(HtmlQuery, DumpMembers) {
  Debug_Start(nullptr, kDebugStdout);
  Document d;
  ASSERT_EQ(parse(d, "<a href=x>y<br>"), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Html_DumpMembers(d.get()), 1);
  // Each member is one line; an empty field still leaves its blank, hence the two blanks after
  // "Attributes".
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Member [Name a Attributes href=x Buffer y]\n"
            "Member [Name br Attributes  Buffer ]\n");
  // With dumpMembers set, each parse dumps the members itself.
  d.get()->dumpMembers = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(parse(d, "<i>z"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Member [Name i Attributes  Buffer z]\n");
}

// ---- Misuse ------------------------------------------------------------------------------------

TEST(HtmlDeathTest, NullAndWrongObjects) {
  // Each misuse ends the process with exit code 1 and the quoted message, so these run as death
  // tests.
  EXPECT_EXIT(Html_Create(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Html_Clear(nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  Document d;
  EXPECT_EXIT(Html_ParseFile(d.get(), nullptr), testing::ExitedWithCode(1), "Invalid pointer");
  MemberStruct* member = nullptr;
  ASSERT_EQ(Html_AddMember(d.get(), &member), 1);
  // A member passed where a document is expected is rejected by type, as is a document passed as a
  // member.
  EXPECT_EXIT(Html_Clear(reinterpret_cast<HtmlStruct*>(member)), testing::ExitedWithCode(1),
              "Unexpected type pointer");
  char out[8];
  EXPECT_EXIT(Html_GetLinkUrl(d.get(), reinterpret_cast<MemberStruct*>(d.get()), out, 7),
              testing::ExitedWithCode(1), "Unexpected type pointer");
}

}  // namespace

// ---- Character references
// --------------------------------------------------------------------------------

TEST(HtmlReferences, DecodeAsHtmlReadsThem) {
  struct Case {
    // Label printed on failure.
    const char* name;
    std::string_view in;
    // Selects attribute rules, where a name without ";" is left alone before "=" or a letter or
    // digit.
    bool inAttribute;
    std::string_view out;
  };
  // Worked example: "&notit;" matches no full name, and the longest old name that fits, "not",
  // decodes to U+00AC, leaving "it;" as text; in an attribute, "&copy=2" and "&notit" stay as they
  // are, while "&copy 1" decodes because a blank follows.
  const Case cases[] = {
      {"named with ;", "a &amp; b &lt;&gt;&quot;", false, "a & b <>\""},
      {"two code points", "&nGt;", false, "\xE2\x89\xAB\xE2\x83\x92"},
      {"old name without ;", "&copy 2024 &ampx", false, "\xC2\xA9 2024 &x"},
      {"longest old name wins", "&notit;", false, "\xC2\xACit;"},
      {"new name needs ;", "&hellip &hellip;", false, "&hellip \xE2\x80\xA6"},
      {"unknown name stays", "&nosuch; &", false, "&nosuch; &"},
      {"query in an attribute", "?a=1&copy=2&amp;b&notit", true, "?a=1&copy=2&b&notit"},
      {"old name before a blank in an attribute", "&copy 1", true, "\xC2\xA9 1"},
      {"decimal and hex", "&#65;&#x42;&#X43;&#100", false, "ABCd"},
      {"zero, surrogate, too large", "&#0;&#xD800;&#x110000;&#99999999999;", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"windows-1252 range", "&#x80;&#150;&#x81;", false, "\xE2\x82\xAC\xE2\x80\x93\xC2\x81"},
      {"no digits", "&#; &#x; &#a", false, "&#; &#x; &#a"},
      {"astral", "&#x1F600;", false, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    char out[64];
    // The return is the number of bytes written, excluding the terminator that follows them.
    const int written = Html_DecodeReferences(c.in.data(), static_cast<int>(c.in.size()),
                                              c.inAttribute ? 1 : 0, out, sizeof out);
    EXPECT_EQ(std::string_view(out, static_cast<size_t>(written)), c.out) << "case: " << c.name;
    EXPECT_EQ(out[written], 0) << "case: " << c.name;
  }
}

TEST(HtmlReferences, ResultIsCutWholeAtTheCapacity) {
  char out[6];
  std::memset(out, '#', sizeof out);
  // "ab" fits, the three bytes of "…" do not beside the terminator: cut before them.
  EXPECT_EQ(Html_DecodeReferences("ab&hellip;c", 11, 0, out, 5), 2);
  EXPECT_EQ(std::string(out, 4), std::string("ab\0#", 4));
  // A capacity of 0 returns 0 and writes nothing, so out[0] keeps the "a" from the call before.
  EXPECT_EQ(Html_DecodeReferences("x", 1, 0, out, 0), 0);
  EXPECT_EQ(out[0], 'a');  // nothing written
}

