// coding: chunked framing, taken out of the body in place one piece at a time.
#include <cstring>

#include "coding/coding.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "coding";

enum ChunkedState : int {
  kSize = 0,      // hex digits of the chunk size
  kExtension,     // blanks or ";name=value" up to the line end
  kSizeEnd,       // LF after the CR of the size line
  kData,          // chunk data
  kDataCr,        // CR (or LF) after the chunk data
  kDataLf,        // LF after that CR
  kTrailerStart,  // a trailer line, or the empty line that ends the body
  kTrailer,       // the rest of a trailer line
  kFinalLf,       // LF after the CR of the empty last line
};

// Fifteen hex digits hold any size a 64-bit count can reach; more would wrap.
constexpr int kMaxSizeDigits = 15;

// The size line ended: data follows, or the trailer after the last chunk.
void endSizeLine(CodingChunkedStruct* s) {
  s->state = s->left == 0 ? kTrailerStart : kData;
}

// One byte of the chunk grammar outside the data; false when it breaks the grammar. Bare LF line
// ends are taken, as every client takes them.
bool step(CodingChunkedStruct* s, char c) {
  switch (s->state) {
    case kSize: {
      const int digit = Ascii_HexValue(c);
      if (digit >= 0) {
        if (++s->digits > kMaxSizeDigits) return false;
        s->left = s->left * 16 + static_cast<unsigned>(digit);
        return true;
      }
      if (s->digits == 0) return false;
      if (c == ';' || c == ' ' || c == '\t') {
        s->state = kExtension;
      } else if (c == '\r') {
        s->state = kSizeEnd;
      } else if (c == '\n') {
        endSizeLine(s);
      } else {
        return false;
      }
      return true;
    }
    case kExtension:
      if (c == '\r') s->state = kSizeEnd;
      if (c == '\n') endSizeLine(s);
      return true;
    case kSizeEnd:
      if (c != '\n') return false;
      endSizeLine(s);
      return true;
    case kDataCr:
      if (c == '\n') {
        s->state = kSize;
        s->digits = 0;
        return true;
      }
      s->state = kDataLf;
      return c == '\r';
    case kDataLf:
      s->state = kSize;
      s->digits = 0;
      return c == '\n';
    case kTrailerStart:
      if (c == '\r') {
        s->state = kFinalLf;
      } else if (c == '\n') {
        s->done = 1;
      } else {
        s->state = kTrailer;
      }
      return true;
    case kTrailer:
      if (c == '\n') s->state = kTrailerStart;
      return true;
    case kFinalLf:
      if (c != '\n') return false;
      s->done = 1;
      return true;
    default:
      return false;
  }
}
}  // namespace

int Coding_Unchunk(CodingChunkedStruct* state, char* bytes, int count, int* kept, int* used) {
  VEK_CHECK_POINTER(state);
  VEK_CHECK_POINTER(bytes);
  VEK_CHECK_POINTER(kept);
  VEK_CHECK_POINTER(used);
  *kept = 0;
  *used = 0;
  int in = 0;   // next input byte
  int out = 0;  // end of the data moved to the front
  while (in < count && state->done == 0) {
    if (state->state == kData) {
      const std::uint64_t available = static_cast<std::uint64_t>(count - in);
      const int n = static_cast<int>(state->left < available ? state->left : available);
      std::memmove(bytes + out, bytes + in, static_cast<std::size_t>(n));
      out += n;
      in += n;
      state->left -= static_cast<std::uint64_t>(n);
      if (state->left == 0) state->state = kDataCr;
      continue;
    }
    if (!step(state, bytes[in])) {
      *kept = out;
      *used = in;
      return 0;
    }
    ++in;
  }
  *kept = out;
  *used = in;
  return 1;
}
