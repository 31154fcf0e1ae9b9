// warc: the archive's bytes as one decompressed stream in a window: the source (file or memory),
// gzip members started one by one, and the scan for the next good member after a broken one.
#include <cstring>

#include "file/file.h"
#include "platform/platform_inflate.h"
#include "vek-core/vek-core.h"
#include "warc/warc_stream.h"

namespace {
constexpr const char* kModule = "warc";

constexpr unsigned char kGzipMagic0 = 0x1F;
constexpr unsigned char kGzipMagic1 = 0x8B;
constexpr unsigned char kGzipDeflate = 0x08;      // CM: the only method gzip defines
constexpr unsigned char kGzipFlagsUnused = 0xE0;  // FLG bits that must be zero
constexpr int kGzipMemberMinimum = 18;            // a 10-byte header and an 8-byte trailer
// Compressed bytes a candidate member may take to give its first decompressed bytes: a header
// with short optional fields and one block header fit easily, and the cap keeps the scan of a
// hostile file a bounded cost per byte.
constexpr int kProbeInput = 1024;
// The window is compacted when less than this is free at its end.
constexpr int kWindowMinimumRoom = 16384;

// One read from the source into `into`: the count, 0 at the end or on a failure (both final).
int readSource(WarcReaderStruct* r, char* into, int room) {
  if (r->sourceEnded == 1 || room <= 0) return 0;
  int count = 0;
  switch (r->source) {
    case kWarcSourceMemory: {
      const long long left = r->memoryLength - r->sourceAt;
      count = static_cast<int>(left < room ? left : room);
      if (count > 0) std::memcpy(into, r->memory + r->sourceAt, static_cast<std::size_t>(count));
      break;
    }
    case kWarcSourceFile:
      if (File_Read(r->file, into, room, &count) != 1) {
        r->readFailed = 1;
        count = 0;
      }
      break;
    default:
      break;
  }
  if (count <= 0) {
    r->sourceEnded = 1;
    return 0;
  }
  r->sourceAt += count;
  return count;
}

// Holds at least `want` compressed bytes from rawPos, or all that are left.
void refillRaw(WarcReaderStruct* r, int want) {
  if (r->rawEnd - r->rawPos >= want) return;
  if (r->rawPos > 0) {
    std::memmove(r->raw, r->raw + r->rawPos, static_cast<std::size_t>(r->rawEnd - r->rawPos));
    r->rawBase += r->rawPos;
    r->rawEnd -= r->rawPos;
    r->rawPos = 0;
  }
  while (r->rawEnd < want) {
    const int count = readSource(r, r->raw + r->rawEnd, kWarcRawSize - r->rawEnd);
    if (count == 0) return;
    r->rawEnd += count;
  }
}

// Moves the source to `offset`: true when it stands there, with *ended telling whether nothing
// follows; false when it cannot seek (it stays where it is).
bool seekSource(WarcReaderStruct* r, long long offset, bool* ended) {
  *ended = false;
  switch (r->source) {
    case kWarcSourceMemory:
      *ended = offset >= r->memoryLength;
      return true;
    case kWarcSourceFile:
      return r->readFailed == 0 && File_Seek(r->file, offset, 0) == 1;
    default:
      return false;
  }
}

// Moves the compressed input to `offset` of the file: within the bytes held, or by a seek of the
// source. A source that cannot seek stays where it is.
void reposition(WarcReaderStruct* r, long long offset) {
  if (offset >= r->rawBase && offset <= r->rawBase + r->rawEnd) {
    r->rawPos = static_cast<int>(offset - r->rawBase);
    return;
  }
  bool ended = false;
  if (!seekSource(r, offset, &ended)) return;
  r->sourceAt = offset;
  r->sourceEnded = ended ? 1 : 0;
  r->rawBase = offset;
  r->rawPos = 0;
  r->rawEnd = 0;
}

// Records a failure of the gzip layer and where the scan for the next member starts: after the
// member's first byte, but never before the point an earlier failure reached, so that no stretch
// of the file is decompressed again and again.
int failGzip(WarcReaderStruct* r, int problem, long long offset, long long scanFrom) {
  r->streamProblem = problem;
  r->streamOffset = offset;
  r->inMember = 0;
  r->lost = kWarcLostGzip;
  r->resyncFrom = scanFrom > r->resyncFloor ? scanFrom : r->resyncFloor;
  const long long reached = r->rawBase + r->rawPos;
  if (reached > r->resyncFloor) r->resyncFloor = reached;
  return kWarcFillBroken;
}

// The end of the data, or (once) a read failure.
int endOfSource(WarcReaderStruct* r) {
  if (r->readFailed != 1) return kWarcFillEnd;
  r->readFailed = 2;
  r->streamProblem = kWarcProblemRead;
  r->streamOffset = r->sourceAt;
  return kWarcFillBroken;
}

// Makes room at the window's end by dropping the bytes read.
void compactWindow(WarcReaderStruct* r) {
  if (r->windowPos == r->windowEnd) {
    r->windowBase += r->windowPos;
    r->windowPos = 0;
    r->windowEnd = 0;
  } else if (r->windowPos > 0 && kWarcWindowSize - r->windowEnd < kWindowMinimumRoom) {
    std::memmove(r->window, r->window + r->windowPos,
                 static_cast<std::size_t>(r->windowEnd - r->windowPos));
    r->windowBase += r->windowPos;
    r->windowEnd -= r->windowPos;
    r->windowPos = 0;
  }
}

int fillPlain(WarcReaderStruct* r, char* place, int room) {
  int count = 0;
  if (r->rawPos < r->rawEnd) {  // the first bytes, read to tell plain from gzip
    count = r->rawEnd - r->rawPos < room ? r->rawEnd - r->rawPos : room;
    std::memcpy(place, r->raw + r->rawPos, static_cast<std::size_t>(count));
    r->rawPos += count;
  } else {
    count = readSource(r, place, room);
  }
  if (count == 0) return endOfSource(r);
  r->windowEnd += count;
  return kWarcFillData;
}

int fillGzip(WarcReaderStruct* r, char* place, int room) {
  if (r->inMember == 0) return kWarcFillMemberEnd;
  for (;;) {
    if (r->rawPos == r->rawEnd) {
      refillRaw(r, 1);
      if (r->rawPos == r->rawEnd) {
        if (r->readFailed != 0) return endOfSource(r);
        return failGzip(r, kWarcProblemGzipCut, r->memberOffset, r->memberOffset + 1);
      }
    }
    int consumed = 0;
    int produced = 0;
    int finished = 0;
    const int good = Platform_InflateRun(r->inflater, r->raw + r->rawPos, r->rawEnd - r->rawPos,
                                         &consumed, place, room, &produced, &finished);
    r->rawPos += consumed;
    r->windowEnd += produced;
    // The bytes decoded before the damage are handed on; the inflater stays failed, so the next
    // fill reports it.
    if (good != 1 && produced == 0) {
      return failGzip(r, kWarcProblemGzip, r->memberOffset, r->memberOffset + 1);
    }
    if (finished == 1) r->inMember = 0;
    if (produced > 0) return kWarcFillData;
    if (finished == 1) return kWarcFillMemberEnd;
    if (consumed == 0) {  // input and room, yet no progress: nothing will ever come
      return failGzip(r, kWarcProblemGzip, r->memberOffset, r->memberOffset + 1);
    }
  }
}

// 1 when the compressed bytes at `at` (with `count` of them held) look like a gzip member whose
// data starts with a WARC version line.
bool probeMember(WarcReaderStruct* r, const char* at, int count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  if (count < kGzipMemberMinimum || bytes[1] != kGzipMagic1 || bytes[2] != kGzipDeflate ||
      (bytes[3] & kGzipFlagsUnused) != 0) {
    return false;
  }
  char first[kWarcVersionLength];
  int consumed = 0;
  int produced = 0;
  int finished = 0;
  Platform_InflateReset(r->inflater);
  return Platform_InflateRun(r->inflater, at, count < kProbeInput ? count : kProbeInput, &consumed,
                             first, kWarcVersionLength, &produced, &finished) == 1 &&
         produced == kWarcVersionLength &&
         std::memcmp(first, kWarcVersionLine, kWarcVersionLength) == 0;
}

}  // namespace

int WarcStream_Start(WarcReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  WarcReaderStruct* r = reader;
  refillRaw(r, 2);
  if (r->readFailed == 1) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(r->raw);
  r->gzip = r->rawEnd >= 2 && bytes[0] == kGzipMagic0 && bytes[1] == kGzipMagic1 ? 1 : 0;
  if (r->gzip == 1) Platform_InflateCreate(&r->inflater, kPlatformInflateGzip);
  return 1;
}

int WarcStream_Fill(WarcReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  WarcReaderStruct* r = reader;
  compactWindow(r);
  const int room = kWarcWindowSize - r->windowEnd;
  if (room == 0) return kWarcFillFull;
  char* place = r->window + r->windowEnd;
  return r->gzip == 1 ? fillGzip(r, place, room) : fillPlain(r, place, room);
}

int WarcStream_NextMember(WarcReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  WarcReaderStruct* r = reader;
  if (r->gzip == 0) return endOfSource(r);
  refillRaw(r, 2);
  const int have = r->rawEnd - r->rawPos;
  if (have == 0) return endOfSource(r);
  const auto* bytes = reinterpret_cast<const unsigned char*>(r->raw + r->rawPos);
  const long long offset = r->rawBase + r->rawPos;
  if (have < 2 || bytes[0] != kGzipMagic0 || bytes[1] != kGzipMagic1) {
    return failGzip(r, kWarcProblemNotGzip, offset, offset);
  }
  Platform_InflateReset(r->inflater);
  r->inMember = 1;
  r->memberOffset = offset;
  r->memberStart = r->windowBase + r->windowEnd;
  return kWarcFillData;
}

int WarcStream_FillAcross(WarcReaderStruct* reader) {
  for (;;) {
    const int fill = WarcStream_Fill(reader);
    if (fill != kWarcFillMemberEnd) return fill;
    const int next = WarcStream_NextMember(reader);
    if (next != kWarcFillData) return next;
  }
}

int WarcStream_FindMember(WarcReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  WarcReaderStruct* r = reader;
  r->windowBase += r->windowEnd;
  r->windowPos = 0;
  r->windowEnd = 0;
  r->inMember = 0;
  reposition(r, r->resyncFrom);
  for (;;) {
    refillRaw(r, kProbeInput);
    const int have = r->rawEnd - r->rawPos;
    if (have < kGzipMemberMinimum) {
      r->rawPos = r->rawEnd;
      return 0;
    }
    // While more can come, only candidates with a whole probe's input held are tried.
    const int span = r->sourceEnded == 1 ? have - kGzipMemberMinimum + 1 : have - kProbeInput + 1;
    const char* from = r->raw + r->rawPos;
    const auto* found = static_cast<const char*>(std::memchr(from, kGzipMagic0, span));
    if (found == nullptr) {
      r->rawPos += span;
      continue;
    }
    r->rawPos += static_cast<int>(found - from);
    if (probeMember(r, found, r->rawEnd - r->rawPos)) return 1;
    r->rawPos += 1;
  }
}

int WarcStream_Close(WarcReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  if (reader->file != nullptr) File_Delete(&reader->file);
  Platform_InflateDelete(&reader->inflater);
  Coding_Free(&reader->bodyDecoder);
  return 1;
}
