// The phase machine: one step per phase, from a queued URL through lookup, connect, request,
// header and body to a complete (or failed) transfer, following Location headers.
#include <cstdint>
#include <cstring>

#include "coding/coding.h"
#include "file/file.h"
#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

constexpr int kRetrySlice = 1000;       // milliseconds per Retry step
constexpr int kTunnelReplySize = 4096;  // bytes of a proxy's answer to CONNECT, terminator included
constexpr char kAuthorization[] = "Authorization: Basic ";

void fail(WebGetStruct* t, int code) {
  WebGet_SetError(t, code);
  WebGet_SetPhase(t, kWebGetPhaseCleanup);
}

// A failure that broke a secure connection is told by its own reason, not a socket error name.
void failSocket(WebGetStruct* t, int socketError) {
  t->attempt.socketError = socketError;
  fail(t, Socket_GetSecureFailure(t->socket)[0] != '\0' ? kWebGetErrorSecure : kWebGetErrorSocket);
}

// The socket's own error when it has a name, else the given stand-in.
int lastSocketError(WebGetStruct* t, int fallback) {
  const int code = Socket_GetLastError(t->socket);
  return Socket_GetErrorName(code)[0] != '\0' ? code : fallback;
}

// A read or write that ends without a byte: the peer closed, or the connection is secure in a
// build without TLS.
int closedError(const WebGetStruct* t) {
  return t->socket->secure == 1 && t->socket->tls == nullptr ? kSocketErrorNotSupported
                                                             : kSocketErrorConnectionReset;
}

// A read or write that moved no byte: the wait ran out while the socket is still good, else the
// peer closed (count 0: said as a close, never as a reset) or the system failed it (count below
// 0).
void failNoProgress(WebGetStruct* t, int ok, int count) {
  if (ok == 1) {
    failSocket(t, kSocketErrorTimedOut);
  } else if (count < 0) {
    failSocket(t, lastSocketError(t, closedError(t)));
  } else if (closedError(t) == kSocketErrorConnectionReset) {
    fail(t, kWebGetErrorClosed);
  } else {
    failSocket(t, closedError(t));
  }
}

// The key of the pool the connection of this attempt goes under: what a connection is bound to
// (scheme, host, port, the proxy, the credentials). The empty text when it does not fit.
void poolKey(const WebGetStruct* t, char* key) {
  const char* user = t->user != nullptr ? t->user : t->urlUser;
  const char* password = t->user != nullptr ? t->password : t->urlPassword;
  const char* proxy = "";
  if (t->viaProxy == 1) Url_GetText(t->proxy, &proxy);
  const int length =
      String_Format(key, kWebGetPoolKeySize, "%s://%s:%d %s %s:%s", t->url->scheme, t->url->host,
                    t->url->port, proxy, user, password != nullptr ? password : "");
  if (length < 0 || length >= kWebGetPoolKeySize - 1) key[0] = '\0';
}

// The answer just read leaves its connection fit for another request: it did not ask for the
// close, its end was known from its framing and reached, and nothing came after it.
bool connectionReusable(WebGetStruct* t) {
  const WebGetAttemptStruct& a = t->attempt;
  const bool framed = a.noBody == 1 || (a.chunkedBody == 1 && a.chunked.done == 1) ||
                      (a.chunkedBody != 1 && a.lengthKnown == 1 &&
                       static_cast<std::uint64_t>(a.receivedTotal) == a.contentLength);
  // A body cut at the buffer cap is framed only when the cap fell on its end: the check of the
  // length read tells, and the rest of a longer one is never met by the next request. Whether
  // the server closed it or sent more since is asked when the pool hands it out again.
  return a.error == kWebGetErrorNone && a.closeAfter != 1 && framed && a.extraBytes != 1 &&
         a.pendingLength == 0;
}

// After an answer: its connection goes to the pool when fit for another request, else it is
// closed.
void releaseConnection(WebGetStruct* t) {
  if (t->pool == nullptr || Socket_IsOpen(t->socket) != 1) return;
  if (!connectionReusable(t)) {
    Socket_Close(t->socket);
    return;
  }
  char key[kWebGetPoolKeySize];
  poolKey(t, key);
  WebGetPool_Give(t->pool, key, &t->socket);
}

// The connection of a pooled transfer when the pool has one under the attempt's key: true, with
// the attempt marked as reused. Never for the retry that must go on a new connection.
bool takePooled(WebGetStruct* t) {
  if (t->pool == nullptr || t->attempt.fresh == 1) return false;
  if (Socket_IsOpen(t->socket) == 1) Socket_Close(t->socket);
  char key[kWebGetPoolKeySize];
  poolKey(t, key);
  if (WebGetPool_Take(t->pool, key, &t->socket) != 1) return false;
  t->attempt.reused = 1;
  return true;
}

// A GET or HEAD sent on a pooled connection that the server closed or reset before any byte of
// the answer (it ended the connection while idle) is sent once more, on a new connection.
bool retryFresh(WebGetStruct* t, int ok) {
  if (ok == 1 || t->attempt.reused != 1 || t->attempt.answered == 1 ||
      (t->method != kWebGetGet && t->method != kWebGetHead)) {
    return false;
  }
  Socket_Close(t->socket);
  t->attempt.reused = 0;
  t->attempt.fresh = 1;
  t->attempt.requestSent = 0;
  WebGet_SetPhase(t, kWebGetPhaseLookup);  // a pooled connection was taken without a lookup
  return true;
}

bool pastDeadline(const WebGetStruct* t) {
  return t->deadline > 0 && Time_NowSeconds() >= t->deadline;
}

// What one read or write may wait: the per-wait time-out, shortened to what is left of the
// retrieval's total time.
int ioWait(const WebGetStruct* t) {
  int wait = t->timeout;
  if (t->deadline > 0) {
    const double left = (t->deadline - Time_NowSeconds()) * 1000.0;
    if (left < wait) wait = left < 1.0 ? 1 : static_cast<int>(left + 0.999);
  }
  return wait;
}

void dumpBytes(const char* bytes, int count) {
  DebugMessage(kModule, __LINE__).output(bytes, count);
}

// The request as sent, with the credentials masked.
void dumpRequest(const WebGetStruct* t) {
  char copy[kWebGetRequestSize];
  std::memcpy(copy, t->attempt.request, static_cast<std::size_t>(t->attempt.requestLength) + 1);
  const char* found = nullptr;
  const char* from = copy;  // a proxy's credentials are masked as well as the origin's
  while (String_FindText(from, kAuthorization, &found) == 1) {
    char* p = copy + (found - copy) + sizeof kAuthorization - 1;
    for (; *p != '\0' && *p != '\r'; ++p) *p = '*';
    from = p;
  }
  dumpBytes(copy, t->attempt.requestLength);
}

// The host of a URL as TLS names it: an IPv6 literal without its brackets.
void serverNameOf(const char* host, char* out) {
  String_CopyN(out, host[0] == '[' ? host + 1 : host, kUrlHostSize);
  const int length = String_Length(out);
  if (host[0] == '[' && length > 0 && out[length - 1] == ']') out[length - 1] = '\0';
}

// "Unsupported protocol [<scheme>]": the table's text, with the scheme refused.
void failProtocol(WebGetStruct* t, const char* scheme) {
  t->attempt.errorDetail[0] = '\0';
  fail(t, kWebGetErrorProtocol);
  const char* text = nullptr;
  WebGet_GetErrorText(t, &text);
  char base[kWebGetDetailSize];
  String_CopyN(base, text, kWebGetDetailSize);
  String_Format(t->attempt.errorDetail, kWebGetDetailSize, "%s [%s]", base, scheme);
}

// An address the transfer can fetch, or one that fails with its own error before anything is
// looked up or connected: a scheme other than http and https, a host that is no host name, a
// port outside 1 to 65535.
bool addressUsable(WebGetStruct* t, const UrlStruct* url) {
  const bool known = String_CompareNoCase(url->scheme, "http") == 1 ||
                     String_CompareNoCase(url->scheme, "https") == 1;
  if (!known) {
    failProtocol(t, url->scheme);
    return false;
  }
  if (Socket_IsHostName(url->host) != 1) {
    fail(t, kWebGetErrorHost);
    return false;
  }
  if (url->port < 1 || url->port > kUrlPortMaximum) {
    fail(t, kWebGetErrorPort);
    return false;
  }
  return true;
}

// Decides whether this attempt goes through a proxy and reads that proxy's URL.
void chooseProxy(WebGetStruct* t) {
  const char* proxy = WebGet_UrlIsSecure(t->url) == 1 ? t->httpsProxy : t->httpProxy;
  t->viaProxy = proxy[0] != '\0' && WebGet_BypassesProxy(t->noProxy, t->url->host) != 1 ? 1 : 0;
  if (t->viaProxy == 1) Url_Parse(t->proxy, proxy);
}

void waitMilliseconds(int milliseconds) {
  SignalHandle signal = nullptr;
  if (Signal_Create(&signal) != 1) return;
  int flag = 0;
  Signal_Wait(signal, &flag, static_cast<std::uint32_t>(milliseconds), kModule, __LINE__);
  Signal_Delete(&signal);
}

// ---- Steps ----------------------------------------------------------------------------------

void stepQueued(WebGetStruct* t, int* done) {
  *done = 0;
  // The total time runs from the first attempt of a retrieval; redirects share it.
  if (t->deadline == 0 && t->totalTimeout > 0) {
    t->deadline = Time_NowSeconds() + t->totalTimeout / 1000.0;
  }
  WebGet_SetPhase(t, kWebGetPhaseStartup);
}

void stepStartup(WebGetStruct* t) {
  WebGet_EndBody(t);
  t->attempt = WebGetAttemptStruct{};
  // Only the bytes an earlier attempt read are cleared: the room beyond them is never read, and
  // a buffer kept by the pool may be far larger than what this attempt will need.
  std::memset(t->buffer, 0, static_cast<std::size_t>(t->bufferLength));
  t->bufferLength = 0;
  t->header[0] = '\0';
  WebGet_SetPhase(t, kWebGetPhaseLookup);
}

void stepLookup(WebGetStruct* t) {
  if (!addressUsable(t, t->url)) return;
  chooseProxy(t);
  // A proxy is an http server of its own: only an http one is spoken to.
  if (t->viaProxy == 1 && String_CompareNoCase(t->proxy->scheme, "http") != 1) {
    failProtocol(t, t->proxy->scheme);
    return;
  }
  if (t->viaProxy == 1 && !addressUsable(t, t->proxy)) return;
  // An idle connection of the pool needs no lookup.
  if (takePooled(t)) {
    WebGet_SetPhase(t, kWebGetPhaseConnect);
    return;
  }
  const char* host = t->viaProxy == 1 ? t->proxy->host : t->url->host;
  if (Socket_LookupHost(&t->host, host) != 1) {
    // A bracketed literal is read, never looked up: failing, it was no address.
    fail(t, host[0] == '[' ? kWebGetErrorHost : kWebGetErrorLookup);
    return;
  }
  WebGet_SetPhase(t, kWebGetPhaseConnect);
}

// Sends the CONNECT request and reads the proxy's answer up to its blank line, one byte at a
// time so that nothing of the tunnel's own bytes is taken. True when the proxy answered 2xx.
bool openTunnel(WebGetStruct* t) {
  char request[kWebGetRequestSize];
  if (WebGet_ComposeTunnelRequest(t, request, kWebGetRequestSize) != 1) {
    fail(t, kWebGetErrorSizeLimit);
    return false;
  }
  const int length = String_Length(request);
  for (int sent = 0; sent < length;) {
    Socket_SetWriteTimeout(t->socket, ioWait(t));
    int put = 0;
    const int ok = Socket_Write(t->socket, request + sent, length - sent, &put);
    if (put <= 0) {
      failNoProgress(t, ok, put);
      return false;
    }
    sent += put;
  }
  char reply[kTunnelReplySize];
  int got = 0;
  while (got < 4 || std::memcmp(reply + got - 4, "\r\n\r\n", 4) != 0) {
    if (got + 1 >= kTunnelReplySize || pastDeadline(t)) {
      fail(t, got + 1 >= kTunnelReplySize ? kWebGetErrorProxy : kWebGetErrorSocket);
      if (t->attempt.error == kWebGetErrorSocket) t->attempt.socketError = kSocketErrorTimedOut;
      return false;
    }
    Socket_SetReadTimeout(t->socket, ioWait(t));
    int received = 0;
    const int ok = Socket_Read(t->socket, reply + got, 1, &received);
    if (received <= 0) {
      failNoProgress(t, ok, received);
      return false;
    }
    got += received;
  }
  reply[got] = '\0';
  if (t->verbose == 1) dumpBytes(reply, got);
  // "HTTP/1.x 2xx": the tunnel stands.
  const bool open = String_StartsWith(reply, "HTTP/1.") == 1 && got > 12 && reply[8] == ' ' &&
                    reply[9] == '2' && reply[10] >= '0' && reply[10] <= '9' && reply[11] >= '0' &&
                    reply[11] <= '9';
  if (!open) fail(t, kWebGetErrorProxy);
  return open;
}

// Connects to the host looked up (the address's own, or its proxy's), each of its addresses in
// turn; https is then secured, through a proxy's tunnel when there is one. False when it failed
// (the retry or the error is set).
bool connectPeer(WebGetStruct* t) {
  const int port = t->viaProxy == 1 ? t->proxy->port : t->url->port;
  // https is TLS whatever the port; its handshake waits like a read, within the time left.
  Socket_SetReadTimeout(t->socket, ioWait(t));
  if (Socket_ConnectHost(t->socket, &t->host, port) != 1) {
    t->attempt.socketError = lastSocketError(t, kSocketErrorConnectionRefused);
    if (t->attempt.retryFailures < t->retryLimit) {
      t->retryWaited = 0;
      WebGet_SetPhase(t, kWebGetPhaseRetry);
    } else {
      fail(t, kWebGetErrorConnect);
    }
    return false;
  }
  if (WebGet_UrlIsSecure(t->url) != 1) return true;
  if (t->viaProxy == 1 && !openTunnel(t)) return false;
  char serverName[kUrlHostSize];
  serverNameOf(t->url->host, serverName);
  Socket_SetReadTimeout(t->socket, ioWait(t));
  if (Socket_Secure(t->socket, serverName) == 1) return true;
  if (Socket_GetSecureFailure(t->socket)[0] != '\0') {
    fail(t, kWebGetErrorSecure);  // a server that fails a handshake fails the next one too
  } else {
    failSocket(t, lastSocketError(t, kSocketErrorConnectionReset));
  }
  return false;
}

// The connection of a pooled transfer: the one taken from the pool at the lookup, else a new
// one (resuming a TLS session of the server). False when connecting failed.
bool connectPooled(WebGetStruct* t) {
  if (t->attempt.reused == 1 && Socket_IsOpen(t->socket) == 1) return true;
  char sessionKey[kSocketSessionKeySize];
  String_Format(sessionKey, kSocketSessionKeySize, "%s:%d", t->url->host, t->url->port);
  Socket_SetSessionKey(t->socket, sessionKey);
  if (!connectPeer(t)) return false;
  WebGetPool_Count(t->pool, 1, Socket_IsResumed(t->socket), 0);
  return true;
}

void stepConnect(WebGetStruct* t) {
  if (t->pool != nullptr) {
    if (!connectPooled(t)) return;
  } else if (Socket_IsOpen(t->socket) != 1 || t->keepAlive != 1) {
    if (Socket_IsOpen(t->socket) == 1) {
      Socket_Shutdown(t->socket);
      Socket_Close(t->socket);
    }
    if (!connectPeer(t)) return;
  }
  if (WebGet_ComposeRequest(t, t->attempt.request, kWebGetRequestSize) != 1) {
    fail(t, kWebGetErrorSizeLimit);
    return;
  }
  t->attempt.requestLength = String_Length(t->attempt.request);
  WebGet_SetPhase(t, kWebGetPhaseRequest);
}

void stepRequest(WebGetStruct* t) {
  Socket_SetWriteTimeout(t->socket, ioWait(t));
  int sent = 0;
  const int ok = Socket_Write(t->socket, t->attempt.request + t->attempt.requestSent,
                              t->attempt.requestLength - t->attempt.requestSent, &sent);
  if (sent > 0) {
    t->attempt.requestSent += sent;
    if (t->attempt.requestSent == t->attempt.requestLength) {
      if (t->verbose == 1) dumpRequest(t);
      WebGet_SetPhase(t, kWebGetPhaseHeader);
    }
  } else if (!retryFresh(t, ok)) {
    failNoProgress(t, ok, sent);
  }
}

// False once the bytes received can no longer be the start of "HTTP/": a peer that talks some
// other protocol is told at once, not after a time-out or the size limit.
bool mayBeStatusLine(const char* bytes, unsigned length) {
  constexpr char kStart[] = "HTTP/";
  const unsigned compared = length < sizeof kStart - 1 ? length : sizeof kStart - 1;
  return std::memcmp(bytes, kStart, compared) == 0;
}

// An interim answer (100 Continue, 102, 103): the final one follows on the same connection.
// 101 switches protocols and is final.
bool interim(unsigned status) {
  return status >= 100 && status < 200 && status != 101;
}

// The header block is whole: evaluate it, and decide whether its body is wanted. True when it
// was an interim answer, to be skipped.
bool headerReceived(WebGetStruct* t) {
  if (WebGet_ParseResponseHeader(t, t->header) != 1) {
    fail(t, kWebGetErrorInvalidResponse);
    return false;
  }
  if (interim(t->attempt.statusCode)) return true;
  if (t->failOnErrorStatus == 1 && t->attempt.statusCode >= kWebGetFirstErrorStatus) {
    char summary[kWebGetStatusSummarySize];
    WebGet_GetStatusSummary(t, summary, kWebGetStatusSummarySize);
    String_CopyN(t->attempt.statusFailure, "HTTP ", sizeof t->attempt.statusFailure);
    String_AppendN(t->attempt.statusFailure, summary, sizeof t->attempt.statusFailure);
    Socket_Close(t->socket);  // its unread body must not meet a later request
    fail(t, kWebGetErrorStatus);
    return false;
  }
  WebGet_BeginBody(t);
  // A HEAD answer announces the length of a body it never sends; 204 and 304 have none either.
  const unsigned status = t->attempt.statusCode;
  if (t->method == kWebGetHead || status == 204 || status == 304) {
    t->attempt.noBody = 1;
    WebGet_SetPhase(t, kWebGetPhaseEvaluate);
    return false;
  }
  // A body of length 0 is complete as it stands: waiting for more would wait for the close.
  if (t->attempt.lengthKnown == 1 && t->attempt.contentLength == 0 && t->attempt.chunkedBody != 1) {
    WebGet_SetPhase(t, kWebGetPhaseEvaluate);
    return false;
  }
  WebGet_SetPhase(t, kWebGetPhaseBody);
  return false;
}

// Ends the header block at `end`: the bytes read past it are the body's first (or the next
// answer's, after an interim one); they move up one place for the block's terminator.
void splitBlock(WebGetStruct* t, unsigned end) {
  t->attempt.pendingLength = t->attempt.headerLength - end;
  t->attempt.pendingStart = end + 1;
  std::memmove(t->header + t->attempt.pendingStart, t->header + end, t->attempt.pendingLength);
  t->header[end] = '\0';
  t->attempt.headerLength = end;
}

// After an interim answer, the bytes that came with it start the next block.
void restartBlock(WebGetStruct* t) {
  std::memmove(t->header, t->header + t->attempt.pendingStart, t->attempt.pendingLength);
  t->attempt.headerLength = t->attempt.pendingLength;
  t->attempt.headerLineStart = 0;
  t->attempt.pendingStart = 0;
  t->attempt.pendingLength = 0;
  t->attempt.statusCode = 0;
  t->header[t->attempt.headerLength] = '\0';
}

// The header block grows in reads of kWebGetReadSize up to the largest block accepted, with
// two bytes to spare: the terminator, and the shift that makes room for it before body bytes.
void growHeaderBlock(WebGetStruct* t) {
  constexpr unsigned kLargest = kWebGetHeaderMaximum + kWebGetReadSize + 2;
  if (t->headerSize - t->attempt.headerLength >= kWebGetReadSize + 2 || t->headerSize >= kLargest)
    return;
  unsigned newSize = t->headerSize * 2;
  if (newSize > kLargest) newSize = kLargest;
  t->header = static_cast<char*>(Memory_Grow(t->header, static_cast<int>(t->headerSize),
                                             static_cast<int>(newSize), kModule, __LINE__));
  t->headerSize = newSize;
}

// Scans the bytes from `from` on for line ends: 0 while the block goes on, the offset past the
// blank line once it ends, and -1 when a line or the block is longer than accepted.
long scanHeader(WebGetStruct* t, unsigned from) {
  const char* h = t->header;
  for (unsigned i = from; i < t->attempt.headerLength; ++i) {
    if (h[i] != '\n') continue;
    const unsigned length = i - t->attempt.headerLineStart - (i > 0 && h[i - 1] == '\r' ? 1 : 0);
    if (length > static_cast<unsigned>(kWebGetHeaderLineMaximum)) return -1;
    t->attempt.headerLineStart = i + 1;
    // The end is judged from the bytes themselves, so a NUL byte in the block cannot hide it.
    if (i >= 3 && std::memcmp(h + i - 3, "\r\n\r\n", 4) == 0) {
      return i + 1 > static_cast<unsigned>(kWebGetHeaderMaximum) ? -1 : static_cast<long>(i + 1);
    }
  }
  // A line may still end in CR; the block must still have room for its end.
  if (t->attempt.headerLength - t->attempt.headerLineStart >
          static_cast<unsigned>(kWebGetHeaderLineMaximum) + 1 ||
      t->attempt.headerLength >= static_cast<unsigned>(kWebGetHeaderMaximum)) {
    return -1;
  }
  return 0;
}

void stepHeader(WebGetStruct* t) {
  WebGet_GrowBuffer(t);
  growHeaderBlock(t);
  Socket_SetReadTimeout(t->socket, ioWait(t));
  int want = static_cast<int>(t->headerSize - t->attempt.headerLength) - 2;
  if (want > kWebGetReadSize) want = kWebGetReadSize;
  int received = 0;
  const int ok = Socket_Read(t->socket, t->header + t->attempt.headerLength, want, &received);
  if (received <= 0) {
    if (retryFresh(t, ok)) return;
    if (ok != 1 && received == 0 && t->attempt.answered != 1 &&
        closedError(t) == kSocketErrorConnectionReset) {
      fail(t, kWebGetErrorEmptyReply);  // an orderly close before any reply byte
    } else {
      failNoProgress(t, ok, received);
    }
    return;
  }
  const unsigned from = t->attempt.headerLength;
  t->attempt.answered = 1;
  t->attempt.headerLength += static_cast<unsigned>(received);
  t->header[t->attempt.headerLength] = '\0';
  if (!mayBeStatusLine(t->header, t->attempt.headerLength)) {
    fail(t, kWebGetErrorInvalidResponse);
    return;
  }
  // Interim answers are skipped in a loop, never by recursion: a reply may hold many.
  for (long end = scanHeader(t, from);; end = scanHeader(t, 0)) {
    if (end < 0) {
      fail(t, kWebGetErrorSizeLimit);
      return;
    }
    if (end == 0) return;
    splitBlock(t, static_cast<unsigned>(end));
    if (t->verbose == 1) dumpBytes(t->header, static_cast<int>(t->attempt.headerLength));
    if (!headerReceived(t)) return;
    restartBlock(t);
    if (!mayBeStatusLine(t->header, t->attempt.headerLength)) {
      fail(t, kWebGetErrorInvalidResponse);
      return;
    }
  }
}

bool openOutputFile(WebGetStruct* t) {
  if (t->outputPath[0] == u'\0' || File_IsOpen(t->outputFile) == 1) return true;
  if (File_Open(t->outputFile, t->outputPath,
                t->rangeStart != 0 ? kFileOpenWriteResume : kFileOpenWriteNew) != 1) {
    return false;
  }
  File_Seek(t->outputFile, t->rangeStart, 0);
  return true;
}

// Body bytes: first those that came with the header, then the socket's. Socket_Read's result.
int readBody(WebGetStruct* t, char* place, int room, int* received) {
  if (t->attempt.pendingLength > 0) {
    const int n = t->attempt.pendingLength < static_cast<unsigned>(room)
                      ? static_cast<int>(t->attempt.pendingLength)
                      : room;
    std::memcpy(place, t->header + t->attempt.pendingStart, static_cast<std::size_t>(n));
    t->attempt.pendingStart += static_cast<unsigned>(n);
    t->attempt.pendingLength -= static_cast<unsigned>(n);
    *received = n;
    return 1;
  }
  Socket_SetReadTimeout(t->socket, ioWait(t));
  return Socket_Read(t->socket, place, room, received);
}

// The held bytes go to the output file when the buffer is full or the body ends; false when
// the file fails.
bool flushToFile(WebGetStruct* t, bool due) {
  if (File_IsOpen(t->outputFile) != 1 || !due) return true;
  int written = 0;
  if (File_Write(t->outputFile, t->buffer, t->bufferLength, &written) != 1 ||
      written != t->bufferLength) {
    return false;
  }
  t->bufferLength = 0;
  return true;
}

void endBody(WebGetStruct* t) {
  if (t->verbose == 1 && t->bufferLength > 0) dumpBytes(t->buffer, t->bufferLength);
  WebGet_SetPhase(t, kWebGetPhaseEvaluate);
}

// The transfer bytes of the body are all here: the last chunk came, the compressed stream ended,
// or the announced length was read.
bool transferEnded(const WebGetStruct* t) {
  if (t->attempt.chunkedBody == 1) return t->attempt.chunked.done == 1;
  return Coding_StreamEnded(&t->decoder) == 1 ||
         (t->attempt.lengthKnown == 1 &&
          static_cast<std::uint64_t>(t->attempt.receivedTotal) >= t->attempt.contentLength);
}

// One read of transfer bytes into the scratch block, unframed there; false when it failed (the
// error is set). *closed becomes true when the peer closed.
bool readTransfer(WebGetStruct* t, bool* closed) {
  std::int64_t room = kWebGetReadSize;
  // Never read past the announced length: what follows is not this body.
  if (t->attempt.chunkedBody != 1 && t->attempt.lengthKnown == 1) {
    const std::int64_t left =
        static_cast<std::int64_t>(t->attempt.contentLength) - t->attempt.receivedTotal;
    if (left < room) room = left;
  }
  int received = 0;
  const int ok = readBody(t, t->coded, static_cast<int>(room), &received);
  if (ok != 1 && received < 0) {
    failSocket(t, lastSocketError(t, kSocketErrorConnectionReset));
    return false;
  }
  if (ok == 1 && received == 0) {
    failSocket(t, kSocketErrorTimedOut);
    return false;
  }
  *closed = ok != 1;
  t->attempt.receivedTotal += received;
  int kept = received;
  int used = 0;
  if (t->attempt.chunkedBody == 1) {
    if (Coding_Unchunk(&t->attempt.chunked, t->coded, received, &kept, &used) != 1) {
      fail(t, kWebGetErrorChunked);
      return false;
    }
    // Bytes past the last chunk and its trailer belong to no answer asked for.
    if (used < received) t->attempt.extraBytes = 1;
  }
  t->attempt.codedStart = 0;
  t->attempt.codedLength = kept;
  return true;
}

// One step of the body: transfer bytes are read into the scratch block when it is used up,
// unframed, and decoded into the buffer (the identity coding copies them), which the limit
// bounds whatever the compression ratio; the buffer goes to the output file when full.
void stepBody(WebGetStruct* t, int* done) {
  WebGet_GrowBuffer(t);
  const bool memoryMode = t->outputPath[0] == u'\0';
  constexpr unsigned kUnbounded = 0x7FFFFFFF;
  const unsigned limit = !memoryMode         ? t->bufferSize
                         : t->bufferCap != 0 ? t->bufferCap
                                             : kUnbounded;
  bool closed = false;
  const bool drained = t->attempt.codedLength == 0 && t->decoder.holding == 0;
  if (drained && !transferEnded(t) && !readTransfer(t, &closed)) return;
  if (!openOutputFile(t)) {
    fail(t, kWebGetErrorFile);
    return;
  }
  const int before = t->bufferLength;
  if (WebGet_ExpandBody(t, limit) != 1) {
    WebGet_SetPhase(t, kWebGetPhaseCleanup);
    return;
  }
  if (t->bodyHook != nullptr && t->bufferLength > before) {
    t->bodyHook(t, t->bodyUser, t->buffer + before, t->bufferLength - before, done);
  }
  const bool emptied = t->attempt.codedLength == 0 && t->decoder.holding == 0;
  const bool complete = emptied && transferEnded(t);
  const bool capHit =
      memoryMode && t->bufferCap != 0 && static_cast<unsigned>(t->bufferLength) >= t->bufferCap;
  const bool full =
      static_cast<unsigned>(t->bufferLength) >= (limit < t->bufferSize ? limit : t->bufferSize);
  const bool ended = complete || (closed && emptied);
  if (!flushToFile(t, ended || full)) {
    fail(t, kWebGetErrorFile);
    return;
  }
  if (capHit) {
    t->attempt.capReached = 1;
    endBody(t);
    return;
  }
  if (ended || *done == 1) {
    // A chunked body without its last chunk, or a compressed stream without its end, was cut.
    const bool compressed = t->decoder.coding == kCodingGzip || t->decoder.coding == kCodingDeflate;
    const bool cut = t->attempt.receivedTotal > 0 &&
                     ((t->attempt.chunkedBody == 1 && t->attempt.chunked.done != 1) ||
                      (compressed && Coding_StreamEnded(&t->decoder) != 1));
    if (cut && *done != 1) {
      fail(t, kWebGetErrorIncomplete);
      return;
    }
    endBody(t);
  }
}

void stepRetry(WebGetStruct* t) {
  const int left = t->retryDelay - t->retryWaited;
  const int slice = left < kRetrySlice ? left : kRetrySlice;
  if (slice > 0) {
    waitMilliseconds(slice);
    t->retryWaited += slice;
  }
  // A delay that is no multiple of the slice ends as soon as it is reached.
  if (t->retryWaited >= t->retryDelay) {
    ++t->attempt.retryFailures;
    WebGet_SetPhase(t, kWebGetPhaseLookup);
  }
}

// Only these statuses send the client on to their Location; a 304, a 201 or a 404 that carries
// one is the answer itself.
bool redirects(unsigned status) {
  constexpr unsigned kRedirects[] = {301, 302, 303, 307, 308};
  for (unsigned code : kRedirects) {
    if (status == code) return true;
  }
  return false;
}

void stepEvaluate(WebGetStruct* t) {
  // The answer is read: a pooled connection goes back (a redirect to the same origin takes it
  // again), any other one stays for the old rules below.
  releaseConnection(t);
  if (t->attempt.location[0] == '\0' || !redirects(t->attempt.statusCode)) {
    WebGet_SetPhase(t, kWebGetPhaseCleanup);
    return;
  }
  if (t->redirectCount >= (t->redirectLimit > 0 ? t->redirectLimit : kWebGetMaxRedirects)) {
    fail(t, kWebGetErrorRedirect);
    return;
  }
  ++t->redirectCount;
  char oldHost[kUrlHostSize];
  String_CopyN(oldHost, t->url->host, kUrlHostSize);
  const int oldPort = t->url->port;
  const int oldSecure = WebGet_UrlIsSecure(t->url);
  const char* text = nullptr;
  char oldText[kUrlTextSize];  // the address answered, kept in case the hook refuses the hop
  if (t->redirectHook != nullptr) {
    Url_GetText(t->url, &text);
    String_CopyN(oldText, text, kUrlTextSize);
  }
  Url_Resolve(t->url, t->attempt.location);
  Url_GetText(t->url, &text);
  // A text as long as the URL holds (formatting keeps two places of its buffer) may have been
  // cut: following a cut Location would ask for another resource.
  if (String_Length(text) >= kUrlTextSize - 2) {
    fail(t, kWebGetErrorSizeLimit);
    return;
  }
  // A refused hop leaves the redirect itself as the answer, at the address that gave it.
  if (t->redirectHook != nullptr && t->redirectHook(t, t->redirectUser, text) != 1) {
    --t->redirectCount;
    Url_Parse(t->url, oldText);
    WebGet_SetPhase(t, kWebGetPhaseCleanup);
    return;
  }
  // A kept connection serves only the server it was opened to.
  const bool sameServer = t->url->port == oldPort && WebGet_UrlIsSecure(t->url) == oldSecure &&
                          String_CompareNoCase(t->url->host, oldHost) == 1;
  if (t->keepAlive != 1 || !sameServer || t->viaProxy == 1) Socket_Close(t->socket);
  WebGet_SetPhase(t, kWebGetPhaseQueued);
}

void stepCleanup(WebGetStruct* t) {
  WebGet_EndBody(t);
  if (File_IsOpen(t->outputFile) == 1) File_Close(t->outputFile);
  WebGet_SetPhase(t, kWebGetPhaseDone);
}

void stepDone(WebGetStruct* t, int* done) {
  if (t->attempt.error == kWebGetErrorNone) {
    const bool complete =
        t->attempt.noBody == 1
            ? t->attempt.receivedTotal == 0
            : (t->attempt.capReached == 1 || t->attempt.lengthKnown != 1 ||
               static_cast<std::uint64_t>(t->attempt.receivedTotal) == t->attempt.contentLength);
    // A body that ended short of its announced length is a failure, not a silent rest in Idle.
    if (complete) {
      *done = 1;
    } else {
      WebGet_SetError(t, kWebGetErrorIncomplete);
    }
  }
  // A pooled transfer gave its connection back in Evaluate: one still held here failed.
  if (t->keepAlive != 1 || t->pool != nullptr) Socket_Close(t->socket);
  WebGet_PhaseUpdate(t, kWebGetPhaseDone);
  WebGet_SetPhase(t, kWebGetPhaseIdle);
}

// Phases in which the retrieval's total time is checked before the step runs.
bool timedPhase(int phase) {
  switch (phase) {
    case kWebGetPhaseLookup:
    case kWebGetPhaseConnect:
    case kWebGetPhaseRequest:
    case kWebGetPhaseHeader:
    case kWebGetPhaseBody:
    case kWebGetPhaseRetry:
      return true;
    default:
      return false;
  }
}

void runStep(WebGetStruct* t, int* done) {
  if (timedPhase(t->phase) && pastDeadline(t)) {
    failSocket(t, kSocketErrorTimedOut);
    return;
  }
  switch (t->phase) {
    case kWebGetPhaseQueued:
      stepQueued(t, done);
      break;
    case kWebGetPhaseStartup:
      stepStartup(t);
      break;
    case kWebGetPhaseLookup:
      stepLookup(t);
      break;
    case kWebGetPhaseConnect:
      stepConnect(t);
      break;
    case kWebGetPhaseRequest:
      stepRequest(t);
      break;
    case kWebGetPhaseHeader:
      stepHeader(t);
      break;
    case kWebGetPhaseBody:
      stepBody(t, done);
      break;
    case kWebGetPhaseRetry:
      stepRetry(t);
      break;
    case kWebGetPhaseEvaluate:
      stepEvaluate(t);
      break;
    case kWebGetPhaseCleanup:
      stepCleanup(t);
      break;
    case kWebGetPhaseIdle:
      WebGet_PhaseUpdate(t, kWebGetPhaseIdle);
      break;
    case kWebGetPhaseDone:
      stepDone(t, done);
      break;
    default:  // Reset and unknown numbers have no step; rest in Idle
      WebGet_SetPhase(t, kWebGetPhaseIdle);
      break;
  }
}
}  // namespace

int WebGet_Process(WebGetStruct* transfer, int* done) {
  VEK_CHECK_OBJECT(transfer, kWebGetTag);
  VEK_CHECK_POINTER(done);
  for (;;) {
    runStep(transfer, done);
    int blocking = 1;
    Socket_GetBlocking(transfer->socket, &blocking);
    if (transfer->attempt.error != kWebGetErrorNone) {
      if (transfer->verbose == 1) WebGet_DumpStatus(transfer);
      return 0;
    }
    if (blocking == 0 || transfer->phase == kWebGetPhaseIdle) return 1;
  }
}
