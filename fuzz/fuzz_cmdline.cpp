// Fuzz target: the input as a wide command line through every CommandLine_* operation (and as
// an argument vector through the platform's line), as UTF-8 and UTF-16 text through both
// conversions, and as bytes through the Base64 encoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base64/base64.h"
#include "fuzz_common.h"
#include "platform/platform_core.h"

namespace {

constexpr int kValueCapacities[] = {0, 1, 4, 261, 1025};
constexpr const char16_t* kNames[] = {u"in", u"url", u"tag", u"links", u"?", u"", u"-", u"verbose"};
constexpr std::size_t kTokenNames = 8;  // tokens of the line also tried as names

std::u16string wideFrom(const std::uint8_t* data, std::size_t size) {
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  return wide;
}

// Walks, counts, switch tests and value reads over one line.
void exerciseLine(const char16_t* line) {
  const std::size_t length = std::char_traits<char16_t>::length(line);
  const char16_t* const end = line + length;
  std::vector<std::u16string> tokens;
  const char16_t* cursor = line;
  const char16_t* tokenEnd = nullptr;
  int walked = 0;
  while (CommandLine_NextToken(line, &cursor, &tokenEnd) == 1) {
    FUZZ_CHECK(tokenEnd != nullptr && line <= cursor && cursor <= tokenEnd && tokenEnd <= end);
    FUZZ_CHECK(++walked <= static_cast<int>(length));
    if (tokens.size() < kTokenNames) tokens.emplace_back(cursor, tokenEnd);
    cursor = tokenEnd;
  }
  FUZZ_CHECK(cursor >= line && cursor <= end);
  const char16_t* none = nullptr;
  FUZZ_CHECK(CommandLine_NextToken(line, &none, &tokenEnd) == 0);

  int count = -1;
  FUZZ_CHECK(CommandLine_CountTokens(line, &count) == 1 && count == walked);

  std::vector<std::u16string> names(std::begin(kNames), std::end(kNames));
  names.insert(names.end(), tokens.begin(), tokens.end());
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::u16string& name = names[n];
    const int has = CommandLine_HasSwitch(line, name.c_str());
    if (n >= std::size(kNames)) FUZZ_CHECK(has == 1);  // a token is always its own switch
    for (int capacity : kValueCapacities) {
      auto value = FuzzExactBuffer<char16_t>(static_cast<std::size_t>(capacity));
      if (CommandLine_GetValue(line, name.c_str(), value.get(), capacity) == 1) {
        FUZZ_CHECK(FuzzTerminatedWithin(value.get(), static_cast<std::size_t>(capacity)));
        FUZZ_CHECK(has == 1);  // a value follows a token that matched the name
      }
    }
  }
  std::uint32_t flags = 0;
  FUZZ_CHECK(Debug_ParseSwitches(&flags, line) == 1);
}

// The bytes split at NUL into an argument vector, joined by the platform and read back wide.
void exercisePlatformLine(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1, "quorvel");
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(current);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  Platform_SetArguments(static_cast<int>(pointers.size()), pointers.data());
  const char16_t* line = nullptr;
  FUZZ_CHECK(CommandLine_Get(&line) == 1 && line != nullptr);
  exerciseLine(line);
}

// UTF-16 to UTF-8 and back gives the same units; cut conversions stay inside their buffers.
void exerciseConversions(const std::u16string& wide, const std::uint8_t* data, std::size_t size) {
  const int bytes = String_Utf8LengthOfWide(wide.c_str());
  auto utf8 = FuzzExactBuffer<char>(static_cast<std::size_t>(bytes) + 1);
  FUZZ_CHECK(String_WideToUtf8(utf8.get(), wide.c_str(), bytes + 1) == 1);
  FUZZ_CHECK(static_cast<int>(std::strlen(utf8.get())) == bytes);
  // The decoder wants one unit of room per byte of a sequence, so room is sized by bytes.
  auto back = FuzzExactBuffer<char16_t>(static_cast<std::size_t>(bytes) + 1);
  FUZZ_CHECK(String_Utf8ToWide(back.get(), utf8.get(), bytes + 1) == 1);
  FUZZ_CHECK(wide == back.get());

  for (int room : {1, 2, 3, bytes / 2 + 1, bytes}) {
    if (room <= 0) continue;
    auto cut = FuzzExactBuffer<char>(static_cast<std::size_t>(room));
    FUZZ_CHECK(String_WideToUtf8(cut.get(), wide.c_str(), room) == 1);
    FUZZ_CHECK(FuzzTerminatedWithin(cut.get(), static_cast<std::size_t>(room)));
    FUZZ_CHECK(std::strncmp(cut.get(), utf8.get(), std::strlen(cut.get())) == 0);
  }

  // The raw bytes as UTF-8, once as a whole text and once as a span with no terminator behind it.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t textLength = std::strlen(text.c_str());
  for (std::size_t capacity :
       {std::size_t{1}, std::size_t{2}, textLength / 2 + 1, textLength + 1}) {
    auto out = FuzzExactBuffer<char16_t>(capacity);
    String_Utf8ToWide(out.get(), text.c_str(), static_cast<int>(capacity));
    FUZZ_CHECK(FuzzTerminatedWithin(out.get(), capacity) || capacity <= textLength);
  }
  if (size > 0) {
    auto span = FuzzExactBuffer<char>(size);
    std::memcpy(span.get(), data, size);
    auto out = FuzzExactBuffer<char16_t>(size + 1);
    String_Utf8ToWideN(out.get(), static_cast<int>(size) + 1, span.get(),
                       static_cast<int>(size) - 1);
  }
}

// RFC 4648 encoding written out plainly, for comparison.
std::string referenceBase64(const std::uint8_t* data, std::size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned v =
        data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < size ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

void exerciseBase64(const std::uint8_t* data, std::size_t size) {
  const int count = static_cast<int>(size);
  const int needed = count * 4 / 3 + 4;
  auto dest = FuzzExactBuffer<char>(static_cast<std::size_t>(needed));
  FUZZ_CHECK(Base64_Encode(data, count, dest.get(), needed) == 1);
  FUZZ_CHECK(referenceBase64(data, size) == dest.get());

  auto tight = FuzzExactBuffer<char>(static_cast<std::size_t>(needed) - 1);
  FUZZ_CHECK(Base64_Encode(data, count, tight.get(), needed - 1) == 0 && tight[0] == 0);
  FUZZ_CHECK(Base64_Encode(data, -1 - count, dest.get(), needed) == 0);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t length = std::strlen(text.c_str());
  auto encoded = FuzzExactBuffer<char>(length * 4 / 3 + 4);
  FUZZ_CHECK(
      Base64_EncodeString(text.c_str(), encoded.get(), static_cast<int>(length * 4 / 3 + 4)) == 1);
  FUZZ_CHECK(referenceBase64(data, length) == encoded.get());

  for (std::size_t i = 0; i < size && i < 16; ++i) {
    const char c = Base64_EncodeChar(static_cast<signed char>(data[i]));
    FUZZ_CHECK(std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c) !=
                   nullptr &&
               c != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBlockCheck blocks;
  std::u16string wide = wideFrom(data, size);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  exerciseLine(wide.c_str());
  exercisePlatformLine(data, size);
  exerciseConversions(wide, data, size);
  exerciseBase64(data, size);
  return 0;
}
