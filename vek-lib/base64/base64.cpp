// Base64 encoding of byte strings for the Basic authorization header.
#include "base64/base64.h"

#include <cstdint>

#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "base64";

// Characters for 0..62; 63 and every value out of range fall through to '/'.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr int kAlphabetCount = static_cast<int>(sizeof(kAlphabet)) - 1;
static_assert(kAlphabetCount == 63);
}  // namespace

char Base64_EncodeChar(int value) {
  if (value < 0 || value >= kAlphabetCount) return '/';
  return kAlphabet[value];
}

int Base64_Encode(const void* source, int count, char* dest, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(source);
  // A capacity of 0 has no room even for the terminator.
  if (capacity > 0) dest[0] = '\0';
  if (count < 0) return 0;
  // 64-bit so that a huge count cannot wrap the room test.
  const std::int64_t needed = static_cast<std::int64_t>(count) * 4 / 3 + 4;
  if (static_cast<std::int64_t>(capacity) < needed) return 0;

  const auto* in = static_cast<const unsigned char*>(source);
  char* out = dest;
  for (int i = 0; i < count; i += 3) {
    const int left = count - i;  // source bytes not yet encoded
    const unsigned b0 = in[i];
    const unsigned b1 = left > 1 ? in[i + 1] : 0u;
    const unsigned b2 = left > 2 ? in[i + 2] : 0u;
    *out++ = Base64_EncodeChar(static_cast<int>(b0 >> 2));
    *out++ = Base64_EncodeChar(static_cast<int>(((b0 & 0x03u) << 4) | (b1 >> 4)));
    *out++ = left > 1 ? Base64_EncodeChar(static_cast<int>(((b1 & 0x0Fu) << 2) | (b2 >> 6))) : '=';
    *out++ = left > 2 ? Base64_EncodeChar(static_cast<int>(b2 & 0x3Fu)) : '=';
  }
  *out = '\0';
  return 1;
}

int Base64_EncodeString(const char* source, char* dest, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(source);
  return Base64_Encode(source, String_Length(source), dest, capacity);
}
