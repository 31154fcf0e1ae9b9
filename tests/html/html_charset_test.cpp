// Tests of the page's encoding (the label table, the order of byte-order mark, transport, meta
// and the UTF-8 check), the value decoder in every mode, and the readable text.
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/owned.h"
#include "html/html.h"
#include "platform/platform_text.h"

namespace {

using Document = Owned<HtmlStruct, Html_Delete>;
using Decoder = Owned<HtmlDecoderStruct, Html_DeleteDecoder>;

// Only the display name is returned; the converter name is fetched but unused here.
std::string encodingName(int encoding) {
  const char* name = nullptr;
  const char* converter = nullptr;
  Html_GetEncodingNames(encoding, &name, &converter);
  return name;
}

// The label is passed with an explicit length, so a string_view that is not terminated still
// works; the table expects unmatched labels to map to an empty name.
std::string nameForLabel(std::string_view label) {
  int encoding = -1;
  Html_EncodingForLabel(label.data(), static_cast<int>(label.size()), &encoding);
  return encodingName(encoding);
}

TEST(HtmlEncoding, LabelsMapAsTheStandardSays) {
  struct Case {
    std::string_view label;
    std::string_view name;  // empty: no encoding
  };
  // Case and surrounding ASCII white space are ignored (" \tus-ascii\n", "UTF8"), but everything
  // else must match a whole label: an inner space, one extra character or a shorter prefix gives
  // no encoding.
  constexpr Case kCases[] = {
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},
      {" \tus-ascii\n", "windows-1252"},
      {"gb2312", "GBK"},
      {"x-sjis", "Shift_JIS"},
      {"UTF8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"utf-16", "UTF-16LE"},
      {"unicodeFFFE", "UTF-16BE"},
      {"koi8_r", "KOI8-R"},
      {"cp1256", "windows-1256"},
      {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"},
      {"iso-2022-kr", "replacement"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"cseucpkdfmtjapanese", "EUC-JP"},
      {"iso_8859-8:1988", "ISO-8859-8"},
      {"logical", "ISO-8859-8-I"},
      {"big5-hkscs", "Big5"},
      {"x-user-defined", "x-user-defined"},
      {"utf-7", ""},
      {"latin", ""},
      {"x-sjis2", ""},
      {"utf 8", ""},
      {"", ""},
      {"cseucpkdfmtjapanesee", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(nameForLabel(c.label), c.name) << "case: " << c.label;
}

// A converter name the C library does not know would fail only on pages in that encoding.
TEST(HtmlEncoding, EveryConverterNameOpens) {
  // Covers each value strictly between kHtmlEncodingNone and kHtmlEncodingEnd. An encoding with an
  // empty converter name is not opened through Platform_OpenConverter, but a decoder must still be
  // created for it.
  for (int encoding = kHtmlEncodingNone + 1; encoding < kHtmlEncodingEnd; ++encoding) {
    const char* name = nullptr;
    const char* converter = nullptr;
    ASSERT_EQ(Html_GetEncodingNames(encoding, &name, &converter), 1);
    PlatformConverterStruct open{};
    if (converter[0] != 0) {
      EXPECT_EQ(Platform_OpenConverter(&open, converter), 1) << name << " as " << converter;
      Platform_CloseConverter(&open);
    }
    Decoder decoder;
    EXPECT_EQ(Html_CreateDecoder(encoding, decoder.out()), 1) << name;
  }
  Decoder none;
  // kHtmlEncodingEnd itself is out of range: creation fails and the output stays null.
  EXPECT_EQ(Html_CreateDecoder(kHtmlEncodingEnd, none.out()), 0);
  EXPECT_EQ(none.get(), nullptr);
}

TEST(HtmlEncoding, DetectedInTheBrowsersOrder) {
  // 1100 spaces push the meta past the first 1024 bytes, the only part searched for a meta
  // charset.
  const std::string padding(1100, ' ');
  struct Case {
    const char* name;
    std::string page;
    const char* contentType;  // null: no transport
    std::string_view expected;
  };
  // The order is byte-order mark, then transport charset, then the first usable meta, then the
  // UTF-8 check, which falls back to windows-1252 on any ill-formed sequence; UTF-16 results from
  // transport or meta are reported as UTF-8.
  const Case kCases[] = {
      {"UTF-8 mark beats meta", "\xEF\xBB\xBF<meta charset=koi8-r><p>\xC3\xA9", nullptr, "UTF-8"},
      {"UTF-16 mark beats meta and transport",
       std::string("\xFF\xFE<\0m\0e\0t\0a\0 \0c\0h\0a\0r\0s\0e\0t\0=\0g\0b\0k\0>\0", 30),
       "text/html; charset=koi8-r", "UTF-8"},
      {"transport beats meta", "<meta charset=koi8-r><p>x", "text/html; Charset=\"Shift_JIS\"",
       "Shift_JIS"},
      {"transport without a charset", "<meta charset=gbk>", "text/html", "GBK"},
      {"transport with an unknown charset", "<meta charset=gbk>", "text/html;charset=nope", "GBK"},
      {"transport UTF-16 is read as UTF-8", "<p>x", "text/html; charset=utf-16", "UTF-8"},
      {"meta charset", "<html><head><META CHARSET=' KOI8-R '>", nullptr, "KOI8-R"},
      {"meta http-equiv", "<meta content=\"text/html; charset='euc-jp'\" http-equiv=Content-Type>",
       nullptr, "EUC-JP"},
      {"http-equiv of another name", "<meta http-equiv=refresh content=\"charset=gbk\"><p>\xE9",
       nullptr, "windows-1252"},
      {"charset word without =", "<meta http-equiv=content-type content='charset; charset=big5'>",
       nullptr, "Big5"},
      {"meta UTF-16 means UTF-8", "<meta charset=utf-16><p>\xE9", nullptr, "UTF-8"},
      {"meta x-user-defined means windows-1252", "<meta charset=x-user-defined>", nullptr,
       "windows-1252"},
      {"an unknown label gives way to the next meta",
       "<meta charset=bogus><meta charset=iso-8859-2>", nullptr, "ISO-8859-2"},
      {"meta in a comment", "<!-- <meta charset=koi8-r> --><p>x", nullptr, "UTF-8"},
      {"meta past the first 1024 bytes", "<p>" + padding + "<meta charset=koi8-r>", nullptr,
       "UTF-8"},
      {"valid UTF-8", "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>", nullptr, "UTF-8"},
      {"invalid byte", "<p>caf\xE9</p>", nullptr, "windows-1252"},
      {"overlong form", "<p>\xC0\xAF</p>", nullptr, "windows-1252"},
      {"surrogate", "<p>\xED\xA0\x80</p>", nullptr, "windows-1252"},
      {"past U+10FFFF", "<p>\xF4\x90\x80\x80</p>", nullptr, "windows-1252"},
      {"a page ending inside a sequence", "<p>caf\xC3", nullptr, "windows-1252"},
      {"a page cut by the read limit inside a sequence",
       std::string(kHtmlTextSize - 1, ' ') + "\xC3\xA9", nullptr, "UTF-8"},
  };
  // One document serves every case; since a transport type is set only for some cases, the results
  // depend on each parse starting without the previous case's transport type.
  Document document;
  ASSERT_EQ(Html_Create(document.out()), 1);
  for (const Case& c : kCases) {
    Html_ParseBuffer(document.get(), c.page.data(), static_cast<int>(c.page.size()));
    if (c.contentType != nullptr) Html_SetTransportType(document.get(), c.contentType);
    int encoding = -1;
    EXPECT_EQ(Html_DetectEncoding(document.get(), &encoding), 1);
    EXPECT_EQ(encodingName(encoding), c.expected) << "case: " << c.name;
  }
}

// The text is copied into a std::string right away, because the output points into the decoder's
// scratch, which later calls may reuse; the check also requires that output to be zero-terminated.
std::string decode(Decoder& decoder, std::string_view value, int mode) {
  char* out = nullptr;
  int length = -1;
  EXPECT_EQ(Html_DecodeValue(decoder.get(), value.data(), static_cast<int>(value.size()), mode,
                             &out, &length),
            1);
  EXPECT_EQ(out[length], 0);
  return std::string(out, static_cast<std::size_t>(length));
}

TEST(HtmlDecoder, ValuesBecomeUtf8WithReferencesDecoded) {
  struct Case {
    const char* name;
    HtmlEncoding encoding;
    std::string_view value;
    int mode;
    std::string_view expected;
  };
  // Ill-formed UTF-8 gives one replacement per bad byte, except that a cut but otherwise valid
  // prefix gives one in total. Text mode decodes old names even without ';', attribute mode keeps
  // "&copy" when '=' follows, and raw mode leaves references untouched.
  constexpr Case kCases[] = {
      {"windows-1252", kHtmlEncodingWindows1252, "caf\xE9 &amp; \x80\x93q\x94", kHtmlValueText,
       "caf\xC3\xA9 & \xE2\x82\xAC\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"windows-1256", kHtmlEncodingWindows1256, "\xC7\xE1\xDA\xD1\xC8\xED\xC9", kHtmlValueText,
       "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},  // العربية
      {"Shift_JIS", kHtmlEncodingShiftJis, "\x93\xFA\x96\x7B", kHtmlValueText,
       "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
      {"GBK", kHtmlEncodingGbk, "\xD6\xD0\xCE\xC4", kHtmlValueText,
       "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
      {"KOI8-R", kHtmlEncodingKoi8R, "\xF0\xD2\xC9\xD7\xC5\xD4", kHtmlValueText,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Привет
      {"ISO-2022-JP", kHtmlEncodingIso2022Jp, "\x1B$B$3$s\x1B(B!", kHtmlValueText,
       "\xE3\x81\x93\xE3\x82\x93!"},  // こん
      {"invalid UTF-8", kHtmlEncodingUtf8,
       "a\xFF"
       "b\xC3\xA9",
       kHtmlValueText,
       "a\xEF\xBF\xBD"
       "b\xC3\xA9"},
      {"old five-byte form", kHtmlEncodingUtf8, "\xF8\x88\x80\x80\x80", kHtmlValueText,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a cut sequence is one U+FFFD", kHtmlEncodingUtf8,
       "\xE2\x82"
       "a\xF0\x9F\x98",
       kHtmlValueText,
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"surrogate", kHtmlEncodingUtf8, "\xED\xA0\x80", kHtmlValueText,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a Shift_JIS lead byte cut by the value's end", kHtmlEncodingShiftJis, "a\x93",
       kHtmlValueText, "a\xEF\xBF\xBD"},
      {"replacement", kHtmlEncodingReplacement, "abc", kHtmlValueText, "\xEF\xBF\xBD"},
      {"replacement of nothing", kHtmlEncodingReplacement, "", kHtmlValueText, ""},
      {"x-user-defined", kHtmlEncodingUserDefined, "a\x80\xFF", kHtmlValueText,
       "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {"attribute: query kept", kHtmlEncodingUtf8, "?a=1&copy=2&amp;b=&lt;", kHtmlValueAttribute,
       "?a=1&copy=2&b=<"},
      {"text: old name without ;", kHtmlEncodingUtf8, "a=1&copy=2", kHtmlValueText,
       "a=1\xC2\xA9=2"},
      {"raw: references stay", kHtmlEncodingWindows1252, "&amp; \xE9", kHtmlValueRaw,
       "&amp; \xC3\xA9"},
      {"reference after conversion", kHtmlEncodingKoi8R, "\xF0&#x438;", kHtmlValueText,
       "\xD0\x9F\xD0\xB8"},
  };
  for (const Case& c : kCases) {
    Decoder decoder;
    ASSERT_EQ(Html_CreateDecoder(c.encoding, decoder.out()), 1) << "case: " << c.name;
    EXPECT_EQ(decode(decoder, c.value, c.mode), c.expected) << "case: " << c.name;
  }
}

// The scratch grows for a long value and shrinks for none: nothing is cut, later values are
// whole.
TEST(HtmlDecoder, LongValuesAreWhole) {
  // The second value is 100000 times 7 bytes, 700000 in all, and decodes to 100000 times 5 bytes;
  // the final one-byte value shows that nothing from the longer results remains.
  Decoder decoder;
  ASSERT_EQ(Html_CreateDecoder(kHtmlEncodingWindows1252, decoder.out()), 1);
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "\xE2\x82\xAC\xC2\xA9";  // "€©"
  EXPECT_EQ(decode(decoder, std::string(700000, 'x'), kHtmlValueText), std::string(700000, 'x'));
  std::string value;
  for (int i = 0; i < 100000; ++i) value += "\x80&copy;";
  EXPECT_EQ(decode(decoder, value, kHtmlValueText), expected);
  EXPECT_EQ(decode(decoder, "\xE9", kHtmlValueText), "\xC3\xA9");
}

// Output callback: the context is the std::string that gathers every chunk.
void appendTo(void* context, const char* text, int length) {
  static_cast<std::string*>(context)->append(text, static_cast<std::size_t>(length));
}

// Runs the whole path a caller uses: parse, detect the encoding, create a matching decoder, then
// write the readable text.
std::string readable(Document& document, std::string_view page) {
  Html_ParseBuffer(document.get(), page.data(), static_cast<int>(page.size()));
  int encoding = kHtmlEncodingNone;
  Html_DetectEncoding(document.get(), &encoding);
  Decoder decoder;
  EXPECT_EQ(Html_CreateDecoder(encoding, decoder.out()), 1);
  std::string out;
  EXPECT_EQ(Html_WriteReadable(document.get(), decoder.get(), appendTo, &out), 1);
  return out;
}

TEST(HtmlReadable, TextAsAPersonReadsIt) {
  struct Case {
    const char* name;
    std::string_view page;
    std::string_view expected;
  };
  // Three br in a row still give only one empty line; a table's last row drops its empty trailing
  // cell ("x" and not "x\t"); and "&notit;" reads as the old name "&not" followed by the literal
  // text "it;".
  constexpr Case kCases[] = {
      {"head hidden, title first",
       "<html><head><meta charset=utf-8><title> A \n &amp; B </title><style>p{}</style>"
       "<script>x()</script><link rel=x>junk</head><body><p>one</p></body></html>",
       "A & B\none\n"},
      {"title first wherever it is", "<p>body</p><title>T</title><p>more", "T\nbody\nmore\n"},
      {"svg title is no page title", "<svg><title>icon</title></svg><p>x", "x\n"},
      {"head ends at a body element", "<head><title>T</title><div>a</div>b", "T\na\nb\n"},
      {"white space collapsed, inline runs joined", "<p>  a \n\t b <b>c</b>d <i> e </i></p>",
       "a b cd e\n"},
      {"one line per block, none empty",
       "<div><div><p>a</p></div></div>\n\n<div>b</div><hr>"
       "<ul><li>c<li>d</ul><h1>e</h1><blockquote>f</blockquote><section>g",
       "a\nb\nc\nd\ne\nf\ng\n"},
      {"br ends lines, one empty line at most", "<p>a<br>b<br><br>c<br><br><br/>d<p>e</p><br>f",
       "a\nb\n\nc\n\nd\ne\n\nf\n"},
      {"no empty line first", "<br><br><p></p>a", "a\n"},
      {"table cells by tabs, rows by lines",
       "<table><tr><th>h1<th> h2 </tr><tr><td>a</td><td></td><td>c</td></tr>"
       "<tr><td>x<td> </table>after",
       "h1\th2\na\t\tc\nx\nafter\n"},
      {"pre keeps its lines and blanks, not at a line's end",
       "<p>a</p><pre>\n  one  \n\n\n\t two\n</pre>b", "a\n  one\n\n\t two\nb\n"},
      {"hidden elements shape nothing",
       "<p>a<noscript>ns<p>n2</noscript>b<template><p>t</template>c<!-- <p>x -->d</p>", "abcd\n"},
      {"raw text elements hidden, text after them kept",
       "<p>a<script>document.write('<p>s')</script> b<style>p{}</style> c<iframe>f</iframe></p>",
       "a b c\n"},
      {"references in text", "<p>&lt;b&gt; &copy 2024 &#x1F600; &notit;</p>",
       "<b> \xC2\xA9 2024 \xF0\x9F\x98\x80 \xC2\xACit;\n"},
      {"no-break spaces are blanks", "<p>&nbsp;</p><p>a&nbsp;&nbsp;b&nbsp;</p>", "a b\n"},
      {"xmp shows its content as written", "<xmp>&amp; <b></xmp>", "&amp; <b>\n"},
      {"windows-1252 without a label", "<title>caf\xE9</title><p>\x93q\x94",
       "caf\xC3\xA9\n\xE2\x80\x9Cq\xE2\x80\x9D\n"},
      {"empty page", "", ""},
      {"only hidden content", "<script>x</script><style>y</style>", ""},
  };
  // The same document is reused, and each readable call parses a new page into it.
  Document document;
  ASSERT_EQ(Html_Create(document.out()), 1);
  for (const Case& c : kCases) {
    EXPECT_EQ(readable(document, c.page), c.expected) << "case: " << c.name;
  }
}

// Deep nesting and a text run as long as the page stay one walk with bounded state; the output
// is exact.
TEST(HtmlReadable, HostilePages) {
  Document document;
  ASSERT_EQ(Html_Create(document.out()), 1);
  std::string nested;
  // 40000 repeats of four nested elements; resizing to exactly kHtmlTextSize cuts the page or pads
  // it with spaces, and the "x" stays inside the first noscript either way.
  for (int i = 0; i < 40000; ++i) nested += "<div><span><pre><noscript>";
  nested += "x";
  for (int i = 0; i < 40000; ++i) nested += "</noscript></pre></span></div>";
  nested.resize(kHtmlTextSize, ' ');
  EXPECT_EQ(readable(document, nested), "");  // everything is inside noscript

  std::string run = "<p>";
  // Each 5-byte unit ends in white space that collapses to one space, and the space after the last
  // "ab" is dropped at the line's end.
  for (int i = 0; i < 99990; ++i) run += "ab \n\t";
  std::string expected;
  for (int i = 0; i < 99990; ++i) expected += i == 0 ? "ab" : " ab";
  EXPECT_EQ(readable(document, run), expected + "\n");

  std::string cells = "<table><tr>";
  for (int i = 0; i < 60000; ++i) cells += "<td>";
  // Cells are separated by tabs, one fewer than there are cells, so 60000 cells give 59999 tabs
  // before the "z" in the last one.
  EXPECT_EQ(readable(document, cells + "z"), std::string(59999, '\t') + "z\n");
}

}  // namespace
