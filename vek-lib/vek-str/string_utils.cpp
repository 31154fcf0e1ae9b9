// Bounded copies, searches, comparisons, in-place edits and number parsing on zero-terminated
// texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "vek-str";

// Needles up to this length are searched with a failure table on the stack.
constexpr int kStackNeedle = 512;

// The identity fold, passed to findText and compareOrder for their case-sensitive forms.
constexpr char keepCase(char c) {
  return c;
}

template <class Ch>
int textLength(const Ch* text) {
  return static_cast<int>(std::char_traits<Ch>::length(text));
}

// Length of the text within the first `size` characters; `size` when no terminator is there.
template <class Ch>
int boundedLength(const Ch* text, int size) {
  // Reads at most `size` characters, so a destination with no terminator inside its capacity is
  // never read past it.
  int n = 0;
  while (n < size && text[n] != 0) ++n;
  return n;
}

template <class Ch>
int copyN(Ch* dest, const Ch* src, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(src);
  if (capacity <= 0) return 0;
  // At most capacity - 1 characters are copied, leaving room for the terminator: capacity 4 and
  // "hello" give "hel". memmove keeps overlapping source and destination correct.
  const int length = boundedLength(src, capacity - 1);
  std::memmove(dest, src, static_cast<std::size_t>(length) * sizeof(Ch));
  dest[length] = 0;
  return 1;
}

template <class Ch>
int appendN(Ch* dest, const Ch* src, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(src);
  if (capacity <= 0) return 0;
  // When no terminator lies within the capacity, `used` equals capacity, so the room test below
  // always fails and `dest` is left alone.
  const int used = boundedLength(dest, capacity);
  const int length = textLength(src);
  // Widened so a huge source length cannot wrap; with capacity 8, "abc" plus "defg" needs 3 + 4 +
  // 1 = 8 and fits exactly.
  if (static_cast<std::int64_t>(used) + length + 1 > capacity) return 0;
  std::memmove(dest + used, src, static_cast<std::size_t>(length) * sizeof(Ch));
  dest[used + length] = 0;
  return 1;
}

template <class Ch>
int findChar(const Ch* text, Ch ch, const Ch** found) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(found);
  *found = nullptr;
  if (ch == 0) return 0;  // the terminator is not part of the text
  for (const Ch* p = text; *p != 0; ++p) {
    if (*p == ch) {
      *found = p;
      return 1;
    }
  }
  return 0;
}

// Looks at `index`, index - 1, ... 0 of a text of `length` characters.
template <class Ch>
int findLastFrom(const Ch* text, int length, Ch ch, std::ptrdiff_t index, const Ch** found) {
  *found = nullptr;
  if (length == 0) return 0;
  // A start outside the text is brought back to its terminator, so nothing beyond is read.
  if (index < 0) return 0;
  if (index > length) index = length;
  // The start index itself is tested: in "abca" with the start at index 2 and 'a' sought, indexes
  // 2 and 1 miss and index 0 is returned.
  for (; index >= 0; --index) {
    if (text[index] == ch) {
      *found = text + index;
      return 1;
    }
  }
  return 0;
}

template <class Ch>
int findLastCharFrom(const Ch* text, Ch ch, const Ch* pos, const Ch** found) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(pos);
  VEK_CHECK_POINTER(found);
  // The pointer difference is the start index; a `pos` before `text` makes it negative and
  // findLastFrom returns 0.
  return findLastFrom(text, textLength(text), ch, pos - text, found);
}

template <class Ch>
int findLastChar(const Ch* text, Ch ch, const Ch** found) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(found);
  const int length = textLength(text);
  // Starting at `length`, the terminator's index, scans the whole text backward.
  return findLastFrom(text, length, ch, length, found);
}

// First occurrence of the needle, in one pass over the text (a failure table keeps hostile texts
// linear).
template <class Fold>
int findText(const char* text, const char* needle, const char** found, Fold fold) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(needle);
  VEK_CHECK_POINTER(found);
  *found = nullptr;
  // An empty text or needle returns at once, before any table is built.
  if (*text == '\0' || *needle == '\0') return 0;
  const int length = String_Length(needle);
  int localTable[kStackNeedle];
  int* fail = localTable;  // longest proper border of each needle prefix
  // Longer needles get a heap table; the single exit below frees it, so any early return added
  // after this point must free it too.
  if (length > kStackNeedle) {
    fail = static_cast<int*>(std::malloc(static_cast<std::size_t>(length) * sizeof(int)));
    VEK_CHECK_POINTER(fail);
  }
  fail[0] = 0;
  // Builds the border table under the fold: for "abab" it is 0, 0, 1, 2.
  for (int i = 1, k = 0; i < length; ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) k = fail[k - 1];
    if (fold(needle[i]) == fold(needle[k])) ++k;
    fail[i] = k;
  }
  int matched = 0;  // needle characters matched so far
  int result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = fold(*p);
    while (matched > 0 && c != fold(needle[matched])) matched = fail[matched - 1];
    if (c == fold(needle[matched])) ++matched;
    if (matched == length) {
      *found = p - (length - 1);
      result = 1;
      break;
    }
  }
  if (fail != localTable) std::free(fail);
  return result;
}

// Walks both texts while `a` has characters; bytes compare as signed 8-bit values.
template <class Fold>
int compareOrder(const char* a, const char* b, int* order, Fold fold) {
  VEK_CHECK_POINTER(a);
  VEK_CHECK_POINTER(b);
  VEK_CHECK_POINTER(order);
  *order = 0;
  int i = 0;
  for (; a[i] != '\0'; ++i) {
    // The cast makes bytes above 0x7F negative, so 0xE9 (-23) sorts before 'a' (97) and *order
    // becomes -1.
    const auto x = static_cast<signed char>(fold(a[i]));
    const auto y = static_cast<signed char>(fold(b[i]));
    if (x != y) {
      *order = x < y ? -1 : 1;
      return 0;
    }
  }
  // Reaching here means `a` ended with every character equal; a longer `b` makes `a` its prefix,
  // so `a` sorts first. A shorter `b` was already caught in the loop, where its terminator differs
  // from `a`'s character.
  if (b[i] != '\0') {
    *order = -1;
    return 0;
  }
  return 1;
}

template <class Ch>
int startsWith(const Ch* text, const Ch* prefix) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(prefix);
  for (; *prefix != 0; ++prefix, ++text) {
    if (*text != *prefix) return 0;
  }
  return 1;
}

// Decimal digits in the manner of atoi, accumulated without sign so an over-long run wraps.
std::uint64_t parseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t value = 0;
  // Digits build up modulo 2^64; parsing stops at the first non-digit, so "12ab" gives 12.
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  // Unsigned negation: callers cast the result to a signed type, where it reads as the negative
  // value.
  return negative ? 0 - value : value;
}
}  // namespace

int String_CopyN(char* dest, const char* src, int capacity) {
  return copyN(dest, src, capacity);
}

int String_Copy(char* dest, const char* src) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(src);
  // A capacity of the source length plus one makes copyN copy the whole text with its terminator.
  return copyN(dest, src, String_Length(src) + 1);
}

int String_AppendN(char* dest, const char* src, int capacity) {
  return appendN(dest, src, capacity);
}

int String_Append(char* dest, const char* src) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(src);
  const int used = String_Length(dest);
  // The extra byte carries the source's terminator along.
  std::memmove(dest + used, src, static_cast<std::size_t>(String_Length(src)) + 1);
  return 1;
}

int String_CopyNW(char16_t* dest, const char16_t* src, int capacity) {
  return copyN(dest, src, capacity);
}

int String_AppendNW(char16_t* dest, const char16_t* src, int capacity) {
  return appendN(dest, src, capacity);
}

int String_FindChar(const char* text, char ch, const char** found) {
  return findChar(text, ch, found);
}

int String_FindAnyChar(const char* text, const char* set, const char** found) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(set);
  VEK_CHECK_POINTER(found);
  *found = nullptr;
  // An empty set cannot match, so it returns 0 before strpbrk is called.
  if (*set == '\0') return 0;
  const char* hit = std::strpbrk(text, set);
  if (hit == nullptr) return 0;
  *found = hit;
  return 1;
}

int String_FindLastCharFrom(const char* text, char ch, const char* pos, const char** found) {
  return findLastCharFrom(text, ch, pos, found);
}

int String_FindLastChar(const char* text, char ch, const char** found) {
  return findLastChar(text, ch, found);
}

int String_FindText(const char* text, const char* needle, const char** found) {
  return findText(text, needle, found, keepCase);
}

int String_FindTextNoCase(const char* text, const char* needle, const char** found) {
  return findText(text, needle, found, Ascii_ToLower<char>);
}

int String_FindCharW(const char16_t* text, char16_t ch, const char16_t** found) {
  return findChar(text, ch, found);
}

int String_FindLastCharFromW(const char16_t* text, char16_t ch, const char16_t* pos,
                             const char16_t** found) {
  return findLastCharFrom(text, ch, pos, found);
}

int String_FindLastCharW(const char16_t* text, char16_t ch, const char16_t** found) {
  return findLastChar(text, ch, found);
}

int String_Compare(const char* a, const char* b) {
  VEK_CHECK_POINTER(a);
  VEK_CHECK_POINTER(b);
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

int String_CompareOrder(const char* a, const char* b, int* order) {
  return compareOrder(a, b, order, keepCase);
}

int String_CompareNoCase(const char* a, const char* b) {
  VEK_CHECK_POINTER(a);
  VEK_CHECK_POINTER(b);
  for (; *a != '\0'; ++a, ++b) {
    // Letters fold to capitals, as String_CompareNoCaseOrder does, so equality and order agree.
    if (Ascii_ToUpper(*a) != Ascii_ToUpper(*b)) return 0;
  }
  return *b == '\0' ? 1 : 0;
}

int String_CompareNoCaseOrder(const char* a, const char* b, int* order) {
  return compareOrder(a, b, order, Ascii_ToUpper<char>);
}

int String_EqualN(const char* a, const char* b, int n) {
  VEK_CHECK_POINTER(a);
  VEK_CHECK_POINTER(b);
  if (n < 0) return 0;
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
    if (a[i] == '\0') return 1;
  }
  return 1;
}

int String_StartsWith(const char* text, const char* prefix) {
  return startsWith(text, prefix);
}

int String_StartsWithW(const char16_t* text, const char16_t* prefix) {
  return startsWith(text, prefix);
}

template <class Ch>
int equalNNoCase(const Ch* a, const Ch* b, int n) {
  VEK_CHECK_POINTER(a);
  VEK_CHECK_POINTER(b);
  if (n < 0) return 0;
  for (int i = 0; i < n; ++i) {
    if (Ascii_ToLower(a[i]) != Ascii_ToLower(b[i])) return 0;
    if (a[i] == 0) return 1;
  }
  return 1;
}

int String_EqualNNoCase(const char* a, const char* b, int n) {
  return equalNNoCase(a, b, n);
}

int String_EqualNNoCaseW(const char16_t* a, const char16_t* b, int n) {
  return equalNNoCase(a, b, n);
}

int String_ReplaceChar(char from, char to, char* text) {
  VEK_CHECK_POINTER(text);
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == from) *p = to;
  }
  return 1;
}

int String_TrimLeadingChar(char* text, char ch) {
  VEK_CHECK_POINTER(text);
  // A NUL `ch` would match the terminator and let the scan below run past the text, so it returns
  // unchanged.
  if (ch == '\0') return 1;
  int run = 0;
  while (text[run] == ch) ++run;
  if (run > 0) {
    // Moves the rest of the text with its terminator to the front.
    std::memmove(text, text + run, static_cast<std::size_t>(String_Length(text + run)) + 1);
  }
  return 1;
}

int String_TrimTrailingChar(char* text, char ch) {
  VEK_CHECK_POINTER(text);
  if (ch == '\0') return 1;
  int length = String_Length(text);
  while (length > 0 && text[length - 1] == ch) --length;
  text[length] = '\0';
  return 1;
}

int String_TrimChar(char* text, char ch) {
  // Trimming the end first leaves the leading move fewer characters to shift; a text made only of
  // `ch` is already empty when the leading trim runs.
  String_TrimTrailingChar(text, ch);
  return String_TrimLeadingChar(text, ch);
}

int String_ReplaceAllW(const char16_t* search, const char16_t* replace, char16_t* text,
                       int capacity) {
  VEK_CHECK_POINTER(search);
  VEK_CHECK_POINTER(replace);
  VEK_CHECK_POINTER(text);
  if (*text == 0 || *search == 0) return 0;
  const int searchLength = String_LengthW(search);
  const int replaceLength = String_LengthW(replace);
  const int textLength = String_LengthW(text);

  // Occurrences, left to right, not overlapping: the same ones the rewrite below replaces.
  std::int64_t count = 0;
  // This count uses the same left-to-right, skip-past-match rule as the rewrite below, so the
  // length computed here equals the length it produces.
  for (int i = 0; i < textLength;) {
    if (String_StartsWithW(text + i, search) != 0) {
      ++count;
      i += searchLength;
    } else {
      ++i;
    }
  }
  if (count == 0) return 1;
  // Negative when `replace` is shorter: two matches of "abc" replaced by "x" give 2 * (1 - 3) =
  // -4.
  const std::int64_t grown = count * (replaceLength - searchLength);  // change in length
  // Checked before any change, so a text that would not fit is left as it was.
  if (grown > 0 && textLength + grown + 1 > capacity) return 0;

  // Growing: move the text to the end of its new room first; writing then never overtakes
  // reading.
  const int shift = grown > 0 ? static_cast<int>(grown) : 0;
  // For "aXa" with "a" becoming "bbb", grown is 4 and capacity must be at least 8; the text moves
  // to indexes 4 to 7, and each write then lands at or below the read index, so no unread unit is
  // overwritten.
  if (shift > 0) {
    std::memmove(text + shift, text, (static_cast<std::size_t>(textLength) + 1) * sizeof(char16_t));
  }
  // Reading starts where the moved text now begins; when shrinking, `shift` is 0 and reading and
  // writing share the array from the start.
  int read = shift;  // next unit of the original text
  int write = 0;     // next unit of the result
  // Stops at the original terminator, which the move above carried along.
  while (text[read] != 0) {
    if (String_StartsWithW(text + read, search) != 0) {
      std::memmove(text + write, replace,
                   static_cast<std::size_t>(replaceLength) * sizeof(char16_t));
      write += replaceLength;
      read += searchLength;
    } else {
      text[write++] = text[read++];
    }
  }
  // Needed when shrinking, because the old terminator lies further right.
  text[write] = 0;
  return 1;
}

int String_ParseInt(const char* text, int* value) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(value);
  *value = 0;
  // "TRUE" and "FALSE" are matched without case before any digits are parsed; "FALSE" returns 0
  // with *value 0.
  if (String_CompareNoCase(text, "TRUE") != 0) {
    *value = 1;
    return 1;
  }
  if (String_CompareNoCase(text, "FALSE") != 0) return 0;
  *value = static_cast<int>(static_cast<std::uint32_t>(parseDecimal(text)));
  // The result is cut to 32 bits, so "4294967297" stores 1. A zero result counts as success only
  // when the first character is '0', so "abc" and " 0" both return 0.
  return (*value == 0 && text[0] != '0') ? 0 : 1;
}

int String_ParseWholeW(const char16_t* text, int maximum, int* value) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(value);
  if (text[0] == u'\0') return 0;
  // The maximum is checked after each digit, so `whole` never exceeds maximum * 10 + 9 and cannot
  // overflow: with maximum 255, "300" goes 3, 30, 300 and fails.
  long long whole = 0;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    if (*p < u'0' || *p > u'9') return 0;
    whole = whole * 10 + (*p - u'0');
    if (whole > maximum) return 0;
  }
  *value = static_cast<int>(whole);
  return 1;
}

int String_ParseInt64(const char* text, std::int64_t* value) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(value);
  *value = static_cast<std::int64_t>(parseDecimal(text));
  // The same zero rule as String_ParseInt, but without the TRUE and FALSE words and without the
  // cut to 32 bits.
  return (*value != 0 || text[0] == '0') ? 1 : 0;
}
