// vek-str: the format engine, string buffer, UTF conversions, string utilities and CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

int StringBuffer_Init(StringBufferStruct* record, char* buffer, int capacity);
int StringBuffer_Append(void* record, const void* text, int length, int* taken);
int StringBuffer_Finish(StringBufferStruct* record);
int StringBuffer_InitW(StringBufferStruct* record, char16_t* buffer, int capacity);
int StringBuffer_AppendW(void* record, const void* text, int length, int* taken);
int StringBuffer_FinishW(StringBufferStruct* record);

// Characters stored (terminator not counted), or -1 when nothing was stored.
int String_FormatV(char* dest, int size, const char* format, FormatArgList* args);
int String_FormatCore(char* dest, int capacity, const char* format, FormatArgList* args);
int String_FormatVW(char16_t* dest, int size, const char16_t* format, FormatArgList* args);
int String_FormatCoreW(char16_t* dest, int capacity, const char16_t* format, FormatArgList* args);
int String_FormatAppendV(char* dest, int size, const char* format, FormatArgList* args);

template <class... A>
int String_Format(char* dest, int size, const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatV(dest, size, format, list); }, args...);
}
template <class... A>
int String_FormatW(char16_t* dest, int size, const char16_t* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatVW(dest, size, format, list); }, args...);
}
template <class... A>
int String_FormatAppend(char* dest, int size, const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return String_FormatAppendV(dest, size, format, list); }, args...);
}

// ---------------------------------------------------------------------------------------------
// Text primitives and UTF conversions.

int String_Length(const char* text);
int String_LengthW(const char16_t* text);
int String_Utf8LengthOfWide(const char16_t* text);
int String_WideToUtf8N(char* dest, int size, const char16_t* text, int count);
int String_WideToUtf8(char* dest, const char16_t* text, int size);
int String_Utf8ToWideN(char16_t* dest, int capacity, const char* text, int last);
int String_Utf8ToWide(char16_t* dest, const char* text, int capacity);

// ---------------------------------------------------------------------------------------------
// String utilities. Found positions are cleared first and stay null when nothing is found.

int String_CopyN(char* dest, const char* src, int size);
int String_Copy(char* dest, const char* src);
int String_AppendN(char* dest, const char* src, int size);
int String_Append(char* dest, const char* src);
int String_CopyNW(char16_t* dest, const char16_t* src, int size);
int String_AppendNW(char16_t* dest, const char16_t* src, int size);

int String_FindChar(const char* text, char ch, const char** found);
int String_FindAnyChar(const char* text, const char* set, const char** found);
int String_FindLastCharFrom(const char* text, char ch, const char* pos, const char** found);
int String_FindLastChar(const char* text, char ch, const char** found);
int String_FindText(const char* text, const char* needle, const char** found);
int String_FindTextNoCase(const char* text, const char* needle, const char** found);
int String_FindCharW(const char16_t* text, char16_t ch, const char16_t** found);
int String_FindLastCharFromW(const char16_t* text, char16_t ch, const char16_t* pos,
                             const char16_t** found);
int String_FindLastCharW(const char16_t* text, char16_t ch, const char16_t** found);

int String_Compare(const char* a, const char* b);
int String_CompareOrder(const char* a, const char* b, int* order);
int String_CompareNoCase(const char* a, const char* b);
int String_CompareNoCaseOrder(const char* a, const char* b, int* order);
int String_EqualN(const char* a, const char* b, int n);
int String_StartsWith(const char* text, const char* prefix);
int String_StartsWithW(const char16_t* text, const char16_t* prefix);
// 1 when the first `n` characters (or both texts up to an earlier terminator) are equal with
// ASCII letters folded.
int String_EqualNNoCase(const char* a, const char* b, int n);
int String_EqualNNoCaseW(const char16_t* a, const char16_t* b, int n);

int String_ReplaceChar(char from, char to, char* text);
int String_TrimLeadingChar(char* text, char ch);
int String_TrimTrailingChar(char* text, char ch);
int String_TrimChar(char* text, char ch);
int String_ReplaceAllW(const char16_t* search, const char16_t* replace, char16_t* text,
                       int capacity);

int String_ParseInt(const char* text, int* value);
int String_ParseInt64(const char* text, std::int64_t* value);

// ---------------------------------------------------------------------------------------------
// CRC-32 (IEEE 802.3).

int Crc32_Init(std::uint32_t* crc);
int Crc32_Update(std::uint32_t* crc, const void* bytes, int count);
int Crc32_Final(std::uint32_t* crc);
int String_Crc32(const char16_t* text, std::uint32_t* crc);
