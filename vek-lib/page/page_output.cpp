// The page steps' output: a page's pieces written to standard output in large writes, or kept
// whole in a list slot's buffer with the source begun on every line.
#include <cstring>

#include "page/page.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "page";

constexpr int kStdoutBlock = 16384;  // bytes gathered before one write to standard output

// Bytes to standard output at once, under the debug lock, so that processes sharing the output
// (or the log) never mix their blocks. With -file the log gets them too, through the
// diagnostics (which then write standard output in order with their own lines).
bool writeOut(const char* bytes, int length) {
  DebugMessage hold(kModule, __LINE__);
  if ((Debug_GetFlags() & kDebugFile) == 0) return Debug_WriteStdout(bytes, length) == 1;
  hold.output(bytes, length);
  return true;  // a failure shows in Debug_StdoutFailed
}

// Room for `length` more bytes, growing a list buffer to twice the need; false when that would
// pass kPageOutputMaximum (the output is marked full and keeps no more).
bool makeRoom(PageOutputStruct* out, int length) {
  if (out->toStdout == 1 && out->used + length > out->capacity) PageOutput_Flush(out);
  if (length <= out->capacity - out->used) return true;
  if (out->toStdout == 1) return false;  // a piece longer than the block: written as it stands
  if (length > kPageOutputMaximum - out->used) {
    out->full = 1;
    return false;
  }
  const int need = out->used + length;
  const int grown = need > kPageOutputMaximum / 2 ? kPageOutputMaximum : 2 * need;
  out->bytes = static_cast<char*>(out->bytes == nullptr
                                      ? VEK_ALLOC(grown)
                                      : Memory_Grow(out->bytes, out->capacity, grown, kModule,
                                                    __LINE__));
  out->capacity = grown;
  return true;
}

void append(PageOutputStruct* out, const char* bytes, int length) {
  if (length <= 0 || out->full == 1) return;
  if (makeRoom(out, length)) {
    std::memcpy(out->bytes + out->used, bytes, static_cast<std::size_t>(length));
    out->used += length;
  } else if (out->toStdout == 1 && out->failed == 0 && !writeOut(bytes, length)) {
    out->failed = 1;
  }
}

}  // namespace

void PageOutput_Create(PageOutputStruct** out, int toStdout) {
  VEK_CHECK_POINTER(out);
  auto* made = VEK_NEW(PageOutputStruct);
  made->tag = kPageOutputTag;
  made->toStdout = toStdout == 1 ? 1 : 0;
  if (made->toStdout == 1) {
    made->bytes = static_cast<char*>(VEK_ALLOC(kStdoutBlock));
    made->capacity = kStdoutBlock;
  }
  *out = made;
}

void PageOutput_Delete(PageOutputStruct** out) {
  VEK_CHECK_POINTER(out);
  PageOutputStruct* o = *out;
  if (o == nullptr) return;
  VEK_CHECK_OBJECT(o, kPageOutputTag);
  if (o->toStdout == 1) PageOutput_Flush(o);
  if (o->bytes != nullptr) VEK_FREE(reinterpret_cast<void**>(&o->bytes), o->capacity);
  VEK_DELETE(out);
}

void PageOutput_Reset(PageOutputStruct* out, const char* prefix, int length) {
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  out->used = 0;
  out->midLine = 0;
  out->full = 0;
  out->prefix = length > 0 ? prefix : nullptr;
  out->prefixLength = length > 0 ? length : 0;
}

void PageOutput_Write(PageOutputStruct* out, const char* bytes, int length) {
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  if (out->prefix == nullptr) {
    append(out, bytes, length);
    if (length > 0) out->midLine = bytes[length - 1] != '\n' ? 1 : 0;
    return;
  }
  while (length > 0) {
    if (out->midLine == 0) append(out, out->prefix, out->prefixLength);
    const auto* end = static_cast<const char*>(std::memchr(bytes, '\n', length));
    const int piece = end != nullptr ? static_cast<int>(end - bytes) + 1 : length;
    append(out, bytes, piece);
    out->midLine = end == nullptr ? 1 : 0;
    bytes += piece;
    length -= piece;
  }
}

void PageOutput_EndLine(PageOutputStruct* out) {
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  if (out->midLine == 1) append(out, "\n", 1);
  out->midLine = 0;
}

int PageOutput_Flush(PageOutputStruct* out) {
  VEK_CHECK_OBJECT(out, kPageOutputTag);
  if (out->toStdout != 1) return 1;
  if (out->used > 0 && out->failed == 0) {
    Debug_Flush();  // what the diagnostics gathered (the banner) goes first
    if (!writeOut(out->bytes, out->used)) out->failed = 1;
  }
  out->used = 0;
  return out->failed == 0 ? 1 : 0;
}

