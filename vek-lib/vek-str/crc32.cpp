// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), byte by byte through a fixed table.
#include <array>
#include <cstdint>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "vek-str";

// Builds the table at compile time: entry i is i shifted right eight times, XORing in the
// polynomial whenever the dropped bit was 1.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();
// Two entries are checked at compile time, so a change to the loop or polynomial fails to build.
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

constexpr std::uint32_t step(std::uint32_t crc, std::uint8_t byte) {
  // The low byte of crc XOR byte picks the entry, which is XORed with crc shifted right by 8.
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
}  // namespace

int Crc32_Init(std::uint32_t* crc) {
  VEK_CHECK_POINTER(crc);
  *crc = 0xFFFFFFFFu;
  return 1;
}

int Crc32_Update(std::uint32_t* crc, const void* bytes, int count) {
  VEK_CHECK_POINTER(crc);
  VEK_CHECK_POINTER(bytes);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t value = *crc;
  // Starts from the value left by Init or an earlier Update, so chunks fed in order match one
  // call; a count of 0 or less changes nothing.
  for (int i = 0; i < count; ++i) value = step(value, p[i]);
  *crc = value;
  return 1;
}

int Crc32_Final(std::uint32_t* crc) {
  VEK_CHECK_POINTER(crc);
  *crc = ~*crc;
  return 1;
}

// Init, Update and Final in one pass up to the terminator, which is not hashed; an empty text
// gives 0.
int String_Crc32(const char16_t* text, std::uint32_t* crc) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(crc);
  // The text's UTF-16LE bytes, low byte first, whatever the machine's byte order.
  std::uint32_t value = 0xFFFFFFFFu;
  for (const char16_t* p = text; *p != 0; ++p) {
    value = step(value, static_cast<std::uint8_t>(*p & 0xFF));
    // The high byte goes second, so u'A' feeds 0x41 then 0x00.
    value = step(value, static_cast<std::uint8_t>(*p >> 8));
  }
  *crc = ~value;
  return 1;
}
