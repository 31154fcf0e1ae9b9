// Body decoding: chunked transfer coding (in place) and gzip or deflate content coding, whose
// output is bounded by the caller's limit so that a small body cannot grow without end.
#include <cstring>

#include "platform/platform_inflate.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size line ended: data follows, or the trailer after the last chunk.
void endSizeLine(WebGetChunkedStruct* s) {
  s->state = s->left == 0 ? kTrailerStart : kData;
}

// One byte of the chunk grammar outside the data; false when it breaks the grammar. Bare LF line
// ends are taken, as every client takes them.
bool step(WebGetChunkedStruct* s, char c) {
  switch (s->state) {
    case kSize: {
      const int digit = hexValue(c);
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

int WebGet_DecodeChunked(WebGetChunkedStruct* state, char* bytes, int count, int* kept, int* used) {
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

int WebGet_BeginBody(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetStruct* t = transfer;
  WebGet_EndBody(t);
  std::memset(&t->chunked, 0, sizeof t->chunked);
  if (t->contentCoding != 0) Platform_InflateCreate(&t->inflater, t->contentCoding);
  if ((t->chunkedBody == 1 || t->inflater != nullptr) && t->coded == nullptr) {
    t->coded = static_cast<char*>(VEK_ALLOC(kWebGetReadSize));
  }
  return 1;
}

int WebGet_EndBody(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  Platform_InflateDelete(&transfer->inflater);
  transfer->inflaterFull = 0;
  transfer->streamEnded = 0;
  transfer->codedStart = 0;
  transfer->codedLength = 0;
  return 1;
}

int WebGet_ExpandBody(WebGetStruct* transfer, unsigned limit) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetStruct* t = transfer;
  const bool memoryMode = t->outputPath[0] == u'\0';
  while (t->codedLength > 0 || t->inflaterFull == 1) {
    // In memory the buffer grows in steps up to the limit; a file's buffer is emptied instead.
    if (memoryMode && static_cast<unsigned>(t->bufferLength) == t->bufferSize &&
        t->bufferSize < limit) {
      WebGet_GrowBuffer(t);
    }
    const unsigned end = t->bufferSize < limit ? t->bufferSize : limit;
    if (static_cast<unsigned>(t->bufferLength) >= end) return 1;  // full: the caller decides
    const int room = static_cast<int>(end) - t->bufferLength;
    char* place = t->buffer + t->bufferLength;
    const char* from = t->coded + t->codedStart;
    int consumed = 0;
    int produced = 0;
    if (t->inflater == nullptr) {
      consumed = t->codedLength < room ? t->codedLength : room;
      std::memcpy(place, from, static_cast<std::size_t>(consumed));
      produced = consumed;
    } else {
      int finished = 0;
      if (Platform_InflateRun(t->inflater, from, t->codedLength, &consumed, place, room, &produced,
                              &finished) != 1) {
        WebGet_SetError(t, kWebGetErrorDecoding);
        return 0;
      }
      t->inflaterFull = produced == room && finished == 0 ? 1 : 0;
      t->streamEnded = finished;
      // Bytes after the end of the compressed stream are no part of the page.
      if (finished == 1) consumed = t->codedLength;
    }
    t->codedStart += consumed;
    t->codedLength -= consumed;
    t->bufferLength += produced;
    if (consumed == 0 && produced == 0) {
      if (t->codedLength == 0) {  // nothing was held back after all
        t->inflaterFull = 0;
        break;
      }
      // Input and room but no progress: a decoder that would never move again.
      WebGet_SetError(t, kWebGetErrorDecoding);
      return 0;
    }
  }
  return 1;
}
