// The transfer object: creation, options, phases and their timing, errors, the receive buffer
// and the status dump.
#include "webget/webget.h"

#include <cstring>

#include "file/file.h"
#include "vek-core/vek-core.h"
#include "webget/webget_list.h"

namespace {
// The module name passed with __LINE__ to Memory_Grow and DebugMessage, so that growths and dumps
// are attributed to this module.
constexpr const char* kModule = "webget";

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0;)";

// Indexed by the WebGetPhase value. Entry 0, "Unknown", is what WebGet_GetPhaseName returns for
// any number that validPhase rejects, so no lookup reads past the array.
constexpr const char* kPhaseNames[kWebGetPhaseEnd] = {
    "Unknown", "Queued", "Startup", "Reset",    "Lookup",  "Connect", "Request",
    "Header",  "Body",   "Retry",   "Evaluate", "Cleanup", "Idle",    "Done",
};
static_assert(sizeof(kPhaseNames) / sizeof(kPhaseNames[0]) == kWebGetPhaseEnd);

// Pairs a WebGetError code with its fixed text. The codes whose text comes from elsewhere (socket
// error names, secure failures, the status text) are handled by WebGet_GetErrorText before it
// searches this table.
struct ErrorText {
  int code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {kWebGetErrorConnect, "Socket failed to connect to host"},
    {kWebGetErrorLookup, "DNS lookup failed"},
    {kWebGetErrorTransport, "Bad transport"},
    {kWebGetErrorRange, "Bad byte range request"},
    {kWebGetErrorChunked, "Chunked error"},
    {kWebGetErrorAborted, "User aborted"},
    {kWebGetErrorRedirect, "Redirection blocked"},
    {kWebGetErrorReset, "Reset"},
    {kWebGetErrorSizeLimit, "Size limit exceeded"},
    {kWebGetErrorFile, "File access error"},
    {kWebGetErrorIncomplete, "Transfer incomplete"},
    {kWebGetErrorEmptyReply, "Empty reply from server"},
    {kWebGetErrorInvalidResponse, "Invalid response from server"},
    {kWebGetErrorProtocol, "Unsupported protocol"},  // followed by the scheme, see errorDetail
    {kWebGetErrorPort, "Invalid port"},
    {kWebGetErrorHost, "Invalid host name"},
    {kWebGetErrorProxy, "Proxy tunnel failed"},
    {kWebGetErrorDecoding, "Bad content encoding"},
    {kWebGetErrorClosed, "Connection closed by server"},
};

// Indexed by the WebGetMethod value, so entry 0 is a placeholder and kWebGetGet (1) maps to "GET".
// WebGet_GetMethodName keeps the index within 1 to 3.
constexpr const char* kMethodNames[] = {"", "GET", "POST", "HEAD"};

// True for 1 through 13 only. Zero, negatives and kWebGetPhaseEnd are refused, which guards every
// index into kPhaseNames and the per-phase time arrays.
bool validPhase(int phase) {
  return phase > 0 && phase < kWebGetPhaseEnd;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and options.

int WebGet_Create(WebGetStruct** transfer) {
  VEK_CHECK_POINTER(transfer);
  WebGetStruct* t = VEK_NEW(WebGetStruct);
  // The tag is set first because WebGet_SetDefaults, called last, checks the object against
  // kWebGetTag.
  t->tag = kWebGetTag;
  *transfer = t;
  // The URL, output file, socket and proxy URL are owned here, and WebGet_Delete releases each of
  // them.
  Url_Create(&t->url);
  File_Create(&t->outputFile);
  Socket_Create(&t->socket);
  Url_Create(&t->proxy);
  Socket_SetVerbose(t->socket, 0);
  t->sendCookies = 1;
  t->timeout = kSocketDefaultTimeout;
  t->totalTimeout = kWebGetDefaultTotalTimeout;
  // The buffer starts at exactly kWebGetBufferStep (8192) bytes. WebGet_SetPool relies on this
  // size to tell a buffer that was never grown.
  t->bufferSize = kWebGetBufferStep;
  t->buffer = static_cast<char*>(VEK_ALLOC(static_cast<int>(t->bufferSize)));
  // The header block gets one read's worth of room plus two bytes. Its first byte is zeroed so
  // that it reads as empty text before any response arrives.
  t->headerSize = kWebGetReadSize + 2;
  t->header = static_cast<char*>(VEK_ALLOC(static_cast<int>(t->headerSize)));
  t->header[0] = '\0';
  // The result is WebGet_SetDefaults', which puts the transfer in phase Idle and stamps that
  // phase's times.
  return WebGet_SetDefaults(t);
}

int WebGet_Delete(WebGetStruct** transfer) {
  VEK_CHECK_POINTER(transfer);
  WebGetStruct* t = *transfer;
  VEK_CHECK_OBJECT(t, kWebGetTag);
  // VEK_FREE takes the address of a void* variable, so each block goes through `block` and the
  // typed field is nulled separately.
  void* block = t->buffer;
  // With a pool, the receive buffer is handed to it for a later transfer instead of being freed.
  if (t->pool != nullptr) {
    WebGetPool_GiveBuffer(t->pool, &t->buffer, static_cast<int>(t->bufferSize));  // nulls it
  } else {
    VEK_FREE(&block, static_cast<int>(t->bufferSize));
    t->buffer = nullptr;
  }
  block = t->header;
  VEK_FREE(&block, static_cast<int>(t->headerSize));
  t->header = nullptr;
  // Frees the decoders of the last body.
  WebGet_EndBody(t);
  // The coded scratch may never have been allocated, so it is freed only when present; its size is
  // always kWebGetReadSize.
  if (t->coded != nullptr) {
    block = t->coded;
    VEK_FREE(&block, kWebGetReadSize);
    t->coded = nullptr;
  }
  WebGet_FreeHeaders(t);
  WebGet_FreeCookies(t);
  WebGet_FreeFormFields(t);
  Socket_Delete(&t->socket);
  File_Delete(&t->outputFile);
  Url_Delete(&t->url);
  Url_Delete(&t->proxy);
  t->tag = nullptr;  // a stale pointer to the freed block fails the type check
  VEK_DELETE(transfer);
  return 1;
}

int WebGet_SetDefaults(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // Version 1.0 is the value without a pool; WebGet_SetPool switches it to 1.1 when a pool is
  // given.
  transfer->version = 1.0;
  transfer->phase = kWebGetPhaseIdle;
  transfer->method = kWebGetGet;
  transfer->outputPath[0] = u'\0';
  transfer->attempt.reason[0] = '\0';
  // The phase times are zeroed before Idle is begun, so afterwards only Idle holds stamps.
  std::memset(transfer->phaseUpdateTimes, 0, sizeof transfer->phaseUpdateTimes);
  std::memset(transfer->phaseBeginTimes, 0, sizeof transfer->phaseBeginTimes);
  // PhaseBegin is called directly because the phase was just set to Idle. That makes the
  // WebGet_SetPhase below return at once without stamping anything.
  WebGet_PhaseBegin(transfer, kWebGetPhaseIdle);
  return WebGet_SetPhase(transfer, kWebGetPhaseIdle);
}

int WebGet_SetUrl(WebGetStruct* transfer, const char* url) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(url);
  Url_Parse(transfer->url, url);
  // The credentials belong to the address the caller named, never to one a server names.
  const char* host = nullptr;
  Url_GetHost(transfer->url, &host);
  // The host is cut to kUrlHostSize. Together with the port and scheme it marks the address the
  // credentials belong to, and it is kept even when redirects later change `url`.
  String_CopyN(transfer->originHost, host, kUrlHostSize);
  Url_GetPort(transfer->url, &transfer->originPort);
  transfer->originSecure = WebGet_UrlIsSecure(transfer->url);
  const char* user = nullptr;
  const char* password = nullptr;
  // The user information is cleared first, so a URL without any does not inherit that of an
  // earlier URL.
  transfer->urlUser[0] = '\0';
  transfer->urlPassword[0] = '\0';
  if (Url_GetUserInfo(transfer->url, &user, &password) == 1) {
    String_CopyN(transfer->urlUser, user, kUrlUserSize);
    String_CopyN(transfer->urlPassword, password, kUrlPasswordSize);
  }
  // Each new retrieval starts with no hops counted and deadline 0, meaning it has not started yet.
  transfer->redirectCount = 0;
  transfer->deadline = 0;
  // The phase is set to Queued before the two headers are added, so WebGet_SetHeader tags them as
  // request headers.
  WebGet_SetPhase(transfer, kWebGetPhaseQueued);
  WebGet_SetHeader(transfer, "User-Agent", kUserAgent);
  WebGet_SetHeader(transfer, "Accept", "*/*");
  return 1;
}

int WebGet_SetCredentials(WebGetStruct* transfer, const char* user, const char* password) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(user);
  VEK_CHECK_POINTER(password);
  // Only the pointers are stored, with nothing copied, so both strings must stay valid while the
  // transfer uses them.
  transfer->user = user;
  transfer->password = password;
  return 1;
}

int WebGet_SetVerbose(WebGetStruct* transfer, int value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->verbose = value;
  return 1;
}

int WebGet_SetTimeout(WebGetStruct* transfer, int milliseconds) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->timeout = milliseconds;
  return 1;
}

int WebGet_SetTotalTimeout(WebGetStruct* transfer, int milliseconds) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // A negative time-out is stored as 0, which means no bound at all.
  transfer->totalTimeout = milliseconds < 0 ? 0 : milliseconds;
  return 1;
}

int WebGet_SetRedirectLimit(WebGetStruct* transfer, int limit) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // Any value outside 1 to kWebGetMaxRedirects is stored as 0, which stands for
  // kWebGetMaxRedirects. For example, 25 or 0 both allow 20 hops.
  transfer->redirectLimit = limit >= 1 && limit <= kWebGetMaxRedirects ? limit : 0;
  return 1;
}

int WebGet_SetBufferCap(WebGetStruct* transfer, unsigned cap) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->bufferCap = cap;
  return 1;
}

int WebGet_SetMethod(WebGetStruct* transfer, int method) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->method = method;
  return 1;
}

int WebGet_SetKeepAlive(WebGetStruct* transfer, int value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->keepAlive = value;
  return 1;
}

int WebGet_SetPool(WebGetStruct* transfer, WebGetPoolStruct* pool) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // A null pool passes without the check and detaches the transfer from any pool.
  if (pool != nullptr) VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  transfer->pool = pool;
  transfer->version = pool != nullptr ? 1.1 : 1.0;
  // A fresh transfer reads into the buffer an earlier one of the pool left, already grown.
  char* kept = nullptr;
  int keptSize = 0;
  // A pooled buffer is taken only when nothing has been received and the own buffer still has its
  // initial 8192 bytes. For example, a previous transfer that grew to 65536 bytes and gave its
  // buffer back lets this one start at 65536. The old contents stay in it but are not body, since
  // bufferLength is 0.
  if (pool != nullptr && transfer->bufferLength == 0 &&
      transfer->bufferSize == static_cast<unsigned>(kWebGetBufferStep) &&
      WebGetPool_TakeBuffer(pool, &kept, &keptSize) == 1) {
    void* block = transfer->buffer;
    VEK_FREE(&block, static_cast<int>(transfer->bufferSize));
    transfer->buffer = kept;
    transfer->bufferSize = static_cast<unsigned>(keptSize);
  }
  return 1;
}

int WebGet_SetRetry(WebGetStruct* transfer, int limit, int delayMilliseconds) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->retryLimit = limit;
  transfer->retryDelay = delayMilliseconds;
  return 1;
}

int WebGet_SetResume(WebGetStruct* transfer, int value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->resume = value;
  return 1;
}

int WebGet_SetCompressed(WebGetStruct* transfer, int value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // Any value other than 1 is stored as 0.
  transfer->compressed = value == 1 ? 1 : 0;
  return 1;
}

int WebGet_SetCaFile(WebGetStruct* transfer, const char* path) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(path);
  // Returns Socket_SetCaFile's result as is.
  return Socket_SetCaFile(transfer->socket, path);
}

int WebGet_SetFailOnErrorStatus(WebGetStruct* transfer, int value) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->failOnErrorStatus = value;
  return 1;
}

int WebGet_UrlIsSecure(const UrlStruct* url) {
  VEK_CHECK_OBJECT(url, kUrlTag);
  // Returns String_CompareNoCase's result directly; WebGet_SetUrl stores it in originSecure.
  return String_CompareNoCase(url->scheme, "https");
}

int WebGet_SetOutputPath(WebGetStruct* transfer, const char16_t* path) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(path);
  // The path is cut to kWebGetPathSize units. An empty path means the body stays in memory only,
  // which is how WebGet_GrowBuffer picks its mode.
  String_CopyNW(transfer->outputPath, path, kWebGetPathSize);
  return 1;
}

int WebGet_SetPhaseBeginHook(WebGetStruct* transfer, WebGetPhaseHook hook, void* user) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // Each hook is stored with its user pointer. A null hook disables it, and WebGet_PhaseBegin and
  // WebGet_PhaseUpdate check for null before calling.
  transfer->phaseBeginHook = hook;
  transfer->phaseBeginUser = user;
  return 1;
}

int WebGet_SetPhaseUpdateHook(WebGetStruct* transfer, WebGetPhaseHook hook, void* user) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->phaseUpdateHook = hook;
  transfer->phaseUpdateUser = user;
  return 1;
}

int WebGet_SetBodyHook(WebGetStruct* transfer, WebGetBodyHook hook, void* user) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->bodyHook = hook;
  transfer->bodyUser = user;
  return 1;
}

int WebGet_SetRedirectHook(WebGetStruct* transfer, WebGetRedirectHook hook, void* user) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->redirectHook = hook;
  transfer->redirectUser = user;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Results.

int WebGet_GetBuffer(WebGetStruct* transfer, const char** bytes, int* length) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(bytes);
  VEK_CHECK_POINTER(length);
  *bytes = transfer->buffer;
  *length = transfer->bufferLength;
  // The pointer and length are written even when the result is 0 for an empty body.
  return transfer->buffer != nullptr && transfer->bufferLength != 0 ? 1 : 0;
}

int WebGet_GetErrorText(WebGetStruct* transfer, const char** text) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(text);
  *text = "";
  // With no error code set, the text is the reason phrase of the last response.
  if (transfer->attempt.error == kWebGetErrorNone) {
    *text = transfer->attempt.reason;
  } else if (transfer->attempt.error == kWebGetErrorSocket) {
    *text = Socket_GetErrorName(transfer->attempt.socketError);
  } else if (transfer->attempt.error == kWebGetErrorSecure) {
    *text = Socket_GetSecureFailure(transfer->socket);
  } else if (transfer->attempt.error == kWebGetErrorStatus) {
    *text = transfer->attempt.statusFailure;
  } else if (transfer->attempt.error == kWebGetErrorProtocol &&
             transfer->attempt.errorDetail[0] != '\0') {
    *text = transfer->attempt.errorDetail;
  } else {
    // The whole table is scanned without stopping early. A code that is not listed leaves the
    // empty text, and kWebGetErrorProtocol with an empty detail gets its plain table text.
    for (const ErrorText& row : kErrorTexts) {
      if (row.code == transfer->attempt.error) *text = row.text;
    }
  }
  return 1;
}

int WebGet_GetStatusText(WebGetStruct* transfer, const char** text) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(text);
  *text = transfer->attempt.reason;
  return 1;
}

int WebGet_GetStatusCode(WebGetStruct* transfer, int* code) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(code);
  *code = static_cast<int>(transfer->attempt.statusCode);
  return 1;
}

int WebGet_GetStatusSummary(WebGetStruct* transfer, char* buffer, int capacity) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(buffer);
  if (capacity <= 0) return 0;
  buffer[0] = '\0';
  // A status line is read only with a three-digit code, so the code fills exactly three places.
  const unsigned code = transfer->attempt.statusCode;
  const int reasonLength = String_Length(transfer->attempt.reason);
  // Worked example: 404 with "Not Found" (9 bytes) needs 3 + 1 + 9 + 1 = 14 bytes, terminator
  // included; with no reason phrase it needs 4.
  const int needed = 3 + (reasonLength > 0 ? 1 + reasonLength : 0) + 1;
  // A code of 0, meaning no status line has been read, fails here and leaves the empty text.
  if (code < 100 || code > 999 || needed > capacity) return 0;
  // Each digit comes from division and remainder; 404 gives '4', '0', '4'.
  buffer[0] = static_cast<char>('0' + code / 100);
  buffer[1] = static_cast<char>('0' + code / 10 % 10);
  buffer[2] = static_cast<char>('0' + code % 10);
  buffer[3] = '\0';
  if (reasonLength > 0) {
    buffer[3] = ' ';
    // The reason phrase is copied together with its terminator, hence the + 1.
    std::memcpy(buffer + 4, transfer->attempt.reason, static_cast<std::size_t>(reasonLength) + 1);
  }
  return 1;
}

int WebGet_GetUrl(WebGetStruct* transfer, const char** url) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(url);
  return Url_GetText(transfer->url, url);
}

int WebGet_SetError(WebGetStruct* transfer, int code) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  transfer->attempt.error = code;
  return 1;
}

int WebGet_GetMethod(WebGetStruct* transfer, int* method) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(method);
  *method = transfer->method;
  return 1;
}

int WebGet_GetMethodName(WebGetStruct* transfer, const char** name) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  *name = "";
  // The range check comes before the index into kMethodNames.
  if (transfer->method < kWebGetGet || transfer->method > kWebGetHead) return 0;
  *name = kMethodNames[transfer->method];
  return 1;
}

int WebGet_GetVersion(WebGetStruct* transfer, double* version) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(version);
  *version = transfer->version;
  return 1;
}

int WebGet_GrowBuffer(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  double readRate = 0;
  double writeRate = 0;
  // The rates are read on every call but used only in file mode.
  Socket_GetRates(transfer->socket, &readRate, &writeRate);
  unsigned newSize = transfer->bufferSize;
  if (transfer->outputPath[0] == u'\0') {
    // Doubling keeps a page to a few grows and large reads; the cap is the most it holds.
    const unsigned size = transfer->bufferSize;
    // Memory mode grows the buffer only when the held bytes fill it.
    if (static_cast<unsigned>(transfer->bufferLength) == size) {
      // Below one step, a step is added; otherwise the size doubles. For example, 8192 becomes
      // 16384, and 4000 becomes 12192.
      newSize = size < kWebGetBufferStep ? size + kWebGetBufferStep : 2 * size;
      const unsigned cap = transfer->bufferCap;
      // Under a cap the announced length is trusted as far as the cap: one grow for the body.
      if (cap != 0 && transfer->attempt.contentLength > newSize) {
        newSize = transfer->attempt.contentLength < cap
                      ? static_cast<unsigned>(transfer->attempt.contentLength)
                      : cap;
      }
      // The result never passes the cap. With cap 20000 and a full 16384-byte buffer, the doubled
      // 32768 becomes 20000; a cap below the current size keeps that size, so nothing grows.
      if (cap != 0 && newSize > cap) newSize = cap > size ? cap : size;
    }
  } else if (1.25 * transfer->bufferSize < readRate && readRate < 2147483647.0) {
    newSize = static_cast<unsigned>(readRate);
  }
  // The buffer never shrinks; an equal or smaller result leaves it unchanged.
  if (newSize <= transfer->bufferSize) return 1;
  // The new room is zero and the bytes received stay; a large buffer grows without a copy.
  transfer->buffer =
      static_cast<char*>(Memory_Grow(transfer->buffer, static_cast<int>(transfer->bufferSize),
                                     static_cast<int>(newSize), kModule, __LINE__));
  transfer->bufferSize = newSize;
  return 1;
}

int WebGet_DumpStatus(WebGetStruct* transfer) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  const WebGetStruct* t = transfer;
  VEK_MESSAGE("Error Code: %d\n", t->attempt.error);
  VEK_MESSAGE("Http Code: %d %s\n", t->attempt.statusCode, t->attempt.reason);
  VEK_MESSAGE("Socket Code: %d\n", t->attempt.socketError);
  VEK_MESSAGE("Socket Code String: %s\n", Socket_GetErrorName(t->attempt.socketError));
  VEK_MESSAGE("Retry Failure Count: %d\n", t->attempt.retryFailures);
  VEK_MESSAGE("Buffer Length: %d\n", t->bufferLength);
  VEK_MESSAGE("Buffer Size: %d\n", t->bufferSize);
  VEK_MESSAGE("Request Version: %1.1f\n", t->version);
  VEK_MESSAGE("Request Header Length: %d\n", t->attempt.requestLength);
  VEK_MESSAGE("Response Version: %1.1f\n", t->attempt.responseVersion);
  // The 64-bit content length is narrowed to 32 bits to match %d.
  VEK_MESSAGE("Response Content Length: %d\n", static_cast<std::int32_t>(t->attempt.contentLength));
  VEK_MESSAGE("Response Header Length: %d\n", t->attempt.headerLength);
  if (t->bufferLength != 0) {
    // The body is printed with its explicit length because it is not zero-terminated.
    DebugMessage(kModule, __LINE__).output(t->buffer, t->bufferLength);
    VEK_MESSAGE("\n");
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Phases.

int WebGet_SetPhase(WebGetStruct* transfer, int phase) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  // Phase 0 is the fatal stop, and it goes through Debug_AssertPointer with a null pointer.
  if (phase == 0) {
    DebugMessage message(kModule, __LINE__);  // the stop releases it
    Debug_AssertPointer(nullptr);
  }
  // Setting the current phase again stamps no times, calls no hook and prints no message.
  if (phase == transfer->phase) return 1;
  const int old = transfer->phase;
  const char* oldName = nullptr;
  WebGet_GetPhaseName(transfer, old, &oldName);
  double begin = 0;
  double update = 0;
  // The old phase is closed (update stamp and update hook) only when it is a real phase. A freshly
  // created transfer has phase 0, so its times read 0 and the message shows 0.00.
  if (validPhase(old)) {
    WebGet_PhaseUpdate(transfer, old);
    WebGet_GetPhaseTimes(transfer, old, &begin, &update);
  }
  // The phase is stored before PhaseBegin, so the begin hook already sees the new phase in
  // transfer->phase.
  transfer->phase = phase;
  WebGet_PhaseBegin(transfer, phase);
  const char* newName = nullptr;
  WebGet_GetPhaseName(transfer, phase, &newName);
  if (transfer->verbose == 1) {
    // update - begin is the number of seconds spent in the old phase.
    VEK_MESSAGE("Phase change from %s (%0.02f) to %s\n", oldName, update - begin, newName);
  }
  return 1;
}

int WebGet_GetPhase(WebGetStruct* transfer, int* phase) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(phase);
  *phase = transfer->phase;
  return 1;
}

int WebGet_GetPhaseName(WebGetStruct* transfer, int phase, const char** name) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(name);
  *name = validPhase(phase) ? kPhaseNames[phase] : kPhaseNames[0];
  return 1;
}

int WebGet_PhaseBegin(WebGetStruct* transfer, int phase) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  if (!validPhase(phase)) return 1;  // the arrays hold only the phases
  // Begin and update get the current time together, so a phase that has just begun shows a
  // duration of zero.
  transfer->phaseBeginTimes[phase] = Time_NowSeconds();
  transfer->phaseUpdateTimes[phase] = Time_NowSeconds();
  // The hook runs after the stamps, so it reads the new times.
  if (transfer->phaseBeginHook != nullptr) {
    transfer->phaseBeginHook(transfer, transfer->phaseBeginUser, phase);
  }
  return 1;
}

int WebGet_PhaseUpdate(WebGetStruct* transfer, int phase) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  if (!validPhase(phase)) return 1;
  // Only the update time moves; the begin time of the phase stays as it was.
  transfer->phaseUpdateTimes[phase] = Time_NowSeconds();
  if (transfer->phaseUpdateHook != nullptr) {
    transfer->phaseUpdateHook(transfer, transfer->phaseUpdateUser, phase);
  }
  return 1;
}

int WebGet_GetPhaseTimes(WebGetStruct* transfer, int phase, double* begin, double* update) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(begin);
  VEK_CHECK_POINTER(update);
  *begin = 0;
  *update = 0;
  // The outputs were zeroed first, so a number outside the phases yields 0 and 0.
  if (!validPhase(phase)) return 1;
  *begin = transfer->phaseBeginTimes[phase];
  *update = transfer->phaseUpdateTimes[phase];
  return 1;
}
