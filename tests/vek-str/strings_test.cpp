// String utilities, UTF-8/UTF-16 conversions and CRC-32.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vek-str/vek-str.h"

namespace {

// The pointer assertion names the module and line of the check that failed.
constexpr char kPointerAssert[] = "ASSERT: Invalid pointer `'\n\t@ vek-str, Line [0-9]+";

// Position of a found pointer in its text, -1 for not found.
template <class Ch>
int positionOf(const Ch* text, const Ch* found) {
  // Subtracting only when the pointer is non-null lets every search test tell "not found" (a null
  // result) apart from a match at position 0.
  return found == nullptr ? -1 : static_cast<int>(found - text);
}

TEST(StringCopy, BoundedCopyAndAppend) {
  char dest[16];
  std::memset(dest, 'z', sizeof dest);
  // A size of 3 leaves room for two characters and the terminator, so "hello" becomes "he" and the
  // copy still reports success.
  EXPECT_EQ(String_CopyN(dest, "hello", 3), 1);
  EXPECT_STREQ(dest, "he");
  std::memset(dest, 'z', sizeof dest);
  // A size of zero or below copies nothing and returns 0; the 'z' check below shows the
  // destination's first byte is not even terminated.
  EXPECT_EQ(String_CopyN(dest, "hello", 0), 0);
  EXPECT_EQ(String_CopyN(dest, "hello", -1), 0);
  EXPECT_EQ(dest[0], 'z');
  EXPECT_EQ(String_CopyN(dest, "hi", 16), 1);
  EXPECT_STREQ(dest, "hi");
  EXPECT_EQ(String_Copy(dest, "hello"), 1);
  EXPECT_STREQ(dest, "hello");

  std::strcpy(dest, "ab");
  // The size covers the whole destination, terminator included: "ab" plus "cd" needs 4 characters
  // and a terminator, so 5 fits.
  EXPECT_EQ(String_AppendN(dest, "cd", 5), 1);
  EXPECT_STREQ(dest, "abcd");
  std::strcpy(dest, "ab");
  // One short of the needed 5, the append fails and leaves "ab" as it was rather than writing a
  // truncated result.
  EXPECT_EQ(String_AppendN(dest, "cd", 4), 0);
  EXPECT_STREQ(dest, "ab");
  EXPECT_EQ(String_AppendN(dest, "cd", 0), 0);
  // A destination with no terminator inside the size has no room.
  char full[3] = {'a', 'b', 'c'};
  // Even an empty source cannot be appended, because the destination has no terminator to append
  // at.
  EXPECT_EQ(String_AppendN(full, "", 3), 0);
  EXPECT_EQ(String_Append(dest, "xyz"), 1);
  EXPECT_STREQ(dest, "abxyz");

  char16_t wide[8];
  EXPECT_EQ(String_CopyNW(wide, u"hello", 3), 1);
  EXPECT_EQ(std::u16string(wide), u"he");
  // "he" plus "llo" is five units and the terminator, exactly the size of 6.
  EXPECT_EQ(String_AppendNW(wide, u"llo", 6), 1);
  EXPECT_EQ(std::u16string(wide), u"hello");
  // Appending "!" would need 7 units, so the wide form fails the same way the narrow one does and
  // leaves "hello" whole.
  EXPECT_EQ(String_AppendNW(wide, u"!", 6), 0);
  EXPECT_EQ(std::u16string(wide), u"hello");
}

TEST(StringSearch, Narrow) {
  struct Case {
    const char* name;
    int (*find)(const char*, const char*, const char**);
    const char* text;
    const char* needle;
    int position;
  };
  static const Case kCases[] = {
      {"text", String_FindText, "abcabc", "ca", 2},
      {"text longer needle", String_FindText, "ab", "abc", -1},
      {"text empty needle", String_FindText, "ab", "", -1},
      {"text empty text", String_FindText, "", "a", -1},
      {"text at end", String_FindText, "xxabc", "abc", 2},
      {"text partial overlap", String_FindText, "aaab", "aab", 1},
      {"text restart inside border", String_FindText, "abababc", "ababc", 2},
      {"text case matters", String_FindText, "Content-LENGTH", "length", -1},
      {"no case", String_FindTextNoCase, "Content-LENGTH", "length", 8},
      {"no case keep-alive", String_FindTextNoCase, "close, KEEP-alive", "Keep-Alive", 7},
      {"no case only letters fold", String_FindTextNoCase, "a[b", "A{B", -1},
      {"any char", String_FindAnyChar, "key=value;x", ";=", 3},
      {"any char empty set", String_FindAnyChar, "abc", "", -1},
      {"any char none", String_FindAnyChar, "abc", "xyz", -1},
  };
  for (const Case& c : kCases) {
    // Starting from a non-null pointer proves a failed search writes null, because positionOf
    // reports -1 only for null.
    const char* found = c.text;  // must be cleared when nothing is found
    const int result = c.find(c.text, c.needle, &found);
    // A return of 1 means found and 0 means not found; the expected position doubles as the flag.
    EXPECT_EQ(result, c.position >= 0 ? 1 : 0) << "case: " << c.name;
    EXPECT_EQ(positionOf(c.text, found), c.position) << "case: " << c.name;
  }
}

TEST(StringSearch, LongNeedleOnHostileText) {
  // A needle longer than the stack table, against a text of near misses.
  const std::string needle = std::string(700, 'a') + "b";
  const std::string text = std::string(20000, 'a') + "b";
  const char* found = nullptr;
  // The needle is 700 'a' and one 'b', so the only match ends at the final 'b' and starts at 20000
  // - 700 = 19300.
  EXPECT_EQ(String_FindText(text.c_str(), needle.c_str(), &found), 1);
  EXPECT_EQ(found - text.c_str(), 20000 - 700);
  const std::string upper = std::string(20000, 'A') + "B";
  // The upper-case text still matches the lower-case needle, so case folding holds for the long
  // needle too.
  EXPECT_EQ(String_FindTextNoCase(upper.c_str(), needle.c_str(), &found), 1);
  EXPECT_EQ(found - upper.c_str(), 20000 - 700);
}

TEST(StringSearch, Characters) {
  const char* text = "a/b/c";
  const char* found = nullptr;
  EXPECT_EQ(String_FindChar(text, '/', &found), 1);
  EXPECT_EQ(positionOf(text, found), 1);
  // Searching forward for the terminator counts as not found and clears the result.
  EXPECT_EQ(String_FindChar(text, '\0', &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(String_FindLastChar(text, '/', &found), 1);
  EXPECT_EQ(positionOf(text, found), 3);
  // The backward search, in contrast, treats the terminator as part of the text.
  EXPECT_EQ(String_FindLastChar(text, '\0', &found), 1);  // the terminator
  EXPECT_EQ(positionOf(text, found), 5);
  EXPECT_EQ(String_FindLastChar("", '/', &found), 0);
  // The start position is inclusive and the scan runs toward the front: from index 2 ('b') the
  // nearest '/' behind it is at 1.
  EXPECT_EQ(String_FindLastCharFrom(text, '/', text + 2, &found), 1);
  EXPECT_EQ(positionOf(text, found), 1);
  // Starting at the first character still checks that character, so a match at index 0 is found.
  EXPECT_EQ(String_FindLastCharFrom(text, 'a', text, &found), 1);
  EXPECT_EQ(positionOf(text, found), 0);
  // A start beyond the text is searched from the terminator, not beyond it: the bytes behind
  // the terminator would all match.
  char room[128];
  std::memset(room, 'c', sizeof room);
  std::memcpy(room, text, 6);
  // The text "a/b/c" and its terminator fill the first 6 bytes; the search begins at the
  // terminator (index 5) and finds the last text 'c' at 4.
  EXPECT_EQ(String_FindLastCharFrom(room, 'c', room + 100, &found), 1);
  EXPECT_EQ(positionOf<char>(room, found), 4);

  const char16_t* wide = u"a/b/c";
  const char16_t* wideFound = nullptr;
  // The char16_t forms return the same positions as the narrow ones for the same text.
  EXPECT_EQ(String_FindCharW(wide, u'/', &wideFound), 1);
  EXPECT_EQ(positionOf(wide, wideFound), 1);
  EXPECT_EQ(String_FindLastCharW(wide, u'/', &wideFound), 1);
  EXPECT_EQ(positionOf(wide, wideFound), 3);
  EXPECT_EQ(String_FindLastCharFromW(wide, u'/', wide + 2, &wideFound), 1);
  EXPECT_EQ(positionOf(wide, wideFound), 1);
  EXPECT_EQ(String_FindCharW(wide, u'x', &wideFound), 0);
  EXPECT_EQ(wideFound, nullptr);
}

TEST(StringCompare, OrderAndCase) {
  struct Case {
    const char* name;
    int (*compare)(const char*, const char*, int*);
    const char* a;
    const char* b;
    int result;
    int order;
  };
  static const Case kCases[] = {
      {"differs", String_CompareOrder, "abc", "abd", 0, -1},
      {"greater", String_CompareOrder, "abd", "abc", 0, 1},
      {"a ends first", String_CompareOrder, "ab", "abc", 0, -1},
      {"b ends first", String_CompareOrder, "abc", "ab", 0, 1},
      {"equal", String_CompareOrder, "abc", "abc", 1, 0},
      {"bytes are signed", String_CompareOrder, "\xe4", "z", 0, -1},
      {"no case equal", String_CompareNoCaseOrder, "Keep-Alive", "keep-alive", 1, 0},
      // Folded to upper case: '_' (0x5F) orders after 'A' but before 'a'.
      {"no case folds upward", String_CompareNoCaseOrder, "_", "a", 0, 1},
  };
  for (const Case& c : kCases) {
    // 99 is outside -1..1, so each case proves the comparison writes the order even when the
    // strings are equal.
    int order = 99;
    // The result is 1 only for equal strings, and the order is -1, 0 or 1. A string that ends
    // first orders before a longer one with the same start.
    EXPECT_EQ(c.compare(c.a, c.b, &order), c.result) << "case: " << c.name;
    EXPECT_EQ(order, c.order) << "case: " << c.name;
  }
  EXPECT_EQ(String_Compare("abc", "abc"), 1);
  // The case-sensitive form reports inequality but no order.
  EXPECT_EQ(String_Compare("abc", "abC"), 0);
  EXPECT_EQ(String_CompareNoCase("Keep-Alive", "keep-alive"), 1);
  EXPECT_EQ(String_CompareNoCase("Keep", "keep-alive"), 0);
  // '[' and '{' differ only in the bit that separates upper- from lower-case letters, yet they are
  // not letters, so they stay unequal.
  EXPECT_EQ(String_CompareNoCase("[", "{"), 0);
}

TEST(StringCompare, PrefixesAndBoundedEquality) {
  // Only the first n characters count: "abc" matches, but at n = 4 the 'd' and 'x' differ.
  EXPECT_EQ(String_EqualN("abcdef", "abcxyz", 3), 1);
  EXPECT_EQ(String_EqualN("abcdef", "abcxyz", 4), 0);
  // When both strings end together before n, they are equal; when only one ends, as with "ab"
  // against "abc", they are not.
  EXPECT_EQ(String_EqualN("ab", "ab", 10), 1);
  EXPECT_EQ(String_EqualN("ab", "abc", 10), 0);
  // A count of zero compares nothing and is equal, while a negative count is unequal even for
  // identical strings.
  EXPECT_EQ(String_EqualN("x", "y", 0), 1);
  EXPECT_EQ(String_EqualN("x", "x", -1), 0);
  EXPECT_EQ(String_StartsWith("name=value", "name"), 1);
  // An empty prefix starts every string.
  EXPECT_EQ(String_StartsWith("name=value", ""), 1);
  EXPECT_EQ(String_StartsWith("na", "name"), 0);
  EXPECT_EQ(String_StartsWithW(u"name=value", u"name"), 1);
  EXPECT_EQ(String_StartsWithW(u"na", u"name"), 0);
  // "HTTP/1.0" and "http/1.1" agree, case aside, on their first 7 units and differ at the 8th.
  EXPECT_EQ(String_EqualNNoCaseW(u"HTTP/1.0", u"http/1.1", 7), 1);
  EXPECT_EQ(String_EqualNNoCaseW(u"HTTP/1.0", u"http/1.1", 8), 0);
  EXPECT_EQ(String_EqualNNoCaseW(u"\u00c4", u"\u00e4", 1), 0);  // only ASCII folds
  EXPECT_EQ(String_EqualNNoCaseW(u"Ab", u"aB", 5), 1);
  EXPECT_EQ(String_EqualNNoCase("XN--abc", "xn--", 4), 1);
  // '%2E' and '%2f' fold to the same case for the letters but differ as hex digits, so they stay
  // unequal.
  EXPECT_EQ(String_EqualNNoCase("%2E", "%2f", 3), 0);
  EXPECT_EQ(String_EqualNNoCase("\xC4", "\xE4", 1), 0);  // only ASCII folds
}

TEST(StringEdit, ReplaceAndTrim) {
  struct Case {
    const char* name;
    const char* text;
    char ch;
    const char* trimmed;
  };
  static const Case kCases[] = {
      {"both ends", "//a/b//", '/', "a/b"},
      {"only the character", "////", '/', ""},
      {"nothing to trim", "a/b", '/', "a/b"},
      {"empty", "", '/', ""},
  };
  for (const Case& c : kCases) {
    char text[16];
    std::strcpy(text, c.text);
    // Trimming reports success for every input, even one made only of the trimmed character or an
    // empty one.
    EXPECT_EQ(String_TrimChar(text, c.ch), 1);
    EXPECT_STREQ(text, c.trimmed) << "case: " << c.name;
  }
  char text[16] = "  x  ";
  // The one-sided trims leave the other end's spaces in place.
  String_TrimLeadingChar(text, ' ');
  EXPECT_STREQ(text, "x  ");
  std::strcpy(text, "  x  ");
  String_TrimTrailingChar(text, ' ');
  EXPECT_STREQ(text, "  x");
  std::strcpy(text, "a\\b\\c");
  // The character to find comes first, then its replacement, then the text, which is changed in
  // place.
  EXPECT_EQ(String_ReplaceChar('\\', '/', text), 1);
  EXPECT_STREQ(text, "a/b/c");
}

TEST(StringEdit, ReplaceAllWide) {
  struct Case {
    const char* name;
    const char16_t* search;
    const char16_t* replace;
    const char16_t* text;
    int capacity;
    int result;
    const char16_t* after;
  };
  static const Case kCases[] = {
      {"quote pairs", u"\\\"", u"\"", u"a\\\"b\\\"c", 32, 1, u"a\"b\"c"},
      {"grow", u"x", u"yyy", u"axbx", 32, 1, u"ayyybyyy"},
      {"grow to the exact capacity", u"x", u"yyy", u"axbx", 9, 1, u"ayyybyyy"},
      {"grow one too many", u"x", u"yyy", u"axbx", 8, 0, u"axbx"},
      {"shrink to nothing", u"ab", u"", u"abcab", 32, 1, u"c"},
      {"left to right, no overlap", u"aa", u"b", u"aaa", 32, 1, u"ba"},
      {"replacement not searched again", u"a", u"aa", u"aa", 32, 1, u"aaaa"},
      {"no occurrence", u"q", u"rrrr", u"abc", 4, 1, u"abc"},
      {"empty text", u"a", u"b", u"", 32, 0, u""},
      {"empty search", u"", u"b", u"abc", 32, 0, u"abc"},
  };
  for (const Case& c : kCases) {
    char16_t text[32];
    std::u16string original(c.text);
    // The array always holds 32 units; the capacity passed below can be smaller, so limits are
    // tested without overrunning the buffer.
    std::copy(original.begin(), original.end(), text);
    text[original.size()] = 0;
    // The capacity counts units including the terminator: "ayyybyyy" needs 8 units plus 1, so 9
    // succeeds and 8 fails and leaves the text untouched. Matching runs left to right on the text
    // as it was, so "aaa" with "aa" becomes "ba" and inserted text is never searched again. An
    // empty text or an empty search returns 0.
    EXPECT_EQ(String_ReplaceAllW(c.search, c.replace, text, c.capacity), c.result)
        << "case: " << c.name;
    EXPECT_EQ(std::u16string(text), std::u16string(c.after)) << "case: " << c.name;
  }
}

TEST(StringNumbers, Parse) {
  struct Case {
    const char* text;
    int result;
    int value;
  };
  static const Case kCases[] = {
      {"true", 1, 1},
      {"TRUE", 1, 1},
      {"False", 0, 0},
      {"0", 1, 0},
      {"abc", 0, 0},
      {"42abc", 1, 42},
      {"  -17", 1, -17},
      {"\t+8", 1, 8},
      {"-0", 0, 0},
      {"00", 1, 0},
      {"", 0, 0},
      {"trueish", 0, 0},
      {"2147483647", 1, 2147483647},
      // Over-long runs wrap instead of overflowing.
      {"99999999999", 1, 1215752191},
  };
  for (const Case& c : kCases) {
    // The 99 sentinel shows the value is written on both success and failure; "False", "abc" and
    // the empty text all leave 0 behind.
    int value = 99;
    // "true" in any case reads as 1, while "trueish" is rejected, so the word must stand alone.
    // Digits may follow leading blanks and a sign, and parsing stops at the first non-digit, as in
    // "42abc".
    EXPECT_EQ(String_ParseInt(c.text, &value), c.result) << "text: " << c.text;
    EXPECT_EQ(value, c.value) << "text: " << c.text;
  }

  struct Case64 {
    const char* text;
    int result;
    std::int64_t value;
  };
  static const Case64 kCases64[] = {
      {"1099511627776", 1, 1099511627776},
      {" -9223372036854775808", 1, INT64_MIN},
      {"99999999999999999999", 1, 7766279631452241919},
      {"0", 1, 0},
      {"x1", 0, 0},
      {"true", 0, 0},
  };
  for (const Case64& c : kCases64) {
    std::int64_t value = 99;
    EXPECT_EQ(String_ParseInt64(c.text, &value), c.result) << "text: " << c.text;
    EXPECT_EQ(value, c.value) << "text: " << c.text;
  }
}

// Whole numbers for option values: digits only, bounded; anything else leaves the value alone.
TEST(Strings, ParseWholeTakesDigitsOnlyUpToTheMaximum) {
  struct Case {
    const char16_t* text;
    int result;
    int value;
  };
  static const Case kCases[] = {
      {u"0", 1, 0},   {u"256", 1, 256}, {u"257", 0, -1},
      {u"", 0, -1},   {u"-5", 0, -1},   {u" 5", 0, -1},
      {u"5s", 0, -1}, {u"0008", 1, 8},  {u"99999999999999999999", 0, -1},
  };
  for (const Case& c : kCases) {
    // -1 is outside the accepted range, so it shows every rejected text leaves the value
    // untouched.
    int value = -1;
    // 256 is the inclusive maximum: 257 fails. Signs, blanks and trailing text fail, and an
    // over-long run is rejected rather than wrapped. Leading zeros are fine, as "0008" gives 8.
    EXPECT_EQ(String_ParseWholeW(c.text, 256, &value), c.result) << "case " << &c - kCases;
    EXPECT_EQ(value, c.value) << "case " << &c - kCases;
  }
}

TEST(Utf, LengthsAndWideToUtf8) {
  EXPECT_EQ(String_Length("abc"), 3);
  EXPECT_EQ(String_Length(""), 0);
  EXPECT_EQ(String_LengthW(u"ab\u20ac"), 3);
  // The UTF-8 byte count is 1 for 'a', 2 for U+00E4, 3 for U+20AC and 3 for a lone surrogate,
  // which is counted as one unit rather than as a pair.
  EXPECT_EQ(String_Utf8LengthOfWide(u"a\u00e4\u20ac\xd83d"), 1 + 2 + 3 + 3);

  struct Case {
    const char* name;
    const char16_t* text;
    int size;
    int count;                         // -1: the whole text with its terminator
    std::vector<unsigned char> bytes;  // the whole destination afterwards
  };
  static const Case kCases[] = {
      {"fits", u"a\u00e4\u20ac", 8, -1, {'a', 0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0, 'z'}},
      {"surrogate as a unit", u"\xd83d", 4, -1, {0xED, 0xA0, 0xBD, 0}},
      {"exact fill drops last", u"abc", 3, -1, {'a', 'b', 0}},
      {"exact fill drops last sequence whole", u"a\u00e4", 3, -1, {'a', 0, 0}},
      {"stop zero fills", u"a\u20acb", 3, -1, {'a', 0, 0}},
      {"first units only", u"abc", 4, 2, {'a', 'b', 0, 'z'}},
      {"size one", u"abc", 1, -1, {0}},
  };
  for (const Case& c : kCases) {
    // Filling with 'z' shows which bytes the conversion wrote, down to bytes past the terminator.
    std::vector<char> dest(c.bytes.size(), 'z');
    if (c.count < 0) {
      // The size counts bytes including the terminator. A sequence that would not fit in front of
      // the terminator is dropped whole, never split. After such a stop, the rest of the
      // destination is zero-filled, as "stop zero fills" shows with 'a' followed by two zeros.
      EXPECT_EQ(String_WideToUtf8(dest.data(), c.text, c.size), 1) << "case: " << c.name;
    } else {
      // The N form converts only the first count units and still terminates, leaving later bytes
      // as they were.
      EXPECT_EQ(String_WideToUtf8N(dest.data(), c.size, c.text, c.count), 1) << "case: " << c.name;
    }
    EXPECT_EQ(std::vector<unsigned char>(dest.begin(), dest.end()), c.bytes) << "case: " << c.name;
  }
  char untouched = 'z';
  // A size of zero writes nothing at all, yet the call still succeeds.
  EXPECT_EQ(String_WideToUtf8(&untouched, u"a", 0), 1);
  EXPECT_EQ(untouched, 'z');
}

TEST(Utf, Utf8ToWide) {
  struct Case {
    const char* name;
    const char* text;
    int capacity;
    int result;
    std::u16string decoded;  // what is stored before the terminator
  };
  static const Case kCases[] = {
      {"two bytes", "\xc3\xa4", 8, 1, u"\u00e4"},
      {"three bytes", "a\xe2\x82\xac", 8, 1, u"a\u20ac"},
      {"four bytes keep low 16 bits", "\xf0\x9f\x98\x80", 8, 1, u"\xf600"},
      {"over-long three bytes", "\xe0\x80\x80", 8, 0, u""},
      {"over-long four bytes", "\xf0\x8f\xbf\xbf", 8, 0, u""},
      {"lone continuation", "a\x80", 8, 0, u"a"},
      {"lead FE", "\xfe", 8, 0, u""},
      {"unfinished", "ab\xc3", 8, 0, u"ab"},
      {"bad continuation", "\xe2\x82z", 8, 0, u""},
      {"room counts bytes", "a\xe2\x82\xac", 3, 0, u"a"},
      {"empty", "", 4, 1, u""},
  };
  for (const Case& c : kCases) {
    char16_t dest[8];
    // '#' marks untouched units, so each case shows where the terminator lands.
    std::fill(std::begin(dest), std::end(dest), u'#');
    // Even a failing decode stores what it decoded before the bad byte, followed by a terminator.
    // Over-long forms, stray continuation bytes, invalid lead bytes and truncated sequences all
    // fail. The capacity is checked against the source bytes: "a" plus a three-byte sequence does
    // not fit in 3.
    EXPECT_EQ(String_Utf8ToWide(dest, c.text, c.capacity), c.result) << "case: " << c.name;
    EXPECT_EQ(std::u16string(dest, c.decoded.size()), c.decoded) << "case: " << c.name;
    EXPECT_EQ(dest[c.decoded.size()], 0) << "case: " << c.name;
  }
  // Filling the room exactly leaves no place for a terminator.
  char16_t dest[3] = {u'#', u'#', u'#'};
  // With a capacity of 2, "ab" fills the buffer with no terminator, and the call still succeeds.
  EXPECT_EQ(String_Utf8ToWide(dest, "ab", 2), 1);
  EXPECT_EQ(dest[2], u'#');
  EXPECT_EQ(std::u16string(dest, 2), u"ab");
  // The N form decodes up to and including index `last`.
  EXPECT_EQ(String_Utf8ToWideN(dest, 3, "abc", 0), 1);
  EXPECT_EQ(std::u16string(dest), u"a");
}

// The web decoder's reading: a whole sequence, or the piece one U+FFFD stands for.
TEST(Utf, ReadUtf8) {
  struct Case {
    const char* name;
    std::string_view bytes;
    int length;
    bool whole;
    bool cut;
  };
  constexpr Case kCases[] = {
      {"ASCII", "a\xc3", 1, true, false},
      {"two bytes", "\xc3\xa4z", 2, true, false},
      {"three bytes", "\xe2\x82\xac", 3, true, false},
      {"four bytes, the highest", "\xf4\x8f\xbf\xbf", 4, true, false},
      {"lone continuation", "\x80z", 1, false, false},
      {"overlong two bytes", "\xc1\xbf", 1, false, false},
      {"overlong three bytes", "\xe0\x9f\xbf", 1, false, false},
      {"surrogate", "\xed\xa0\x80", 1, false, false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 1, false, false},
      {"lead F5", "\xf5\x80", 1, false, false},
      {"broken after two bytes", "\xe2\x82z", 2, false, false},
      {"broken after three bytes", "\xf0\x9f\x98z", 3, false, false},
      {"cut by the end", "\xf0\x9f\x98", 3, false, true},
      {"cut after the lead", "\xe2", 1, false, true},
  };
  for (const Case& c : kCases) {
    // Length is the number of bytes taken. A valid sequence takes all of its bytes. An invalid
    // lead, or a second byte outside the lead's range (over-long, surrogate, above U+10FFFF),
    // takes just 1. A valid start broken later takes the bytes read so far, and "cut" marks input
    // that ended mid-sequence.
    const Utf8Sequence sequence = String_ReadUtf8(c.bytes);
    EXPECT_EQ(sequence.length, c.length) << "case: " << c.name;
    EXPECT_EQ(sequence.whole, c.whole) << "case: " << c.name;
    EXPECT_EQ(sequence.cut, c.cut) << "case: " << c.name;
  }
  // Because these are static_asserts, the UTF-8 check is usable at compile time; a truncated tail,
  // an encoded surrogate or a 0xFF byte makes the text invalid.
  static_assert(String_IsUtf8("") && String_IsUtf8("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"));
  static_assert(!String_IsUtf8("ok\xc3") && !String_IsUtf8("\xed\xbf\xbf") &&
                !String_IsUtf8("a\xff"));
}

TEST(Ascii, Classes) {
  // The neighbors of each range ('/' and ':' around the digits, '@' and '`' before 'A' and 'a')
  // check the bounds. Only ASCII counts: '\v', U+00A0 and bytes above 0x7F are rejected.
  static_assert(Ascii_IsDigit('0') && Ascii_IsDigit(u'9') && !Ascii_IsDigit('/') &&
                !Ascii_IsDigit(':'));
  static_assert(Ascii_IsAlphanumeric('z') && Ascii_IsAlphanumeric('A') &&
                !Ascii_IsAlphanumeric('_') && !Ascii_IsAlphanumeric('\xc3'));
  static_assert(Ascii_IsSpace('\f') && Ascii_IsSpace(u'\r') && !Ascii_IsSpace('\v') &&
                !Ascii_IsSpace(u'\u00a0'));
  static_assert(Ascii_HexValue('7') == 7 && Ascii_HexValue('a') == 10 &&
                Ascii_HexValue(u'F') == 15 && Ascii_HexValue('g') == -1 &&
                Ascii_HexValue('@') == -1 && Ascii_HexValue('`') == -1 &&
                Ascii_HexValue('\xc6') == -1 && Ascii_HexValue(-1) == -1);
  static_assert(Ascii_IsHexDigit('e') && !Ascii_IsHexDigit('G'));
  // The digit tables and the values agree both ways.
  for (int value = 0; value < 16; ++value) {
    // Both digit tables hold, at index v, a character whose hex value is v.
    EXPECT_EQ(Ascii_HexValue(kAsciiHexUpper[value]), value);
    EXPECT_EQ(Ascii_HexValue(kAsciiHexLower[value]), value);
  }
}

TEST(Crc32, KnownVectors) {
  std::uint32_t crc = 0;
  EXPECT_EQ(Crc32_Init(&crc), 1);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789", reached through Init, Update
  // and Final in that order.
  EXPECT_EQ(Crc32_Update(&crc, "123456789", 9), 1);
  EXPECT_EQ(Crc32_Final(&crc), 1);
  EXPECT_EQ(crc, 0xCBF43926u);

  // In pieces, and with counts that feed nothing.
  Crc32_Init(&crc);
  Crc32_Update(&crc, "1234", 4);
  // A count of zero or below adds nothing, so splitting the input and inserting empty updates
  // gives the same checksum.
  Crc32_Update(&crc, "x", 0);
  Crc32_Update(&crc, "x", -3);
  Crc32_Update(&crc, "56789", 5);
  Crc32_Final(&crc);
  EXPECT_EQ(crc, 0xCBF43926u);

  // The empty string gives 0, and each call sets the result on its own rather than continuing from
  // the previous value.
  EXPECT_EQ(String_Crc32(u"", &crc), 1);
  EXPECT_EQ(crc, 0u);
  String_Crc32(u"123456789", &crc);  // UTF-16LE bytes
  EXPECT_EQ(crc, 0xA290E877u);
  String_Crc32(u"\u20ac", &crc);  // low byte first: AC 20
  EXPECT_EQ(crc, 0x7805C1D2u);
}

using StringsDeathTest = ::testing::Test;

TEST(StringsDeathTest, NullPointers) {
  const char* found = nullptr;
  std::uint32_t crc = 0;
  // Each null pointer, even one paired with a count of zero, ends the process with exit code 1 and
  // the assertion message instead of returning an error.
  EXPECT_EXIT(String_Length(nullptr), ::testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(String_FindText("abc", nullptr, &found), ::testing::ExitedWithCode(1),
              kPointerAssert);
  EXPECT_EXIT(String_FindChar("abc", 'a', nullptr), ::testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(String_CopyN(nullptr, "a", 4), ::testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(Crc32_Update(&crc, nullptr, 0), ::testing::ExitedWithCode(1), kPointerAssert);
  EXPECT_EXIT(String_Crc32(u"a", nullptr), ::testing::ExitedWithCode(1), kPointerAssert);
}

}  // namespace
