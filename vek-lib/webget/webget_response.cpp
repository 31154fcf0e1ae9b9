// Response evaluation: status line, Location, Content-Length, Content-Range, Connection and
// Set-Cookie from a received header block; every other header goes to the header list.
#include <cstdint>
#include <cstring>

#include "coding/coding.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"
#include "vek-str/vek-str.h"

namespace {
constexpr const char* kModule = "webget";

// Values are held cut to this (stored headers to kHeaderValueSize, a Location to its size).
constexpr int kLineSize = 8192;

// A folded value keeps no line break: each CR and LF becomes a blank, so no response byte can
// start a line of a later request.
void copyUnfolded(char* dest, const char* value) {
  int i = 0;
  for (; value[i] != '\0' && i < kLineSize - 1; ++i) {
    dest[i] = value[i] == '\r' || value[i] == '\n' ? ' ' : value[i];
  }
  dest[i] = '\0';
}

void trimTrailingBlanks(char* text) {
  int n = String_Length(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
}

// The status line that must open every reply: "HTTP/" version, a blank, a three-digit code, and
// a blank and the reason phrase up to the line end (both may be missing). Read from the raw
// block, so a colon in the reason phrase is no header. False, with nothing stored, for any
// other first line: such a reply is no HTTP response at all.
bool evaluateStatusLine(WebGetStruct* t, const char* text) {
  if (String_StartsWith(text, "HTTP/") != 1) return false;
  const char* p = text + 5;
  if (!Ascii_IsDigit(p[0])) return false;
  double version = p[0] - '0';
  ++p;
  if (p[0] == '.' && Ascii_IsDigit(p[1])) {
    version += (p[1] - '0') / 10.0;
    p += 2;
  }
  if (p[0] != ' ' || p[1] < '1' || p[1] > '9' || !Ascii_IsDigit(p[2]) || !Ascii_IsDigit(p[3])) return false;
  const unsigned code = static_cast<unsigned>((p[1] - '0') * 100 + (p[2] - '0') * 10 + p[3] - '0');
  p += 4;
  if (*p != ' ' && *p != '\r' && *p != '\n' && *p != '\0') return false;
  while (*p == ' ') ++p;
  // The reason is printed in notices and errors: a control byte becomes "?", so no reply can
  // steer the terminal that shows it.
  int length = 0;
  for (; p[length] != '\0' && p[length] != '\r' && p[length] != '\n'; ++length) {
    if (length == kWebGetReasonSize - 1) break;
    const auto byte = static_cast<unsigned char>(p[length]);
    t->attempt.reason[length] = (byte < 0x20 && byte != '\t') || byte == 0x7F ? '?' : p[length];
  }
  t->attempt.reason[length] = '\0';
  trimTrailingBlanks(t->attempt.reason);
  t->attempt.statusCode = code;
  t->attempt.responseVersion = version;
  return true;
}

// True when the decimal number at the start of `value` (after blanks and a sign) has more
// than 18 significant digits: it would wrap in 64 bits and announce some other length.
bool tooLarge(const char* value) {
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0') ++p;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) ++digits;
  return digits > 18;
}

void evaluateHeader(WebGetStruct* t, const char* name, const char* value) {
  if (String_CompareNoCase(name, "Location") == 1) {
    String_CopyN(t->attempt.location, value, kWebGetLocationSize - 1);
    trimTrailingBlanks(t->attempt.location);
  } else if (String_CompareNoCase(name, "Content-Length") == 1) {
    std::int64_t length = 0;
    // A length too large to hold counts as none, like a negative one or no number: read to the
    // close. On a pooled connection "0" is a length, an empty body; a single retrieval reads
    // such a body to the close, as it always has.
    const bool usable = String_ParseInt64(value, &length) == 1 && length >= 0 && !tooLarge(value) &&
                        (length > 0 || t->pool != nullptr);
    t->attempt.contentLength = usable ? static_cast<std::uint64_t>(length) : 0;
    t->attempt.lengthKnown = usable ? 1 : 0;
  } else if (String_CompareNoCase(name, "Content-Range") == 1) {
    const char* bytes = nullptr;
    if (String_FindText(value, "bytes", &bytes) == 1) {
      const char* number = bytes + 5;
      while (*number == ' ') ++number;
      String_ParseInt64(number, &t->rangeStart);
      const char* slash = nullptr;
      if (String_FindChar(value, '/', &slash) == 1) String_ParseInt64(slash + 1, &t->rangeEnd);
    }
  } else if (String_CompareNoCase(name, "Transfer-Encoding") == 1) {
    if (Coding_IsChunked(value) == 1) t->attempt.chunkedBody = 1;
  } else if (String_CompareNoCase(name, "Content-Encoding") == 1) {
    t->attempt.contentCoding = Coding_FromName(value);
  } else if (String_CompareNoCase(name, "Connection") == 1) {
    const char* found = nullptr;
    if (String_FindTextNoCase(value, "Keep-Alive", &found) == 1) {
      t->attempt.keepAliveToken = 1;
    } else if (t->pool == nullptr) {
      t->keepAlive = 0;
    }
    if (String_FindTextNoCase(value, "close", &found) == 1) t->attempt.closeAfter = 1;
  }
  WebGet_SetHeader(t, name, value);
}
}  // namespace

int WebGet_ParseResponseHeader(WebGetStruct* transfer, const char* text) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(text);
  WebGet_PurgeResponseHeaders(transfer);
  transfer->attempt.chunkedBody = 0;
  transfer->attempt.contentLength = 0;
  transfer->attempt.lengthKnown = 0;
  transfer->attempt.closeAfter = 0;
  transfer->attempt.keepAliveToken = 0;
  transfer->attempt.contentCoding = kCodingIdentity;
  if (!evaluateStatusLine(transfer, text)) return 0;
  HeaderTokenizerStruct* tokenizer = nullptr;
  HeaderTokenizer_Create(&tokenizer);
  const char* name = nullptr;
  const char* value = nullptr;
  if (HeaderTokenizer_SetText(tokenizer, text) != 1 ||
      HeaderTokenizer_GetFirst(tokenizer, &name, &value) != 1) {
    HeaderTokenizer_Delete(&tokenizer);
    return 0;
  }
  char line[kLineSize];  // the value with its line breaks made blanks
  // The first line, the status line, was read above.
  while (HeaderTokenizer_GetNext(tokenizer, &name, &value) == 1) {
    copyUnfolded(line, value);
    if (name[0] == '\0') continue;  // a line without a colon names nothing
    if (String_CompareNoCase(name, "Set-Cookie") == 1) {
      WebGet_EvaluateSetCookie(transfer, value);
    } else {
      evaluateHeader(transfer, name, line);
    }
  }
  HeaderTokenizer_Delete(&tokenizer);
  // Transfer-Encoding wins over Content-Length: the chunks say where the body ends.
  if (transfer->attempt.chunkedBody == 1) {
    transfer->attempt.contentLength = 0;
    transfer->attempt.lengthKnown = 0;
  }
  // HTTP/1.0 keeps a connection only when the answer says keep-alive.
  if (transfer->attempt.responseVersion < 1.1 && transfer->attempt.keepAliveToken != 1) {
    transfer->attempt.closeAfter = 1;
  }
  return 1;
}
