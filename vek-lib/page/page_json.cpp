// page: one output line as a JSON object (JSON Lines), in valid UTF-8 whatever the page holds.
#include <climits>
#include <cstring>
#include <string_view>

#include "page/page.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "page";

// Worst case per input byte: a control byte becomes \u00XX.
constexpr int kEscapedPerByte = 6;
// The names, quotes, colons and commas of all eight fields, the braces, line end and terminator.
constexpr int kFrame = 128;

// What a byte needs: copied as it stands, escaped, or read as part of a UTF-8 sequence.
enum ByteClass : unsigned char { kPlain, kEscape, kMultibyte };

constexpr auto kClasses = [] {
  struct Table {
    ByteClass of[256];
  } table{};
  for (int b = 0; b < 256; ++b) {
    table.of[b] = b < 0x20 || b == '"' || b == '\\' ? kEscape : b < 0x80 ? kPlain : kMultibyte;
  }
  return table;
}();

// The two-character escapes JSON has; the other control bytes become \u00XX.
constexpr char shortEscape(unsigned char b) {
  switch (b) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// Bytes of the well-formed UTF-8 sequence at `c` when it is one (a positive count), else minus
// the bytes of its longest ill-formed start (at least one), which one U+FFFD stands for: the
// rule browsers and Python's decoder follow.
int sequenceAt(const unsigned char* c, const unsigned char* end) {
  const Utf8Sequence sequence = String_ReadUtf8(
      std::string_view(reinterpret_cast<const char*>(c), static_cast<std::size_t>(end - c)));
  return sequence.whole ? sequence.length : -sequence.length;
}

// The bytes of one JSON line on their way into a buffer; when a sink is given, a full buffer goes
// to it and is used again, so a value of any length passes through a small one.
struct LineWriter {
  char* begin;        // the buffer
  char* at;           // the next byte to write
  char* end;          // one past the last byte that may take a JSON byte
  void* context;      // the sink's
  PageJsonSink sink;  // null: the buffer holds the whole line

  // Makes room for `count` bytes (a few: far fewer than the buffer holds) by handing the buffer
  // to the sink.
  void room(int count) {
    if (end - at >= count || sink == nullptr) return;
    flush();
  }
  void flush() {
    if (at != begin) sink(context, begin, static_cast<int>(at - begin));
    at = begin;
  }
  void put(const char* text, int count) {
    room(count);
    std::memcpy(at, text, static_cast<std::size_t>(count));
    at += count;
  }
};

// Appends `length` bytes of `text` as the inside of a JSON string.
void escape(LineWriter& out, const char* text, int length) {
  const auto* c = reinterpret_cast<const unsigned char*>(text);
  const auto* end = c + length;
  while (c < end) {
    out.room(kEscapedPerByte);
    // Bytes copied as they stand, as many as the buffer takes.
    const long space = out.end - out.at;
    const auto* limit = end - c < space ? end : c + space;
    const auto* run = c;
    while (c < limit && kClasses.of[*c] == kPlain) ++c;
    if (c != run) {
      std::memcpy(out.at, run, static_cast<std::size_t>(c - run));
      out.at += c - run;
      continue;
    }
    out.room(kEscapedPerByte);
    if (kClasses.of[*c] == kEscape) {
      *out.at++ = '\\';
      if (const char e = shortEscape(*c); e != 0) {
        *out.at++ = e;
      } else {
        *out.at++ = 'u';
        *out.at++ = '0';
        *out.at++ = '0';
        *out.at++ = kAsciiHexLower[*c >> 4];
        *out.at++ = kAsciiHexLower[*c & 0xF];
      }
      ++c;
      continue;
    }
    const int n = sequenceAt(c, end);
    if (n > 0) {
      std::memcpy(out.at, c, static_cast<std::size_t>(n));
      out.at += n;
      c += n;
    } else {
      out.put("\xEF\xBF\xBD", 3);  // U+FFFD
      c -= n;
    }
  }
}

int textLength(const char* text) {
  return text == nullptr ? 0 : String_Length(text);
}

// Appends `"name":"escaped text"` with a leading comma unless it is the first field.
void field(LineWriter& out, const char* name, const char* text, int length, bool first) {
  char head[24];  // ,"warc_record_id":"
  int used = 0;
  if (!first) head[used++] = ',';
  head[used++] = '"';
  for (const char* n = name; *n != '\0'; ++n) head[used++] = *n;
  head[used++] = '"';
  head[used++] = ':';
  head[used++] = '"';
  out.put(head, used);
  escape(out, text, length);
  out.put("\"", 1);
}

void writeLine(const PageJsonLine* line, LineWriter& out) {
  out.put("{", 1);
  // A list run's lines say first where they come from.
  const bool sourced = line->source != nullptr;
  if (sourced) field(out, "source", line->source, textLength(line->source), true);
  if (line->recordId != nullptr) {
    field(out, "warc_record_id", line->recordId, textLength(line->recordId), false);
  }
  if (line->date != nullptr) field(out, "warc_date", line->date, textLength(line->date), false);
  field(out, "kind", line->kind, textLength(line->kind), !sourced);
  field(out, "tag", line->tag, textLength(line->tag), false);
  if (line->attr != nullptr) field(out, "attr", line->attr, textLength(line->attr), false);
  field(out, "value", line->value, line->valueLength > 0 ? line->valueLength : 0, false);
  if (line->url != nullptr) field(out, "url", line->url, textLength(line->url), false);
  out.put("}\n", 2);
}

}  // namespace

int PageJson_Capacity(const PageJsonLine* line) {
  VEK_CHECK_POINTER(line);
  const long bytes = static_cast<long>(textLength(line->kind)) + textLength(line->tag) +
                     textLength(line->attr) + textLength(line->url) + textLength(line->source) +
                     textLength(line->recordId) + textLength(line->date) +
                     (line->valueLength > 0 ? line->valueLength : 0);
  constexpr long kLargest = (INT_MAX - kFrame) / kEscapedPerByte;  // texts past it fit no buffer
  return bytes > kLargest ? INT_MAX : static_cast<int>(bytes * kEscapedPerByte + kFrame);
}

int PageJson_Format(const PageJsonLine* line, char* out, int capacity, int* length) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(out);
  VEK_CHECK_POINTER(length);
  *length = 0;
  if (capacity > 0) out[0] = '\0';
  const int needed = PageJson_Capacity(line);
  if (needed == INT_MAX || capacity < needed) return 0;
  LineWriter writer{out, out, out + capacity - 1, nullptr, nullptr};
  writeLine(line, writer);
  *writer.at = '\0';
  *length = static_cast<int>(writer.at - out);
  return 1;
}

int PageJson_Write(const PageJsonLine* line, char* scratch, int capacity, void* context,
                   PageJsonSink sink) {
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(scratch);
  VEK_CHECK_POINTER(sink);
  if (capacity < kPageJsonScratchMinimum) return 0;
  LineWriter writer{scratch, scratch, scratch + capacity, context, sink};
  writeLine(line, writer);
  writer.flush();
  return 1;
}

int PageJson_WriteString(const char* text, int length, char* scratch, int capacity, void* context,
                         PageJsonSink sink) {
  VEK_CHECK_POINTER(text);
  VEK_CHECK_POINTER(scratch);
  VEK_CHECK_POINTER(sink);
  if (capacity < kPageJsonScratchMinimum) return 0;
  LineWriter writer{scratch, scratch, scratch + capacity, context, sink};
  writer.put("\"", 1);
  escape(writer, text, length > 0 ? length : 0);
  writer.put("\"", 1);
  writer.flush();
  return 1;
}

int PageJson_WritePage(const PageJsonPage* page, char* scratch, int capacity, void* context,
                       PageJsonSink sink) {
  VEK_CHECK_POINTER(page);
  VEK_CHECK_POINTER(scratch);
  VEK_CHECK_POINTER(sink);
  if (capacity < kPageJsonScratchMinimum) return 0;
  LineWriter out{scratch, scratch, scratch + capacity, context, sink};
  out.put("{", 1);
  field(out, "kind", "page", 4, true);
  field(out, "source", page->source, textLength(page->source), false);
  field(out, "url", page->url, textLength(page->url), false);
  char number[48];
  int used = 0;
  if (page->error != nullptr) {
    field(out, "error", page->error, textLength(page->error), false);
  } else {
    used = String_Format(number, sizeof number, ",\"status\":%d", page->status);
    out.put(number, used);
  }
  used = String_Format(number, sizeof number, ",\"depth\":%d}\n", page->depth);
  out.put(number, used);
  out.flush();
  return 1;
}
