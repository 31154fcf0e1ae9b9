// Format engine, float conversions and string buffer, through the narrow and the wide engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vek-str/vek-str.h"

namespace {

// The pointer assertion names the module and line of the check that failed.
constexpr char kPointerAssert[] = "ASSERT: Invalid pointer `'\n\t@ vek-str, Line [0-9]+";
// Matches the failure raised when a record's tag is a different pointer from the expected one,
// even though the text is the same (see the record built below).
constexpr char kTypeAssert[] =
    "Unexpected type pointer `0x[0-9A-F]+'\n\tStringBufferStruct \\(vek-str\\) !=\n\t"
    "StringBufferStruct \\(vek-str\\) @ Line [0-9]+";

using Args = std::vector<FormatArg>;

template <class... A>
Args args(const A&... values) {
  // Builds one FormatArg for each value through makeFormatArg, so the tables can give typed
  // argument lists much as the variadic entry points do.
  return Args{vek_detail::makeFormatArg(values)...};
}

// ASCII only: a test helper that does not go through the code under test.
std::u16string widen(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string narrowAscii(const std::u16string& wide) {
  std::string text;
  // Characters of 0x80 and above become '?', so expected texts in the shared tables must be ASCII
  // for the wide runs to compare equal.
  for (char16_t c : wide) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return text;
}

// Formats through String_FormatV or String_FormatVW; narrow text arguments become wide ones for
// the wide engine. Returns the text stored (its length is the entry point's result).
template <class Ch>
struct Formatter;

template <>
struct Formatter<char> {
  static std::string run(const std::string& format, Args list, int size, int* result) {
    // The destination is pre-filled with '#' and always has at least one place, so dest[0] can be
    // read even for sizes of zero or below. On a negative result, a terminator there means the
    // engine stored an empty string, and '#' means it wrote nothing.
    std::vector<char> dest(static_cast<std::size_t>(size > 0 ? size : 1), '#');
    FormatArgList carrier{list.data(), static_cast<int>(list.size()), 0};
    *result = String_FormatV(dest.data(), size, format.c_str(), &carrier);
    if (*result < 0) return dest[0] == '\0' ? "" : "<untouched>";
    // A non-negative result is the number of characters stored, so exactly that many are taken.
    return std::string(dest.data(), static_cast<std::size_t>(*result));
  }
};

template <>
struct Formatter<char16_t> {
  static std::string run(const std::string& format, Args list, int size, int* result) {
    std::vector<std::u16string> texts;
    // Reserving first keeps push_back from reallocating, which would leave the earlier c_str
    // pointers stored in the arguments dangling.
    texts.reserve(list.size());
    for (FormatArg& a : list) {
      // A null narrow text keeps kind kText, so null-text cases reach the wide engine unchanged;
      // the list is a copy, so the shared case is untouched.
      if (a.kind == FormatArgKind::kText && a.text != nullptr) {
        texts.push_back(widen(a.text));
        a.kind = FormatArgKind::kWideText;
        a.wide = texts.back().c_str();
      }
    }
    std::vector<char16_t> dest(static_cast<std::size_t>(size > 0 ? size : 1), u'#');
    const std::u16string wideFormat = widen(format);
    FormatArgList carrier{list.data(), static_cast<int>(list.size()), 0};
    *result = String_FormatVW(dest.data(), size, wideFormat.c_str(), &carrier);
    if (*result < 0) return dest[0] == 0 ? "" : "<untouched>";
    return narrowAscii(std::u16string(dest.data(), static_cast<std::size_t>(*result)));
  }
};

struct Case {
  const char* name;
  const char* format;
  Args args;
  std::string expected;
};

const std::vector<Case>& integerCases() {
  // Built once on first use. Worked values: "%400d" is capped at 340 characters and "%.400d" at
  // 310 digits; %ld keeps the low 32 bits, so 2^40+3 prints 3 and 2^32+1 under %d prints 1; a
  // negative star width left-justifies; zero padding wins over '-'; an unknown conversion ends the
  // output.
  static const std::vector<Case> cases = {
      {"percent at end", "abc%", {}, "abc%"},
      {"lone percent", "%", {}, "%"},
      {"width", "%5d", args(42), "   42"},
      {"left", "%-5d|", args(42), "42   |"},
      {"zero negative", "%05d", args(-42), "-0042"},
      {"zero with plus", "%+05d", args(42), "+0042"},
      {"zero not cancelled by minus", "%-05d|", args(42), "00042|"},
      {"zero ignores prefix", "%#08x", args(255), "0x000000ff"},
      {"hex zero no prefix", "%#x", args(0), "0"},
      {"hex alt", "%#x", args(255), "0xff"},
      {"HEX alt", "%#X", args(255), "0XFF"},
      {"octal alt", "%#o", args(8), "010"},
      {"pointer of integer", "%p", args(255), "FF"},
      {"pointer alt", "%#p", args(255), "0xFF"},
      {"pointer of null", "%p", args(nullptr), "0"},
      {"ordinals", "%r %r %r %r %r %r %r %r %r %r", args(1, 2, 3, 4, 11, 12, 13, 21, 101, 111),
       "1st 2nd 3rd 4th 11th 12th 13th 21st 101st 111th"},
      {"ordinal zero and negative", "%r %r %r", args(0, -2, 1012), "0th -2nd 1012th"},
      {"ordinal precision counts suffix", "%.4r", args(1), "01st"},
      {"plus and space", "%+d % d %+ d % u", args(5, 5, 5, 5u), "+5  5 +5 5"},
      {"unsigned never signed", "%+u", args(5u), "5"},
      {"precision", "%.3d|%.0d|%.d", args(7, 0, 0), "007|0|0"},
      {"star width negative", "%*d|", args(-4, 7), "7   |"},
      {"star width", "%*d|", args(4, 7), "   7|"},
      {"star precision negative is magnitude", "%.*d", args(-3, 7), "007"},
      {"I64", "%I64d", args(std::int64_t{1} << 40), "1099511627776"},
      {"ll", "%lld %llu", args(-(std::int64_t{1} << 40), std::uint64_t{18446744073709551615u}),
       "-1099511627776 18446744073709551615"},
      {"l is 32-bit", "%ld", args((std::int64_t{1} << 40) + 3), "3"},
      {"32-bit wraps", "%d %u %x", args(4294967297LL, -1, -1), "1 4294967295 ffffffff"},
      {"extremes", "%d %lld",
       args(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::min()),
       "-2147483648 -9223372036854775808"},
      {"llX", "%llX", args(std::uint64_t{0xFEDCBA9876543210u}), "FEDCBA9876543210"},
      {"incomplete I consumed", "%Id|%I6d", args(5, 6), "5|6"},
      {"width capped", "%400d", args(1), std::string(339, ' ') + "1"},
      {"precision capped", "%.400d", args(1), std::string(309, '0') + "1"},
      {"missing arguments", "%d|%s|%x|%r", {}, "0||0|0th"},
      {"double to integer reads 0", "%d", args(3.5), "0"},
      {"text of integer reads null", "[%s]", args(5), "[]"},
      {"unknown conversion stops", "ab%ycd", args(1), "ab"},
      {"percent with width", "%5%|%-3%|", {}, "    %|%  |"},
      {"flags repeated", "%--++5d|", args(3), "+3   |"},
  };
  return cases;
}

const std::vector<Case>& textCases() {
  static const std::vector<Case> cases = {
      {"precision cuts", "%.3s", args("abcdef"), "abc"},
      {"precision past end", "%.10s", args("abc"), "abc"},
      {"null prints nothing", "[%s]", args(static_cast<const char*>(nullptr)), "[]"},
      {"width right and left", "[%5s|%-5s]", args("ab", "cd"), "[   ab|cd   ]"},
      {"precision zero", "[%.0s]", args("abc"), "[]"},
      {"char", "%c%3c|%-3c|", args('A', 'B', 'C'), "A  B|C  |"},
      {"char repeated", "[%.3c|%.0c]", args('x', 'y'), "[xxx|]"},
  };
  return cases;
}

const std::vector<Case>& floatCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Built on first call. "%.200f" is capped at 165 decimals, digits past the sixteenth come out as
  // zeros, and NaN and Inf ignore zero padding and use spaces instead.
  static const std::vector<Case> cases = {
      {"http version", "%1.1f %1.1f", args(1.0, 1.1), "1.0 1.1"},
      {"seconds", "%0.02f", args(0.123), "0.12"},
      {"round up", "%.0f", args(1234.6), "1235"},
      {"round to zero", "%.0f", args(0.3), "0"},
      {"zero", "%f", args(0.0), "0.000000"},
      {"negative zero", "%f", args(-0.0), "0.000000"},
      {"exponent", "%e", args(12345.678), "1.234568e+04"},
      {"EXPONENT", "%E", args(0.00012), "1.200000E-04"},
      {"exponent hundreds", "%e", args(1e-300), "1.000000e-300"},
      {"exponent of zero", "%e", args(0.0), "0.000000e+00"},
      {"exponent rounding carries", "%.3e", args(9.9996), "1.000e+01"},
      {"exponent extremes", "%e %e", args(1.7976931348623157e308, 4.9406564584124654e-324),
       "1.797693e+308 4.940656e-324"},
      {"general", "%g %.1g %g %g %g %g", args(0.5, 0.5, 100000.0, 1e20, 0.0001, 0.00001),
       "0.5 0.5 100000 1e+20 0.0001 1e-05"},
      {"general more", "%g %g %G %g %.10g", args(1e6, 100.5, 1e-10, 0.0, 3.14159265358979),
       "1e+06 100.5 1E-10 0 3.141592654"},
      {"general alt keeps zeros", "%#g", args(1.5), "1.50000"},
      {"bang keeps one zero", "%!g %!g", args(2.0, 100000.0), "2.0 100000.0"},
      {"alt point without digits", "%#.0f", args(2.0), "2."},
      {"plus and space", "%+f|% f", args(1.5, 1.5), "+1.500000| 1.500000"},
      {"zero pad behind sign", "%08.2f|%012.3e|%08.2f", args(-3.14159, -1.5, 2.5),
       "-0003.14|-001.500e+00|00002.50"},
      {"space pad", "%10.3f|%-8.1f|", args(3.14159, 2.26), "     3.142|2.3     |"},
      {"nan", "%f %+e %g %05f|%-5f|", args(nan, nan, -nan, nan, nan), "NaN NaN NaN   NaN|NaN  |"},
      {"inf", "%f %+f %e %08f", args(inf, inf, -inf, -inf), "Inf +Inf -Inf     -Inf"},
      {"digits past 16 are zeros", "%.20f", args(0.1), "0.10000000000000000000"},
      {"precision capped", "%.200f", args(1.0), std::string("1.").append(165, '0')},
      {"huge fixed", "%.0f", args(1e300), std::string("1").append(300, '0')},
      {"small fixed", "%.3f|%.1f", args(0.0004, 0.05), "0.000|0.1"},
      {"integer argument converted", "%.1f", args(3), "3.0"},
      {"missing argument", "%f", {}, "0.000000"},
  };
  return cases;
}

template <class Ch>
class FormatTable : public ::testing::Test {};
using Widths = ::testing::Types<char, char16_t>;
// Every table runs once through the narrow engine and once through the wide one.
TYPED_TEST_SUITE(FormatTable, Widths);

template <class Ch>
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    int result = 0;
    // 1024 places is more than the longest expected text, which is 340 characters.
    const std::string text = Formatter<Ch>::run(c.format, c.args, 1024, &result);
    EXPECT_EQ(text, c.expected) << "case: " << c.name << " format: " << c.format;
    // An empty result is reported as -1, not 0, as the "empty format" size case also shows.
    EXPECT_EQ(result, c.expected.empty() ? -1 : static_cast<int>(c.expected.size()))
        << "case: " << c.name;
  }
}

TYPED_TEST(FormatTable, Integers) {
  runCases<TypeParam>(integerCases());
}
TYPED_TEST(FormatTable, TextsAndCharacters) {
  runCases<TypeParam>(textCases());
}
TYPED_TEST(FormatTable, Floats) {
  runCases<TypeParam>(floatCases());
}

// Two places are held back, so at most size - 2 characters are stored. Size 4 stores "ab" and
// returns 2; size 2 stores only a terminator and returns -1; sizes of 1 and below leave the buffer
// untouched. "%8s" of an integer reads a null text, so only padding is left, cut to 4 spaces.
TYPED_TEST(FormatTable, BufferSizes) {
  struct SizeCase {
    const char* name;
    const char* format;
    int size;
    int result;
    const char* stored;
  };
  // Two places of the size are kept back: one by the entry point, one for the terminator.
  static const SizeCase kCases[] = {
      {"cut", "abcdef", 4, 2, "ab"},
      {"size one untouched", "abcdef", 1, -1, "<untouched>"},
      {"size zero untouched", "abcdef", 0, -1, "<untouched>"},
      {"negative size untouched", "abcdef", -5, -1, "<untouched>"},
      {"size two stores terminator", "abcdef", 2, -1, ""},
      {"size three", "abcdef", 3, 1, "a"},
      {"just fits", "abc", 5, 3, "abc"},
      {"empty format", "", 10, -1, ""},
      {"cut inside conversion", "ab%dcd", 6, 4, "ab12"},
      {"cut inside padding", "%8s", 6, 4, "    "},
  };
  for (const SizeCase& c : kCases) {
    int result = 0;
    // Every case gets the same argument, 12345; formats without a conversion never read it.
    const std::string text = Formatter<TypeParam>::run(c.format, args(12345), c.size, &result);
    EXPECT_EQ(result, c.result) << "case: " << c.name;
    EXPECT_EQ(text, c.stored) << "case: " << c.name;
  }
}

TEST(FormatNarrow, VariadicEntryPoints) {
  enum class Color { kRed = 2 };
  char buffer[64];
  // A bool prints 1, the enum class its value 2 and the unsigned char 200; 11 is the length of "1
  // 2 200 x y".
  EXPECT_EQ(String_Format(buffer, sizeof buffer, "%d %d %u %s %c", true, Color::kRed,
                          static_cast<unsigned char>(200), "x", 'y'),
            11);
  EXPECT_STREQ(buffer, "1 2 200 x y");

  std::strcpy(buffer, "abc");
  // The result counts only the appended characters (2), not the whole string.
  EXPECT_EQ(String_FormatAppend(buffer, sizeof buffer, "%d", 42), 2);
  EXPECT_STREQ(buffer, "abc42");
  // No room behind the text: nothing stored, nothing changed.
  std::strcpy(buffer, "abc");
  // "abc" and its terminator already fill all 4 places.
  EXPECT_EQ(String_FormatAppend(buffer, 4, "%d", 42), -1);
  EXPECT_STREQ(buffer, "abc");
  // A destination without a terminator inside its size is not read beyond it.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(String_FormatAppend(full, 4, "x"), -1);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);

  char16_t wide[16];
  EXPECT_EQ(String_FormatW(wide, 16, u"%s-%d", u"ab", 7), 4);
  EXPECT_EQ(std::u16string(wide), u"ab-7");
}

// Addresses print all their digits: "%08X" widens past 8 for a 10-digit address, "%#p" adds "0x"
// to uppercase digits, and "%x" uses lowercase. A small address is still zero-padded to 8.
TEST(FormatNarrow, AddressesPrintWhole) {
  const auto* address = reinterpret_cast<const void*>(std::uintptr_t{0x123456789A});
  const auto* text = reinterpret_cast<const char*>(std::uintptr_t{0xABCDEF012345});
  char buffer[64];
  String_Format(buffer, sizeof buffer, "0X%08X %p %#p %x", address, address, text, address);
  EXPECT_STREQ(buffer, "0X123456789A 123456789A 0xABCDEF012345 123456789a");
  String_Format(buffer, sizeof buffer, "0X%08X", reinterpret_cast<const void*>(0x1234));
  EXPECT_STREQ(buffer, "0X00001234");
}

TEST(FormatNarrow, OtherWidthText) {
  char buffer[64];
  // The precision does not cut a converted text.
  EXPECT_EQ(String_Format(buffer, sizeof buffer, "[%!s|%!.2s|%!s|%!8s]", u"Gr\u00f6\u00dfe", u"abc",
                          static_cast<const char16_t*>(nullptr), u"\u20ac"),
            23);
  EXPECT_STREQ(buffer,
               "[Gr\xc3\xb6\xc3\x9f"
               "e|abc||     \xe2\x82\xac]");
  // A narrow text given to "%!s" is not a wide text: it prints nothing.
  EXPECT_EQ(String_Format(buffer, sizeof buffer, "[%!s]", "abc"), 2);

  char16_t wide[64];
  // UTF-8 converts the other way: "[Größe||€]" is 10 UTF-16 units.
  EXPECT_EQ(String_FormatW(wide, 64, u"[%!s|%!s|%!s]",
                           "Gr\xc3\xb6\xc3\x9f"
                           "e",
                           static_cast<const char*>(nullptr), "\xe2\x82\xac"),
            10);
  EXPECT_EQ(std::u16string(wide), u"[Gr\u00f6\u00dfe||\u20ac]");
}

TEST(FormatNarrow, OtherWidthTextLongerThanStackCopy) {
  const std::u16string wide(3000, u'\u00e4');  // 6000 UTF-8 bytes
  std::vector<char> buffer(8000);
  // 3000 two-byte characters between two brackets make 6002 bytes. The second comparison covers
  // bytes 5997 to 6002, so it also checks the terminator after '>'.
  ASSERT_EQ(String_Format(buffer.data(), 8000, "<%!s>", wide.c_str()), 6002);
  EXPECT_EQ(std::memcmp(buffer.data(), "<\xc3\xa4\xc3\xa4", 5), 0);
  EXPECT_EQ(std::memcmp(buffer.data() + 5997, "\xc3\xa4\xc3\xa4>", 6), 0);

  std::string narrow;
  for (int i = 0; i < 1500; ++i) narrow += "\xe2\x82\xac";
  std::vector<char16_t> wideBuffer(2000);
  // 1500 three-byte euro signs become 1500 units, plus the '.'.
  ASSERT_EQ(String_FormatW(wideBuffer.data(), 2000, u"%!s.", narrow.c_str()), 1501);
  EXPECT_EQ(wideBuffer[0], u'\u20ac');
  EXPECT_EQ(wideBuffer[1499], u'\u20ac');
  EXPECT_EQ(wideBuffer[1500], u'.');
}

TEST(FormatNarrow, OwnedStringIsFreed) {
  // The sanitizer build reports a leak or a double free if ownership is wrong.
  char* owned = static_cast<char*>(std::malloc(4));
  std::memcpy(owned, "own", 4);
  char buffer[16];
  // "%z" takes the malloc'd text and frees it after printing; the precision cuts it to "ow". A
  // null owned text prints nothing, so "[]" returns 2.
  EXPECT_EQ(String_Format(buffer, sizeof buffer, "[%.2z]", owned), 4);
  EXPECT_STREQ(buffer, "[ow]");
  EXPECT_EQ(String_Format(buffer, sizeof buffer, "[%z]", static_cast<char*>(nullptr)), 2);
}

struct Piece {
  std::string text;
  int length;
};

// A sink that keeps every piece with its length and takes all of it; returning 1 lets the engine
// go on.
int recordPiece(void* context, const void* text, int length, int* taken) {
  auto* pieces = static_cast<std::vector<Piece>*>(context);
  pieces->push_back(
      {std::string(static_cast<const char*>(text), static_cast<std::size_t>(length)), length});
  *taken = length;
  return 1;
}

TEST(FormatEngine, PiecesReachTheSinkWhole) {
  std::vector<Piece> pieces;
  auto list = args(42, "xy");
  FormatArgList carrier{list.data(), static_cast<int>(list.size()), 0};
  EXPECT_EQ(String_FormatEngine("abc%4ddef%-3s|", &carrier, &pieces, recordPiece), 1);
  // Literal runs, padding and converted text arrive as separate pieces: "%4d" gives "  " and "42",
  // and "%-3s" gives "xy" and " ".
  const std::vector<std::string> expected = {"abc", "  ", "42", "def", "xy", " ", "|"};
  ASSERT_EQ(pieces.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pieces[i].text, expected[i]) << i;
}

// A sink with room for `room` characters: it takes what fits of each piece offered and
// refuses the rest.
struct LimitedSink {
  int room;
  std::vector<std::string> offered;  // every piece, whole, in order
};

int takeWhatFits(void* context, const void* text, int length, int* taken) {
  auto* sink = static_cast<LimitedSink*>(context);
  sink->offered.emplace_back(static_cast<const char*>(text), static_cast<std::size_t>(length));
  const int took = std::min(length, sink->room);
  sink->room -= took;
  *taken = took;
  // A partly or wholly refused piece returns 0, which marks the output as full.
  return took == length ? 1 : 0;
}

// Once the sink refuses part of a piece, later pieces are neither formatted nor offered; the
// arguments are still taken in order ("z" still frees its text) and an unknown conversion
// still ends the run with 0.
TEST(FormatEngine, OutputStaysFullOnceTheSinkRefuses) {
  struct Row {
    const char* name;
    const char* format;
    int room;
    std::vector<std::string> offered;
    int result;
  };
  // With room 4, "abc" is taken and "42" is cut, so nothing after it is offered, yet the result
  // stays 1. Room 0 refuses "42" at once, and the unknown "%q" still makes the result 0.
  const Row rows[] = {
      {"cut in a number", "abc%ddef%s|", 4, {"abc", "42"}, 1},
      {"exactly full, then padding", "ab%5d|%s", 2, {"ab", "   "}, 1},
      {"refused at once", "%d%s%z|%q", 0, {"42"}, 0},
      {"room left", "a%db%s", 100, {"a", "42", "b", "xy"}, 1},
      {"unknown conversion after full", "abc%d%q%s", 1, {"abc"}, 0},
  };
  for (const Row& c : rows) {
    // Each row needs a fresh owned text, because rows that use "%z" free it.
    char* owned = static_cast<char*>(std::malloc(3));
    std::memcpy(owned, "zz", 3);
    auto list = args(42, "xy", owned);
    FormatArgList carrier{list.data(), static_cast<int>(list.size()), 0};
    LimitedSink sink{c.room, {}};
    EXPECT_EQ(String_FormatEngine(c.format, &carrier, &sink, takeWhatFits), c.result)
        << "case: " << c.name;
    EXPECT_EQ(sink.offered, c.offered) << "case: " << c.name;
    // The sanitizer build reports the text as leaked where "z" did not free it.
    if (std::strstr(c.format, "%z") == nullptr) std::free(owned);
  }
  // The arguments are taken as if everything had been printed.
  auto list = args(7, "xy", 3.5, "t");
  FormatArgList carrier{list.data(), static_cast<int>(list.size()), 0};
  LimitedSink sink{0, {}};
  // After the refusal "%d%s%f%c" still take four arguments, "%%" takes none, and the last "%s"
  // finds none left, so next stops at 4.
  EXPECT_EQ(String_FormatEngine("%d%s%f%c%%%s", &carrier, &sink, takeWhatFits), 1);
  EXPECT_EQ(carrier.next, 4);
  EXPECT_EQ(sink.offered, std::vector<std::string>{"7"});
}

TEST(FormatEngine, WithoutSinkAndAtUnknownConversion) {
  FormatArgList empty{nullptr, 0, 0};
  // Without a sink the engine only walks the format: 1 when it completes, 0 at an unknown
  // conversion.
  EXPECT_EQ(String_FormatEngine("a%db%s", &empty, nullptr, nullptr), 1);
  EXPECT_EQ(String_FormatEngine("a%qb", &empty, nullptr, nullptr), 0);
  EXPECT_EQ(String_FormatEngineW(u"a%qb", nullptr, nullptr, nullptr), 0);
  // Without an argument list every argument reads as missing.
  std::vector<Piece> pieces;
  // A missing "%s" argument gives empty text, which is not offered as a piece, so only "0"
  // arrives.
  EXPECT_EQ(String_FormatEngine("%d%s", nullptr, &pieces, recordPiece), 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].text, "0");
}

TEST(StringBuffer, TruncationIsSticky) {
  char storage[8];
  StringBufferStruct record;
  // Size 6 holds 5 characters plus the terminator: "abc" (a length of -1 means up to the
  // terminator), then "de" of "defg".
  ASSERT_EQ(StringBuffer_Init(&record, storage, 6), 1);
  EXPECT_EQ(record.tag, kStringBufferTag);
  int taken = -1;
  EXPECT_EQ(StringBuffer_Append(&record, "abc", -1, &taken), 1);
  EXPECT_EQ(taken, 3);
  // A null text with a nonzero length takes nothing and still succeeds.
  EXPECT_EQ(StringBuffer_Append(&record, nullptr, 5, &taken), 1);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(StringBuffer_Append(&record, "defg", 4, &taken), 1);  // cut to "de"
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(record.truncated, kStringTruncated);
  // Once cut, even an empty piece is refused.
  EXPECT_EQ(StringBuffer_Append(&record, "", 0, &taken), 0);
  // Finish returns 0 for a truncated buffer but still terminates it, leaving "abcde".
  EXPECT_EQ(StringBuffer_Finish(&record), 0);
  EXPECT_STREQ(storage, "abcde");
}

TEST(StringBuffer, WideTakesBytes) {
  char16_t storage[8];
  StringBufferStruct record;
  StringBuffer_InitW(&record, storage, 8);
  EXPECT_EQ(record.buffer, nullptr);
  int taken = 0;
  EXPECT_EQ(StringBuffer_AppendW(&record, u"abc", -1, &taken), 1);
  // The wide buffer reports taken in bytes: 3 units are 6.
  EXPECT_EQ(taken, 6);
  EXPECT_EQ(StringBuffer_FinishW(&record), 1);
  EXPECT_EQ(std::u16string(storage), u"abc");
}

TEST(StringBuffer, NoRoomRefusesAndWritesNothing) {
  char storage[2] = {'x', 'y'};
  StringBufferStruct record;
  // With size 0 there is no room even for a terminator: the append is refused, Finish returns 0,
  // and storage keeps its bytes.
  StringBuffer_Init(&record, storage, 0);
  int taken = 0;
  EXPECT_EQ(StringBuffer_Append(&record, "a", 1, &taken), 0);
  EXPECT_EQ(StringBuffer_Finish(&record), 0);
  EXPECT_EQ(storage[0], 'x');
}

using FormatDeathTest = ::testing::Test;

TEST(FormatDeathTest, NullPointersAndWrongTag) {
  char buffer[8];
  FormatArgList empty{nullptr, 0, 0};
  // Null destination, format or argument list each end the process with code 1 and the pointer
  // assertion.
  EXPECT_EXIT(String_FormatV(nullptr, 8, "x", &empty), ::testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(String_FormatV(buffer, 8, nullptr, &empty), ::testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(String_FormatV(buffer, 8, "x", nullptr), ::testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(String_FormatEngineW(nullptr, &empty, nullptr, nullptr), ::testing::ExitedWithCode(1),
              kPointerAssert);
  StringBufferStruct record{};
  // The tag is checked by address, so an equal string at another address fails the type check.
  record.tag = "StringBufferStruct (vek-str)";  // same text, other address
  int taken = 0;
  EXPECT_EXIT(StringBuffer_Append(&record, "a", 1, &taken), ::testing::ExitedWithCode(1),
              kTypeAssert);
  // After a proper init only the null taken pointer is wrong, so the pointer assertion fires.
  StringBuffer_Init(&record, buffer, 8);
  EXPECT_EXIT(StringBuffer_Append(&record, "a", 1, nullptr), ::testing::ExitedWithCode(1),
              kPointerAssert);
}

}  // namespace
