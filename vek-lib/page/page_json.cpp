// page: one output line as a JSON object (JSON Lines), in valid UTF-8 whatever the page holds.
#include <climits>
#include <cstring>

#include "page/page.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "page";

// Worst case per input byte: a control byte becomes \u00XX.
constexpr int kEscapedPerByte = 6;
// The names, quotes, colons and commas of all five fields, the braces, line end and terminator.
constexpr int kFrame = 64;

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
  const unsigned char lead = c[0];
  int need = 0;                           // bytes of the whole sequence
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  int have = 1;
  for (; have < need && c + have < end; ++have) {
    const unsigned char b = c[have];
    if (have == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) break;
  }
  return have == need ? need : -have;
}

// Appends `length` bytes of `text` as the inside of a JSON string; `out` has room for
// kEscapedPerByte bytes per input byte. The end of what was written.
char* escape(const char* text, int length, char* out) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto* c = reinterpret_cast<const unsigned char*>(text);
  const auto* end = c + length;
  while (c < end) {
    const auto* run = c;  // bytes copied as they stand
    while (c < end && kClasses.of[*c] == kPlain) ++c;
    if (c != run) {
      std::memcpy(out, run, static_cast<std::size_t>(c - run));
      out += c - run;
      if (c == end) break;
    }
    if (kClasses.of[*c] == kEscape) {
      *out++ = '\\';
      if (const char e = shortEscape(*c); e != 0) {
        *out++ = e;
      } else {
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[*c >> 4];
        *out++ = kHex[*c & 0xF];
      }
      ++c;
      continue;
    }
    const int n = sequenceAt(c, end);
    if (n > 0) {
      std::memcpy(out, c, static_cast<std::size_t>(n));
      out += n;
      c += n;
    } else {
      *out++ = '\xEF';  // U+FFFD
      *out++ = '\xBF';
      *out++ = '\xBD';
      c -= n;
    }
  }
  return out;
}

int textLength(const char* text) {
  return text == nullptr ? 0 : String_Length(text);
}

// Appends `"name":"escaped text"` with a leading comma unless it is the first field.
char* field(char* out, const char* name, const char* text, int length, bool first) {
  if (!first) *out++ = ',';
  *out++ = '"';
  const int nameLength = String_Length(name);
  std::memcpy(out, name, static_cast<std::size_t>(nameLength));
  out += nameLength;
  *out++ = '"';
  *out++ = ':';
  *out++ = '"';
  out = escape(text, length, out);
  *out++ = '"';
  return out;
}

}  // namespace

int PageJson_Capacity(const PageJsonLine* line) {
  VEK_CHECK_POINTER(line);
  const long bytes = static_cast<long>(textLength(line->kind)) + textLength(line->tag) +
                     textLength(line->attr) + textLength(line->url) +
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
  char* c = out;
  *c++ = '{';
  c = field(c, "kind", line->kind, textLength(line->kind), true);
  c = field(c, "tag", line->tag, textLength(line->tag), false);
  if (line->attr != nullptr) c = field(c, "attr", line->attr, textLength(line->attr), false);
  c = field(c, "value", line->value, line->valueLength > 0 ? line->valueLength : 0, false);
  if (line->url != nullptr) c = field(c, "url", line->url, textLength(line->url), false);
  *c++ = '}';
  *c++ = '\n';
  *c = '\0';
  *length = static_cast<int>(c - out);
  return 1;
}
