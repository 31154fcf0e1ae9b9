// vek-str: the format engine, string buffer, UTF conversions, string utilities and CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// ASCII classes and letters without case, for bytes and char16_t code units alike: A-Z and a-z
// fold into each other, every other unit (bytes above 0x7F included) stays as it is and belongs
// to no class. Inline, for inner loops; none can fail.

// `c` with an ASCII capital made small.
template <class Ch>
constexpr Ch Ascii_ToLower(Ch c) {
  return c >= Ch('A') && c <= Ch('Z') ? static_cast<Ch>(c + (Ch('a') - Ch('A'))) : c;
}
// `c` with an ASCII small letter made capital.
template <class Ch>
constexpr Ch Ascii_ToUpper(Ch c) {
  return c >= Ch('a') && c <= Ch('z') ? static_cast<Ch>(c - (Ch('a') - Ch('A'))) : c;
}
// True for A-Z and a-z.
template <class Ch>
constexpr bool Ascii_IsLetter(Ch c) {
  return Ascii_ToLower(c) >= Ch('a') && Ascii_ToLower(c) <= Ch('z');
}
// True for 0-9.
template <class Ch>
constexpr bool Ascii_IsDigit(Ch c) {
  return c >= Ch('0') && c <= Ch('9');
}
// True for A-Z, a-z and 0-9.
template <class Ch>
constexpr bool Ascii_IsAlphanumeric(Ch c) {
  return Ascii_IsLetter(c) || Ascii_IsDigit(c);
}
// True for the ASCII whitespace of the web's texts: tab, line feed, form feed, carriage return
// and space.
template <class Ch>
constexpr bool Ascii_IsSpace(Ch c) {
  return c == Ch(' ') || c == Ch('\t') || c == Ch('\n') || c == Ch('\f') || c == Ch('\r');
}
// The value of a hex digit (0-9, A-F, a-f), or -1 for any other unit.
template <class Ch>
constexpr int Ascii_HexValue(Ch c) {
  if (Ascii_IsDigit(c)) return static_cast<int>(c - Ch('0'));
  const Ch small = Ascii_ToLower(c);
  return small >= Ch('a') && small <= Ch('f') ? static_cast<int>(small - Ch('a')) + 10 : -1;
}
// True for 0-9, A-F and a-f.
template <class Ch>
constexpr bool Ascii_IsHexDigit(Ch c) {
  return Ascii_HexValue(c) >= 0;
}
// The hex digits by value, capitals and small letters.
inline constexpr char kAsciiHexUpper[] = "0123456789ABCDEF";
inline constexpr char kAsciiHexLower[] = "0123456789abcdef";
// True when `a` and `b` have the same length and the same units, ASCII letters without case.
template <class Ch>
constexpr bool Ascii_EqualNoCase(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Ascii_ToLower(a[i]) != Ascii_ToLower(b[i])) return false;
  }
  return true;
}
inline constexpr bool Ascii_EqualNoCase(std::string_view a, std::string_view b) {
  return Ascii_EqualNoCase<char>(a, b);
}
inline constexpr bool Ascii_EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return Ascii_EqualNoCase<char16_t>(a, b);
}

// ---------------------------------------------------------------------------------------------
// Typed argument carrier. Every formatting entry point is a variadic template that packs its
// arguments into FormatArg records and hands the V form a FormatArgList; the engine reads them in
// format order and asks for the width it needs. A missing argument reads as 0 or the empty text.

enum class FormatArgKind : std::uint8_t {
  kNone,      // past the end of the list
  kSigned,    // any signed integer, sign-extended
  kUnsigned,  // any unsigned integer or enum, zero-extended
  kDouble,    // float or double
  kText,      // const char*
  kWideText,  // const char16_t*
  kPointer,   // any other pointer, read at its full width by integer conversions
  End
};

struct FormatArg {
  FormatArgKind kind;
  union {
    std::int64_t integer;
    double real;
    const char* text;
    const char16_t* wide;
    const void* pointer;
  };
};

struct FormatArgList {
  const FormatArg* args;  // packed arguments, in order
  int count;              // number of packed arguments
  int next;               // index of the next argument to read
};

// Readers used by the engines; each consumes one argument (or none when the list is exhausted,
// which reads as 0 or null). An argument of another kind never reads as its raw bits: integers
// and pointers read as integers (pointers as their address), a double asked for as an integer
// reads as 0, an integer asked for as a double is converted, and text asked of anything but a
// text of that width reads as null.
std::int32_t FormatArgs_NextInt32(FormatArgList* list);
std::int64_t FormatArgs_NextInt64(FormatArgList* list);
std::uint64_t FormatArgs_NextPointer(FormatArgList* list);  // full-width value for %p / %X
double FormatArgs_NextDouble(FormatArgList* list);
const char* FormatArgs_NextText(FormatArgList* list);          // null when not a narrow text
const char16_t* FormatArgs_NextWideText(FormatArgList* list);  // null when not a wide text

namespace vek_detail {
template <class T>
constexpr FormatArg makeFormatArg(const T& value) {
  using U = std::remove_cv_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = FormatArgKind::kSigned;
    a.integer = value ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    a.kind = FormatArgKind::kUnsigned;
    a.integer = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = FormatArgKind::kSigned;
    a.integer = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = FormatArgKind::kUnsigned;
    a.integer = static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = FormatArgKind::kDouble;
    a.real = static_cast<double>(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = FormatArgKind::kPointer;
    a.pointer = nullptr;
  } else if constexpr (std::is_array_v<U>) {
    return makeFormatArg(static_cast<const std::remove_extent_t<U>*>(value));
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<P, char>) {
      a.kind = FormatArgKind::kText;
      a.text = value;
    } else if constexpr (std::is_same_v<P, char16_t>) {
      a.kind = FormatArgKind::kWideText;
      a.wide = value;
    } else {
      a.kind = FormatArgKind::kPointer;
      a.pointer = static_cast<const void*>(value);
    }
  } else {
    static_assert(sizeof(T) == 0, "type cannot be formatted");
  }
  return a;
}
}  // namespace vek_detail

namespace vek_detail {
// Packs the arguments and calls `fn` with a FormatArgList that lives for the call.
template <class Fn, class... A>
decltype(auto) withArgs(Fn&& fn, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> packed{makeFormatArg(args)...};
  FormatArgList list{packed.data(), static_cast<int>(sizeof...(A)), 0};
  return fn(&list);
}
}  // namespace vek_detail

// ---------------------------------------------------------------------------------------------
// Format engine and string buffer.

// A sink takes `length` characters of `text` (a negative length means: measure to the
// terminator) and stores in `taken` how many bytes it took; 1 when it took the text. Once a sink
// takes less than it is offered, the engine offers it nothing more for that format.
using StringSink = int (*)(void* context, const void* text, int length, int* taken);

inline constexpr char kStringBufferTag[] = "StringBufferStruct (vek-str)";
inline constexpr int kStringTruncated = 2;

struct StringBufferStruct {
  const char* tag;
  char* buffer;       // narrow form
  char16_t* bufferW;  // wide form
  int used;           // characters stored
  int capacity;       // characters the buffer holds, terminator included
  int truncated;      // kStringTruncated once some text did not fit
};

// Run the engine over `format`; 1 when the whole format was processed, 0 at an unknown conversion.
// After the sink is full, conversions are not formatted but still take their arguments.
int String_FormatEngine(const char* format, FormatArgList* args, void* context, StringSink sink);
int String_FormatEngineW(const char16_t* format, FormatArgList* args, void* context,
                         StringSink sink);

// Sets up `record` as a sink into `buffer` of `capacity` characters with the terminator (a null
// buffer only counts); cannot fail: 1.
int StringBuffer_Init(StringBufferStruct* record, char* buffer, int capacity);
// The StringSink of a record: copies what fits; from the first piece that does not fit on, the
// record is marked truncated and takes nothing more.
int StringBuffer_Append(void* record, const void* text, int length, int* taken);
// Terminates the text where there is room; 1, or 0 when some text did not fit.
int StringBuffer_Finish(StringBufferStruct* record);
int StringBuffer_InitW(StringBufferStruct* record, char16_t* buffer, int capacity);
int StringBuffer_AppendW(void* record, const void* text, int length, int* taken);
int StringBuffer_FinishW(StringBufferStruct* record);

// Formats into `dest` of `capacity` characters, one place kept back beside the terminator (at
// most capacity - 2 characters): the characters stored, or -1 when none were.
int String_FormatV(char* dest, int capacity, const char* format, FormatArgList* args);
// Formats into `dest` of `capacity` characters with the terminator (at most capacity - 1): the
// characters stored, or -1 for a capacity of 0 or less.
int String_FormatCore(char* dest, int capacity, const char* format, FormatArgList* args);
int String_FormatVW(char16_t* dest, int capacity, const char16_t* format, FormatArgList* args);
int String_FormatCoreW(char16_t* dest, int capacity, const char16_t* format, FormatArgList* args);
// String_FormatV after the text already in `dest` (its terminator sought within `capacity`).
int String_FormatAppendV(char* dest, int capacity, const char* format, FormatArgList* args);

template <class... A>
int String_Format(char* dest, int capacity, const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatV(dest, capacity, format, list); }, args...);
}
template <class... A>
int String_FormatW(char16_t* dest, int capacity, const char16_t* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatVW(dest, capacity, format, list); }, args...);
}
template <class... A>
int String_FormatAppend(char* dest, int capacity, const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatAppendV(dest, capacity, format, list); },
      args...);
}

// ---------------------------------------------------------------------------------------------
// Text primitives and UTF conversions.

// Code units before the terminator; cannot fail.
int String_Length(const char* text);
int String_LengthW(const char16_t* text);
// Bytes of the UTF-8 form of `text` unit by unit, terminator excluded; cannot fail.
int String_Utf8LengthOfWide(const char16_t* text);

// How UTF-16 becomes UTF-8: unit by unit (a surrogate is three bytes of its own, as every text
// conversion here does), or with a high and a low surrogate joined into one four-byte character
// (what file names need; a lone surrogate still stays a unit).
enum class Utf16Surrogates : std::uint8_t { kUnits, kPairs };

// The code point `code` (at most U+10FFFF) as UTF-8 into `out` (room for 4 bytes): the bytes
// written, 1 to 4. Cannot fail.
inline int String_EncodeCodePoint(std::uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// One character of `text` as UTF-8 into `out` (room for 4 bytes): the bytes written (1 to 4),
// with *units the code units read (2 only for a joined pair, which needs `available` >= 2).
// Cannot fail.
inline int String_EncodeUtf8(const char16_t* text, int available, Utf16Surrogates surrogates,
                             char* out, int* units) {
  std::uint32_t code = text[0];
  *units = 1;
  if (surrogates == Utf16Surrogates::kPairs && code >= 0xD800 && code <= 0xDBFF && available >= 2 &&
      text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
    code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00u);
    *units = 2;
  }
  return String_EncodeCodePoint(code, out);
}

// One UTF-8 sequence as the web's decoder reads it (no overlong form, no surrogate, nothing past
// U+10FFFF).
struct Utf8Sequence {
  int length;  // bytes read: the whole sequence, or the ill-formed piece one U+FFFD stands for
  bool whole;  // the bytes form a well-formed sequence
  bool cut;    // ill formed only because the bytes end inside it
};

// The sequence at the start of `bytes` (not empty); cannot fail.
constexpr Utf8Sequence String_ReadUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true, false};
  int need = 0;                           // bytes of the whole sequence
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false, false};
  }
  int have = 1;
  for (; have < need && static_cast<std::size_t>(have) < bytes.size(); ++have) {
    const auto b = static_cast<unsigned char>(bytes[have]);
    if (have == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) return {have, false, false};
  }
  return have == need ? Utf8Sequence{need, true, false} : Utf8Sequence{have, false, true};
}

// True when `text` is well-formed UTF-8 as String_ReadUtf8 reads it; cannot fail.
constexpr bool String_IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = String_ReadUtf8(text.substr(at));
    if (!sequence.whole) return false;
    at += static_cast<std::size_t>(sequence.length);
  }
  return true;
}

// The first `count` units of `text` as UTF-8 (unit by unit) into `dest` of `capacity` bytes,
// terminated, a character that does not fit left out whole; 1 (nothing written for a capacity of
// 0 or less).
int String_WideToUtf8N(char* dest, int capacity, const char16_t* text, int count);
// String_WideToUtf8N of the whole text with its terminator; 1.
int String_WideToUtf8(char* dest, const char16_t* text, int capacity);
// The UTF-8 bytes text[0..last] as UTF-16 into `dest`, at most `capacity` units, terminated when
// there is room: 1, or 0 at a malformed or cut sequence (what came before it stays).
int String_Utf8ToWideN(char16_t* dest, int capacity, const char* text, int last);
// String_Utf8ToWideN of the whole text.
int String_Utf8ToWide(char16_t* dest, const char* text, int capacity);

// ---------------------------------------------------------------------------------------------
// String utilities. Found positions are cleared first and stay null when nothing is found.

// `src` cut to fit `dest` of `capacity` units with the terminator (overlap allowed): 1, or 0
// with nothing written for a capacity of 0 or less.
int String_CopyN(char* dest, const char* src, int capacity);
// The whole of `src` into `dest`, which the caller sized for it; 1.
int String_Copy(char* dest, const char* src);
// `src` after the text in `dest` of `capacity` units: 1, or 0 with `dest` unchanged when the
// whole of it does not fit with the terminator.
int String_AppendN(char* dest, const char* src, int capacity);
// `src` after the text in `dest`, which the caller sized for both; 1.
int String_Append(char* dest, const char* src);
int String_CopyNW(char16_t* dest, const char16_t* src, int capacity);
int String_AppendNW(char16_t* dest, const char16_t* src, int capacity);

// The searches: 1 with *found at the hit, or 0 with *found null. A NUL is never found.
int String_FindChar(const char* text, char ch, const char** found);
int String_FindAnyChar(const char* text, const char* set, const char** found);
// The last `ch` at `pos` or before it (a `pos` past the text starts at its terminator).
int String_FindLastCharFrom(const char* text, char ch, const char* pos, const char** found);
int String_FindLastChar(const char* text, char ch, const char** found);
// The first whole `needle` (an empty one is never found), in one linear pass.
int String_FindText(const char* text, const char* needle, const char** found);
int String_FindTextNoCase(const char* text, const char* needle, const char** found);
int String_FindCharW(const char16_t* text, char16_t ch, const char16_t** found);
int String_FindLastCharFromW(const char16_t* text, char16_t ch, const char16_t* pos,
                             const char16_t** found);
int String_FindLastCharW(const char16_t* text, char16_t ch, const char16_t** found);

// The comparisons: 1 when equal, else 0; the Order forms also store -1, 0 or 1 in *order (bytes
// as signed values). NoCase folds ASCII letters only.
int String_Compare(const char* a, const char* b);
int String_CompareOrder(const char* a, const char* b, int* order);
int String_CompareNoCase(const char* a, const char* b);
int String_CompareNoCaseOrder(const char* a, const char* b, int* order);
// At most `n` units compared, ending early at a shared terminator; 0 for a negative n.
int String_EqualN(const char* a, const char* b, int n);
int String_StartsWith(const char* text, const char* prefix);
int String_StartsWithW(const char16_t* text, const char16_t* prefix);
// 1 when the first `n` characters (or both texts up to an earlier terminator) are equal with
// ASCII letters folded.
int String_EqualNNoCase(const char* a, const char* b, int n);
int String_EqualNNoCaseW(const char16_t* a, const char16_t* b, int n);

// In-place edits; cannot fail: 1 (a NUL `ch` trims nothing).
int String_ReplaceChar(char from, char to, char* text);
int String_TrimLeadingChar(char* text, char ch);
int String_TrimTrailingChar(char* text, char ch);
int String_TrimChar(char* text, char ch);
// Every `search` in `text` (left to right, not overlapping) becomes `replace`, within `capacity`
// units with the terminator: 1 (also when none is found), or 0 with the text unchanged when the
// result would not fit or the text or `search` is empty.
int String_ReplaceAllW(const char16_t* search, const char16_t* replace, char16_t* text,
                       int capacity);

// Decimal text in the manner of atoi ("TRUE" is 1): 1, or 0 when the text reads as 0 without
// starting with '0' ("FALSE" included).
int String_ParseInt(const char* text, int* value);
int String_ParseInt64(const char* text, std::int64_t* value);
// A whole decimal number and nothing else (digits only, at least one) no larger than `maximum`:
// 1 with it in *value, else 0 with *value untouched.
int String_ParseWholeW(const char16_t* text, int maximum, int* value);

// ---------------------------------------------------------------------------------------------
// CRC-32 (IEEE 802.3).

// The running form: Init, Update over the bytes, Final; each cannot fail: 1.
int Crc32_Init(std::uint32_t* crc);
int Crc32_Update(std::uint32_t* crc, const void* bytes, int count);
int Crc32_Final(std::uint32_t* crc);
// The CRC of the text's UTF-16LE bytes, terminator excluded; cannot fail: 1.
int String_Crc32(const char16_t* text, std::uint32_t* crc);
