// The URL branch of the page steps: one HTTP transfer whose body becomes the document.
#include "page/page.h"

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

// A whole decimal number of seconds, nothing else.
bool parseSeconds(const char16_t* text, int* seconds) {
  int value = 0;
  if (text[0] == u'\0') return false;
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    value = value * 10 + (*p - u'0');
    if (value > kMaxTimeoutSeconds) return false;
  }
  *seconds = value;
  return true;
}

// The value of the credential option `name` in UTF-8 into `out` (kCredentialSize bytes; empty
// when the option is absent or has no value). False, with an error line, when the value is
// longer than that.
bool readCredential(const char16_t* line, const char16_t* name, char* out) {
  out[0] = '\0';
  if (CommandLine_HasSwitch(line, name) != 1) return true;
  // No value can be longer than the line it stands in, and a UTF-16 unit takes at most three
  // bytes of UTF-8: the whole value fits both buffers, so its length is seen uncut.
  const int capacity = String_LengthW(line) + 1;
  const int bytes = capacity * static_cast<int>(sizeof(char16_t)) + capacity * 3;
  void* block = VEK_ALLOC(bytes);
  auto* value = static_cast<char16_t*>(block);
  char* utf8 = static_cast<char*>(block) + capacity * static_cast<int>(sizeof(char16_t));
  bool fits = true;
  if (CommandLine_GetValue(line, name, value, capacity) == 1) {
    String_WideToUtf8(utf8, value, capacity * 3);
    fits = String_Length(utf8) < kCredentialSize;
    if (fits) String_CopyN(out, utf8, kCredentialSize);
  }
  VEK_FREE(&block, bytes);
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
  const int capacity = String_LengthW(line) + 1;
  auto* value = static_cast<char16_t*>(VEK_ALLOC(capacity * static_cast<int>(sizeof(char16_t))));
  Address result = Address::kMissing;
  if (CommandLine_GetValue(line, u"url", value, capacity) == 1 && value[0] != u'\0') {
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
  void* block = value;
  VEK_FREE(&block, capacity * static_cast<int>(sizeof(char16_t)));
  return result;
}

// The response's Content-Type may name the page's encoding.
void keepContentType(WebGetStruct* transfer, HtmlStruct* document) {
  HeaderStruct* entry = nullptr;
  if (WebGet_FindHeader(transfer, "Content-Type", &entry) == 1) {
    Html_SetTransportType(document, entry->value);
  }
}

}  // namespace

UrlOutcome PageUrl_Load(HtmlStruct* document, const char16_t* line, int* success,
                        char* address, int capacity) {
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

  // A value that is missing (or begins with a hyphen, as "-5" does) is refused like a bad one.
  int totalMs = kWebGetDefaultTotalTimeout;
  if (CommandLine_HasSwitch(line, u"timeout") == 1) {
    char16_t timeout[kValueLimit + 1];
    if (CommandLine_GetValue(line, u"timeout", timeout, kValueLimit + 1) != 1) {
      VEK_MESSAGE("Error: Invalid timeout value\n");
      return UrlOutcome::kFailed;
    }
    int seconds = 0;
    if (!parseSeconds(timeout, &seconds)) {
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
  if (caFile[0] != '\0') WebGet_SetCaFile(transfer, caFile);
  WebGet_SetUrl(transfer, url);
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
