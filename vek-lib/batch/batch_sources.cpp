// batch: the sources of a run, from the list file a block at a time, and from web archives.
#include "batch/batch_sources.h"

#include <cstring>
#include <string_view>

#include "file/file.h"
#include "html/html.h"
#include "internet/internet.h"
#include "vek-core/vek-core.h"
#include "warc/warc.h"

namespace {

constexpr const char* kModule = "batch";

constexpr char kReaderTag[] = "BatchReaderStruct (batch)";
constexpr int kBlockSize = 65536;             // bytes of the list read at once
constexpr int kNameSize = 3 * kFilePathSize;  // bytes of a list or archive name in UTF-8

}  // namespace

struct BatchReaderStruct {
  const char* tag;
  FileStruct* list;                           // null for a -warc run
  char name[kNameSize];                       // the list as given, for its notes
  char* block;                                // kBlockSize bytes of the list
  int used;                                   // bytes in the block
  int at;                                     // the next unread byte
  bool ended;                                 // the list's end was read
  bool failed;                                // reading the list failed: its note is out
  UrlStruct* url;                             // parses the list's addresses for their hosts
  WarcReaderStruct* archive;                  // the archive being read, else null
  char archiveName[kBatchSourceMaximum + 1];  // as the list or -warc names it
  long long skipped;
  bool archives;
};

namespace {

// The source's text and its prefix, the text and a tab.
void setText(BatchSource* source, BatchSourceKind kind, const char* text, int length) {
  source->kind = kind;
  std::memcpy(source->text, text, static_cast<std::size_t>(length));
  source->text[length] = '\0';
  std::memcpy(source->prefix, text, static_cast<std::size_t>(length));
  source->prefix[length] = '\t';
  source->prefix[length + 1] = '\0';
  source->prefixLength = length + 1;
}

// A note about `about` (a list line, the list, an archive): its error line is `message`.
void setNote(BatchSource* source, const char* about, int length, const char* message) {
  setText(source, BatchSourceKind::kNote, about, length);
  String_CopyN(source->note, message, kBatchNoteSize);
}

bool startsNoCase(const char* text, int length, const char* prefix) {
  const int n = String_Length(prefix);
  return length >= n && Ascii_EqualNoCase(std::string_view(text, n), std::string_view(prefix));
}

bool isAddress(const char* text, int length) {
  return startsNoCase(text, length, "http://") || startsNoCase(text, length, "https://");
}

bool endsWith(const char* text, int length, const char* suffix) {
  const int n = String_Length(suffix);
  return length >= n && std::memcmp(text + length - n, suffix, static_cast<std::size_t>(n)) == 0;
}

// "host:port" of an address in lower case, read by the URL parser the transfer uses, so that
// the spellings of one server (user information, the scheme's port written or not) share its
// connections.
void hostKeyOf(UrlStruct* url, const char* address, char* key) {
  Url_Parse(url, address);
  String_Format(key, kBatchHostKeySize, "%s:%d", url->host, url->port);
  for (char* c = key; *c != '\0'; ++c) *c = Ascii_ToLower(*c);
}

// The next line of the list into `out` (kBatchSourceMaximum bytes at most, the rest counted in
// *cut), without its line end; false at the end of the list or when it cannot be read on.
bool readLine(BatchReaderStruct* reader, char* out, int* length, long long* cut) {
  *length = 0;
  *cut = 0;
  bool any = false;
  for (;;) {
    const char* start = reader->block + reader->at;
    const int available = reader->used - reader->at;
    const auto* lineEnd = static_cast<const char*>(std::memchr(start, '\n', available));
    const int piece = lineEnd != nullptr ? static_cast<int>(lineEnd - start) : available;
    const int room = kBatchSourceMaximum - *length;
    const int taken = piece < room ? piece : room;
    std::memcpy(out + *length, start, static_cast<std::size_t>(taken));
    *length += taken;
    *cut += piece - taken;
    any = any || available > 0;
    if (lineEnd != nullptr) {
      reader->at += piece + 1;
      break;
    }
    reader->at = reader->used;
    if (reader->ended) {
      if (!any) return false;
      break;  // the last line has no line end
    }
    int count = 0;
    if (File_Read(reader->list, reader->block, kBlockSize, &count) != 1) {
      reader->failed = true;
      reader->ended = true;
      return false;
    }
    reader->used = count;
    reader->at = 0;
    if (count == 0) reader->ended = true;
  }
  if (*length > 0 && out[*length - 1] == '\r' && *cut == 0) --*length;
  out[*length] = '\0';
  return true;
}

bool isBlank(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

// Opens the archive `name` as the one being read; a note when it cannot be opened.
bool openArchive(BatchReaderStruct* reader, const char* name, int length, BatchSource* source) {
  reader->archives = true;
  std::memcpy(reader->archiveName, name, static_cast<std::size_t>(length));
  reader->archiveName[length] = '\0';
  if (Warc_Open(reader->archiveName, &reader->archive) == 1) return true;
  setNote(source, name, length, "Error: Cannot open the archive\n");
  return false;
}

// The next page or broken part of the archive being read: 1 with it in `source`, or 0 when the
// archive has ended (and is closed).
int nextOfArchive(BatchReaderStruct* reader, BatchSource* source) {
  if (source->body == nullptr) source->body = static_cast<char*>(VEK_ALLOC(kHtmlTextSize));
  for (;;) {
    WarcRecordInfo info{};
    int length = 0;
    switch (Warc_Next(reader->archive, source->body, kHtmlTextSize, &length, &info)) {
      case kWarcPage: {
        // A page without an address is named after its archive, so its lines still say where.
        const char* address = info.targetUri[0] != '\0' ? info.targetUri : reader->archiveName;
        const int cut = String_Length(address) < kBatchSourceMaximum ? String_Length(address)
                                                                     : kBatchSourceMaximum;
        setText(source, BatchSourceKind::kArchivePage, address, cut);
        source->bodyLength = length;
        String_CopyN(source->contentType, info.contentType, kBatchFieldSize);
        String_CopyN(source->recordId, info.recordId, kBatchFieldSize);
        String_CopyN(source->date, info.date, kBatchFieldSize);
        return 1;
      }
      case kWarcSkipped:
        ++reader->skipped;
        continue;
      case kWarcBroken: {
        char message[kBatchNoteSize];
        String_Format(message, sizeof message, "Error: Broken WARC record at offset %lld [%s]\n",
                      info.offset, info.problem);
        setNote(source, reader->archiveName, String_Length(reader->archiveName), message);
        return 1;
      }
      default:
        Warc_Delete(&reader->archive);
        return 0;
    }
  }
}

}  // namespace

void BatchSource_Init(BatchSource* source) {
  VEK_CHECK_POINTER(source);
  std::memset(source, 0, sizeof *source);
}

void BatchSource_SetUrl(BatchSource* source, UrlStruct* url, const char* text, int length) {
  VEK_CHECK_POINTER(source);
  VEK_CHECK_POINTER(text);
  setText(source, BatchSourceKind::kUrl, text, length);
  hostKeyOf(url, source->text, source->hostKey);
}

void BatchSource_Free(BatchSource* source) {
  VEK_CHECK_POINTER(source);
  if (source->body != nullptr) VEK_FREE(reinterpret_cast<void**>(&source->body), kHtmlTextSize);
}

int BatchReader_Open(BatchReaderStruct** reader, const char* name, bool list) {
  VEK_CHECK_POINTER(reader);
  VEK_CHECK_POINTER(name);
  *reader = nullptr;
  auto* made = Memory_AllocObject<BatchReaderStruct>(kModule, __LINE__);
  made->tag = kReaderTag;
  String_CopyN(made->name, name, kNameSize);
  if (list) {
    char16_t path[kFilePathSize + 1];
    String_Utf8ToWide(path, String_Compare(made->name, "-") == 1 ? "/dev/stdin" : made->name,
                      kFilePathSize + 1);
    File_Create(&made->list);
    if (File_Open(made->list, path, kFileOpenReadBinary) != 1) {
      VEK_MESSAGE("Error: Cannot open the list [%s]\n", made->name);
      File_Delete(&made->list);
      Memory_FreeObject(&made, kModule, __LINE__);
      return 0;
    }
    made->block = static_cast<char*>(VEK_ALLOC(kBlockSize));
    Url_Create(&made->url);
  } else {
    // One archive: one that cannot be opened is the run's error, not one page's.
    made->archives = true;
    String_CopyN(made->archiveName, made->name, kBatchSourceMaximum + 1);
    if (Warc_Open(made->archiveName, &made->archive) != 1) {
      VEK_MESSAGE("Error: Cannot open the archive [%s]\n", made->name);
      Memory_FreeObject(&made, kModule, __LINE__);
      return 0;
    }
  }
  *reader = made;
  return 1;
}

int BatchReader_Next(BatchReaderStruct* reader, BatchSource* source) {
  VEK_CHECK_OBJECT(reader, kReaderTag);
  VEK_CHECK_POINTER(source);
  char text[kBatchSourceMaximum + 1];
  int length = 0;
  long long cut = 0;
  for (;;) {
    if (reader->archive != nullptr && nextOfArchive(reader, source) == 1) return 1;
    if (reader->list == nullptr) return 0;
    if (!readLine(reader, text, &length, &cut)) {
      if (!reader->failed) return 0;
      reader->failed = false;  // one note, then the end
      setNote(source, reader->name, String_Length(reader->name),
              "Error: Cannot read the list any further\n");
      return 1;
    }
    if (cut == 0 && (isBlank(text, length) || text[0] == '#')) continue;
    // An address is fetched whatever its name ends with; a local archive is read, not parsed.
    if (cut > 0 || isAddress(text, length) ||
        !(endsWith(text, length, ".warc") || endsWith(text, length, ".warc.gz"))) {
      break;
    }
    if (!openArchive(reader, text, length, source)) return 1;  // its note
  }
  if (cut > 0) {
    char message[kBatchNoteSize];
    String_Format(message, sizeof message, "Error: List line longer than %d bytes\n",
                  kBatchSourceMaximum);
    setNote(source, text, length, message);
    return 1;
  }
  if (isAddress(text, length)) {
    BatchSource_SetUrl(source, reader->url, text, length);
    return 1;
  }
  setText(source, BatchSourceKind::kFile, text, length);
  return 1;
}

long long BatchReader_GetSkipped(const BatchReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kReaderTag);
  return reader->skipped;
}

int BatchReader_HasReadArchives(const BatchReaderStruct* reader) {
  VEK_CHECK_OBJECT(reader, kReaderTag);
  return reader->archives ? 1 : 0;
}

void BatchReader_Close(BatchReaderStruct** reader) {
  VEK_CHECK_POINTER(reader);
  BatchReaderStruct* r = *reader;
  if (r == nullptr) return;
  VEK_CHECK_OBJECT(r, kReaderTag);
  if (r->list != nullptr) File_Delete(&r->list);
  if (r->archive != nullptr) Warc_Delete(&r->archive);
  if (r->url != nullptr) Url_Delete(&r->url);
  if (r->block != nullptr) VEK_FREE(reinterpret_cast<void**>(&r->block), kBlockSize);
  Memory_FreeObject(reader, kModule, __LINE__);
}
