// The format engine: one printf-style algorithm for narrow and wide text, the float conversions,
// and the entry points that format into a caller's buffer.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "vek-str";

enum class ConversionKind : std::uint8_t {
  kNone,
  kInteger,
  kFixed,
  kExponent,
  kGeneral,
  kString,
  kOwnedString,
  kPercent,
  kCharacter,
  kPointer,
  kOrdinal,
  End
};

struct ConversionRow {
  char narrow;               // conversion character of the narrow engine
  char16_t wide;             // the same letter for the wide engine
  std::uint8_t radix;        // integer conversions only
  bool isSigned;             // reads and prints a signed value
  bool precisionExempt;      // precision not capped at kMaxPrecision
  ConversionKind kind;       // what the conversion produces
  std::uint8_t digitOffset;  // digits, or exponent letter, in kDigits
  const char* prefix;        // alternate-form prefix ("#")
};

constexpr char kDigits[] = "0123456789ABCDEF0123456789abcdef";
constexpr std::uint8_t kUpperDigits = 0;
constexpr std::uint8_t kLowerDigits = 16;
constexpr std::uint8_t kLetterLowerE = 30;
constexpr std::uint8_t kLetterUpperE = 14;
static_assert(kDigits[kLetterLowerE] == 'e' && kDigits[kLetterUpperE] == 'E');

using K = ConversionKind;
// Searched in this order; the first row with the character wins.
constexpr ConversionRow kConversions[] = {
    {'d', u'd', 10, true, false, K::kInteger, kUpperDigits, ""},
    {'s', u's', 0, false, true, K::kString, 0, ""},
    {'z', u'z', 0, false, true, K::kOwnedString, 0, ""},
    {'g', u'g', 0, false, false, K::kGeneral, kLetterLowerE, ""},
    {'c', u'c', 0, false, false, K::kCharacter, 0, ""},
    {'o', u'o', 8, false, false, K::kInteger, kUpperDigits, "0"},
    {'u', u'u', 10, false, false, K::kInteger, kUpperDigits, ""},
    {'x', u'x', 16, false, false, K::kInteger, kLowerDigits, "0x"},
    {'X', u'X', 16, false, false, K::kInteger, kUpperDigits, "0X"},
    {'f', u'f', 0, false, false, K::kFixed, 0, ""},
    {'e', u'e', 0, false, false, K::kExponent, kLetterLowerE, ""},
    {'E', u'E', 0, false, false, K::kExponent, kLetterUpperE, ""},
    {'G', u'G', 0, false, false, K::kGeneral, kLetterUpperE, ""},
    {'i', u'i', 10, true, false, K::kInteger, kUpperDigits, ""},
    {'%', u'%', 0, false, false, K::kPercent, 0, ""},
    {'p', u'p', 16, false, false, K::kPointer, kUpperDigits, "0x"},
    {'r', u'r', 10, true, false, K::kOrdinal, kUpperDigits, ""},
};
constexpr int kConversionCount = static_cast<int>(std::size(kConversions));
static_assert(kConversionCount == 17);

constexpr int kMaxWidth = 340;
constexpr int kMaxPrecision = 310;
constexpr int kMaxFloatPrecision = 165;
constexpr int kMaxExponent = 350;
constexpr int kSignificantDigits = 16;
// Longest piece: sign, 351 integer digits, point and 165 fraction digits of a fixed float; every
// other conversion (zero padding to kMaxWidth included) is shorter.
constexpr int kScratchSize = 640;
static_assert(1 + (kMaxExponent + 1) + 1 + kMaxFloatPrecision < kScratchSize);
static_assert(kMaxWidth + 4 < kScratchSize && kMaxPrecision + 6 < kScratchSize);
// Other-width texts up to this size are converted on the stack, longer ones on the heap.
constexpr int kStackCopySize = 1024;

// Index (row + 1) of each ASCII conversion character, per column; 0 when there is none.
template <bool kWide>
constexpr std::array<std::uint8_t, 128> makeConversionIndex() {
  std::array<std::uint8_t, 128> index{};
  for (int row = kConversionCount - 1; row >= 0; --row) {
    const unsigned code = kWide ? static_cast<unsigned>(kConversions[row].wide)
                                : static_cast<unsigned char>(kConversions[row].narrow);
    if (code < 128) index[code] = static_cast<std::uint8_t>(row + 1);
  }
  return index;
}

// What differs between the narrow and the wide engine.
template <class Ch>
struct EngineTraits;

template <>
struct EngineTraits<char> {
  static constexpr std::array<std::uint8_t, 128> kIndex = makeConversionIndex<false>();
  static constexpr unsigned kCharMask = 0xFF;  // "c" prints the low 8 bits
};

template <>
struct EngineTraits<char16_t> {
  static constexpr std::array<std::uint8_t, 128> kIndex = makeConversionIndex<true>();
  static constexpr unsigned kCharMask = 0xFFFF;  // "c" prints the low 16 bits
};

template <class Ch>
struct Spaces {
  Ch text[kMaxWidth];
  constexpr Spaces() : text() {
    for (Ch& c : text) c = static_cast<Ch>(' ');
  }
};
template <class Ch>
constexpr Spaces<Ch> kSpaces{};

// One conversion as written after a "%"; every field starts from its default for each "%".
struct Spec {
  bool left;      // "-": pad on the right
  bool plus;      // "+": sign on positive values
  bool space;     // " ": blank on positive values
  bool alt;       // "#": prefix, or keep the point and zeros of floats
  bool zero;      // "0": zero padding
  bool other;     // "!": text of the other width; floats keep their point
  bool is64;      // "ll" or "I64"
  int width;      // 0 to kMaxWidth
  int precision;  // -1 for none
};

// Where the pieces go. Full is sticky: once the sink takes less than it is offered, nothing
// more is formatted or offered, as the text ends there anyway.
template <class Ch>
struct Output {
  void* context;    // the sink's record
  StringSink sink;  // null: the text is only measured
  bool full;        // the sink refused some of a piece

  void put(const Ch* text, int length) {
    if (full || sink == nullptr || length <= 0) return;
    int taken = 0;  // bytes the sink took
    if (sink(context, text, length, &taken) != 1 || taken < length * static_cast<int>(sizeof(Ch))) {
      full = true;
    }
  }
};

// Spaces to the width, before the text or after it with "-".
template <class Ch>
void emitPadded(Output<Ch>& out, const Spec& spec, const Ch* text, int length) {
  const int pad = spec.width - length;
  if (pad > 0 && !spec.left) out.put(kSpaces<Ch>.text, pad);
  out.put(text, length);
  if (pad > 0 && spec.left) out.put(kSpaces<Ch>.text, pad);
}

bool nextIsAddress(const FormatArgList* args) {
  if (args == nullptr || args->args == nullptr || args->next < 0 || args->next >= args->count) {
    return false;
  }
  const FormatArgKind kind = args->args[args->next].kind;
  return kind == FormatArgKind::kPointer || kind == FormatArgKind::kText ||
         kind == FormatArgKind::kWideText;
}

template <class Ch, unsigned kRadix>
Ch* putDigits(Ch* p, std::uint64_t value, const char* digits) {
  do {
    *--p = static_cast<Ch>(digits[value % kRadix]);
    value /= kRadix;
  } while (value != 0);
  return p;
}

// Builds an integer conversion right to left, ending at `end`; returns where it starts.
template <class Ch>
Ch* buildInteger(Ch* end, const ConversionRow& row, const Spec& spec, FormatArgList* args) {
  std::uint64_t raw;  // the argument's bits, widened
  if (nextIsAddress(args)) {
    raw = FormatArgs_NextPointer(args);  // addresses print whole
  } else if (spec.is64) {
    raw = static_cast<std::uint64_t>(FormatArgs_NextInt64(args));
  } else {
    const std::int32_t v = FormatArgs_NextInt32(args);
    raw = row.isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                       : static_cast<std::uint64_t>(static_cast<std::uint32_t>(v));
  }
  std::uint64_t magnitude = raw;  // value without its sign
  Ch sign = 0;                    // sign character, 0 for none
  if (row.isSigned) {
    if (static_cast<std::int64_t>(raw) < 0) {
      magnitude = 0 - raw;
      sign = '-';
    } else if (spec.plus) {
      sign = '+';
    } else if (spec.space) {
      sign = ' ';
    }
  }
  const bool prefix = spec.alt && raw != 0;  // zero has no prefix
  int precision = spec.precision;            // minimum digits; zero padding works through it
  if (spec.zero) {
    const int wanted = sign != 0 ? spec.width - 1 : spec.width;
    if (precision < wanted) precision = wanted;
  }

  Ch* p = end;
  if (row.kind == ConversionKind::kOrdinal) {
    constexpr char kSuffixes[] = "thstndrd";
    const unsigned last = static_cast<unsigned>(magnitude % 10);
    const unsigned tens = static_cast<unsigned>(magnitude / 10 % 10);
    const unsigned pair = (tens == 1 || last > 3) ? 0 : last;
    *--p = static_cast<Ch>(kSuffixes[pair * 2 + 1]);
    *--p = static_cast<Ch>(kSuffixes[pair * 2]);
  }
  const char* digits = kDigits + row.digitOffset;
  switch (row.radix) {
    case 8:
      p = putDigits<Ch, 8>(p, magnitude, digits);
      break;
    case 16:
      p = putDigits<Ch, 16>(p, magnitude, digits);
      break;
    default:
      p = putDigits<Ch, 10>(p, magnitude, digits);
      break;
  }
  while (end - p < precision) *--p = '0';
  if (sign != 0) *--p = sign;
  if (prefix) {
    for (int i = static_cast<int>(std::strlen(row.prefix)) - 1; i >= 0; --i) {
      *--p = static_cast<Ch>(row.prefix[i]);
    }
  }
  return p;
}

// Yields the significant digits of a value scaled into [1, 10); zeros after the 16th.
struct DigitGenerator {
  double value;  // what is left to print, scaled
  int produced;  // digits delivered so far

  int next() {
    if (produced >= kSignificantDigits) return 0;
    ++produced;
    int digit = static_cast<int>(value);
    if (digit < 0) digit = 0;
    if (digit > 9) digit = 9;
    value = (value - digit) * 10.0;
    return digit;
  }
};

template <class Ch>
int copyAscii(Ch* out, const char* text) {
  int n = 0;
  for (; text[n] != '\0'; ++n) out[n] = static_cast<Ch>(text[n]);
  return n;
}

// The float conversions "f", "e", "E", "g", "G" into `out` (kScratchSize characters); returns
// the length.
template <class Ch>
int buildFloat(Ch* out, const ConversionRow& row, const Spec& spec, double value) {
  int precision = spec.precision < 0 ? 6 : spec.precision;  // digits still to print
  if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;
  Ch sign = 0;
  if (value < 0) {
    value = -value;
    sign = '-';
  } else if (spec.plus) {
    sign = '+';
  } else if (spec.space) {
    sign = ' ';
  }
  const bool general = row.kind == ConversionKind::kGeneral;
  if (general && precision > 0) --precision;
  double rounding = 0.5;  // half a unit of the last printed place
  for (int i = 0; i < precision; ++i) rounding *= 0.1;
  if (row.kind == ConversionKind::kFixed) value += rounding;
  if (std::isnan(value)) return copyAscii(out, "NaN");

  int exponent = 0;  // decimal exponent of the scaled value
  if (value > 0) {
    while (value >= 1e32 && exponent <= kMaxExponent) {
      value *= 1e-32;
      exponent += 32;
    }
    while (value >= 1e8 && exponent <= kMaxExponent) {
      value *= 1e-8;
      exponent += 8;
    }
    while (value >= 10 && exponent <= kMaxExponent) {
      value *= 0.1;
      exponent += 1;
    }
    while (value < 1e-8) {
      value *= 1e8;
      exponent -= 8;
    }
    while (value < 1) {
      value *= 10;
      exponent -= 1;
    }
  }
  if (exponent > kMaxExponent) {
    return copyAscii(out, sign == '-' ? "-Inf" : (sign == '+' ? "+Inf" : "Inf"));
  }
  if (row.kind != ConversionKind::kFixed) {
    value += rounding;
    if (value >= 10) {
      value *= 0.1;
      ++exponent;
    }
  }

  bool strip = false;  // drop trailing fraction zeros
  bool exponentStyle = row.kind == ConversionKind::kExponent;
  if (general) {
    strip = !spec.alt;
    if (exponent < -4 || exponent > precision) {
      exponentStyle = true;
    } else {
      precision -= exponent;
    }
  }
  const int integerDigits = exponentStyle ? 0 : exponent;  // digits before the point, less one
  const bool point = precision > 0 || spec.alt || spec.other;

  DigitGenerator generator{value, 0};
  int n = 0;  // characters built
  if (sign != 0) out[n++] = sign;
  if (integerDigits < 0) {
    out[n++] = '0';
  } else {
    for (int i = 0; i <= integerDigits; ++i) out[n++] = static_cast<Ch>('0' + generator.next());
  }
  if (point) out[n++] = '.';
  if (integerDigits < 0) {
    for (int i = 0; i < -integerDigits - 1; ++i) {
      if (precision <= 0) VEK_FATAL("Precision underrun when converting double\n");
      out[n++] = '0';
      --precision;
    }
  }
  for (; precision > 0; --precision) out[n++] = static_cast<Ch>('0' + generator.next());

  if (strip && point) {
    // The point stays in front of the zeros, so stripping never empties the text.
    while (out[n - 1] == '0') --n;
    if (out[n - 1] == '.') {
      if (spec.other) {
        out[n++] = '0';
      } else {
        --n;
      }
    }
  }
  if (exponentStyle) {
    out[n++] = static_cast<Ch>(kDigits[row.digitOffset]);
    int magnitude = exponent;
    if (exponent < 0) {
      out[n++] = '-';
      magnitude = -exponent;
    } else {
      out[n++] = '+';
    }
    if (magnitude >= 100) out[n++] = static_cast<Ch>('0' + magnitude / 100 % 10);
    out[n++] = static_cast<Ch>('0' + magnitude / 10 % 10);
    out[n++] = static_cast<Ch>('0' + magnitude % 10);
  }
  if (spec.zero && !spec.left && n < spec.width) {
    const int at = sign != 0 ? 1 : 0;  // zeros go behind the sign
    const int pad = spec.width - n;
    std::memmove(out + at + pad, out + at, static_cast<std::size_t>(n - at) * sizeof(Ch));
    for (int i = 0; i < pad; ++i) out[at + i] = '0';
    n += pad;
  }
  return n;
}

// Length of a text, or of its first `limit` characters when limit is not negative.
template <class Ch>
int measure(const Ch* text, int limit) {
  if (limit < 0) return static_cast<int>(std::char_traits<Ch>::length(text));
  if constexpr (std::is_same_v<Ch, char>) {
    const void* zero = std::memchr(text, 0, static_cast<std::size_t>(limit));
    return zero == nullptr ? limit : static_cast<int>(static_cast<const char*>(zero) - text);
  } else {
    int n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
  }
}

// A converted copy of a text of the other width: on the stack when it fits, else on the heap.
template <class Ch>
struct OtherWidthCopy {
  Ch local[kStackCopySize / sizeof(Ch)];
  Ch* text = nullptr;
  int length = 0;

  OtherWidthCopy() = default;
  OtherWidthCopy(const OtherWidthCopy&) = delete;
  OtherWidthCopy& operator=(const OtherWidthCopy&) = delete;
  ~OtherWidthCopy() {
    if (text != local) std::free(text);
  }

  Ch* reserve(int count) {
    if (count <= static_cast<int>(std::size(local))) {
      text = local;
    } else {
      text = static_cast<Ch*>(std::malloc(static_cast<std::size_t>(count) * sizeof(Ch)));
      VEK_CHECK_POINTER(text);
    }
    return text;
  }
};

// "!" in the narrow engine: a wide text printed as UTF-8.
void convertOther(OtherWidthCopy<char>& copy, FormatArgList* args, void** owned) {
  const char16_t* wide = FormatArgs_NextWideText(args);
  *owned = const_cast<char16_t*>(wide);
  if (wide == nullptr) return;
  const int bytes = String_Utf8LengthOfWide(wide);
  String_WideToUtf8(copy.reserve(bytes + 1), wide, bytes + 1);
  copy.length = bytes;
}

// "!" in the wide engine: a narrow UTF-8 text printed as UTF-16.
void convertOther(OtherWidthCopy<char16_t>& copy, FormatArgList* args, void** owned) {
  const char* narrow = FormatArgs_NextText(args);
  *owned = const_cast<char*>(narrow);
  if (narrow == nullptr) return;
  const int length = String_Length(narrow);
  char16_t* text = copy.reserve(length + 1);
  String_Utf8ToWide(text, narrow, length + 1);
  copy.length = String_LengthW(text);
}

template <class Ch>
const Ch* nextOwnText(FormatArgList* args) {
  if constexpr (std::is_same_v<Ch, char>) {
    return FormatArgs_NextText(args);
  } else {
    return FormatArgs_NextWideText(args);
  }
}

// Reads what follows a "%": flags, width, precision and size, taking
// the arguments of "*"; returns where the conversion character is.
template <class Ch>
const Ch* parseSpec(const Ch* p, FormatArgList* args, Spec* spec) {
  *spec = Spec{};
  spec->precision = -1;
  for (bool flags = true; flags;) {
    switch (*p) {
      case ' ':
        spec->space = true;
        break;
      case '!':
        spec->other = true;
        break;
      case '#':
        spec->alt = true;
        break;
      case '+':
        spec->plus = true;
        break;
      case '-':
        spec->left = true;
        break;
      case '0':
        spec->zero = true;
        break;
      default:
        flags = false;
        continue;
    }
    ++p;
  }

  if (*p == '*') {
    std::int64_t width = FormatArgs_NextInt32(args);
    if (width < 0) {
      spec->left = true;
      width = -width;
    }
    spec->width = width > kMaxWidth ? kMaxWidth : static_cast<int>(width);
    ++p;
  } else {
    int width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (width <= kMaxWidth) width = width * 10 + (*p - '0');
    }
    spec->width = width > kMaxWidth ? kMaxWidth : width;
  }

  if (*p == '.') {
    ++p;
    if (*p == '*') {
      std::int64_t precision = FormatArgs_NextInt32(args);
      if (precision < 0) precision = -precision;
      spec->precision = precision > INT32_MAX ? INT32_MAX : static_cast<int>(precision);
      ++p;
    } else {
      int precision = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        if (precision < 100000000) precision = precision * 10 + (*p - '0');
      }
      spec->precision = precision;
    }
  }

  if (*p == 'l') {
    ++p;
    if (*p == 'l') {
      spec->is64 = true;
      ++p;
    }
  }
  if (*p == 'I') {
    ++p;
    if (*p == '6') {
      ++p;
      if (*p == '4') {
        spec->is64 = true;
        ++p;
      }
    }
  }
  return p;
}

// The row of a conversion character, or null when there is none.
template <class Ch>
const ConversionRow* findConversion(Ch ch) {
  const auto code = static_cast<std::make_unsigned_t<Ch>>(ch);
  const int index = code < 128 ? EngineTraits<Ch>::kIndex[code] : 0;
  return index == 0 ? nullptr : &kConversions[index - 1];
}

// Formats one conversion and offers it; 0 for a row of no known kind.
template <class Ch>
int convert(Output<Ch>& out, const ConversionRow& row, Spec& spec, FormatArgList* args,
            Ch* scratch) {
  switch (row.kind) {
    case ConversionKind::kPointer:
      spec.is64 = false;
      [[fallthrough]];
    case ConversionKind::kInteger:
    case ConversionKind::kOrdinal: {
      Ch* end = scratch + kScratchSize;
      const Ch* text = buildInteger(end, row, spec, args);
      emitPadded(out, spec, text, static_cast<int>(end - text));
      return 1;
    }
    case ConversionKind::kFixed:
    case ConversionKind::kExponent:
    case ConversionKind::kGeneral: {
      const int length = buildFloat(scratch, row, spec, FormatArgs_NextDouble(args));
      emitPadded(out, spec, scratch, length);
      return 1;
    }
    case ConversionKind::kString:
    case ConversionKind::kOwnedString: {
      void* owned = nullptr;  // the argument, freed after printing for "z"
      if (spec.other) {
        OtherWidthCopy<Ch> copy;
        convertOther(copy, args, &owned);
        emitPadded(out, spec, copy.text, copy.length);
      } else {
        const Ch* text = nextOwnText<Ch>(args);
        owned = const_cast<Ch*>(text);
        emitPadded(out, spec, text, text == nullptr ? 0 : measure(text, spec.precision));
      }
      if (row.kind == ConversionKind::kOwnedString) std::free(owned);
      return 1;
    }
    case ConversionKind::kPercent: {
      scratch[0] = '%';
      emitPadded(out, spec, scratch, 1);
      return 1;
    }
    case ConversionKind::kCharacter: {
      const auto ch = static_cast<Ch>(static_cast<std::uint32_t>(FormatArgs_NextInt32(args)) &
                                      EngineTraits<Ch>::kCharMask);
      const int count = spec.precision < 0 ? 1 : spec.precision;
      for (int i = 0; i < count; ++i) scratch[i] = ch;
      emitPadded(out, spec, scratch, count);
      return 1;
    }
    default:
      return 0;
  }
}

// With the output full a conversion only takes its argument, as convert would: later ones then
// read the same arguments and "z" still frees its text.
template <class Ch>
int skip(const ConversionRow& row, const Spec& spec, FormatArgList* args) {
  switch (row.kind) {
    case ConversionKind::kString:
    case ConversionKind::kOwnedString: {
      const bool wide = std::is_same_v<Ch, char16_t> != spec.other;  // the argument's width
      const void* text = wide ? static_cast<const void*>(FormatArgs_NextWideText(args))
                              : static_cast<const void*>(FormatArgs_NextText(args));
      if (row.kind == ConversionKind::kOwnedString) std::free(const_cast<void*>(text));
      return 1;
    }
    case ConversionKind::kPercent:
      return 1;
    case ConversionKind::kNone:
    case ConversionKind::End:
      return 0;
    default:
      FormatArgs_NextInt64(args);  // any reader takes exactly one argument
      return 1;
  }
}

template <class Ch>
int runEngine(const Ch* format, FormatArgList* args, void* context, StringSink sink) {
  VEK_CHECK_POINTER(format);
  Output<Ch> out{context, sink, false};
  Ch scratch[kScratchSize];  // where a conversion builds its text
  const Ch* p = format;      // format cursor

  for (;;) {
    if (*p != '%') {
      const Ch* run = p;  // plain text up to the next "%"
      while (*p != 0 && *p != '%') ++p;
      out.put(run, static_cast<int>(p - run));
      if (*p == 0) return 1;
    }
    ++p;  // over "%"
    if (*p == 0) {
      const Ch percent[1] = {'%'};
      out.put(percent, 1);
      return 1;
    }

    Spec spec;
    p = parseSpec(p, args, &spec);
    const ConversionRow* row = findConversion(*p);
    if (row == nullptr) return 0;  // unknown conversion: what was emitted stays
    ++p;
    if (!row->precisionExempt && spec.precision > kMaxPrecision) spec.precision = kMaxPrecision;
    const int known =
        out.full ? skip<Ch>(*row, spec, args) : convert(out, *row, spec, args, scratch);
    if (known == 0) return 0;
  }
}

template <class Ch>
int formatCore(Ch* dest, int capacity, const Ch* format, FormatArgList* args) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(format);
  if (capacity <= 0) return -1;
  StringBufferStruct record;
  int stored;
  if constexpr (std::is_same_v<Ch, char>) {
    StringBuffer_Init(&record, dest, capacity);
    String_FormatEngine(format, args, &record, StringBuffer_Append);
    stored = record.used;
    StringBuffer_Finish(&record);
  } else {
    StringBuffer_InitW(&record, dest, capacity);
    String_FormatEngineW(format, args, &record, StringBuffer_AppendW);
    stored = record.used;
    StringBuffer_FinishW(&record);
  }
  return stored;
}

template <class Ch>
int formatV(Ch* dest, int capacity, const Ch* format, FormatArgList* args) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(format);
  VEK_CHECK_POINTER(args);
  // One place of the capacity is kept back, and the buffer keeps one for the terminator.
  const int result = formatCore(dest, capacity > 0 ? capacity - 1 : 0, format, args);
  return result == 0 ? -1 : result;
}
}  // namespace

int String_FormatEngine(const char* format, FormatArgList* args, void* context, StringSink sink) {
  return runEngine(format, args, context, sink);
}

int String_FormatEngineW(const char16_t* format, FormatArgList* args, void* context,
                         StringSink sink) {
  return runEngine(format, args, context, sink);
}

int String_FormatCore(char* dest, int capacity, const char* format, FormatArgList* args) {
  return formatCore(dest, capacity, format, args);
}

int String_FormatCoreW(char16_t* dest, int capacity, const char16_t* format, FormatArgList* args) {
  return formatCore(dest, capacity, format, args);
}

int String_FormatV(char* dest, int capacity, const char* format, FormatArgList* args) {
  return formatV(dest, capacity, format, args);
}

int String_FormatVW(char16_t* dest, int capacity, const char16_t* format, FormatArgList* args) {
  return formatV(dest, capacity, format, args);
}

int String_FormatAppendV(char* dest, int capacity, const char* format, FormatArgList* args) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(format);
  // Measured within the capacity only: a destination without a terminator there has no room left.
  int used = 0;
  if (capacity > 0) {
    const void* end = std::memchr(dest, 0, static_cast<std::size_t>(capacity));
    used = end == nullptr ? capacity : static_cast<int>(static_cast<const char*>(end) - dest);
  }
  return String_FormatV(dest + used, capacity - used, format, args);
}
