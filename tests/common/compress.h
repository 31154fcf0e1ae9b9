// Compressed bodies for the tests, made at test time with zlib: gzip, zlib-wrapped and raw
// deflate streams, and a stream that inflates without end for the decompression cap.
#pragma once

#include <zlib.h>

#include <string>

namespace vek_test {

enum class Wrapper { kGzip, kZlib, kRaw };

// A deflater that keeps its window between pieces, so repeated pieces stay tiny.
class Deflater {
 public:
  explicit Deflater(Wrapper wrapper) {
    const int bits = wrapper == Wrapper::kGzip   ? 16 + MAX_WBITS
                     : wrapper == Wrapper::kZlib ? MAX_WBITS
                                                 : -MAX_WBITS;
    ok_ = deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, bits, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The compressed bytes of `text`; Z_SYNC_FLUSH ends on a byte boundary, Z_FINISH ends the
  // stream with its trailer.
  std::string add(const std::string& text, int flush) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    char chunk[16384];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(chunk);
      z_.avail_out = sizeof chunk;
      deflate(&z_, flush);
      out.append(chunk, sizeof chunk - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

inline std::string compress(const std::string& text, Wrapper wrapper) {
  Deflater d(wrapper);
  return d.add(text, Z_FINISH);
}

// A gzip stream that never ends: `start` once, then `repeat` over and over. Each piece of 1 MB
// of 'a' compresses to about a kilobyte.
struct EndlessGzip {
  std::string start;
  std::string repeat;
};
inline EndlessGzip endlessGzip(const std::string& prefix) {
  Deflater d(Wrapper::kGzip);
  const std::string piece(1 << 20, 'a');
  EndlessGzip e;
  e.start = d.add(prefix + piece, Z_SYNC_FLUSH);
  e.repeat = d.add(piece, Z_SYNC_FLUSH);
  return e;
}

// "size in hex CR LF data CR LF" per piece, then the last chunk.
inline std::string chunked(const std::string& body, std::size_t piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::string size;
    for (std::size_t n = part.size(); n > 0; n /= 16) size.insert(size.begin(), kHex[n % 16]);
    out += size + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace vek_test
