// Fuzz target: one -json output line from arbitrary bytes, in a buffer of exactly the size the
// formatter asks for; the line must be one JSON object in valid UTF-8 with no raw control byte,
// and the same bytes when written in pieces through the smallest scratch.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "page/page.h"

namespace {

// The next NUL-terminated piece of the input; the last one runs to its end.
std::string nextPiece(const char** cursor, const char* end) {
  const char* start = *cursor;
  const char* zero = static_cast<const char*>(std::memchr(start, 0, end - start));
  const char* stop = zero != nullptr ? zero : end;
  *cursor = zero != nullptr ? zero + 1 : end;
  return std::string(start, stop);
}

// Strict UTF-8, written apart from the formatter: code points by their encoded length, no
// overlong form, no surrogate, nothing past U+10FFFF.
bool validUtf8(const unsigned char* c, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const unsigned lead = c[i];
    std::size_t count = 0;
    std::uint32_t point = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      count = 1, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      count = 2, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      count = 3, point = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + count >= length) return false;
    for (std::size_t k = 1; k <= count; ++k) {
      if ((c[i + k] & 0xC0) != 0x80) return false;
      point = point << 6 | (c[i + k] & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += count + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (FuzzStartLibrary(), true);
  (void)started;
  if (size == 0) return 0;
  FuzzBlockCheck blocks;
  // The first byte says which optional fields are present; then tag, attr, url and the value.
  const unsigned fields = data[0];
  const char* cursor = reinterpret_cast<const char*>(data + 1);
  const char* end = reinterpret_cast<const char*>(data + size);
  const std::string tag = nextPiece(&cursor, end);
  const std::string attr = nextPiece(&cursor, end);
  const std::string url = nextPiece(&cursor, end);
  const std::string value(cursor, end);  // NUL bytes included

  const PageJsonLine line{"tag",
                          (fields & 1) != 0 ? tag.c_str() : nullptr,
                          (fields & 2) != 0 ? attr.c_str() : nullptr,
                          value.data(),
                          static_cast<int>(value.size()),
                          (fields & 4) != 0 ? url.c_str() : nullptr};
  const int capacity = PageJson_Capacity(&line);
  auto out = FuzzExactBuffer<char>(static_cast<std::size_t>(capacity));
  int length = -1;
  FUZZ_CHECK(PageJson_Format(&line, out.get(), capacity, &length) == 1);
  FUZZ_CHECK(length > 0 && length < capacity && out[length] == '\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(out.get());
  FUZZ_CHECK(validUtf8(bytes, static_cast<std::size_t>(length)));
  FUZZ_CHECK(bytes[0] == '{' && bytes[length - 2] == '}' && bytes[length - 1] == '\n');
  for (int i = 0; i < length - 1; ++i) FUZZ_CHECK(bytes[i] >= 0x20);
  FUZZ_CHECK((std::strstr(out.get(), ",\"attr\":\"") != nullptr) == ((fields & 2) != 0));

  // Through the smallest scratch, in pieces, the same bytes.
  std::string written;
  auto scratch = FuzzExactBuffer<char>(kPageJsonScratchMinimum);
  FUZZ_CHECK(PageJson_Write(&line, scratch.get(), kPageJsonScratchMinimum, &written,
                            [](void* context, const char* piece, int count) {
                              static_cast<std::string*>(context)->append(piece, count);
                            }) == 1);
  FUZZ_CHECK(written == std::string(out.get(), static_cast<std::size_t>(length)));

  // One byte short of the bound is refused with nothing but an empty text written.
  auto small = FuzzExactBuffer<char>(static_cast<std::size_t>(capacity - 1));
  FUZZ_CHECK(PageJson_Format(&line, small.get(), capacity - 1, &length) == 0);
  FUZZ_CHECK(length == 0 && small[0] == '\0');
  return 0;
}
