// platform: gzip and deflate decompression through zlib.
#include "platform/platform_inflate.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

struct PlatformInflateStruct {
  z_stream stream;
  int format;
  int started;            // 1 once inflateInit2 has run
  int failed;             // sticky: corrupt data was seen
  int finished;           // the stream's end was decoded
  unsigned char head[2];  // deflate: the first bytes, held until the wrapper can be judged
  int headCount;
};

namespace {

// RFC 1950: a zlib header names method 8 with a window of at most 32 KB, and its two bytes read
// as a big-endian number are a multiple of 31. Anything else is taken for raw deflate.
bool isZlibHeader(const unsigned char* head) {
  return (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 && ((head[0] << 8) | head[1]) % 31 == 0;
}

bool start(PlatformInflateStruct* z, int windowBits) {
  if (inflateInit2(&z->stream, windowBits) != Z_OK) std::abort();  // only when memory runs out
  z->started = 1;
  return true;
}

// One inflate pass over `in`; false on corrupt data.
bool pass(PlatformInflateStruct* z, const unsigned char* in, int count, int* consumed, char* out,
          int capacity, int* produced) {
  z->stream.next_in = const_cast<unsigned char*>(in);  // zlib's signature only
  z->stream.avail_in = static_cast<unsigned>(count);
  z->stream.next_out = reinterpret_cast<unsigned char*>(out);
  z->stream.avail_out = static_cast<unsigned>(capacity);
  const int result = inflate(&z->stream, Z_NO_FLUSH);
  *consumed = count - static_cast<int>(z->stream.avail_in);
  *produced = capacity - static_cast<int>(z->stream.avail_out);
  if (result == Z_STREAM_END) {
    z->finished = 1;
    return true;
  }
  // Z_BUF_ERROR only says no progress was possible with this input or room.
  return result == Z_OK || result == Z_BUF_ERROR;
}

}  // namespace

int Platform_InflateCreate(PlatformInflateStruct** inflater, int format) {
  *inflater = nullptr;
  if (format != kPlatformInflateGzip && format != kPlatformInflateDeflate) return 0;
  auto* z = static_cast<PlatformInflateStruct*>(std::calloc(1, sizeof(PlatformInflateStruct)));
  if (z == nullptr) std::abort();
  z->format = format;
  if (format == kPlatformInflateGzip) start(z, 16 + MAX_WBITS);
  *inflater = z;
  return 1;
}

int Platform_InflateDelete(PlatformInflateStruct** inflater) {
  if (*inflater == nullptr) return 1;
  if ((*inflater)->started == 1) inflateEnd(&(*inflater)->stream);
  std::free(*inflater);
  *inflater = nullptr;
  return 1;
}

int Platform_InflateReset(PlatformInflateStruct* z) {
  if (z->started == 1 && z->format == kPlatformInflateGzip) {
    inflateReset(&z->stream);  // Z_OK for every stream inflateInit2 set up
  } else if (z->started == 1) {
    // A deflate stream judges its wrapper afresh from its first two bytes.
    inflateEnd(&z->stream);
    std::memset(&z->stream, 0, sizeof z->stream);
    z->started = 0;
  }
  z->failed = 0;
  z->finished = 0;
  z->headCount = 0;
  return 1;
}

int Platform_InflateRun(PlatformInflateStruct* z, const char* in, int count, int* consumed,
                        char* out, int capacity, int* produced, int* finished) {
  *consumed = 0;
  *produced = 0;
  *finished = z->finished;
  if (z->failed == 1) return 0;
  if (z->finished == 1) return 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  if (z->started == 0) {
    // Deflate: the wrapper is known from the first two bytes, which may come in two reads.
    while (z->headCount < 2 && *consumed < count) z->head[z->headCount++] = bytes[(*consumed)++];
    if (z->headCount < 2) return 1;
    start(z, isZlibHeader(z->head) ? MAX_WBITS : -MAX_WBITS);
    int used = 0;
    int made = 0;
    if (!pass(z, z->head, 2, &used, out, capacity, &made)) {
      z->failed = 1;
      return 0;
    }
    // Two header bytes give no output; a raw stream's first two bytes may, so the room is shared.
    *produced = made;
  }
  int used = 0;
  int made = 0;
  const bool good = z->finished == 1 || pass(z, bytes + *consumed, count - *consumed, &used,
                                             out + *produced, capacity - *produced, &made);
  // What came before corrupt data is counted: it was decoded and written all the same.
  *consumed += used;
  *produced += made;
  if (!good) {
    z->failed = 1;
    return 0;
  }
  *finished = z->finished;
  return 1;
}

int Platform_GzipBound(int count) {
  // deflateBound's figure for the default settings, plus the gzip wrapper's 18 bytes.
  return static_cast<int>(compressBound(static_cast<uLong>(count))) + 18;
}

int Platform_GzipCompress(const char* in, int count, char* out, int capacity, int* produced) {
  *produced = 0;
  z_stream stream{};
  constexpr int kGzipWindow = 15 + 16;  // the largest window, with the gzip wrapper
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();  // only when memory runs out
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  stream.avail_in = static_cast<uInt>(count);
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = deflate(&stream, Z_FINISH);
  if (result == Z_STREAM_END) *produced = static_cast<int>(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? 1 : 0;
}
