// warc (inside the module): the reader record, and the stream under the record parser: the
// archive's bytes, decompressed member by member when the archive is gzip, into one window.
#pragma once

#include <type_traits>

#include "coding/coding.h"
#include "warc/warc.h"

struct FileStruct;
struct PlatformInflateStruct;

// What is wrong with a broken part; the texts are in kWarcProblemTexts (warc_record.cpp).
enum WarcProblem : int {
  kWarcProblemNone = 0,
  kWarcProblemNotWarc,        // the bytes at a record's start are no WARC version line
  kWarcProblemHeaderLong,     // no blank line within kWarcHeaderMaximum bytes
  kWarcProblemHeaderCut,      // the data ends inside the header block
  kWarcProblemLength,         // Content-Length missing or no number
  kWarcProblemPastFile,       // Content-Length runs past the end of the data
  kWarcProblemPastMember,     // Content-Length runs past the end of the record's gzip member
  kWarcProblemGzip,           // a gzip member does not decompress
  kWarcProblemGzipCut,        // the file ends inside a gzip member
  kWarcProblemNotGzip,        // bytes after a gzip member that start no other member
  kWarcProblemChunked,        // the stored body's chunked framing is damaged
  kWarcProblemBodyCoding,     // the stored body does not decompress
  kWarcProblemCodingUnknown,  // the stored body's content coding is one this reader lacks
  kWarcProblemRead,           // the file cannot be read
  kWarcProblemEnd
};

// Where the reader stands when a part was broken: how it finds the next record.
enum WarcLost : int {
  kWarcLostNone = 0,
  kWarcLostLine,    // scan the decompressed stream for a line that starts "WARC/1."
  kWarcLostMember,  // drop the rest of the current gzip member
  kWarcLostGzip,    // scan the file for a gzip member that decompresses to a WARC header
};

// Where the archive's bytes come from.
enum WarcSource : int {
  kWarcSourceFile = 1,    // a file of the file module, read and sought
  kWarcSourceMemory = 2,  // bytes the caller holds
};

// What a fill of the window brought.
enum WarcFill : int {
  kWarcFillData = 1,   // more bytes in the window
  kWarcFillMemberEnd,  // the current gzip member is used up (the next is not started)
  kWarcFillEnd,        // the data is used up
  kWarcFillBroken,     // a gzip or read failure: reader->streamProblem, ->streamOffset
  kWarcFillFull,       // the window is full of unread bytes
};

// What every record (and so every good gzip member) starts with.
inline constexpr char kWarcVersionLine[] = "WARC/1.";
inline constexpr int kWarcVersionLength = sizeof kWarcVersionLine - 1;

inline constexpr int kWarcRawSize = 65536;  // compressed bytes held
// The window holds a whole header block, the largest piece the parser needs in one view.
inline constexpr int kWarcWindowSize = kWarcHeaderMaximum + 16;

struct WarcReaderStruct {
  const char* tag;
  int source;              // WarcSource
  FileStruct* file;        // owned, kWarcSourceFile
  const char* memory;      // borrowed, kWarcSourceMemory
  long long memoryLength;  // bytes at `memory`
  long long sourceAt;      // file offset of the next byte the source gives
  int sourceEnded;         // 1 once a read gave nothing (or failed)
  int readFailed;          // 1 once a read failed, 2 once that was reported
  int gzip;                // 1 when the archive starts with the gzip magic
  // Compressed input (gzip only).
  char raw[kWarcRawSize];
  int rawPos;         // next unread byte
  int rawEnd;         // end of the bytes held
  long long rawBase;  // file offset of raw[0]
  PlatformInflateStruct* inflater;
  int inMember;            // 1 between a member's first byte and its end
  long long memberOffset;  // file offset of the current member
  long long memberStart;   // stream offset of the current member's first decompressed byte
  long long resyncFloor;   // a later gzip scan starts no earlier (keeps rescans linear)
  long long resyncFrom;    // where the next gzip scan starts
  // Decompressed window: the stream the record parser reads.
  char window[kWarcWindowSize];
  int windowPos;            // next unread byte
  int windowEnd;            // end of the bytes held
  long long windowBase;     // stream offset of window[0]
  long long headerClearTo;  // stream offset before which no header block ends (see the parser)
  // A failure of the stream, for the record parser to report.
  int streamProblem;  // WarcProblem
  long long streamOffset;
  int lost;             // WarcLost
  int pendingBroken;    // 1: the stream failure is reported by the next call
  int scanAtLineStart;  // kWarcLostLine: the next unread byte starts a line
  // The record handed out; the texts of WarcRecordInfo.
  char type[kWarcTypeSize];
  char targetUri[kWarcUriSize];
  char recordId[kWarcFieldSize];
  char date[kWarcFieldSize];
  char contentType[kWarcContentTypeSize];
  CodingDecoderStruct bodyDecoder;  // the stored bodies' content coding; its inflaters are kept
};
static_assert(std::is_standard_layout_v<WarcReaderStruct> && std::is_trivial_v<WarcReaderStruct>);

// Stream offset of the next unread window byte.
inline long long WarcStream_Position(const WarcReaderStruct* r) {
  return r->windowBase + r->windowPos;
}
// Sets up the source's first bytes and tells plain from gzip; 0 when the first read fails.
int WarcStream_Start(WarcReaderStruct* reader);
// Adds bytes of the current gzip member (or of the plain data) to the window; never starts the
// next member. A WarcFill.
int WarcStream_Fill(WarcReaderStruct* reader);
// Between members: starts the next one. kWarcFillData, kWarcFillEnd, or kWarcFillBroken (bytes
// that are no gzip member).
int WarcStream_NextMember(WarcReaderStruct* reader);
// WarcStream_Fill, starting the next member when one ends.
int WarcStream_FillAcross(WarcReaderStruct* reader);
// After kWarcLostGzip: positions the stream before the next gzip member that decompresses to a
// WARC version line (the window emptied); 1, or 0 when none is left.
int WarcStream_FindMember(WarcReaderStruct* reader);
// Closes the source (a file is deleted) and frees the decompressors; 1.
int WarcStream_Close(WarcReaderStruct* reader);
