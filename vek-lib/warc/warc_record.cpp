// warc: the record parser over the stream (WARC header block, block, end), the stored HTTP
// response of a response record and its body's codings, and the public operations.
#include <cerrno>
#include <cstring>
#include <string_view>

#include "coding/coding.h"
#include "file/file.h"
#include "platform/platform_core.h"
#include "vek-core/vek-core.h"
#include "warc/warc.h"
#include "warc/warc_stream.h"

namespace {
constexpr const char* kModule = "warc";

constexpr const char* kProblemTexts[kWarcProblemEnd] = {
    "",
    "not a WARC header",
    "WARC header longer than 65536 bytes",
    "WARC header cut short by the end of the data",
    "no valid Content-Length",
    "Content-Length runs past the end of the file",
    "Content-Length runs past the end of its gzip member",
    "broken gzip member",
    "gzip member cut short by the end of the file",
    "bytes that start no gzip member",
    "broken chunked body",
    "stored body does not decompress",
    "unsupported content coding",
    "read error",
};
static_assert(sizeof kProblemTexts / sizeof kProblemTexts[0] == kWarcProblemEnd);
static_assert(kWarcHeaderMaximum == 65536, "the header problem's text names the maximum");

constexpr int kLengthDigitsMaximum = 18;  // a Content-Length that cannot overflow 64 bits
constexpr char kHttpVersion[] = "HTTP/";
constexpr int kHttpVersionLength = sizeof kHttpVersion - 1;

// The record being read.
struct Record {
  WarcReaderStruct* r;
  bool bounded;      // it began a gzip member, so it must end within that member
  long long offset;  // as WarcRecordInfo::offset
  long long start;   // stream offset of its first byte
};

// A stored body on its way into the caller's buffer.
struct BodySink {
  char* body;
  int capacity;
  int length;                 // bytes in `body`
  bool full;                  // nothing more is taken
  int problem;                // WarcProblem; nothing more is taken
  bool chunked;               // Transfer-Encoding ends in chunked
  CodingChunkedStruct chunk;  // where the chunk grammar stands
  long long fed;              // body bytes given so far, framing included
  bool codingJudged;          // the first unframed byte was looked at
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// `text` into `dest` of `size` bytes with the terminator, cut to fit.
void copyCut(char* dest, int size, std::string_view text) {
  const std::size_t count = text.size() < static_cast<std::size_t>(size - 1)
                                ? text.size()
                                : static_cast<std::size_t>(size - 1);
  std::memcpy(dest, text.data(), count);
  dest[count] = '\0';
}

// Calls field(name, value) for each "Name: value" line of a header block after its first line,
// up to the blank line; a line without a colon, or folded onto the one before, names nothing.
template <class Field>
void forEachField(std::string_view block, Field field) {
  std::size_t at = block.find('\n');
  while (at != block.npos && at + 1 < block.size()) {
    const std::size_t begin = at + 1;
    at = block.find('\n', begin);
    const std::string_view line =
        block.substr(begin, (at == block.npos ? block.size() : at) - begin);
    if (trim(line).empty()) return;
    if (line.front() == ' ' || line.front() == '\t') continue;
    const std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    field(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

bool isHtml(std::string_view contentType) {
  const std::string_view media = trim(contentType.substr(0, contentType.find(';')));
  return media.empty() || Ascii_EqualNoCase(media, "text/html") ||
         Ascii_EqualNoCase(media, "application/xhtml+xml");
}

// More bytes for the record: within its member when it began one, else across members.
int fillFor(const Record& rec) {
  return rec.bounded ? WarcStream_Fill(rec.r) : WarcStream_FillAcross(rec.r);
}

// Makes `want` unread bytes available where the data has them: the count held, *fill saying why
// when it is short.
int need(const Record& rec, int want, int* fill) {
  WarcReaderStruct* r = rec.r;
  *fill = kWarcFillData;
  while (r->windowEnd - r->windowPos < want) {
    *fill = fillFor(rec);
    if (*fill != kWarcFillData) break;
  }
  return r->windowEnd - r->windowPos;
}

// Finds the blank line that ends a header block at the next unread byte, within `limit` bytes,
// starting the search `from` bytes in (where no earlier search found one). Its length through
// the blank line, or 0 with *fill why not (kWarcFillFull: not within the limit) and *searched
// the bytes known to hold no end. Bare LF line ends count as well.
int findBlockEnd(const Record& rec, int limit, int from, int* fill, int* searched) {
  WarcReaderStruct* r = rec.r;
  int at = from;
  for (;;) {
    const char* p = r->window + r->windowPos;
    const int held = r->windowEnd - r->windowPos;
    const int have = held < limit ? held : limit;
    while (at < have) {
      const auto* line = static_cast<const char*>(std::memchr(p + at, '\n', have - at));
      if (line == nullptr) {
        at = have;
        break;
      }
      const int i = static_cast<int>(line - p);
      if (i + 1 < have && p[i + 1] == '\n') return i + 2;
      if (i + 2 < have && p[i + 1] == '\r' && p[i + 2] == '\n') return i + 3;
      if (i + 1 >= have || (i + 2 >= have && p[i + 1] == '\r')) {
        at = i;  // the bytes after it decide
        break;
      }
      at = i + 1;
    }
    *searched = at;
    if (have >= limit) {
      *fill = kWarcFillFull;
      return 0;
    }
    *fill = fillFor(rec);
    if (*fill != kWarcFillData) return 0;
  }
}

void fillInfo(const WarcReaderStruct* r, long long offset, WarcRecordInfo* info) {
  info->offset = offset;
  info->type = r->type;
  info->targetUri = r->targetUri;
  info->recordId = r->recordId;
  info->date = r->date;
  info->contentType = r->contentType;
  info->status = 0;
  info->problem = kProblemTexts[kWarcProblemNone];
}

int broken(WarcRecordInfo* info, long long offset, int problem) {
  info->offset = offset;
  info->problem = kProblemTexts[problem];
  return kWarcBroken;
}

// A failed fill in the middle of a record: its problem, and how reading goes on.
int brokenRecord(const Record& rec, int fill, int cutProblem, WarcRecordInfo* info) {
  WarcReaderStruct* r = rec.r;
  if (fill == kWarcFillBroken) return broken(info, rec.offset, r->streamProblem);
  r->windowPos = r->windowEnd;  // the rest of the data, or of the member, belongs to no record
  if (fill == kWarcFillMemberEnd) {
    return broken(info, rec.offset,
                  cutProblem == kWarcProblemPastFile ? kWarcProblemPastMember : cutProblem);
  }
  return broken(info, rec.offset, cutProblem);  // the end of the data
}

// Where reading goes on after a record whose header is damaged: the rest of its member, or the
// next line that starts a record (from `resume` bytes past the record's start).
void loseRecord(const Record& rec, int resume, bool atLineStart) {
  WarcReaderStruct* r = rec.r;
  if (rec.bounded) {
    r->lost = kWarcLostMember;
    return;
  }
  r->lost = kWarcLostLine;
  r->windowPos += resume;
  r->scanAtLineStart = atLineStart ? 1 : 0;
}

// The body bytes at `bytes` (writable: chunk framing is taken out in place) into the sink.
void feed(WarcReaderStruct* r, BodySink* s, char* bytes, int count) {
  if (s->full || s->problem != kWarcProblemNone) return;
  char* data = bytes;
  int size = count;
  if (s->chunked && s->chunk.done == 0) {
    int kept = 0;
    int used = 0;
    if (Coding_Unchunk(&s->chunk, bytes, count, &kept, &used) == 1) {
      size = kept;
    } else if (s->fed == 0 && kept == 0) {
      s->chunked = false;  // no chunk framing at its start: stored already unframed
    } else {
      s->problem = kWarcProblemChunked;
      return;
    }
  } else if (s->chunked) {
    return;  // after the last chunk and its trailer
  }
  s->fed += count;
  if (size == 0) return;
  CodingDecoderStruct* decoder = &r->bodyDecoder;
  if (!s->codingJudged) {
    s->codingJudged = true;
    // A gzip body without the magic number was stored decompressed, its header left as sent.
    if (decoder->coding == kCodingGzip && static_cast<unsigned char>(data[0]) != 0x1F) {
      Coding_Begin(decoder, kCodingIdentity);
    }
  }
  while (size > 0 && s->length < s->capacity) {
    int consumed = 0;
    int produced = 0;
    if (Coding_Decode(decoder, data, size, &consumed, s->body + s->length, s->capacity - s->length,
                      &produced) != 1) {
      s->problem =
          decoder->coding == kCodingUnknown ? kWarcProblemCodingUnknown : kWarcProblemBodyCoding;
      return;
    }
    s->length += produced;
    data += consumed;
    size -= consumed;
    if (consumed == 0 && produced == 0) break;
  }
  s->full = s->length == s->capacity;
}

// Reads through `*left` bytes of the block, into the sink when there is one. kWarcFillData
// when all were read, else the fill that stopped it.
int drain(const Record& rec, long long* left, BodySink* sink) {
  WarcReaderStruct* r = rec.r;
  while (*left > 0) {
    if (r->windowPos == r->windowEnd) {
      const int fill = fillFor(rec);
      if (fill != kWarcFillData) return fill;
      continue;
    }
    const long long held = r->windowEnd - r->windowPos;
    const int count = static_cast<int>(held < *left ? held : *left);
    if (sink != nullptr) feed(r, sink, r->window + r->windowPos, count);
    r->windowPos += count;
    *left -= count;
  }
  return kWarcFillData;
}

// The block of a response record: a page when it holds an HTTP response with an HTML body.
// *fill is kWarcFillData unless the block is cut short.
int readResponse(const Record& rec, long long* left, char* body, int capacity, int* length,
                 WarcRecordInfo* info, int* fill) {
  WarcReaderStruct* r = rec.r;
  const int limit = static_cast<int>(*left < kWarcHeaderMaximum ? *left : kWarcHeaderMaximum);
  const int held = need(rec, kHttpVersionLength + 1 < limit ? kHttpVersionLength + 1 : limit, fill);
  if (held < kHttpVersionLength + 1 ||
      std::memcmp(r->window + r->windowPos, kHttpVersion, kHttpVersionLength) != 0 ||
      r->window[r->windowPos + kHttpVersionLength] < '0' ||
      r->window[r->windowPos + kHttpVersionLength] > '9') {
    if (*fill == kWarcFillData) *fill = drain(rec, left, nullptr);
    return kWarcSkipped;  // no HTTP response
  }
  int searched = 0;
  const int headerLength = findBlockEnd(rec, limit, 0, fill, &searched);
  if (headerLength == 0) {
    if (*fill == kWarcFillFull) *fill = drain(rec, left, nullptr);
    return kWarcSkipped;  // no blank line within the block or the limit: no response to read
  }
  *fill = kWarcFillData;
  const std::string_view header(r->window + r->windowPos, static_cast<std::size_t>(headerLength));
  // "HTTP/1.1 200 OK": the status follows the first blank.
  const std::size_t blank = header.find(' ');
  if (blank != header.npos && blank + 3 < header.size()) {
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4 && header[i] >= '0' && header[i] <= '9'; ++i) {
      status = status * 10 + (header[i] - '0');
    }
    info->status = status >= 100 ? status : 0;
  }
  bool chunked = false;
  int coding = kCodingIdentity;
  forEachField(header, [&](std::string_view name, std::string_view value) {
    if (Ascii_EqualNoCase(name, "Content-Type")) {
      copyCut(r->contentType, kWarcContentTypeSize, value);
    } else if (Ascii_EqualNoCase(name, "Transfer-Encoding")) {
      chunked = Coding_IsChunked(value) == 1;
    } else if (Ascii_EqualNoCase(name, "Content-Encoding")) {
      coding = Coding_FromName(value);
    }
  });
  r->windowPos += headerLength;
  *left -= headerLength;
  if (!isHtml(r->contentType)) {
    *fill = drain(rec, left, nullptr);
    return kWarcSkipped;
  }
  Coding_Begin(&r->bodyDecoder, coding);
  BodySink sink{};
  sink.body = body;
  sink.capacity = capacity;
  sink.full = capacity == 0;
  sink.chunked = chunked;
  *fill = drain(rec, left, &sink);
  if (*fill != kWarcFillData) return kWarcBroken;  // the caller reports the cut block
  if (sink.problem != kWarcProblemNone) return broken(info, rec.offset, sink.problem);
  *length = sink.length;
  return kWarcPage;
}

// The field values of a WARC header block into the reader; false without a usable length.
bool readWarcHeader(WarcReaderStruct* r, std::string_view header, long long* contentLength) {
  bool haveLength = false;
  forEachField(header, [&](std::string_view name, std::string_view value) {
    if (Ascii_EqualNoCase(name, "WARC-Type")) {
      copyCut(r->type, kWarcTypeSize, value);
    } else if (Ascii_EqualNoCase(name, "WARC-Target-URI")) {
      if (value.size() >= 2 && value.front() == '<' && value.back() == '>') {
        value = value.substr(1, value.size() - 2);
      }
      copyCut(r->targetUri, kWarcUriSize, value);
    } else if (Ascii_EqualNoCase(name, "WARC-Record-ID")) {
      copyCut(r->recordId, kWarcFieldSize, value);
    } else if (Ascii_EqualNoCase(name, "WARC-Date")) {
      copyCut(r->date, kWarcFieldSize, value);
    } else if (Ascii_EqualNoCase(name, "Content-Length")) {
      haveLength = !value.empty() && value.size() <= kLengthDigitsMaximum;
      long long number = 0;
      for (std::size_t i = 0; haveLength && i < value.size(); ++i) {
        haveLength = value[i] >= '0' && value[i] <= '9';
        number = number * 10 + (value[i] - '0');
      }
      if (haveLength) *contentLength = number;
    }
  });
  return haveLength;
}

// One record from the next unread byte, which is not a line end.
int readRecord(WarcReaderStruct* r, char* body, int capacity, int* length, WarcRecordInfo* info) {
  Record rec{};
  rec.r = r;
  rec.start = WarcStream_Position(r);
  rec.bounded = r->gzip == 1 && rec.start == r->memberStart;
  rec.offset = rec.bounded ? r->memberOffset : rec.start;
  info->offset = rec.offset;
  int fill = kWarcFillData;
  const int held = need(rec, kWarcVersionLength, &fill);
  if (fill == kWarcFillBroken) return brokenRecord(rec, fill, kWarcProblemNotWarc, info);
  if (held < kWarcVersionLength ||
      std::memcmp(r->window + r->windowPos, kWarcVersionLine, kWarcVersionLength) != 0) {
    loseRecord(rec, 1, false);
    return broken(info, rec.offset, kWarcProblemNotWarc);
  }
  // No later search needs to look again where an earlier one found no end.
  const long long clear = r->headerClearTo - rec.start;
  int searched = 0;
  const int headerLength = findBlockEnd(rec, kWarcHeaderMaximum,
                                        clear > 0 ? static_cast<int>(clear) : 0, &fill, &searched);
  if (headerLength == 0) {
    r->headerClearTo = rec.start + searched;
    if (fill == kWarcFillBroken) return brokenRecord(rec, fill, kWarcProblemHeaderCut, info);
    loseRecord(rec, 1, false);
    return broken(info, rec.offset,
                  fill == kWarcFillFull ? kWarcProblemHeaderLong : kWarcProblemHeaderCut);
  }
  long long left = 0;
  const std::string_view header(r->window + r->windowPos, static_cast<std::size_t>(headerLength));
  if (!readWarcHeader(r, header, &left)) {
    loseRecord(rec, headerLength, true);
    return broken(info, rec.offset, kWarcProblemLength);
  }
  r->windowPos += headerLength;
  int result = kWarcSkipped;
  if (Ascii_EqualNoCase(r->type, "response")) {
    result = readResponse(rec, &left, body, capacity, length, info, &fill);
  } else {
    fill = drain(rec, &left, nullptr);
  }
  if (fill != kWarcFillData) {
    *length = 0;
    return brokenRecord(rec, fill, kWarcProblemPastFile, info);
  }
  // The record ends with two line ends; fewer are taken too. They are looked for within the
  // record's member only: a failure of the next member is no fault of this record.
  fill = kWarcFillData;
  for (int taken = 0; taken < 4 && fill == kWarcFillData;) {
    if (r->windowPos == r->windowEnd) {
      fill = WarcStream_Fill(r);
    } else if (r->window[r->windowPos] == '\r' || r->window[r->windowPos] == '\n') {
      ++r->windowPos;
      ++taken;
    } else {
      break;
    }
  }
  // A record that began a member is good only when that member ends well too (its checksum
  // comes last), or holds more records.
  while (rec.bounded && fill == kWarcFillData) {
    while (r->windowPos < r->windowEnd &&
           (r->window[r->windowPos] == '\r' || r->window[r->windowPos] == '\n')) {
      ++r->windowPos;
    }
    if (r->windowPos < r->windowEnd) break;
    fill = WarcStream_Fill(r);
  }
  if (fill == kWarcFillBroken && rec.bounded) {
    *length = 0;
    return brokenRecord(rec, fill, kWarcProblemGzip, info);
  }
  // Damage after a whole record is the next call's report.
  if (fill == kWarcFillBroken) r->pendingBroken = 1;
  return result;
}

// After kWarcLostMember: drops the rest of the current member. kWarcFillData, or the fill that
// broke.
int dropMember(WarcReaderStruct* r) {
  for (;;) {
    r->windowPos = r->windowEnd;
    const int fill = WarcStream_Fill(r);
    if (fill == kWarcFillData) continue;
    return fill == kWarcFillBroken ? fill : kWarcFillData;
  }
}

// After kWarcLostLine: moves to the next line that starts "WARC/1." (a member's first byte
// starts a line). kWarcFillData when found, else the fill that ended the search.
int findLine(WarcReaderStruct* r) {
  bool lineStart = r->scanAtLineStart == 1;
  for (;;) {
    const char* p = r->window + r->windowPos;
    const int held = r->windowEnd - r->windowPos;
    if (lineStart && held >= kWarcVersionLength) {
      if (std::memcmp(p, kWarcVersionLine, kWarcVersionLength) == 0) return kWarcFillData;
      lineStart = false;
    }
    if (!lineStart) {
      const auto* end =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(held)));
      if (end != nullptr) {
        r->windowPos += static_cast<int>(end - p) + 1;
        lineStart = true;
        continue;
      }
      r->windowPos = r->windowEnd;
    }
    int fill = WarcStream_Fill(r);
    if (fill == kWarcFillMemberEnd) {
      r->windowPos = r->windowEnd;  // a short tail of the member starts no record
      fill = WarcStream_NextMember(r);
      lineStart = true;
    }
    if (fill == kWarcFillEnd) r->windowPos = r->windowEnd;
    if (fill != kWarcFillData) return fill;
  }
}

}  // namespace

int Warc_Open(const char* path, WarcReaderStruct** reader) {
  VEK_CHECK_POINTER(path);
  VEK_CHECK_POINTER(reader);
  *reader = nullptr;
  // The file module takes wide paths: one that is no UTF-8, or too long, would open another file.
  // The room past the longest path lets a conversion that fits end on its own verdict, and the
  // last unit terminates one that did not fit.
  constexpr int kRoom = kFilePathSize + 4;
  char16_t wide[kRoom];
  const int converted = String_Utf8ToWide(wide, path, kRoom);
  wide[kRoom - 1] = u'\0';
  if (String_LengthW(wide) >= kFilePathSize) {
    Platform_SetLastError(ENAMETOOLONG);
    return 0;
  }
  if (converted != 1) {
    Platform_SetLastError(EILSEQ);
    return 0;
  }
  auto* r = VEK_NEW(WarcReaderStruct);
  r->tag = kWarcReaderTag;
  r->source = kWarcSourceFile;
  File_Create(&r->file);
  if (File_Open(r->file, wide, kFileOpenReadBinary) != 1 || WarcStream_Start(r) != 1) {
    const int error = Platform_GetLastError();
    Warc_Delete(&r);
    Platform_SetLastError(error);
    return 0;
  }
  *reader = r;
  return 1;
}

int Warc_OpenMemory(const char* bytes, int length, WarcReaderStruct** reader) {
  VEK_CHECK_POINTER(bytes);
  VEK_CHECK_POINTER(reader);
  auto* r = VEK_NEW(WarcReaderStruct);
  r->tag = kWarcReaderTag;
  r->source = kWarcSourceMemory;
  r->memory = bytes;
  r->memoryLength = length > 0 ? length : 0;
  WarcStream_Start(r);
  *reader = r;
  return 1;
}

int Warc_Next(WarcReaderStruct* reader, char* body, int capacity, int* length,
              WarcRecordInfo* info) {
  VEK_CHECK_OBJECT(reader, kWarcReaderTag);
  VEK_CHECK_POINTER(body);
  VEK_CHECK_POINTER(length);
  VEK_CHECK_POINTER(info);
  WarcReaderStruct* r = reader;
  *length = 0;
  r->type[0] = '\0';
  r->targetUri[0] = '\0';
  r->recordId[0] = '\0';
  r->date[0] = '\0';
  r->contentType[0] = '\0';
  fillInfo(r, WarcStream_Position(r), info);
  if (r->pendingBroken == 1) {
    r->pendingBroken = 0;
    return broken(info, r->streamOffset, r->streamProblem);
  }
  const int lost = r->lost;
  r->lost = kWarcLostNone;
  int fill = kWarcFillData;
  if (lost == kWarcLostGzip) {
    if (WarcStream_FindMember(r) == 0) return kWarcEnd;
  } else if (lost == kWarcLostMember) {
    fill = dropMember(r);
  } else if (lost == kWarcLostLine) {
    fill = findLine(r);
  }
  // Line ends between records are passed over.
  while (fill == kWarcFillData) {
    while (r->windowPos < r->windowEnd &&
           (r->window[r->windowPos] == '\r' || r->window[r->windowPos] == '\n')) {
      ++r->windowPos;
    }
    if (r->windowPos < r->windowEnd) {
      return readRecord(r, body, capacity < 0 ? 0 : capacity, length, info);
    }
    fill = WarcStream_FillAcross(r);
  }
  if (fill == kWarcFillBroken) return broken(info, r->streamOffset, r->streamProblem);
  info->offset = WarcStream_Position(r);
  return kWarcEnd;
}

int Warc_Delete(WarcReaderStruct** reader) {
  VEK_CHECK_POINTER(reader);
  if (*reader == nullptr) return 1;
  WarcStream_Close(*reader);
  VEK_DELETE(reader);
  return 1;
}
