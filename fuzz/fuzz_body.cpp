// Fuzz target: the body decoders and the cookie parser. The first byte picks the part and the
// second seeds the piece sizes; the rest is the input.
//   chunked: decoded in pieces, it gives the bytes and the verdict of one decode of the whole.
//   gzip, deflate: inflated in pieces into small rooms, it gives what one inflate into a large
//     room gives, and never more than the bound, however much the input expands.
//   cookie: a Set-Cookie value; what is stored is whole (at most 4096 bytes of name and value,
//     no line break) and goes out in one Cookie line without a trailing separator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "platform/platform_inflate.h"
#include "webget/webget.h"

namespace {

constexpr int kOutputBound = 1 << 20;  // bytes of inflated output a run may produce

// Piece sizes from 1 to 64, from a small generator.
struct Pieces {
  std::uint32_t state;
  int next() {
    state = state * 1103515245u + 12345u;
    return 1 + static_cast<int>((state >> 16) % 64);
  }
};

void fuzzChunked(std::string_view input, Pieces* pieces) {
  WebGetChunkedStruct whole{};
  std::string all(input);
  int kept = 0;
  int used = 0;
  const int wholeResult =
      WebGet_DecodeChunked(&whole, all.data(), static_cast<int>(all.size()), &kept, &used);
  FUZZ_CHECK(kept >= 0 && kept <= used && used <= static_cast<int>(all.size()));
  const std::string expected = all.substr(0, static_cast<std::size_t>(kept));

  WebGetChunkedStruct split{};
  std::string got;
  int result = 1;
  std::size_t at = 0;
  while (at < input.size() && result == 1 && split.done == 0) {
    std::string piece(input.substr(at, static_cast<std::size_t>(pieces->next())));
    int pieceKept = 0;
    int pieceUsed = 0;
    result = WebGet_DecodeChunked(&split, piece.data(), static_cast<int>(piece.size()), &pieceKept,
                                  &pieceUsed);
    FUZZ_CHECK(pieceKept <= pieceUsed && pieceUsed <= static_cast<int>(piece.size()));
    if (result == 1 && split.done == 0) FUZZ_CHECK(pieceUsed == static_cast<int>(piece.size()));
    got.append(piece.data(), static_cast<std::size_t>(pieceKept));
    at += static_cast<std::size_t>(pieceUsed);
  }
  FUZZ_CHECK(result == wholeResult);
  FUZZ_CHECK(split.done == whole.done);
  FUZZ_CHECK(got == expected);
}

// Inflates `input` into `out`: in pieces and rooms of 1 to 64 bytes, or with `pieces` null all
// of it into one room of the bound. False on corrupt data.
bool inflate(int format, std::string_view input, Pieces* pieces, std::string* out) {
  static char room[kOutputBound];
  PlatformInflateStruct* z = nullptr;
  FUZZ_CHECK(Platform_InflateCreate(&z, format) == 1);
  bool ok = true;
  std::size_t at = 0;
  for (;;) {
    const int left = kOutputBound - static_cast<int>(out->size());
    const std::string_view piece = pieces == nullptr
                                       ? input.substr(at)
                                       : input.substr(at, static_cast<std::size_t>(pieces->next()));
    const int capacity = pieces == nullptr ? left : pieces->next();
    const int give = capacity < left ? capacity : left;
    if (give == 0) break;
    int consumed = 0;
    int produced = 0;
    int finished = 0;
    if (Platform_InflateRun(z, piece.data(), static_cast<int>(piece.size()), &consumed, room, give,
                            &produced, &finished) != 1) {
      ok = false;
      break;
    }
    FUZZ_CHECK(consumed >= 0 && consumed <= static_cast<int>(piece.size()));
    FUZZ_CHECK(produced >= 0 && produced <= give);
    out->append(room, static_cast<std::size_t>(produced));
    at += static_cast<std::size_t>(consumed);
    if (finished == 1) break;
    // No input left and room to spare: nothing more can come.
    if (at >= input.size() && produced < give) break;
  }
  Platform_InflateDelete(&z);
  FUZZ_CHECK(z == nullptr);
  return ok;
}

void fuzzInflate(int format, std::string_view input, Pieces* pieces) {
  std::string split;
  const bool splitOk = inflate(format, input, pieces, &split);
  std::string whole;
  const bool wholeOk = inflate(format, input, nullptr, &whole);
  FUZZ_CHECK(split.size() <= static_cast<std::size_t>(kOutputBound));
  FUZZ_CHECK(whole.size() <= static_cast<std::size_t>(kOutputBound));
  // Whatever both produced agrees byte for byte; the verdicts and lengths agree too unless a
  // run stopped at the bound first.
  const std::size_t common = split.size() < whole.size() ? split.size() : whole.size();
  FUZZ_CHECK(split.compare(0, common, whole, 0, common) == 0);
  if (split.size() < static_cast<std::size_t>(kOutputBound) &&
      whole.size() < static_cast<std::size_t>(kOutputBound)) {
    FUZZ_CHECK(splitOk == wholeOk);
    if (splitOk) FUZZ_CHECK(split == whole);
  }
}

void fuzzCookie(std::string_view input) {
  const std::string value(input);  // stops at a NUL as well
  WebGetStruct* t = nullptr;
  FUZZ_CHECK(WebGet_Create(&t) == 1);
  WebGet_SetUrl(t, "https://www.example.com/dir/page.html");
  WebGet_EvaluateSetCookie(t, value.c_str());
  WebGet_EvaluateSetCookie(t, "other=1; Path=/");
  for (const CookieStruct* c = t->cookies; c != nullptr; c = c->next) {
    const std::string_view name(c->name);
    const std::string_view text(c->value);
    FUZZ_CHECK(!name.empty() &&
               name.size() + text.size() <= static_cast<std::size_t>(kCookieMaximum));
    FUZZ_CHECK(name.find_first_of("\r\n") == name.npos && text.find_first_of("\r\n") == text.npos);
    FUZZ_CHECK(c->path[0] == '/');
  }
  static char request[kWebGetRequestSize];
  if (WebGet_ComposeRequest(t, request, kWebGetRequestSize) == 1) {
    const std::string_view sent(request);
    FUZZ_CHECK(sent.find("; \r\n") == sent.npos);
    const std::size_t line = sent.find("\r\nCookie: ");
    FUZZ_CHECK(line != sent.npos);  // "other" always matches
    FUZZ_CHECK(sent.find("\r\nCookie: ", line + 1) == sent.npos);
  }
  FUZZ_CHECK(WebGet_Delete(&t) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FuzzStartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  FuzzBlockCheck blocks;
  Pieces pieces{data[1] * 0x01000193u + 7};
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 4) {
    case 0:
      fuzzChunked(input, &pieces);
      break;
    case 1:
      fuzzInflate(kPlatformInflateGzip, input, &pieces);
      break;
    case 2:
      fuzzInflate(kPlatformInflateDeflate, input, &pieces);
      break;
    default:
      fuzzCookie(input);
      break;
  }
  return 0;
}
