// The URL branch of the page steps: one HTTP transfer whose body becomes the document.
#include "page/page.h"

#include <cstddef>

#include "html/html.h"
#include "internet/internet.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {

constexpr const char* kModule = "main";

constexpr int kValueLimit = 260;           // characters of the timeout and cacert values
constexpr int kUrlSize = kUrlTextSize;     // bytes of the URL in UTF-8, terminator included
constexpr int kUrlMaximum = kUrlSize - 1;  // bytes of the longest address the URL object holds
constexpr int kCredentialSize = 80;        // bytes of the user name and of the password in UTF-8
constexpr int kCaFileSize = kSocketCaFileSize;  // bytes of the -cacert path in UTF-8
constexpr int kMaxTimeoutSeconds = 2147483;     // the longest bound whose milliseconds fit an int
constexpr char kDefaultScheme[] = "http://";

// A block of the heap for the values of one command line: no value is longer than the line, and
// no UTF-16 unit needs more than three UTF-8 bytes.
class ValueBuffers {
 public:
  explicit ValueBuffers(const char16_t* line)
      : capacity_(String_LengthW(line) + 1),
        bytes_(capacity_ * (static_cast<int>(sizeof(char16_t)) + 3)),
        block_(VEK_ALLOC(bytes_)) {}
  ValueBuffers(const ValueBuffers&) = delete;
  ValueBuffers& operator=(const ValueBuffers&) = delete;
  ~ValueBuffers() { VEK_FREE(&block_, bytes_); }

  int capacity() const { return capacity_; }
  char16_t* wide() const { return static_cast<char16_t*>(block_); }
  char* utf8() const { return static_cast<char*>(block_) + capacity_ * sizeof(char16_t); }
  int utf8Capacity() const { return capacity_ * 3; }

 private:
  int capacity_;  // wide characters, terminator included
  int bytes_;
  void* block_;
};

// The value of the credential option `name` in UTF-8 into `out` (kCredentialSize bytes; empty
// when the option is absent or has no value). False, with an error line, when the value is
// longer than that.
bool readCredential(const char16_t* line, const char16_t* name, char* out) {
  out[0] = '\0';
  if (CommandLine_HasSwitch(line, name) != 1) return true;
  ValueBuffers buffers(line);  // the whole value fits both, so its length is seen uncut
  bool fits = true;
  if (CommandLine_GetValue(line, name, buffers.wide(), buffers.capacity()) == 1) {
    String_WideToUtf8(buffers.utf8(), buffers.wide(), buffers.utf8Capacity());
    fits = String_Length(buffers.utf8()) < kCredentialSize;
    if (fits) String_CopyN(out, buffers.utf8(), kCredentialSize);
  }
  if (!fits) {
    VEK_MESSAGE("Error: Invalid %!s value [longer than %d bytes]\n", name, kCredentialSize - 1);
  }
  return fits;
}

// True when the address starts with a scheme and "://".
bool hasScheme(const char* address) {
  int length = 0;
  return Url_GetSchemeLength(address, &length) == 1 &&
         String_StartsWith(address + length, "://") == 1;
}

enum class Address { kNone, kMissing, kTooLong, kRead };

// The url value as the address to fetch, in `url` (kUrlSize bytes). An address that does not
// start with a scheme is an http address, as command-line users expect ("host/go?to=http://x"
// included); with that scheme it must fit the URL object, never be cut to fit.
Address readAddress(const char16_t* line, char* url) {
  url[0] = '\0';
  if (CommandLine_HasSwitch(line, u"url") != 1) return Address::kNone;
  // No value is longer than the line, so the value's length is known before it is judged.
  ValueBuffers buffers(line);
  const char16_t* value = buffers.wide();
  Address result = Address::kMissing;
  if (CommandLine_GetValue(line, u"url", buffers.wide(), buffers.capacity()) == 1 &&
      value[0] != u'\0') {
    char given[kUrlSize];
    int length = String_Utf8LengthOfWide(value);
    if (length <= kUrlMaximum) {
      String_WideToUtf8(given, value, kUrlSize);
      if (!hasScheme(given)) length += String_Length(kDefaultScheme);
    }
    result = length > kUrlMaximum ? Address::kTooLong : Address::kRead;
    if (result == Address::kRead) {
      if (!hasScheme(given)) String_CopyN(url, kDefaultScheme, kUrlSize);
      String_AppendN(url, given, kUrlSize);
    }
  }
  return result;
}

// The blanks and tabs around a header value are no part of it.
char* trimValue(char* value) {
  while (*value == ' ' || *value == '\t') ++value;
  int length = String_Length(value);
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
    value[--length] = '\0';
  }
  return value;
}

bool holdsControlByte(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// One header value for the transfer; false after its error line. A line break is refused
// before anything is echoed, so no error line can be split by the value.
bool setHeader(WebGetStruct* transfer, const char* option, char* text, const char* name,
               char* value) {
  if (holdsControlByte(text)) {
    VEK_MESSAGE("Error: Control character in %s value\n", option);
    return false;
  }
  if (WebGet_SetRequestHeader(transfer, name, trimValue(value)) != 1) {
    VEK_MESSAGE("Error: Invalid header [%s]\n", text);
    return false;
  }
  return true;
}

// The first of these environment variables that is set. The upper-case HTTP_PROXY is never
// read: a web server's CGI scripts get a client's "Proxy:" header under that name.
constexpr const char* kHttpProxyNames[] = {"http_proxy"};
constexpr const char* kHttpsProxyNames[] = {"https_proxy", "HTTPS_PROXY"};
constexpr const char* kNoProxyNames[] = {"no_proxy", "NO_PROXY"};

template <std::size_t N>
bool readEnvironment(const char* const (&names)[N], char* value, int capacity) {
  for (const char* name : names) {
    int present = 0;
    if (Process_GetEnvironment(name, value, capacity, &present) != 1) {
      VEK_MESSAGE("Error: Invalid %s value\n", name);
      return false;
    }
    if (present == 1) return true;
  }
  return true;
}

// The proxies from -proxy (for both schemes) or the environment, and the no-proxy list; false
// after an error line for a value that is missing or too long.
bool setProxies(WebGetStruct* transfer, const char16_t* line) {
  char http[kUrlSize];
  char https[kUrlSize];
  char noProxy[kWebGetNoProxySize];
  if (!readEnvironment(kNoProxyNames, noProxy, kWebGetNoProxySize)) return false;
  if (CommandLine_HasSwitch(line, u"proxy") == 1) {
    ValueBuffers buffers(line);
    const bool read = CommandLine_GetValue(line, u"proxy", buffers.wide(), buffers.capacity()) == 1;
    const bool fits = read && String_Utf8LengthOfWide(buffers.wide()) <= kUrlMaximum;
    if (fits) String_WideToUtf8(http, buffers.wide(), kUrlSize);
    if (!read) VEK_MESSAGE("Error: Invalid proxy value\n");
    if (read && !fits) VEK_MESSAGE("Error: Proxy longer than %d bytes\n", kUrlMaximum);
    if (!fits) return false;
    String_CopyN(https, http, kUrlSize);
  } else if (!readEnvironment(kHttpProxyNames, http, kUrlSize) ||
             !readEnvironment(kHttpsProxyNames, https, kUrlSize)) {
    return false;
  }
  if (WebGet_SetProxy(transfer, http, https, noProxy) != 1) {
    VEK_MESSAGE("Error: Proxy longer than %d bytes\n", kUrlMaximum);
    return false;
  }
  return true;
}

// -user-agent TEXT, then every -header "Name: value" in the order given; a later one replaces
// an earlier one of the same name. False after the first error line.
bool setRequestHeaders(WebGetStruct* transfer, const char16_t* line) {
  ValueBuffers buffers(line);
  const char16_t* cursor = line;
  if (CommandLine_HasSwitch(line, u"user-agent") == 1) {
    if (CommandLine_GetNextValue(line, u"user-agent", &cursor, buffers.wide(),
                                 buffers.capacity()) != 1) {
      VEK_MESSAGE("Error: Invalid user-agent value\n");
      return false;
    }
    String_WideToUtf8(buffers.utf8(), buffers.wide(), buffers.utf8Capacity());
    if (!setHeader(transfer, "-user-agent", buffers.utf8(), "User-Agent", buffers.utf8())) {
      return false;
    }
  }
  cursor = line;
  for (;;) {
    const int found =
        CommandLine_GetNextValue(line, u"header", &cursor, buffers.wide(), buffers.capacity());
    if (found != 1 && cursor == nullptr) return true;  // no -header left
    if (found != 1) {
      VEK_MESSAGE("Error: Invalid header value\n");
      return false;
    }
    char* text = buffers.utf8();
    String_WideToUtf8(text, buffers.wide(), buffers.utf8Capacity());
    // The name is what stands before the first colon; the text is echoed whole on an error.
    const char* colon = nullptr;
    char name[kHeaderNameSize];
    name[0] = '\0';
    if (String_FindChar(text, ':', &colon) == 1 && colon - text < kHeaderNameSize) {
      String_CopyN(name, text, static_cast<int>(colon - text) + 1);
    }
    char* value = colon != nullptr ? text + (colon - text) + 1 : text + String_Length(text);
    if (!setHeader(transfer, "-header", text, name, value)) return false;
  }
}

// An error page is still the page asked for, but whoever reads it should know.
void noticeErrorStatus(WebGetStruct* transfer) {
  int status = 0;
  WebGet_GetStatusCode(transfer, &status);
  if (status < kWebGetFirstErrorStatus) return;
  char summary[kWebGetStatusSummarySize];
  WebGet_GetStatusSummary(transfer, summary, kWebGetStatusSummarySize);
  VEK_MESSAGE("Notice: the server answered %s\n", summary);
}

// The response's Content-Type may name the page's encoding.
void keepContentType(WebGetStruct* transfer, HtmlStruct* document) {
  HeaderStruct* entry = nullptr;
  if (WebGet_FindHeader(transfer, "Content-Type", &entry) == 1) {
    Html_SetTransportType(document, entry->value);
  }
}

}  // namespace

UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success, char* address,
                        int capacity) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(success);
  char url[kUrlSize];
  switch (readAddress(line, url)) {
    case Address::kNone:
      return UrlOutcome::kNotRequested;
    case Address::kMissing:
      VEK_MESSAGE("Error: Invalid url value\n");
      return UrlOutcome::kFailed;
    case Address::kTooLong:
      VEK_MESSAGE("Error: Url longer than %d bytes\n", kUrlMaximum);
      return UrlOutcome::kFailed;
    case Address::kRead:
      break;
  }
  return PageUrl_Fetch(document, line, url, success, address, capacity);
}

UrlOutcome PageUrl_Fetch(HtmlStruct* document, const char16_t* line, const char* url, int* success,
                         char* address, int capacity) {
  VEK_CHECK_OBJECT(document, kHtmlTag);
  VEK_CHECK_POINTER(line);
  VEK_CHECK_POINTER(url);
  VEK_CHECK_POINTER(success);
  if (String_Length(url) > kUrlMaximum) {
    VEK_MESSAGE("Error: Url longer than %d bytes\n", kUrlMaximum);
    return UrlOutcome::kFailed;
  }

  // A value that is missing (or begins with a hyphen, as "-5" does) is refused like a bad one.
  int totalMs = kWebGetDefaultTotalTimeout;
  if (CommandLine_HasSwitch(line, u"timeout") == 1) {
    char16_t timeout[kValueLimit + 1];
    if (CommandLine_GetValue(line, u"timeout", timeout, kValueLimit + 1) != 1) {
      VEK_MESSAGE("Error: Invalid timeout value\n");
      return UrlOutcome::kFailed;
    }
    int seconds = 0;
    if (String_ParseWholeW(timeout, kMaxTimeoutSeconds, &seconds) != 1) {
      VEK_MESSAGE("Error: Invalid timeout [%!s]\n", timeout);
      return UrlOutcome::kFailed;
    }
    totalMs = seconds * 1000;
  }

  // A CA file that cannot be named is refused, never dropped: the check would change silently.
  char caFile[kCaFileSize];
  caFile[0] = '\0';
  if (CommandLine_HasSwitch(line, u"cacert") == 1) {
    char16_t path[kValueLimit + 1];
    if (CommandLine_GetValue(line, u"cacert", path, kValueLimit + 1) != 1 || path[0] == u'\0') {
      VEK_MESSAGE("Error: Invalid cacert value\n");
      return UrlOutcome::kFailed;
    }
    String_WideToUtf8(caFile, path, kCaFileSize);
  }

  // Credentials that do not fit are refused, never cut: a cut one would fail the login unseen.
  // The transfer borrows both buffers until it is deleted below.
  char user[kCredentialSize];
  char password[kCredentialSize];
  if (!readCredential(line, u"username", user) || !readCredential(line, u"password", password)) {
    return UrlOutcome::kFailed;
  }

  WebGetStruct* transfer = nullptr;
  WebGet_Create(&transfer);
  if (!setProxies(transfer, line)) {
    WebGet_Delete(&transfer);
    return UrlOutcome::kFailed;
  }
  if (caFile[0] != '\0') WebGet_SetCaFile(transfer, caFile);
  WebGet_SetUrl(transfer, url);
  if (!setRequestHeaders(transfer, line)) {
    WebGet_Delete(&transfer);
    return UrlOutcome::kFailed;
  }
  // With -fail an error status ends the retrieval as a failure, before its body is read.
  WebGet_SetFailOnErrorStatus(transfer, CommandLine_HasSwitch(line, u"fail"));
  WebGet_SetTotalTimeout(transfer, totalMs);
  // The document holds at most this much; a longer page is cut like a long local file.
  WebGet_SetBufferCap(transfer, kHtmlTextSize);
  if (CommandLine_HasSwitch(line, u"compressed") == 1) WebGet_SetCompressed(transfer, 1);

  if (user[0] != '\0') WebGet_SetCredentials(transfer, user, password);

  int done = 0;
  // With a blocking socket one call runs the whole retrieval; a machine at rest ends the loop.
  while (WebGet_Process(transfer, &done) == 1 && done != 1) {
    int phase = 0;
    WebGet_GetPhase(transfer, &phase);
    if (phase == kWebGetPhaseIdle) {
      WebGet_SetError(transfer, kWebGetErrorIncomplete);
      break;
    }
  }

  UrlOutcome outcome = UrlOutcome::kFailed;
  if (done == 1) {
    noticeErrorStatus(transfer);
    const char* bytes = nullptr;
    int length = 0;
    WebGet_GetBuffer(transfer, &bytes, &length);
    *success = Html_ParseBuffer(document, bytes, length);
    keepContentType(transfer, document);
    outcome = UrlOutcome::kLoaded;
    const char* final = nullptr;
    if (address != nullptr && WebGet_GetUrl(transfer, &final) == 1) {
      String_CopyN(address, final, capacity);
    }
  } else {
    const char* text = nullptr;
    WebGet_GetErrorText(transfer, &text);
    VEK_MESSAGE("Error: Url retrieval failure [%s]\n", text);
  }
  WebGet_Delete(&transfer);
  return outcome;
}
