// warc: a streaming reader of web archives (WARC/1.0 and WARC/1.1; plain, gzip with one member
// per record, or one gzip member for the whole file) that hands out the HTML pages of their
// response records, and reports every other record as skipped and every damaged part as broken;
// and a writer of such archives, a gzip member per record.
#pragma once

#include <type_traits>

#include "internet/internet.h"

struct WarcReaderStruct;  // opaque: warc_stream.h; the type tag is its first field
inline constexpr char kWarcReaderTag[] = "WarcReaderStruct (warc)";

enum WarcResult : int {
  kWarcPage = 1,     // an HTML response: its body is handed out
  kWarcSkipped = 2,  // any other record; info->type says which
  kWarcBroken = 3,   // a damaged part; info->problem says what, reading goes on after it
  kWarcEnd = 4,      // nothing more to read
};

// Bytes of a header block, first line and blank line included: a longer WARC header is taken
// for damage, a longer stored HTTP header for no response this reader can read (skipped).
inline constexpr int kWarcHeaderMaximum = 65536;
// Bytes of the texts handed out, terminator included; longer values are cut.
inline constexpr int kWarcTypeSize = 32;
inline constexpr int kWarcUriSize = kUrlLengthMaximum + 1;
inline constexpr int kWarcFieldSize = 128;  // WARC-Record-ID and WARC-Date
inline constexpr int kWarcContentTypeSize = 256;

struct WarcRecordInfo {
  // Where the record starts in the archive: for a record that begins a gzip member, that
  // member's first byte in the file; else (plain files, later records of a member) the byte
  // offset in the decompressed stream. A part broken between records: a gzip member that does
  // not decompress, its first byte in the file; bytes that start no gzip member, the first of
  // them; else where reading stood. kWarcEnd: where the data ended.
  long long offset;
  const char* type;         // WARC-Type ("" when absent or not yet read)
  const char* targetUri;    // WARC-Target-URI, without the <> some writers put around it
  const char* recordId;     // WARC-Record-ID
  const char* date;         // WARC-Date
  const char* contentType;  // the stored HTTP response's Content-Type ("" when absent)
  int status;               // the stored HTTP response's status code; 0 for other records
  const char* problem;      // kWarcBroken: a static text saying what is wrong; else ""
};
static_assert(std::is_standard_layout_v<WarcRecordInfo> && std::is_trivial_v<WarcRecordInfo>);

// Opens the archive file at `path` (UTF-8, read through the file module) into *reader: 1, or 0
// with *reader null when the file cannot be opened or read, or the path is no UTF-8 (EILSEQ) or
// longer than a file path (ENAMETOOLONG); the error number via Platform_GetLastError. Gzip is told
// from the first bytes, not from the name. The reader takes about 140 KB and zlib's state for gzip
// data; nothing grows with the archive or its records.
int Warc_Open(const char* path, WarcReaderStruct** reader);
// As Warc_Open over `length` bytes at `bytes`, which must outlive the reader; cannot fail: 1.
int Warc_OpenMemory(const char* bytes, int length, WarcReaderStruct** reader);
// Reads the next record: a WarcResult. For kWarcPage, the first `capacity` bytes of the stored
// body with its transfer coding (chunked) and content coding (gzip, x-gzip, deflate) undone are
// in `body` and their count in *length (the rest of the body is decoded through and dropped); for
// every other result *length is 0. *info is filled for every result; its texts are terminated
// and stay valid until the next call on the reader. A file that cannot be read is one kWarcBroken,
// then kWarcEnd.
int Warc_Next(WarcReaderStruct* reader, char* body, int capacity, int* length,
              WarcRecordInfo* info);
// Closes the file, frees the reader and nulls *reader; null is allowed. 1, cannot fail.
int Warc_Delete(WarcReaderStruct** reader);

// ---------------------------------------------------------------------------------------------
// Writer: WARC/1.1, a warcinfo record first, then per fetched page a response record (the
// response's header block with its framing fields replaced by the Content-Length of the body as
// kept, then that body) and a request record pointing to it (WARC-Concurrent-To); every record
// its own gzip member, with WARC-Target-URI, WARC-Date, WARC-Record-ID and SHA-1 digests in
// base32 (WARC-Payload-Digest, WARC-Block-Digest). The reader above reads it back.

struct WarcWriterStruct;

// Creates (or empties) the file at `path` (UTF-8) and writes its warcinfo record into *writer:
// 1, or 0 with *writer null when the file cannot be created or written.
int Warc_CreateWriter(const char* path, WarcWriterStruct** writer);
// Writes the exchange for the address `uri`: the request as sent, the response's header block
// as received and the body as kept. 1, or 0 once a write has failed (nothing more is written).
int Warc_WriteExchange(WarcWriterStruct* writer, const char* uri, const char* request,
                       int requestLength, const char* head, int headLength, const char* body,
                       int bodyLength);
// Closes the file, frees the writer and nulls *writer; null is allowed. 1, cannot fail.
int Warc_DeleteWriter(WarcWriterStruct** writer);
