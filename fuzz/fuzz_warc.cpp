// Fuzz target: the web archive reader. The first byte picks the small body capacity, the second
// how the rest is packed: as it is, as one gzip member, or as one gzip member per piece between
// "\n\x01\n" marks (the reader then meets gzip framing around whatever the fuzzer wrote).
// The archive is read twice, into a room of the small capacity and into a large one:
//   every result is a WarcResult, every text terminated, a problem exactly for kWarcBroken, a
//   body only for a page and never past its room (exact heap buffers);
//   both reads give the same results at the same offsets, except that a body damaged past the
//   small room is not seen there; a page cut small is the start of the page read large;
//   the reader ends, and frees every tracked block it took.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "warc/warc.h"

namespace {

constexpr int kLargeCapacity = 65536;
constexpr int kResultsMaximum = 1 << 20;  // a 16 KB input inflates to at most about 16 MB
constexpr std::string_view kPieceMark = "\n\x01\n";

struct Result {
  int result;
  long long offset;
  std::string body;
};

std::string gzip(std::string_view bytes) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
             Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

std::string pack(int mode, std::string_view input) {
  if (mode == 1) return gzip(input);
  if (mode != 2) return std::string(input);
  std::string out;
  for (;;) {
    const std::size_t mark = input.find(kPieceMark);
    out += gzip(input.substr(0, mark));
    if (mark == input.npos) return out;
    input.remove_prefix(mark + kPieceMark.size());
  }
}

std::vector<Result> readAll(const std::string& archive, int capacity) {
  // The archive in a buffer of its exact size, so that a read past it reaches the sanitizer.
  auto bytes = FuzzExactBuffer<char>(archive.size());
  std::memcpy(bytes.get(), archive.data(), archive.size());
  auto body = FuzzExactBuffer<char>(static_cast<std::size_t>(capacity));
  WarcReaderStruct* reader = nullptr;
  FUZZ_CHECK(Warc_OpenMemory(bytes.get(), static_cast<int>(archive.size()), &reader) == 1);
  std::vector<Result> all;
  for (;;) {
    FUZZ_CHECK(all.size() < kResultsMaximum);
    int length = -1;
    WarcRecordInfo info{};
    const int result = Warc_Next(reader, body.get(), capacity, &length, &info);
    FUZZ_CHECK(result >= kWarcPage && result <= kWarcEnd);
    FUZZ_CHECK(length >= 0 && length <= capacity);
    FUZZ_CHECK(result == kWarcPage || length == 0);
    FUZZ_CHECK(info.offset >= 0);
    for (const char* text :
         {info.type, info.targetUri, info.recordId, info.date, info.contentType, info.problem}) {
      FUZZ_CHECK(text != nullptr && FuzzTerminatedWithin(text, kWarcUriSize));
    }
    FUZZ_CHECK((result == kWarcBroken) == (info.problem[0] != '\0'));
    if (result == kWarcEnd) break;
    all.push_back({result, info.offset, std::string(body.get(), static_cast<std::size_t>(length))});
  }
  // The end stays the end.
  int length = -1;
  WarcRecordInfo info{};
  FUZZ_CHECK(Warc_Next(reader, body.get(), capacity, &length, &info) == kWarcEnd);
  FUZZ_CHECK(Warc_Delete(&reader) == 1 && reader == nullptr);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  FuzzBlockCheck blocks;
  const int small = data[0] % 64;
  const std::string archive =
      pack(data[1] % 3, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  const std::vector<Result> cut = readAll(archive, small);
  const std::vector<Result> whole = readAll(archive, kLargeCapacity);
  FUZZ_CHECK(cut.size() == whole.size());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    FUZZ_CHECK(cut[i].offset == whole[i].offset);
    if (cut[i].result == whole[i].result) {
      FUZZ_CHECK(whole[i].body.compare(0, cut[i].body.size(), cut[i].body) == 0);
      if (cut[i].body.size() < static_cast<std::size_t>(small)) {
        FUZZ_CHECK(whole[i].body == cut[i].body);
      }
    } else {
      // Only a body damaged past the small room reads as a page there.
      FUZZ_CHECK(cut[i].result == kWarcPage && whole[i].result == kWarcBroken);
      FUZZ_CHECK(cut[i].body.size() == static_cast<std::size_t>(small));
    }
  }
  return 0;
}
