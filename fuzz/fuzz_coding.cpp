// Fuzz target: the coding module. The first byte picks the content coding (identity, gzip,
// deflate or one that cannot be undone) and whether the body is chunked, the second seeds the
// piece and room sizes; the rest is the body as a server would send it.
//   chunked: unframed in pieces, it gives the bytes and the verdict of one pass over the whole;
//   decoded in pieces into rooms of 1 to 64 bytes, it gives what one pass into a large room
//     gives, never more than the bound however much it expands; identity gives its input back,
//     and an unknown coding refuses exactly the bodies that have a byte;
//   the body read as a Content-Encoding value names a coding, the same one in any case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coding/coding.h"
#include "fuzz_common.h"

namespace {

constexpr int kOutputBound = 1 << 20;  // bytes of decoded output a run may produce
constexpr std::size_t kNameMaximum = 64;

// Piece sizes from 1 to 64, from a small generator.
struct Pieces {
  std::uint32_t state;
  int next() {
    state = state * 1103515245u + 12345u;
    return 1 + static_cast<int>((state >> 16) % 64);
  }
};

// The body without its chunk framing, in pieces or (pieces null) at once; *result is the verdict.
std::string unchunk(std::string_view input, Pieces* pieces, int* result, int* done) {
  CodingChunkedStruct state{};
  std::string out;
  *result = 1;
  std::size_t at = 0;
  while (at < input.size() && *result == 1 && state.done == 0) {
    const std::size_t size =
        pieces == nullptr ? input.size() : static_cast<std::size_t>(pieces->next());
    std::string piece(input.substr(at, size));
    int kept = -1;
    int used = -1;
    *result = Coding_Unchunk(&state, piece.data(), static_cast<int>(piece.size()), &kept, &used);
    FUZZ_CHECK(kept >= 0 && kept <= used && used <= static_cast<int>(piece.size()));
    if (*result == 1 && state.done == 0) FUZZ_CHECK(used == static_cast<int>(piece.size()));
    out.append(piece.data(), static_cast<std::size_t>(kept));
    at += static_cast<std::size_t>(used);
  }
  *done = state.done;
  return out;
}

struct Decoded {
  int result;
  int ended;
  std::string out;
};

// Decodes `input` in pieces into small rooms, or (pieces null) at once into one room of the
// bound, draining what the decoder holds as the transfer does.
Decoded decode(int coding, std::string_view input, Pieces* pieces) {
  static char room[kOutputBound];
  CodingDecoderStruct d{};
  Coding_Begin(&d, coding);
  Decoded got{1, 0, ""};
  std::size_t at = 0;
  while (got.result == 1 && (at < input.size() || d.holding == 1)) {
    const int left = kOutputBound - static_cast<int>(got.out.size());
    const std::size_t size =
        pieces == nullptr ? input.size() - at : static_cast<std::size_t>(pieces->next());
    const std::string_view piece = input.substr(at, size);
    const int capacity = pieces == nullptr ? left : pieces->next();
    const int give = capacity < left ? capacity : left;
    if (give == 0) break;
    int consumed = -1;
    int produced = -1;
    got.result = Coding_Decode(&d, piece.data(), static_cast<int>(piece.size()), &consumed, room,
                               give, &produced);
    FUZZ_CHECK(consumed >= 0 && consumed <= static_cast<int>(piece.size()));
    FUZZ_CHECK(produced >= 0 && produced <= give);
    FUZZ_CHECK(got.result == 1 || d.failed == 1);
    got.out.append(room, static_cast<std::size_t>(produced));
    at += static_cast<std::size_t>(consumed);
    if (consumed == 0 && produced == 0) break;
  }
  got.ended = Coding_StreamEnded(&d);
  Coding_Free(&d);
  for (PlatformInflateStruct* inflater : d.inflaters) FUZZ_CHECK(inflater == nullptr);
  return got;
}

void fuzzName(std::string_view input) {
  const std::string name(input.substr(0, kNameMaximum));
  const int coding = Coding_FromName(name);
  FUZZ_CHECK(coding >= kCodingIdentity && coding < kCodingEnd);
  std::string upper = name;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  FUZZ_CHECK(Coding_FromName(upper) == coding);
  FUZZ_CHECK(Coding_IsChunked(upper) == Coding_IsChunked(name));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  FuzzBlockCheck blocks;
  const int coding = data[0] % kCodingEnd;
  const bool chunked = (data[0] & 0x10) != 0;
  Pieces pieces{data[1] * 0x01000193u + 7};
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzzName(input);

  std::string body(input);
  if (chunked) {
    int splitResult = 0;
    int splitDone = 0;
    const std::string split = unchunk(input, &pieces, &splitResult, &splitDone);
    int wholeResult = 0;
    int wholeDone = 0;
    body = unchunk(input, nullptr, &wholeResult, &wholeDone);
    FUZZ_CHECK(split == body && splitResult == wholeResult && splitDone == wholeDone);
  }

  const Decoded split = decode(coding, body, &pieces);
  const Decoded whole = decode(coding, body, nullptr);
  FUZZ_CHECK(split.out.size() <= static_cast<std::size_t>(kOutputBound));
  FUZZ_CHECK(whole.out.size() <= static_cast<std::size_t>(kOutputBound));
  // Whatever both produced agrees byte for byte; the verdicts and lengths agree too unless a
  // run stopped at the bound first.
  const std::size_t common =
      split.out.size() < whole.out.size() ? split.out.size() : whole.out.size();
  FUZZ_CHECK(split.out.compare(0, common, whole.out, 0, common) == 0);
  if (split.out.size() < static_cast<std::size_t>(kOutputBound) &&
      whole.out.size() < static_cast<std::size_t>(kOutputBound)) {
    FUZZ_CHECK(split.result == whole.result);
    if (split.result == 1) FUZZ_CHECK(split.out == whole.out && split.ended == whole.ended);
  }
  if (coding == kCodingIdentity)
    FUZZ_CHECK(whole.result == 1 && whole.out == body && whole.ended == 0);
  if (coding == kCodingUnknown) {
    FUZZ_CHECK(whole.result == (body.empty() ? 1 : 0) && whole.out.empty());
  }
  return 0;
}
