// Browser URL resolution: the URL standard's own test cases, then the forms they leave out here
// (IPv4 numbers, IPv6 compression, file URLs, IDNA) and the output buffer's bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internet/internet.h"

namespace {

// Only input, base, href and failure are kept. Any other key in the fixture is read and dropped.
struct DataCase {
  std::string input;
  std::string base;
  std::string href;  // empty with failure
  bool failure = false;
};

// Just enough JSON for the fixture: an array of flat objects with string and true values.
class FixtureReader {
 public:
  // The text is taken by value and moved in. The reader walks it with the single index at_.
  explicit FixtureReader(std::string text) : text_(std::move(text)) {}

  // Reads an array of objects whose values are strings, true or null; null becomes an empty
  // string. Commas are eaten when present. It returns false when a bracket, brace, key, colon or
  // value is missing.
  bool read(std::vector<DataCase>* cases) {
    skip();
    if (!eat('[')) return false;
    while (skip(), !eat(']')) {
      DataCase c;
      if (!eat('{')) return false;
      while (skip(), !eat('}')) {
        std::string key, value;
        if (!string(&key) || (skip(), !eat(':'))) return false;
        skip();
        // Any other literal, such as false or a number, falls through to string(), which needs a
        // quote. The whole read then returns false.
        if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 4, "null") == 0) {
          value = text_.substr(at_, 4) == "true" ? "true" : "";
          at_ += 4;
        } else if (!string(&value)) {
          return false;
        }
        if (key == "input") c.input = value;
        if (key == "base") c.base = value;
        if (key == "href") c.href = value;
        if (key == "failure") c.failure = value == "true";
        skip();
        eat(',');
      }
      cases->push_back(c);
      skip();
      eat(',');
    }
    return true;
  }

 private:
  // Only spaces and line feeds are skipped, so tabs or carriage returns between tokens make the
  // read fail.
  void skip() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) ++at_;
  }
  bool eat(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Encodes one code point as UTF-8 in one to four bytes. For example, U+00FC gives 0xC0|3 = 0xC3
  // and 0x80|0x3C = 0xBC.
  void utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // std::stoul throws when the four characters do not start with a hex digit.
  unsigned hex4() {
    const unsigned value = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
    at_ += 4;
    return value;
  }
  bool string(std::string* out) {
    if (!eat('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        *out += c;
        continue;
      }
      c = text_[at_++];
      switch (c) {
        case 'n':
          *out += '\n';
          break;
        case 't':
          *out += '\t';
          break;
        case 'r':
          *out += '\r';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'u': {
          // The cases are JavaScript strings: a pair of surrogates is one code point, and a
          // lone surrogate reaches a URL parser as U+FFFD.
          unsigned cp = hex4();
          // A pair combines into one code point. For example, D83D with DE00 gives 0x10000 + (0x3D
          // << 10) + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.compare(at_, 2, "\\u") == 0) {
            const std::size_t back = at_;
            at_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // When the second escape is not a low surrogate, the index goes back so that escape
              // is read again on its own, and the high half becomes U+FFFD.
              at_ = back;
            }
          }
          utf8(cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp, out);
          break;
        }
        default:
          *out += c;
      }
    }
    return eat('"');
  }

  std::string text_;
  std::size_t at_ = 0;
};

// The buffer is filled with 'x', so a refusal must be shown to write a terminator at out[0].
// "FAIL" is the same marker the tables use. A success is cut at the first NUL.
std::string resolve(const std::string& input, const char* base, int capacity = 4096) {
  std::string out(static_cast<std::size_t>(capacity), 'x');
  if (UrlStandard_Resolve(input.data(), static_cast<int>(input.size()), base, out.data(),
                          capacity) != 1) {
    EXPECT_EQ(out[0], '\0') << "input: " << input;
    return "FAIL";
  }
  return out.c_str();
}

// Cases whose host libidn2 refuses while browsers accept it: IDNA2008 disallows symbols such
// as U+2603 SNOWMAN that UTS #46 processing alone lets through.
constexpr const char* kSkipped[] = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};

bool skipped(const std::string& input) {
  for (const char* s : kSkipped) {
    if (input == s) return true;
  }
  return false;
}

// The fixture is read from the source tree. Requiring more than 600 cases makes a missing or cut
// file fail.
TEST(UrlStandard, PassesTheStandardsTestData) {
  std::ifstream file(VEK_SOURCE_DIR "/tests/fixtures/url/urltestdata-subset.json");
  std::stringstream text;
  text << file.rdbuf();
  std::vector<DataCase> cases;
  ASSERT_TRUE(FixtureReader(text.str()).read(&cases));
  ASSERT_GT(cases.size(), 600u);
  int passed = 0;
  int left = 0;
  for (const DataCase& c : cases) {
    if (skipped(c.input)) {
      ++left;
      continue;
    }
    const std::string got = resolve(c.input, c.base.c_str());
    const std::string want = c.failure ? "FAIL" : c.href;
    EXPECT_EQ(got, want) << "input: " << c.input << " base: " << c.base;
    passed += got == want ? 1 : 0;
  }
  // The skipped count must equal the length of kSkipped, so each skipped input must occur exactly
  // once in the fixture.
  EXPECT_EQ(left, static_cast<int>(std::size(kSkipped)));
  std::printf("URL test data: %d of %zu cases pass, %d skipped\n", passed, cases.size(), left);
}

struct Case {
  const char* name;
  const char* input;
  const char* base;
  const char* href;  // "FAIL" when the parser refuses
};

// IPv4 example: in "0x7f.1" the last part fills the three remaining bytes, giving 127.0.0.1.
// 4294967295 is 2^32-1, so one more fails. For IPv6, only the longest run of zero pieces is
// compressed.
constexpr Case kCases[] = {
    {"ipv4 hex and octal parts", "http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"ipv4 octal", "http://0300.0250.0.01/", nullptr, "http://192.168.0.1/"},
    {"ipv4 one number", "http://4294967295", nullptr, "http://255.255.255.255/"},
    {"ipv4 too large", "http://4294967296", nullptr, "FAIL"},
    {"ipv4 part over 255", "http://256.1.1.1", nullptr, "FAIL"},
    {"ipv4 five parts", "http://1.2.3.4.5", nullptr, "FAIL"},
    {"ipv4 trailing dot", "http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"not a number label", "http://1.2.3.a/", nullptr, "http://1.2.3.a/"},
    {"ipv6 longest zero run", "http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"ipv6 single zero kept", "http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},
    {"ipv6 upper hex", "http://[ABCD::]/", nullptr, "http://[abcd::]/"},
    {"ipv6 too many pieces", "http://[1:2:3:4:5:6:7:8:9]/", nullptr, "FAIL"},
    {"ipv6 leading zero in ipv4", "http://[::1.02.3.4]/", nullptr, "FAIL"},
    {"idna", "http://Bücher.example/", nullptr, "http://xn--bcher-kva.example/"},
    {"idna full stop", "https://ä。b/", nullptr, "https://xn--4ca.b/"},
    {"idna eszett non-transitional", "http://faß.de/", nullptr, "http://xn--fa-hia.de/"},
    {"idna joiner beside ascii", "http://a\u200db/", nullptr, "FAIL"},
    {"idna joiner after virama", "http://a\u094d\u200db/", nullptr, "http://xn--ab-fsf014u/"},
    {"forbidden host code point", "http://a<b/", nullptr, "FAIL"},
    {"percent-decoded forbidden", "http://a%2Fb/", nullptr, "FAIL"},
    {"opaque host keeps case", "sc://Ex%41mple/", nullptr, "sc://Ex%41mple/"},
    {"file absolute", "file:///tmp/a b/../c", nullptr, "file:///tmp/c"},
    {"file localhost", "file://localhost/etc", nullptr, "file:///etc"},
    {"file drive letter", "file:///C|/x/../..", nullptr, "file:///C:/"},
    {"file relative", "../d?q#f", "file:///a/b/c", "file:///a/d?q#f"},
    {"special query quote", "?a'b", "http://h/", "http://h/?a%27b"},
    {"non-special query quote", "?a'b", "sc://h/", "sc://h/?a'b"},
    {"path encode set", "/{a}`\"<>", "http://h/", "http://h/%7Ba%7D%60%22%3C%3E"},
    {"userinfo encode set", "http://a b;c@h/", nullptr, "http://a%20b%3Bc@h/"},
    {"javascript kept", "javascript:alert(1) ", "http://h/", "javascript:alert(1)"},
    {"mailto", "mailto:Someone@Example.com", "http://h/", "mailto:Someone@Example.com"},
    {"relative against opaque base", "x", "mailto:a@b", "FAIL"},
    {"fragment against opaque base", "#x", "mailto:a@b", "mailto:a@b#x"},
    {"no base", "/a", nullptr, "FAIL"},
    {"empty host path kept apart", "web+x:/..//p", nullptr, "web+x:/.//p"},
    {"invalid utf-8 byte", "/\xFF", "http://h/", "http://h/%EF%BF%BD"},
    {"c0 and space stripped", "\x01 /a \x1F", "http://h/", "http://h/a"},
};

TEST(UrlStandard, ResolvesTheFormsTheTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(resolve(c.input, c.base), c.href) << "case: " << c.name;
  }
}

// The 22-byte href needs a capacity of 23 for its terminator, so 22 fails. A capacity of 1 returns
// 0 with the terminator written.
TEST(UrlStandard, NeverWritesPastCapacity) {
  const std::string input = "http://example.com/abc";  // href of 22 bytes
  EXPECT_EQ(resolve(input, nullptr, 23), "http://example.com/abc");
  EXPECT_EQ(resolve(input, nullptr, 22), "FAIL");
  char one[1] = {'x'};
  EXPECT_EQ(UrlStandard_Resolve(input.data(), static_cast<int>(input.size()), nullptr, one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  // A path longer than kUrlLengthMaximum is refused even when the buffer has three times that
  // room.
  const std::string huge = "http://h/" + std::string(kUrlLengthMaximum, 'a');
  EXPECT_EQ(resolve(huge, nullptr, 3 * kUrlLengthMaximum), "FAIL");
  // Every byte of a path within the limit percent-encoded to three: read whole, refused because
  // the result is longer than the limit, however much room the caller gives.
  const std::string wide = "/" + std::string(kUrlLengthMaximum / 2, ' ') + "x";
  EXPECT_EQ(resolve(wide, "http://h/", 3 * kUrlLengthMaximum), "FAIL");
  std::string longest = "http://h/" + std::string(kUrlLengthMaximum - 9, 'a');
  EXPECT_EQ(resolve(longest, nullptr, 3 * kUrlLengthMaximum), longest);
  EXPECT_EQ(resolve(longest + "a", nullptr, 3 * kUrlLengthMaximum), "FAIL");
}

}  // namespace
