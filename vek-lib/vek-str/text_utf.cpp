// Text lengths and the conversions between UTF-8 and UTF-16.
#include <cstdint>
#include <cstring>
#include <string>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "vek-str";

// Payload bits of a lead byte, by sequence length (index 1 to 6).
constexpr unsigned char kLeadPayload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

// Bytes of the UTF-8 form of one code unit; a surrogate is encoded like any other unit.
constexpr int utf8Width(char16_t unit) {
  return unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3);
}

// Sequence length announced by a lead byte; 0 for a continuation byte or 0xFE/0xFF.
constexpr int sequenceLength(unsigned lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

// The second byte of a long sequence must share a bit with this mask: rejects over-long forms.
constexpr unsigned overlongMask(unsigned lead) {
  switch (lead) {
    case 0xE0:
      return 0x20;
    case 0xF0:
      return 0x30;
    case 0xF8:
      return 0x38;
    case 0xFC:
      return 0x3C;
    default:
      return 0x80;
  }
}
}  // namespace

int String_Length(const char* text) {
  VEK_CHECK_POINTER(text);
  return static_cast<int>(std::strlen(text));
}

int String_LengthW(const char16_t* text) {
  VEK_CHECK_POINTER(text);
  return static_cast<int>(std::char_traits<char16_t>::length(text));
}

int String_Utf8LengthOfWide(const char16_t* text) {
  VEK_CHECK_POINTER(text);
  int bytes = 0;
  for (const char16_t* p = text; *p != 0; ++p) bytes += utf8Width(*p);
  return bytes;
}

int String_WideToUtf8N(char* dest, int capacity, const char16_t* text, int count) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(text);
  if (capacity <= 0) return 1;  // no room even for the terminator
  dest[0] = '\0';
  int used = 0;       // bytes written
  int lastStart = 0;  // where the last whole sequence begins
  bool stopped = false;
  for (int i = 0; i < count; ++i) {
    const char16_t unit = text[i];
    const int width = utf8Width(unit);
    if (width > capacity - used) {
      stopped = true;
      break;
    }
    lastStart = used;
    int units = 0;
    used += String_EncodeUtf8(text + i, 1, Utf16Surrogates::kUnits, dest + used, &units);
  }
  if (used < capacity) {
    if (stopped) {
      std::memset(dest + used, 0, static_cast<std::size_t>(capacity - used));
    } else if (used == 0 || dest[used - 1] != '\0') {
      dest[used] = '\0';  // the units converted did not end in a terminator
    }
  } else if (dest[capacity - 1] != '\0') {
    // The text fills the buffer: give up its last character, whole, for the terminator, so no
    // cut multi-byte sequence is left behind.
    std::memset(dest + lastStart, 0, static_cast<std::size_t>(capacity - lastStart));
  }
  return 1;
}

int String_WideToUtf8(char* dest, const char16_t* text, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(text);
  return String_WideToUtf8N(dest, capacity, text, String_LengthW(text) + 1);
}

int String_Utf8ToWideN(char16_t* dest, int capacity, const char* text, int last) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  int produced = 0;  // code units stored
  int i = 0;         // index of the next lead byte
  int result = 1;
  while (i <= last && produced < capacity) {
    const unsigned lead = bytes[i];
    const int length = sequenceLength(lead);
    if (length == 0) {
      result = 0;
      break;
    }
    // A sequence cut by `last` is unfinished; its bytes past `last` may not be there to read.
    if (length - 1 > last - i) {
      result = 0;
      break;
    }
    if (length >= 3 && (bytes[i + 1] & overlongMask(lead)) == 0) {
      result = 0;
      break;
    }
    if (capacity - produced < length) {
      result = 0;
      break;
    }
    std::uint32_t value = lead & kLeadPayload[length];
    int k = 1;
    for (; k < length; ++k) {
      const unsigned next = bytes[i + k];
      if ((next & 0xC0) != 0x80) break;
      value = (value << 6) | (next & 0x3F);
    }
    if (k < length) {
      result = 0;
      break;
    }
    // Kept in 16 bits: no surrogate pairs are produced.
    dest[produced++] = static_cast<char16_t>(value);
    i += length;
  }
  // Terminated whenever there is room, also after a bad sequence, so the caller never holds an
  // unterminated text.
  if (produced < capacity) dest[produced] = 0;
  return result;
}

int String_Utf8ToWide(char16_t* dest, const char* text, int capacity) {
  VEK_CHECK_POINTER(dest);
  VEK_CHECK_POINTER(text);
  return String_Utf8ToWideN(dest, capacity, text, String_Length(text) - 1);
}
