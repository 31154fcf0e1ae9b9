// Body decoding: the transfer's side of the coding module. Transfer bytes wait in the scratch
// block, unframed, and are decoded into the buffer, whose limit bounds what a small compressed
// body may grow to.
#include <cstring>

#include "coding/coding.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";
}  // namespace

int WebGet_DecodeChunked(WebGetChunkedStruct* state, char* bytes, int count, int* kept, int* used) {
  return Coding_Unchunk(state, bytes, count, kept, used);
}

int WebGet_BeginBody(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetStruct* t = transfer;
  WebGet_EndBody(t);
  std::memset(&t->attempt.chunked, 0, sizeof t->attempt.chunked);
  Coding_Begin(&t->decoder, t->attempt.contentCoding);
  if (t->coded == nullptr) t->coded = static_cast<char*>(VEK_ALLOC(kWebGetReadSize));
  return 1;
}

int WebGet_EndBody(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  Coding_Free(&transfer->decoder);
  transfer->attempt.codedStart = 0;
  transfer->attempt.codedLength = 0;
  return 1;
}

int WebGet_ExpandBody(WebGetStruct* transfer, unsigned limit) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  WebGetStruct* t = transfer;
  const bool memoryMode = t->outputPath[0] == u'\0';
  while (t->attempt.codedLength > 0 || t->decoder.holding == 1) {
    // In memory the buffer grows in steps up to the limit; a file's buffer is emptied instead.
    if (memoryMode && static_cast<unsigned>(t->bufferLength) == t->bufferSize &&
        t->bufferSize < limit) {
      WebGet_GrowBuffer(t);
    }
    const unsigned end = t->bufferSize < limit ? t->bufferSize : limit;
    if (static_cast<unsigned>(t->bufferLength) >= end) return 1;  // full: the caller decides
    int consumed = 0;
    int produced = 0;
    if (Coding_Decode(&t->decoder, t->coded + t->attempt.codedStart, t->attempt.codedLength,
                      &consumed, t->buffer + t->bufferLength,
                      static_cast<int>(end) - t->bufferLength, &produced) != 1) {
      WebGet_SetError(t, kWebGetErrorDecoding);
      return 0;
    }
    t->attempt.codedStart += consumed;
    t->attempt.codedLength -= consumed;
    t->bufferLength += produced;
    if (consumed == 0 && produced == 0) break;  // nothing was held back after all
  }
  return 1;
}
