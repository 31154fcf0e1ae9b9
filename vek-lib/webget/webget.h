// webget: one HTTP client transfer (URL, connection, request, response header, body) driven by a
// phase machine, with its header, cookie and form-field lists, and the pool of persistent
// connections a run over many addresses shares.
#pragma once

#include <cstdint>
#include <type_traits>

#include "coding/coding.h"
#include "file/file.h"
#include "internet/internet.h"
#include "socket/socket.h"

struct FileStruct;
struct WebGetStruct;

// ---------------------------------------------------------------------------------------------
// Phases, error codes and limits.

enum WebGetPhase : int {
  kWebGetPhaseQueued = 1,
  kWebGetPhaseStartup = 2,
  kWebGetPhaseReset = 3,  // has no step; nothing leads to it
  kWebGetPhaseLookup = 4,
  kWebGetPhaseConnect = 5,
  kWebGetPhaseRequest = 6,
  kWebGetPhaseHeader = 7,
  kWebGetPhaseBody = 8,
  kWebGetPhaseRetry = 9,
  kWebGetPhaseEvaluate = 10,
  kWebGetPhaseCleanup = 11,
  kWebGetPhaseIdle = 12,
  kWebGetPhaseDone = 13,
  kWebGetPhaseEnd = 14  // size of the per-phase arrays; entry 0 belongs to no phase
};

enum WebGetError : int {
  kWebGetErrorNone = 0,
  kWebGetErrorConnect = 950,     // "Socket failed to connect to host"
  kWebGetErrorLookup = 951,      // "DNS lookup failed"
  kWebGetErrorTransport = 952,   // "Bad transport"
  kWebGetErrorSocket = 953,      // the name of the socket error behind it
  kWebGetErrorRange = 954,       // "Bad byte range request"
  kWebGetErrorChunked = 955,     // "Chunked error"
  kWebGetErrorAborted = 956,     // "User aborted"
  kWebGetErrorRedirect = 957,    // "Redirection blocked"
  kWebGetErrorReset = 958,       // "Reset"
  kWebGetErrorSizeLimit = 959,   // "Size limit exceeded"
  kWebGetErrorFile = 960,        // "File access error"
  kWebGetErrorIncomplete = 961,  // "Transfer incomplete"
  kWebGetErrorSecure = 962,      // the socket's secure-connection failure text
  // Faults of the reply itself.
  kWebGetErrorEmptyReply = 970,       // "Empty reply from server"
  kWebGetErrorInvalidResponse = 971,  // "Invalid response from server"
  kWebGetErrorStatus = 972,           // "HTTP 404 Not Found": see WebGet_SetFailOnErrorStatus
  kWebGetErrorProtocol = 973,         // "Unsupported protocol [<scheme>]"; nothing connected
  kWebGetErrorPort = 974,             // "Invalid port": outside 1 to 65535, or no number
  kWebGetErrorHost = 975,             // "Invalid host name"; refused before any lookup
  kWebGetErrorProxy = 976,            // "Proxy tunnel failed": the proxy refused the CONNECT
  kWebGetErrorDecoding = 977,         // "Bad content encoding"
  kWebGetErrorClosed = 978,           // "Connection closed by server": an orderly close mid-reply
};

enum WebGetMethod : int { kWebGetGet = 1, kWebGetPost = 2, kWebGetHead = 3 };

inline constexpr int kWebGetRequestSize = 65536;         // room for many cookies of 4096 bytes
inline constexpr int kWebGetHeaderMaximum = 262144;      // bytes of a response header block
inline constexpr int kWebGetHeaderLineMaximum = 102400;  // bytes of one line, CR LF excluded
inline constexpr int kWebGetReadSize = 16384;  // bytes asked of the socket per header or coded read
inline constexpr int kWebGetLocationSize = kUrlLengthMaximum + 1;
inline constexpr int kWebGetReasonSize = 260;
inline constexpr int kWebGetPathSize = kFilePathSize;  // wide characters
inline constexpr int kWebGetBufferStep = 8192;
inline constexpr int kWebGetMaxRedirects = 20;
inline constexpr int kWebGetDefaultTotalTimeout = 120000;  // milliseconds
inline constexpr int kWebGetFirstErrorStatus = 400;        // this status and above are errors
// "404 Not Found": three digits, a blank and the reason phrase, terminator included.
inline constexpr int kWebGetStatusSummarySize = 4 + kWebGetReasonSize;
inline constexpr int kWebGetNoProxySize = 1024;  // bytes of the no-proxy list, terminator included
inline constexpr int kWebGetDetailSize = 64;     // bytes of an error text with its detail

inline constexpr int kHeaderNameSize = 120;
inline constexpr int kHeaderValueSize = 1024;
inline constexpr int kCookieMaximum = 4096;  // bytes of a cookie's name and value together
inline constexpr int kCookieNameSize = kCookieMaximum + 1;
inline constexpr int kCookieValueSize = kCookieMaximum + 1;
inline constexpr int kCookieDomainSize = kUrlLengthMaximum;
inline constexpr int kCookiePathSize = kUrlLengthMaximum;
inline constexpr int kFormFieldNameSize = 60;
inline constexpr int kFormFieldValueSize = 1024;

// ---------------------------------------------------------------------------------------------
// List entries. New entries go to the front of their list.

inline constexpr char kHeaderTag[] = "HeaderStruct (webget)";
inline constexpr char kCookieTag[] = "CookieStruct (webget)";

struct HeaderStruct {
  const char* tag;
  int phase;                     // phase current when last set: Queued = request, Header = response
  char name[kHeaderNameSize];    // as first stored
  char value[kHeaderValueSize];  // line breaks of folded values replaced by blanks
  HeaderStruct* next;
};
static_assert(std::is_standard_layout_v<HeaderStruct> && std::is_trivial_v<HeaderStruct>);

struct CookieStruct {
  const char* tag;
  char name[kCookieNameSize];
  char value[kCookieValueSize];
  char domain[kCookieDomainSize];  // the setting host for a host-only cookie
  char path[kCookiePathSize];
  CookieStruct* next;
  int hostOnly;  // 1: sent to exactly `domain`; 0: to every host that domain-matches it
  int secure;    // 1: sent over https only
};
static_assert(std::is_standard_layout_v<CookieStruct> && std::is_trivial_v<CookieStruct>);

struct WebGetFormFieldStruct {
  char name[kFormFieldNameSize];
  char value[kFormFieldValueSize];
  WebGetFormFieldStruct* next;
};
static_assert(std::is_standard_layout_v<WebGetFormFieldStruct> &&
              std::is_trivial_v<WebGetFormFieldStruct>);

// Where a chunked body stands between two reads: the coding module's record.
using WebGetChunkedStruct = CodingChunkedStruct;

// ---------------------------------------------------------------------------------------------
// Hooks; their results are ignored, but for the redirect hook's: it is given each Location's
// resolved address before the hop, and a result other than 1 refuses the hop (the redirect
// response is then the retrieval's answer, at the address that gave it).

using WebGetPhaseHook = int (*)(WebGetStruct* transfer, void* user, int phase);
using WebGetBodyHook = int (*)(WebGetStruct* transfer, void* user, const char* bytes,
                               std::int32_t count, int* done);
using WebGetRedirectHook = int (*)(WebGetStruct* transfer, void* user, const char* url);

// What one attempt (one request and the response to it) learns and holds. A new attempt clears
// it as a whole, so nothing of the last response can carry over into the next.
struct WebGetAttemptStruct {
  int error;                            // WebGetError
  int socketError;                      // Windows Sockets number behind the last socket failure
  char errorDetail[kWebGetDetailSize];  // the text of an error that names what it refused
  char statusFailure[5 + kWebGetStatusSummarySize];  // "HTTP " + summary, the 972 text

  int retryFailures;                   // connect failures retried so far
  char request[kWebGetRequestSize];    // as composed for this attempt
  int requestLength;                   // bytes of it
  int requestSent;                     // bytes of it written so far
  unsigned headerLength;               // bytes of the response header block
  unsigned headerLineStart;            // offset of the header line being received
  unsigned pendingStart;               // body bytes that came with the header: offset in `header`
  unsigned pendingLength;              // and count, handed to the body before the next read
  unsigned statusCode;                 // of the response; 0 before a status line was read
  char reason[kWebGetReasonSize];      // its reason phrase
  double responseVersion;              // from the status line, 0 when unreadable
  char location[kWebGetLocationSize];  // the Location header, empty without one
  std::uint64_t contentLength;         // 0 = not announced
  int chunkedBody;                     // 1: Transfer-Encoding chunked (wins over Content-Length)
  int contentCoding;                   // a CodingContent; kCodingIdentity: kept as sent
  WebGetChunkedStruct chunked;         // where the chunk framing stands
  int codedStart;                      // unframed transfer bytes not yet decoded: offset
  int codedLength;                     // and count
  std::int64_t receivedTotal;          // body bytes received, framing and coding included
  int capReached;                      // 1 when the body ended at the buffer cap
  int lengthKnown;                     // 1: Content-Length announced the body (0 is a length too)
  int noBody;                          // 1: the answer has no body (HEAD, 204, 304)
  int closeAfter;                      // 1: the answer ends its connection (Connection: close, or
                                       // HTTP/1.0 without keep-alive)
  int keepAliveToken;                  // 1: its Connection header named keep-alive
  int extraBytes;                      // 1: bytes came after the body: the connection is spoilt
  int reused;                          // 1: sent on a connection from the pool
  int answered;                        // 1: a byte of the answer came (an interim one counts)
  int fresh;                           // 1: the retry on a new connection after a reused one failed
};
static_assert(std::is_standard_layout_v<WebGetAttemptStruct> &&
              std::is_trivial_v<WebGetAttemptStruct>);

// ---------------------------------------------------------------------------------------------
// The transfer.

inline constexpr char kWebGetTag[] = "WebGetStruct (webget)";
struct WebGetPoolStruct;

struct WebGetStruct {
  const char* tag;
  UrlStruct* url;                        // owned
  SocketStruct* socket;                  // owned
  SocketHostStruct host;                 // filled by Lookup
  int sendCookies;                       // 1: requests carry the matching cookies
  int resume;                            // 1: requests carry a Range header
  int keepAlive;                         // 1: ask for Keep-Alive and reuse the connection
  int retryLimit;                        // extra connect attempts
  int retryDelay;                        // milliseconds before a retried connect
  int retryWaited;                       // milliseconds waited so far in Retry
  int method;                            // WebGetMethod
  double version;                        // written into the request line
  int phase;                             // WebGetPhase
  std::int64_t rangeStart;               // resume offset; also from Content-Range
  std::int64_t rangeEnd;                 // 0 = open-ended; also from Content-Range
  const char* user;                      // borrowed, see WebGet_SetCredentials
  const char* password;                  // borrowed
  int verbose;                           // 1: phase changes, raw dumps, status dump
  FileStruct* outputFile;                // owned, closed until the body is written
  char16_t outputPath[kWebGetPathSize];  // empty: the body stays in memory only
  double phaseUpdateTimes[kWebGetPhaseEnd];
  double phaseBeginTimes[kWebGetPhaseEnd];
  void* phaseUpdateUser;
  WebGetPhaseHook phaseUpdateHook;
  void* phaseBeginUser;
  WebGetPhaseHook phaseBeginHook;
  void* bodyUser;
  WebGetBodyHook bodyHook;
  void* redirectUser;
  WebGetRedirectHook redirectHook;
  char* header;         // owned: the response header block as received, zero-terminated, then the
                        // first body bytes read with it (their places: attempt.pendingStart/Length)
  char* buffer;         // the body; owned tracked block
  unsigned bufferSize;  // bytes allocated
  unsigned bufferCap;   // 0 = none; in memory mode reaching it ends the body
  int bufferLength;     // body bytes held
  HeaderStruct* headers;
  CookieStruct* cookies;
  WebGetFormFieldStruct* formFields;
  // Beyond the classic layout:
  int timeout;        // milliseconds one read or write may wait (30000)
  int totalTimeout;   // milliseconds one retrieval may take, redirects included; 0 = none
  double deadline;    // seconds; 0 until the retrieval starts or without a total time-out
  int redirectCount;  // Location hops followed in this retrieval
  int redirectLimit;  // hops allowed; 0: kWebGetMaxRedirects
  char originHost[kUrlHostSize];  // host and port the credentials belong to
  int originPort;
  int originSecure;            // 1 when that address was an https one
  char urlUser[kUrlUserSize];  // user information of the URL given to WebGet_SetUrl
  char urlPassword[kUrlPasswordSize];
  int failOnErrorStatus;             // 1: an error status fails the retrieval
  UrlStruct* proxy;                  // owned: the proxy of this attempt when viaProxy is 1
  int viaProxy;                      // 1: this attempt goes through `proxy`
  char httpProxy[kUrlTextSize];      // proxy of http addresses; empty: none
  char httpsProxy[kUrlTextSize];     // proxy of https addresses (a CONNECT tunnel); empty: none
  char noProxy[kWebGetNoProxySize];  // hosts reached directly, see WebGet_SetProxy
  // Header reading in blocks and body decoding:
  unsigned headerSize;          // bytes allocated for `header`
  int compressed;               // 1: requests ask for gzip or deflate
  CodingDecoderStruct decoder;  // owns its decompressors while a body is read
  char* coded;                  // owned scratch of kWebGetReadSize bytes for the body's reads
  WebGetAttemptStruct attempt;  // cleared as a whole when an attempt starts
  WebGetPoolStruct* pool;       // borrowed, see WebGet_SetPool; null: one connection per retrieval
};
static_assert(std::is_standard_layout_v<WebGetStruct> && std::is_trivial_v<WebGetStruct>);

// ---------------------------------------------------------------------------------------------
// The pool of persistent connections: idle connections of finished answers, kept for the next
// request to the same scheme, host, port, proxy and credentials. Shared by the transfers of a
// run, from any thread.

inline constexpr char kWebGetPoolTag[] = "WebGetPoolStruct (webget)";
inline constexpr int kWebGetPoolSize = 64;  // idle connections held at most, all hosts together
// An idle connection is closed after this long: shorter than the few seconds many servers keep
// one, so that a request rarely meets a server closing its end (it is then retried once anyway).
inline constexpr int kWebGetPoolIdleMilliseconds = 4000;
// "https://host:port proxy user:password", terminator included; a longer key is never pooled.
inline constexpr int kWebGetPoolKeySize = 1024;

struct MutexStruct;

// Receive buffers kept for the pool's next transfers at most, and the largest one kept: a page
// of a list then reads into a buffer the size of the last one, with no heap call or zero fill.
inline constexpr int kWebGetPoolBuffers = 32;
inline constexpr int kWebGetPoolBufferMaximum = 1 << 20;

struct WebGetPoolBufferStruct {
  char* bytes;  // owned; null: a free slot
  int size;
};

struct WebGetPoolEntryStruct {
  char key[kWebGetPoolKeySize];  // empty: a free entry
  SocketStruct* socket;          // owned, open
  double idleSince;              // seconds
};

struct WebGetPoolStruct {
  const char* tag;
  MutexStruct* lock;  // owned; held for each operation, never across a network wait
  int perHost;        // idle connections kept per key at most
  int opened;         // connections opened by the pool's transfers
  int resumed;        // of them, TLS connections whose handshake resumed a session
  int reused;         // requests sent on a connection from the pool
  WebGetPoolEntryStruct entries[kWebGetPoolSize];
  WebGetPoolBufferStruct buffers[kWebGetPoolBuffers];
};
static_assert(std::is_standard_layout_v<WebGetPoolStruct> && std::is_trivial_v<WebGetPoolStruct>);

// Creates an empty pool keeping at most `perHost` idle connections per key (at least 1); cannot
// fail: 1.
int WebGetPool_Create(WebGetPoolStruct** pool, int perHost);
// Closes every idle connection, frees the kept buffers and the pool and nulls the pointer; 1. The transfers that
// use it must be deleted or given another pool first.
int WebGetPool_Delete(WebGetPoolStruct** pool);
// The connections opened by its transfers so far, and how many of those resumed a TLS session;
// 1, cannot fail.
int WebGetPool_GetCounts(WebGetPoolStruct* pool, int* opened, int* resumed);
// Takes the idle connection kept longest under `key` that is still fit for a request (closing
// those that are not, or idle too long): 1 with *socket, the transfer's closed socket object,
// replaced by it (the CA file carried over) and counted as reused; else 0 with nothing changed.
int WebGetPool_Take(WebGetPoolStruct* pool, const char* key, SocketStruct** socket);
// Keeps the open connection *socket under `key`, giving the caller a new closed socket object
// with the same CA file; with `perHost` connections under the key already, the one idle longest
// is closed. A key that is empty or too long keeps nothing: the connection is closed. 1.
int WebGetPool_Give(WebGetPoolStruct* pool, const char* key, SocketStruct** socket);
// Takes the largest kept receive buffer: 1 with *bytes and its *size (its contents are left
// from earlier use), or 0 with nothing changed when none is kept.
int WebGetPool_TakeBuffer(WebGetPoolStruct* pool, char** bytes, int* size);
// Keeps the tracked receive buffer *bytes of `size` bytes for a later transfer, unless it is
// larger than kWebGetPoolBufferMaximum or smaller than every one of kWebGetPoolBuffers kept
// (then the smallest goes); nulls *bytes; 1.
int WebGetPool_GiveBuffer(WebGetPoolStruct* pool, char** bytes, int size);
// Counts a connection opened for a transfer of the pool (resumed 1: with a resumed TLS session)
// and, with reused 1, a request sent on a pooled one; 1, cannot fail.
int WebGetPool_Count(WebGetPoolStruct* pool, int opened, int resumed, int reused);

// ---------------------------------------------------------------------------------------------
// Creation, options and results.

// Creates a transfer with its URL, socket, output file object, an 8192-byte buffer and a
// header block that grows as a response header needs; cannot fail: 1.
int WebGet_Create(WebGetStruct** transfer);
// Frees everything (closing an open connection and file) and nulls the pointer; 1.
int WebGet_Delete(WebGetStruct** transfer);
// Version 1.0, GET, phase Idle, empty output path and reason, zeroed phase times; 1.
int WebGet_SetDefaults(WebGetStruct* transfer);
// Parses the URL, queues a new retrieval and sets the Accept and User-Agent headers; 1.
int WebGet_SetUrl(WebGetStruct* transfer, const char* url);
// Borrows the Basic credentials; both strings must outlive the transfer. Without them the
// user information of the URL is used. Credentials go only to the URL's own host and port; 1.
int WebGet_SetCredentials(WebGetStruct* transfer, const char* user, const char* password);
// The proxies of later attempts, by the scheme of the address each attempt fetches: plain http
// goes to `httpProxy` with the address in absolute form, https through a CONNECT tunnel of
// `httpsProxy` (the certificate checked against the address's own host). A proxy text without
// "://" is an http one; the empty text means none. The user information of a proxy URL gives
// Proxy-Authorization (Basic), which only that proxy sees. `noProxy` lists hosts reached
// directly: comma- or blank-separated names, each matching itself and the names below it (a
// leading "." changes nothing), IP addresses (matched whole; IPv6 with or without brackets), or
// "*" for all. 1, or 0 (nothing changed) when a text does not fit its field.
int WebGet_SetProxy(WebGetStruct* transfer, const char* httpProxy, const char* httpsProxy,
                    const char* noProxy);
// 1 when `host` (as a URL holds it) is listed in the no-proxy list `list`, as WebGet_SetProxy
// describes; 0 otherwise.
int WebGet_BypassesProxy(const char* list, const char* host);
// With a pool (borrowed, it must outlive its use): requests say HTTP/1.1, with Host, and no
// Connection line; each answer framed by its length or chunks (or without a body: HEAD, 204, 304)
// leaves its connection in the pool for the next request with the same key, unless it said
// Connection: close, was HTTP/1.0 without keep-alive, was read to the close, or had bytes after
// its body; https connections resume the TLS sessions of their server. A GET or HEAD on a
// pooled connection that fails before any byte of its answer is sent once more on a new one.
// A transfer that has read nothing yet takes the pool's largest kept receive buffer, and its
// delete gives its buffer back to the pool.
// Null (the default): HTTP/1.0, one connection per retrieval. 1, cannot fail.
int WebGet_SetPool(WebGetStruct* transfer, WebGetPoolStruct* pool);
// Runs phase steps (a whole retrieval with a blocking socket). 0 once the error code is set,
// else 1; *done becomes 1 when the body is complete.
int WebGet_Process(WebGetStruct* transfer, int* done);

// Option setters: each stores its value and cannot fail (1). Time-outs in milliseconds: `timeout`
// bounds each read or write wait, `total` one retrieval with its redirects (0 or less: no bound).
// The buffer cap bounds the body kept in memory (0: none); the retry limit and delay apply to a
// failed connection; resume 1 asks for the rest of the output file. The hooks (null: none) are
// called with `user` at each phase's beginning, its updates, each piece of body and each
// redirect.
int WebGet_SetVerbose(WebGetStruct* transfer, int value);
int WebGet_SetTimeout(WebGetStruct* transfer, int milliseconds);
int WebGet_SetTotalTimeout(WebGetStruct* transfer, int milliseconds);
int WebGet_SetBufferCap(WebGetStruct* transfer, unsigned cap);
int WebGet_SetMethod(WebGetStruct* transfer, int method);
int WebGet_SetKeepAlive(WebGetStruct* transfer, int value);
int WebGet_SetRetry(WebGetStruct* transfer, int limit, int delayMilliseconds);
int WebGet_SetResume(WebGetStruct* transfer, int value);
// 1: requests carry "Accept-Encoding: gzip, deflate"; 0: no such line. 1, cannot fail.
int WebGet_SetCompressed(WebGetStruct* transfer, int value);
// A PEM file of CA certificates trusted for https besides the system's; 0 when the path is
// too long (nothing changes).
int WebGet_SetCaFile(WebGetStruct* transfer, const char* path);
// 1: a response status of kWebGetFirstErrorStatus or above fails the retrieval as soon as its
// header is read (kWebGetErrorStatus, no body is read); 0 (the default): it is a page like any
// other. 1, cannot fail.
int WebGet_SetFailOnErrorStatus(WebGetStruct* transfer, int value);
// Also writes the body to this file (cut to kWebGetPathSize - 1 units); the empty text switches
// it off.
int WebGet_SetOutputPath(WebGetStruct* transfer, const char16_t* path);
int WebGet_SetPhaseBeginHook(WebGetStruct* transfer, WebGetPhaseHook hook, void* user);
int WebGet_SetPhaseUpdateHook(WebGetStruct* transfer, WebGetPhaseHook hook, void* user);
int WebGet_SetBodyHook(WebGetStruct* transfer, WebGetBodyHook hook, void* user);
int WebGet_SetRedirectHook(WebGetStruct* transfer, WebGetRedirectHook hook, void* user);
// The Location hops one retrieval follows before it fails with kWebGetErrorRedirect, 1 to
// kWebGetMaxRedirects (another value: kWebGetMaxRedirects). 1, cannot fail.
int WebGet_SetRedirectLimit(WebGetStruct* transfer, int limit);

// The received body and its length; 1 when there is at least one byte. Not zero-terminated
// when the bytes fill the buffer.
int WebGet_GetBuffer(WebGetStruct* transfer, const char** bytes, int* length);
// The text of the error code; with no error, the reason phrase of the last response. Never null.
int WebGet_GetErrorText(WebGetStruct* transfer, const char** text);
// The reason phrase of the last response (empty before one); 1.
int WebGet_GetStatusText(WebGetStruct* transfer, const char** text);
// The status code of the last response, 0 before a status line was read; 1, cannot fail.
int WebGet_GetStatusCode(WebGetStruct* transfer, int* code);
// The last response's status as "404 Not Found" (the code alone when the reason phrase is
// empty) in `buffer` of `capacity` bytes; 1, or 0 with the empty text when no status was read
// or the summary does not fit.
int WebGet_GetStatusSummary(WebGetStruct* transfer, char* buffer, int capacity);
// Points `url` at the address of the last request, redirects followed, without user
// information; 1 when it is not empty.
int WebGet_GetUrl(WebGetStruct* transfer, const char** url);
// Stores an error code (kWebGetError*; 0 clears it); 1.
int WebGet_SetError(WebGetStruct* transfer, int code);
// The method (a WebGetMethod); 1.
int WebGet_GetMethod(WebGetStruct* transfer, int* method);
// "GET", "POST" or "HEAD"; the empty text and 0 for any other method.
int WebGet_GetMethodName(WebGetStruct* transfer, const char** name);
// The HTTP version requested (1.0 or 1.1); 1.
int WebGet_GetVersion(WebGetStruct* transfer, double* version);
// Memory mode: doubles the buffer when full, or under a buffer cap grows it to the announced
// length at once; never past the cap (a buffer that holds it stays). File mode: follows the
// receive rate; 1.
int WebGet_GrowBuffer(WebGetStruct* transfer);
// Prints the status lines and the held body (verbose failures); 1.
int WebGet_DumpStatus(WebGetStruct* transfer);

// ---------------------------------------------------------------------------------------------
// Phases.

// Moves to `phase` (0 is the fatal stop), closing the old phase's times and beginning the new
// one's (with a message when verbose); 1.
int WebGet_SetPhase(WebGetStruct* transfer, int phase);
// The current phase (a WebGetPhase); 1, cannot fail.
int WebGet_GetPhase(WebGetStruct* transfer, int* phase);
// The static name of a phase ("Unknown" outside 1..13); 1.
int WebGet_GetPhaseName(WebGetStruct* transfer, int phase, const char** name);
// Stamp a phase's begin and update times (seconds) and call its hook; 1 (a number outside the
// phases does nothing).
int WebGet_PhaseBegin(WebGetStruct* transfer, int phase);
int WebGet_PhaseUpdate(WebGetStruct* transfer, int phase);
// A phase's begin and update times; 1, both 0 for a number outside the phases.
int WebGet_GetPhaseTimes(WebGetStruct* transfer, int phase, double* begin, double* update);

// ---------------------------------------------------------------------------------------------
// Lists.

// First header named `name` (ASCII case ignored); 1 when found, else 0 with *entry null.
int WebGet_FindHeader(WebGetStruct* transfer, const char* name, HeaderStruct** entry);
// Adds or replaces a header, tagged with the current phase; name cut to 119, value to 1023; 1.
int WebGet_SetHeader(WebGetStruct* transfer, const char* name, const char* value);
// A request header given by the user: adds or replaces it (Host, Cookie and Authorization replace
// the lines the request composes, and go only to the address the caller named). 0, with
// nothing changed, when the name is no HTTP token, the value holds a control byte other than a
// tab (no header can be injected), either does not fit the list entry, or the name is one the
// transfer writes for its own framing (Connection, Content-Length, Transfer-Encoding); else 1.
int WebGet_SetRequestHeader(WebGetStruct* transfer, const char* name, const char* value);
// In phase Header only: removes the entries of the previous response; 1.
int WebGet_PurgeResponseHeaders(WebGetStruct* transfer);
// Free a whole list and leave it empty; 1.
int WebGet_FreeHeaders(WebGetStruct* transfer);
int WebGet_FreeCookies(WebGetStruct* transfer);
int WebGet_FreeFormFields(WebGetStruct* transfer);
// First cookie with this name and domain (ASCII case ignored); 1 when found.
int WebGet_FindCookie(WebGetStruct* transfer, const char* name, const char* domain,
                      CookieStruct** entry);
// Adds or replaces the cookie with this name and domain; 1.
int WebGet_SetCookie(WebGetStruct* transfer, const char* name, const char* value, const char* path,
                     const char* domain, int hostOnly);
// Adds a form field at the front of the list (name cut to 59, value to 1023); 1.
int WebGet_AddFormField(WebGetStruct* transfer, const char* name, const char* value);

// RFC 6265 matching. 1 when `host` domain-matches `domain` (equal ignoring case, or a name that
// ends in "." + domain; never for an IPv4 address unless equal).
int WebGet_DomainMatch(const char* host, const char* domain);
// 1 when a request for `requestPath` path-matches `cookiePath`.
int WebGet_PathMatch(const char* requestPath, const char* cookiePath);
// 1 when the URL's scheme is https (its connections are TLS, whatever the port).
int WebGet_UrlIsSecure(const UrlStruct* url);
// Stores, replaces or (Max-Age <= 0, or an Expires in the past) removes the cookie of one
// Set-Cookie value received for the transfer's URL; 1, or 0 when the value is dropped: no
// name, name and value over kCookieMaximum bytes, a line break, a Domain the host does not
// match, or a Secure cookie over plain http.
int WebGet_EvaluateSetCookie(WebGetStruct* transfer, const char* value);
// An HTTP date (IMF-fixdate, or the older forms a cookie date allows) in seconds since 1970
// (UTC): 1, or 0 with *seconds 0 when the text names no date.
int WebGet_ParseHttpDate(const char* text, std::int64_t* seconds);
// 1 when the cookie goes with a request to `host` and `requestPath`.
int WebGet_CookieMatches(const CookieStruct* cookie, const char* host, const char* requestPath);

// ---------------------------------------------------------------------------------------------
// Request and response.

// Writes the whole request of the current attempt into `buffer`. 1, or 0 with the empty text
// when the request does not fit `capacity` (nothing cut is ever sent).
int WebGet_ComposeRequest(WebGetStruct* transfer, char* buffer, int capacity);
// Writes the CONNECT request that asks the proxy of this attempt for a tunnel to the address's
// host and port, with the proxy's credentials. 1, or 0 with the empty text when it does not fit.
int WebGet_ComposeTunnelRequest(WebGetStruct* transfer, char* buffer, int capacity);
// Coding_Unchunk under its older name: decodes `count` bytes of a chunked body in place, the
// chunk data moved to the front of `bytes` (*kept bytes), *used input bytes read; after the last
// chunk and its trailer (state->done) later bytes are left unread. 1, or 0 for good on a
// malformed size or line end.
int WebGet_DecodeChunked(WebGetChunkedStruct* state, char* bytes, int count, int* kept, int* used);
// Sets up the body decoders the evaluated response header names; 1, cannot fail.
int WebGet_BeginBody(WebGetStruct* transfer);
// Frees the decoders of the last body; 1, cannot fail.
int WebGet_EndBody(WebGetStruct* transfer);
// Expands the held unframed transfer bytes (coded/codedLength) into the buffer through the
// body's content decoder (identity copies them), up to `limit` bytes held (growing the memory
// buffer on the way). 1, or 0 with kWebGetErrorDecoding set on corrupt compressed data or a
// content coding that cannot be undone.
int WebGet_ExpandBody(WebGetStruct* transfer, unsigned limit);
// Evaluates a zero-terminated response header block (status, Location, Content-Length,
// Content-Range, Connection, Transfer-Encoding, Content-Encoding, Set-Cookie, other headers); 1
// when its first line is an HTTP status line ("HTTP/1.1 200 OK", the reason phrase may be
// missing), else 0 with nothing evaluated.
int WebGet_ParseResponseHeader(WebGetStruct* transfer, const char* text);
