// Response evaluation: status line, Location, Content-Length, Content-Range, Connection and
// Set-Cookie from a received header block; every other header goes to the header list.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform_inflate.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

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

// "HTTP/1.1" gives 1.1; anything else 0.
double statusVersion(const char* line) {
  if (String_StartsWith(line, "HTTP/") != 1) return 0;
  const char* v = line + 5;
  if (v[0] < '0' || v[0] > '9' || v[1] != '.' || v[2] < '0' || v[2] > '9') return 0;
  return (v[0] - '0') + (v[2] - '0') / 10.0;
}

void evaluateStatusLine(WebGetStruct* t, const char* line) {
  const char* first = nullptr;
  const char* second = nullptr;
  String_FindChar(line, ' ', &first);
  if (first != nullptr) String_FindChar(first + 1, ' ', &second);
  if (first == nullptr || second == nullptr) {
    VEK_MESSAGE("Error: Invalid response from server [%s]\n", line);
    return;
  }
  int code = 0;
  String_ParseInt(first + 1, &code);
  t->statusCode = static_cast<unsigned>(code);
  String_CopyN(t->reason, second + 1, kWebGetReasonSize);
  t->responseVersion = statusVersion(line);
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
    String_CopyN(t->location, value, kWebGetLocationSize - 1);
    trimTrailingBlanks(t->location);
  } else if (String_CompareNoCase(name, "Content-Length") == 1) {
    std::int64_t length = 0;
    String_ParseInt64(value, &length);
    // A length too large to hold counts as none, like a negative one: read to the close.
    t->contentLength = length > 0 && !tooLarge(value) ? static_cast<std::uint64_t>(length) : 0;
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
    // "chunked" is the last coding whenever there is one; the body is framed by it.
    const std::string_view codings(value);
    const std::size_t comma = codings.rfind(',');
    char last[kLineSize];
    String_CopyN(last, value + (comma == codings.npos ? 0 : comma + 1), kLineSize);
    String_TrimChar(last, ' ');
    if (String_CompareNoCase(last, "chunked") == 1) t->chunkedBody = 1;
  } else if (String_CompareNoCase(name, "Content-Encoding") == 1) {
    char coding[kLineSize];
    String_CopyN(coding, value, kLineSize);
    String_TrimChar(coding, ' ');
    // Other codings (identity, or one this client never asked for) leave the body as sent.
    if (String_CompareNoCase(coding, "gzip") == 1 || String_CompareNoCase(coding, "x-gzip") == 1) {
      t->contentCoding = kPlatformInflateGzip;
    } else if (String_CompareNoCase(coding, "deflate") == 1) {
      t->contentCoding = kPlatformInflateDeflate;
    }
  } else if (String_CompareNoCase(name, "Connection") == 1) {
    const char* found = nullptr;
    if (String_FindTextNoCase(value, "Keep-Alive", &found) != 1) t->keepAlive = 0;
  }
  WebGet_SetHeader(t, name, value);
}
}  // namespace

int WebGet_ParseResponseHeader(WebGetStruct* transfer, const char* text) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(text);
  WebGet_PurgeResponseHeaders(transfer);
  transfer->chunkedBody = 0;
  transfer->contentCoding = 0;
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
  do {
    copyUnfolded(line, value);
    if (name[0] == '\0') {
      evaluateStatusLine(transfer, line);
    } else if (String_CompareNoCase(name, "Set-Cookie") == 1) {
      WebGet_EvaluateSetCookie(transfer, value);
    } else {
      evaluateHeader(transfer, name, line);
    }
  } while (HeaderTokenizer_GetNext(tokenizer, &name, &value) == 1);
  HeaderTokenizer_Delete(&tokenizer);
  // Transfer-Encoding wins over Content-Length: the chunks say where the body ends.
  if (transfer->chunkedBody == 1) transfer->contentLength = 0;
  return 1;
}
