// coding: the content-coding names and the decoder over the platform's inflate.
#include <cstring>

#include "coding/coding.h"
#include "platform/platform_inflate.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "coding";

struct CodingName {
  const char* name;
  int coding;
};
// The empty name makes a missing or empty header mean identity. The whole trimmed value is
// compared, so "gzip, deflate" matches no row.
constexpr CodingName kCodingNames[] = {
    {"", kCodingIdentity},   {"identity", kCodingIdentity}, {"gzip", kCodingGzip},
    {"x-gzip", kCodingGzip}, {"deflate", kCodingDeflate},
};

// The platform format of each coding; 0 for those the decoder undoes without one.
constexpr int kInflateFormats[kCodingEnd] = {0, kPlatformInflateGzip, kPlatformInflateDeflate, 0};

// A trailing CR is dropped too, so a header value still ending in "\r" matches its name.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Clears holding so that the caller stops calling with no input. It returns 0 so that callers can
// return its result directly.
int failDecoder(CodingDecoderStruct* d) {
  d->failed = 1;
  d->holding = 0;
  return 0;
}
}  // namespace

int Coding_FromName(std::string_view contentEncoding) {
  const std::string_view name = trimBlanks(contentEncoding);
  for (const CodingName& row : kCodingNames) {
    if (Ascii_EqualNoCase(name, row.name)) return row.coding;
  }
  return kCodingUnknown;
}

// Only the text after the last comma counts: "gzip, chunked" gives 1, but "chunked, gzip" gives 0.
int Coding_IsChunked(std::string_view transferEncoding) {
  const std::size_t comma = transferEncoding.rfind(',');
  const std::string_view last =
      comma == transferEncoding.npos ? transferEncoding : transferEncoding.substr(comma + 1);
  return Ascii_EqualNoCase(trimBlanks(last), "chunked") ? 1 : 0;
}

int Coding_Begin(CodingDecoderStruct* decoder, int coding) {
  VEK_CHECK_POINTER(decoder);
  CodingDecoderStruct* d = decoder;
  // An out-of-range coding becomes kCodingUnknown. Identity and unknown have format 0 and need no
  // inflater.
  d->coding = coding >= kCodingIdentity && coding < kCodingEnd ? coding : kCodingUnknown;
  d->failed = 0;
  d->finished = 0;
  d->holding = 0;
  const int format = kInflateFormats[d->coding];
  if (format == 0) return 1;
  PlatformInflateStruct** inflater = &d->inflaters[d->coding];
  // Each coding's inflater is made on its first body and reset for later ones.
  if (*inflater == nullptr) {
    Platform_InflateCreate(inflater, format);
  } else {
    Platform_InflateReset(*inflater);
  }
  return 1;
}

int Coding_Decode(CodingDecoderStruct* decoder, const char* in, int count, int* consumed, char* out,
                  int room, int* produced) {
  VEK_CHECK_POINTER(decoder);
  VEK_CHECK_POINTER(consumed);
  VEK_CHECK_POINTER(produced);
  *consumed = 0;
  *produced = 0;
  CodingDecoderStruct* d = decoder;
  // A failed decoder keeps returning 0, with both counts zero, until Coding_Begin.
  if (d->failed == 1) return 0;
  if (count > 0) VEK_CHECK_POINTER(in);
  if (room > 0) VEK_CHECK_POINTER(out);
  // Copies as much as fits: 10 bytes in and a room of 4 give 4 consumed and 4 produced, and the
  // caller hands over the remaining 6 later.
  if (d->coding == kCodingIdentity) {
    const int n = count < room ? count : room;
    if (n > 0) std::memcpy(out, in, static_cast<std::size_t>(n));
    *consumed = n;
    *produced = n;
    return 1;
  }
  // Empty input is accepted, but the first byte fails the decoder.
  if (d->coding == kCodingUnknown) return count > 0 ? failDecoder(d) : 1;
  if (d->finished == 1) {
    *consumed = count;  // bytes after the end of the compressed stream are no part of the body
    return 1;
  }
  int finished = 0;
  if (Platform_InflateRun(d->inflaters[d->coding], in, count, consumed, out, room, produced,
                          &finished) != 1) {
    return failDecoder(d);
  }
  d->finished = finished;
  // A room filled exactly may leave output still inside the inflater. Once the stream has ended,
  // nothing is held.
  d->holding = *produced == room && finished == 0 ? 1 : 0;
  if (finished == 1) {
    *consumed = count;
  } else if (*consumed == 0 && *produced == 0 && count > 0 && room > 0) {
    return failDecoder(d);  // input and room but no progress: it would never move again
  }
  return 1;
}

int Coding_StreamEnded(const CodingDecoderStruct* decoder) {
  VEK_CHECK_POINTER(decoder);
  return decoder->finished;
}

int Coding_Free(CodingDecoderStruct* decoder) {
  VEK_CHECK_POINTER(decoder);
  for (PlatformInflateStruct*& inflater : decoder->inflaters) Platform_InflateDelete(&inflater);
  std::memset(decoder, 0, sizeof *decoder);
  return 1;
}
