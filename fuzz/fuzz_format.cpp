// Fuzz target: fuzzed formats with fuzzed typed arguments through the narrow and the wide format
// engine, into buffers of small exact sizes and into a large one. A cut result must be a prefix
// of the whole one, terminated inside its buffer, and the engine's pieces must add up to the
// whole result.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "vek-str/vek-str.h"

namespace {

constexpr int kLargeSize = 4096;
constexpr std::size_t kMaxArguments = 8;

// The arguments of one input. Texts live on the heap because "%z" frees its argument; one that
// was freed is made again before the next call, at a new address.
struct Arguments {
  std::vector<FormatArg> args;
  std::vector<std::string> texts;         // narrow texts, by argument index
  std::vector<std::u16string> wideTexts;  // wide texts, by argument index
  bool moved = false;                     // some text got a new address since the first call

  void renew() {
    for (std::size_t i = 0; i < args.size(); ++i) {
      FormatArg& a = args[i];
      if (a.kind == FormatArgKind::kText &&
          (a.text == nullptr || __sanitizer_get_ownership(a.text) == 0)) {
        moved = moved || a.text != nullptr;
        char* copy = static_cast<char*>(std::malloc(texts[i].size() + 1));
        std::memcpy(copy, texts[i].c_str(), texts[i].size() + 1);
        a.text = copy;
      } else if (a.kind == FormatArgKind::kWideText &&
                 (a.wide == nullptr || __sanitizer_get_ownership(a.wide) == 0)) {
        moved = moved || a.wide != nullptr;
        const std::size_t bytes = (wideTexts[i].size() + 1) * sizeof(char16_t);
        char16_t* copy = static_cast<char16_t*>(std::malloc(bytes));
        std::memcpy(copy, wideTexts[i].c_str(), bytes);
        a.wide = copy;
      }
    }
  }

  ~Arguments() {
    for (const FormatArg& a : args) {
      if (a.kind == FormatArgKind::kText && __sanitizer_get_ownership(a.text) != 0) {
        std::free(const_cast<char*>(a.text));
      } else if (a.kind == FormatArgKind::kWideText && __sanitizer_get_ownership(a.wide) != 0) {
        std::free(const_cast<char16_t*>(a.wide));
      }
    }
  }

  FormatArgList list() {
    renew();
    return FormatArgList{args.data(), static_cast<int>(args.size()), 0};
  }
};

std::u16string wideFrom(const std::string& bytes) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return wide.substr(0, wide.find(u'\0'));
}

void readArguments(FuzzedDataProvider& in, Arguments* out) {
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxArguments);
  out->texts.resize(count);
  out->wideTexts.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    FormatArg a{};
    a.kind = static_cast<FormatArgKind>(in.ConsumeIntegralInRange<int>(
        static_cast<int>(FormatArgKind::kSigned), static_cast<int>(FormatArgKind::kPointer)));
    switch (a.kind) {
      case FormatArgKind::kSigned:
      case FormatArgKind::kUnsigned:
        a.integer = in.ConsumeIntegral<std::int64_t>();
        break;
      case FormatArgKind::kDouble: {
        const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
        std::memcpy(&a.real, &bits, sizeof bits);  // NaNs, infinities and subnormals too
        break;
      }
      case FormatArgKind::kText:
        out->texts[i] = in.ConsumeRandomLengthString(64);
        out->texts[i].resize(std::strlen(out->texts[i].c_str()));
        a.text = nullptr;
        break;
      case FormatArgKind::kWideText:
        out->wideTexts[i] = wideFrom(in.ConsumeRandomLengthString(64));
        a.wide = nullptr;
        break;
      default:
        a.pointer = reinterpret_cast<const void*>(
            static_cast<std::uintptr_t>(in.ConsumeIntegral<std::uint64_t>()));
        break;
    }
    out->args.push_back(a);
  }
}

struct PieceCount {
  long units = 0;  // characters handed to the sink
};

template <class Ch>
int countPieces(void* context, const void* text, int length, int* taken) {
  FUZZ_CHECK(taken != nullptr);
  if (length < 0)
    length = static_cast<int>(std::char_traits<Ch>::length(static_cast<const Ch*>(text)));
  static_cast<PieceCount*>(context)->units += length;
  *taken = length * static_cast<int>(sizeof(Ch));
  return 1;
}

template <class Ch>
int formatInto(Ch* dest, int size, const Ch* format, FormatArgList* args) {
  if constexpr (sizeof(Ch) == 1) {
    return String_FormatV(dest, size, format, args);
  } else {
    return String_FormatVW(dest, size, format, args);
  }
}

template <class Ch>
int runEngine(const Ch* format, FormatArgList* args, void* context, StringSink sink) {
  if constexpr (sizeof(Ch) == 1) {
    return String_FormatEngine(format, args, context, sink);
  } else {
    return String_FormatEngineW(format, args, context, sink);
  }
}

template <class Ch>
int formatCore(Ch* dest, int capacity, const Ch* format, FormatArgList* args) {
  if constexpr (sizeof(Ch) == 1) {
    return String_FormatCore(dest, capacity, format, args);
  } else {
    return String_FormatCoreW(dest, capacity, format, args);
  }
}

// One format through one engine: the whole result, a cut one, the core layer and a bare engine.
template <class Ch>
void exercise(const std::basic_string<Ch>& format, Arguments* arguments, int smallSize) {
  auto large = FuzzExactBuffer<Ch>(kLargeSize);
  FormatArgList list = arguments->list();
  const int whole = formatInto(large.get(), kLargeSize, format.c_str(), &list);
  FUZZ_CHECK(whole == -1 || (whole >= 1 && whole <= kLargeSize - 2 && large[whole] == 0));

  auto small = FuzzExactBuffer<Ch>(static_cast<std::size_t>(smallSize));
  small[0] = 'x';
  list = arguments->list();
  const int cut = formatInto(small.get(), smallSize, format.c_str(), &list);
  if (smallSize <= 1) {
    FUZZ_CHECK(cut == -1 && small[0] == 'x');  // nothing may be written
  } else {
    FUZZ_CHECK(cut == -1 || (cut >= 1 && cut <= smallSize - 2 && small[cut] == 0));
    if (cut == -1) FUZZ_CHECK(small[0] == 0);
    if (!arguments->moved && cut > 0) {
      FUZZ_CHECK(whole >= cut);
      FUZZ_CHECK(
          std::memcmp(small.get(), large.get(), static_cast<std::size_t>(cut) * sizeof(Ch)) == 0);
    }
  }

  // The core layer keeps no extra place back: capacity c holds c - 1 characters.
  list = arguments->list();
  const int core = formatCore(small.get(), smallSize, format.c_str(), &list);
  FUZZ_CHECK(core >= -1 && core < (smallSize > 0 ? smallSize : 1));
  if (smallSize > 0) FUZZ_CHECK(core >= 0 && small[core] == 0);

  PieceCount pieces;
  list = arguments->list();
  runEngine(format.c_str(), &list, &pieces, countPieces<Ch>);
  if (!arguments->moved && whole < kLargeSize - 2) {
    FUZZ_CHECK(pieces.units == (whole == -1 ? 0 : whole));
  }
  list = arguments->list();
  runEngine(format.c_str(), &list, nullptr, nullptr);  // measures, emits nothing
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  FuzzedDataProvider in(data, size);
  const int smallSize = in.ConsumeIntegralInRange<int>(0, 48);
  std::string format = in.ConsumeRandomLengthString(256);
  format.resize(std::strlen(format.c_str()));
  const std::u16string wideFormat = wideFrom(in.ConsumeRandomLengthString(512));
  Arguments arguments;
  readArguments(in, &arguments);

  exercise(format, &arguments, smallSize);
  // The same format widened, and one with any code unit.
  std::u16string widened(format.begin(), format.end());
  for (char16_t& c : widened) c = static_cast<unsigned char>(c);
  exercise(widened, &arguments, smallSize);
  exercise(wideFormat, &arguments, smallSize);

  // Appending behind a text already in the buffer.
  auto buffer = FuzzExactBuffer<char>(static_cast<std::size_t>(smallSize) + 3);
  std::memcpy(buffer.get(), "ab", 3);
  FormatArgList list = arguments.list();
  const int appended = String_FormatAppendV(buffer.get(), smallSize + 3, format.c_str(), &list);
  FUZZ_CHECK(appended == -1 || (appended >= 1 && buffer[2 + appended] == 0));
  FUZZ_CHECK(std::memcmp(buffer.get(), "ab", 2) == 0);
  return 0;
}
