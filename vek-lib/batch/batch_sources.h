// batch (inside the module): the sources of a run, read one at a time from the list file or a
// web archive, so a list of any length costs the same memory.
#pragma once

struct BatchReaderStruct;
struct UrlStruct;

inline constexpr int kBatchSourceMaximum = 8191;  // bytes of a list line or an archived address
inline constexpr int kBatchHostKeySize = 256;     // bytes of "host:port" with the terminator
inline constexpr int kBatchFieldSize = 256;       // bytes of an archived page's header fields
inline constexpr int kBatchNoteSize = 512;        // bytes of a note's error line

enum class BatchSourceKind { kFile, kUrl, kArchivePage, kNote };

// One source. Its buffers are the caller's and are reused from source to source.
struct BatchSource {
  BatchSourceKind kind;
  char text[kBatchSourceMaximum + 1];    // the path or address as the list writes it; an archived
                                         // page's address
  char prefix[kBatchSourceMaximum + 2];  // what begins each of its lines: the text (for a note,
                                         // the list or archive it is about) and a tab
  int prefixLength;
  char hostKey[kBatchHostKeySize];  // kUrl: the host and port, in lower case
  char* body;                       // kArchivePage: the page (room for kHtmlTextSize bytes)
  int bodyLength;
  char contentType[kBatchFieldSize];  // kArchivePage: the stored response's, else empty
  char recordId[kBatchFieldSize];     // kArchivePage: the record's id and date, else empty
  char date[kBatchFieldSize];
  char note[kBatchNoteSize];  // kNote: the error line, line end included
};

// Empties a source for first use; cannot fail.
void BatchSource_Init(BatchSource* source);
// Makes `source` the address `text` of `length` bytes (at most kBatchSourceMaximum), its host
// key read with `url` (the caller's parser); cannot fail.
void BatchSource_SetUrl(BatchSource* source, UrlStruct* url, const char* text, int length);
// Frees what a source holds (an archived page's room); cannot fail.
void BatchSource_Free(BatchSource* source);

// Opens the list file `name` (UTF-8; "-" : standard input) when `list`, else the archive
// `name`. 1, or 0 after one error line when the file cannot be opened.
int BatchReader_Open(BatchReaderStruct** reader, const char* name, bool list);
// The next source into `source`: 1, or 0 at the end of the list. Blank lines and lines that
// start with # are skipped; a line may end with CR LF. A line starting http:// or https:// is an
// address, one ending .warc or .warc.gz an archive (whose pages and broken parts follow one by
// one), any other a file. A line too long, a list that cannot be read on, an archive that
// cannot be opened and a broken archive record each come as a note.
int BatchReader_Next(BatchReaderStruct* reader, BatchSource* source);
// Archive records passed over because they hold no HTML page; cannot fail.
long long BatchReader_GetSkipped(const BatchReaderStruct* reader);
// 1 when an archive was opened, else 0.
int BatchReader_HasReadArchives(const BatchReaderStruct* reader);
// Closes the list and any archive and frees the reader, nulling *reader; cannot fail.
void BatchReader_Close(BatchReaderStruct** reader);
