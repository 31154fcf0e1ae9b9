// platform: TLS client sessions over connected sockets with OpenSSL; a build without OpenSSL
// reports that it has no TLS.
#include "platform/platform_tls.h"

#if defined(VEK_TLS)

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The OpenSSL functions in use. They are looked up in the shared library on the first secure
// connection: linking it would make every start of the tool pay for loading it, https or not.
// clang-format off
#define VEK_TLS_FUNCTIONS(X)                                                                      \
  X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_up_ref) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify)       \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_load_verify_locations)                            \
  X(SSL_new) X(SSL_free) X(SSL_get0_param) X(SSL_ctrl) X(SSL_set1_host) X(SSL_set_bio)            \
  X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_read_ex) X(SSL_write_ex) X(SSL_get_error)    \
  X(SSL_get_verify_result) X(SSL_has_pending) X(SSL_is_init_finished) X(SSL_get_shutdown)         \
  X(SSL_shutdown) X(X509_VERIFY_PARAM_set_hostflags) X(X509_VERIFY_PARAM_set1_ip_asc)             \
  X(X509_verify_cert_error_string) X(ERR_clear_error) X(ERR_peek_error) X(ERR_reason_error_string) \
  X(BIO_meth_new) X(BIO_meth_set_read_ex) X(BIO_meth_set_write_ex) X(BIO_meth_set_ctrl)           \
  X(BIO_get_new_index) X(BIO_new) X(BIO_set_data) X(BIO_get_data) X(BIO_set_init)                 \
  X(BIO_set_flags) X(BIO_clear_flags) X(SSL_CTX_sess_set_new_cb) X(SSL_set_session)               \
  X(SSL_SESSION_free) X(SSL_session_reused) X(SSL_set_ex_data) X(SSL_get_ex_data)
// clang-format on

struct TlsLibrary {
#define VEK_TLS_POINTER(name) decltype(&::name) name;
  VEK_TLS_FUNCTIONS(VEK_TLS_POINTER)
#undef VEK_TLS_POINTER
  BIO_METHOD* transport;  // the socket transport below every session
};

const TlsLibrary* library();

}  // namespace

struct PlatformTls {
  int handle;
  const TlsLibrary* ssl;       // the loaded library
  SSL_CTX* context;            // a reference to the context shared by sessions of one CA file
  SSL* session;                // owns the transport BIO
  bool peerClosed;             // a transport read met the end of the stream
  bool broken;                 // a fatal error ended the session: no close notice any more
  int transportError;          // errno of the last failed transport call of this step, else 0
  PlatformTlsFailure failure;  // why the last step failed
  char sessionKey[kPlatformTlsSessionKeySize];  // where its sessions are kept; empty: nowhere
  unsigned generation;                          // of its context: which trust it checks with
};

namespace {

constexpr char kLibraryMissing[] = "the TLS library cannot be loaded";
constexpr char kNoServerName[] = "no server name to check the certificate against";
constexpr char kCaFileUnusable[] = "cannot load the CA file";
constexpr char kProtocolError[] = "protocol error";

PlatformTls* ownerOf(const TlsLibrary& ssl, BIO* bio) {
  return static_cast<PlatformTls*>(ssl.BIO_get_data(bio));
}

int clampedSize(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The transport: the platform's own non-blocking receive and send, so a closed peer raises no
// SIGPIPE.
int transportRead(BIO* bio, char* buffer, std::size_t size, std::size_t* done) {
  const TlsLibrary& ssl = *library();
  PlatformTls* tls = ownerOf(ssl, bio);
  ssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  *done = 0;
  int got = 0;
  const int received = Platform_SocketReceive(tls->handle, buffer, clampedSize(size), &got);
  if (received == 1 && got > 0) {
    *done = static_cast<std::size_t>(got);
    return 1;
  }
  if (received == 1) {
    tls->peerClosed = true;
    return 0;
  }
  const int error = Platform_GetLastError();
  if (error == EAGAIN || error == EWOULDBLOCK) {
    ssl.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  } else {
    tls->transportError = error;
  }
  return 0;
}

int transportWrite(BIO* bio, const char* data, std::size_t length, std::size_t* done) {
  const TlsLibrary& ssl = *library();
  PlatformTls* tls = ownerOf(ssl, bio);
  ssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  *done = 0;
  int put = 0;
  const int sent = Platform_SocketSend(tls->handle, data, clampedSize(length), &put);
  if (sent == 1 && put > 0) {
    *done = static_cast<std::size_t>(put);
    return 1;
  }
  const int error = sent == 1 ? EAGAIN : Platform_GetLastError();
  if (error == EAGAIN || error == EWOULDBLOCK) {
    ssl.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  } else {
    tls->transportError = error;
  }
  return 0;
}

long transportControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:  // every write goes straight to the socket
      return 1;
    case BIO_CTRL_EOF:
      return ownerOf(*library(), bio)->peerClosed ? 1 : 0;
    default:
      return 0;
  }
}

// Loads the library once for the process (it stays loaded); null when it or one of its
// functions is missing. The transport method is made once too: each new one would take
// another BIO type number.
const TlsLibrary* library() {
  static const TlsLibrary* const loaded = []() -> const TlsLibrary* {
    void* handle = dlopen("libssl.so." OPENSSL_MSTR(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static TlsLibrary table{};
    bool complete = true;
#define VEK_TLS_LOOKUP(name)                                              \
  table.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && table.name != nullptr;
    VEK_TLS_FUNCTIONS(VEK_TLS_LOOKUP)
#undef VEK_TLS_LOOKUP
    if (!complete) return nullptr;
    BIO_METHOD* method =
        table.BIO_meth_new(table.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vek socket");
    if (method == nullptr) return nullptr;
    table.BIO_meth_set_read_ex(method, transportRead);
    table.BIO_meth_set_write_ex(method, transportWrite);
    table.BIO_meth_set_ctrl(method, transportControl);
    table.transport = method;
    return &table;
  }();
  return loaded;
}

// An address in text form (dotted IPv4, or IPv6 without brackets) is checked as an address.
bool isIpLiteral(const char* name) {
  in6_addr address{};
  return inet_pton(AF_INET, name, &address) == 1 || inet_pton(AF_INET6, name, &address) == 1;
}

// The TLS library's reason for the oldest queued error, which names the first thing that went
// wrong; the queue is emptied.
const char* libraryReason(const TlsLibrary& ssl) {
  const unsigned long error = ssl.ERR_peek_error();
  const char* reason = error != 0 ? ssl.ERR_reason_error_string(error) : nullptr;
  ssl.ERR_clear_error();
  return reason != nullptr ? reason : kProtocolError;
}

bool failWith(PlatformTls* tls, const char* reason) {
  tls->failure.reason = reason;
  return false;
}

int keepSession(SSL* session, SSL_SESSION* given);

// A context with the trust settings of every session: TLS 1.2 or later, the peer checked, the
// system's certificates and those of `caFile`. Null with *reason when it cannot be made.
SSL_CTX* makeContext(const TlsLibrary& ssl, const char* caFile, const char** reason) {
  SSL_CTX* context = ssl.SSL_CTX_new(ssl.TLS_client_method());
  if (context == nullptr) {
    *reason = libraryReason(ssl);
    return nullptr;
  }
  ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  ssl.SSL_CTX_ctrl(context, SSL_CTRL_MODE,
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // The client side of the cache: the library hands each new session to keepSession, which files
  // it by server; the library's own store (keyed by session id) is of no use to a client.
  ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_SESS_CACHE_MODE,
                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
  ssl.SSL_CTX_sess_set_new_cb(context, keepSession);
  if (ssl.SSL_CTX_set_default_verify_paths(context) != 1) {
    *reason = libraryReason(ssl);
  } else if (caFile[0] != '\0' &&
             ssl.SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
    ssl.ERR_clear_error();
    *reason = kCaFileUnusable;
  } else {
    return context;
  }
  ssl.SSL_CTX_free(context);
  return nullptr;
}

// Loading the system's trusted certificates costs far more than a handshake, so one context
// serves every session of the process that trusts the same CA file; it lives until the end.
struct SharedContext {
  std::mutex lock;
  SSL_CTX* context = nullptr;
  char caFile[PATH_MAX] = {};  // the CA file of the context
  unsigned generation = 0;     // counts the contexts made, so that a trust is never mistaken
};

// A reference to the shared context for `caFile` (the caller frees it), made on first use or
// when the CA file changes; null with *reason when it cannot be made.
SSL_CTX* sharedContext(const TlsLibrary& ssl, const char* caFile, const char** reason,
                       unsigned* generation) {
  static SharedContext shared;
  const std::lock_guard<std::mutex> hold(shared.lock);
  if (shared.context == nullptr || std::strcmp(shared.caFile, caFile) != 0) {
    SSL_CTX* made = makeContext(ssl, caFile, reason);
    if (made == nullptr) return nullptr;
    *generation = ++shared.generation;
    if (std::strlen(caFile) >= sizeof shared.caFile) return made;  // too long to keep: its own
    if (shared.context != nullptr) ssl.SSL_CTX_free(shared.context);
    shared.context = made;
    std::strcpy(shared.caFile, caFile);
  }
  *generation = shared.generation;
  ssl.SSL_CTX_up_ref(shared.context);
  return shared.context;
}

// Sessions the servers gave, one per key (server name and port), for resuming later connections
// to them. A session is only offered to a connection of the same context, so of the same trust;
// its server was checked when it was made, and the key names that server.
constexpr int kSessionSlots = 64;

struct SessionSlot {
  char key[kPlatformTlsSessionKeySize];
  unsigned generation;   // of the context it was made under
  SSL_SESSION* session;  // owned reference
};

struct SessionCache {
  std::mutex lock;
  SessionSlot slots[kSessionSlots] = {};
  int next = 0;  // the slot a new key takes when all are used: the oldest
};

SessionCache& sessionCache() {
  static SessionCache cache;
  return cache;
}

// The slot holding `key`, or null.
SessionSlot* findSlot(SessionCache& cache, const char* key) {
  for (SessionSlot& slot : cache.slots) {
    if (slot.session != nullptr && std::strcmp(slot.key, key) == 0) return &slot;
  }
  return nullptr;
}

// Called by the TLS library when a server gives a session (with TLS 1.3 after the handshake):
// kept under the session's key, replacing the older one. 1: the cache took the reference.
int keepSession(SSL* session, SSL_SESSION* given) {
  const TlsLibrary& ssl = *library();
  auto* tls = static_cast<PlatformTls*>(ssl.SSL_get_ex_data(session, 0));
  if (tls == nullptr || tls->sessionKey[0] == '\0') return 0;
  SessionCache& cache = sessionCache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  SessionSlot* slot = findSlot(cache, tls->sessionKey);
  if (slot == nullptr) {
    slot = &cache.slots[cache.next];
    cache.next = (cache.next + 1) % kSessionSlots;
  }
  if (slot->session != nullptr) ssl.SSL_SESSION_free(slot->session);
  std::strcpy(slot->key, tls->sessionKey);
  slot->generation = tls->generation;
  slot->session = given;
  return 1;
}

bool setUp(PlatformTls* tls, const char* serverName, const char* caFile) {
  const TlsLibrary& ssl = *tls->ssl;
  if (serverName[0] == '\0') return failWith(tls, kNoServerName);  // would check no name at all
  const char* reason = nullptr;
  SSL_CTX* context = sharedContext(ssl, caFile, &reason, &tls->generation);
  tls->context = context;
  if (context == nullptr) return failWith(tls, reason);
  tls->session = ssl.SSL_new(context);
  if (tls->session == nullptr) return failWith(tls, libraryReason(ssl));
  X509_VERIFY_PARAM* check = ssl.SSL_get0_param(tls->session);
  ssl.X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (isIpLiteral(serverName)) {
    if (ssl.X509_VERIFY_PARAM_set1_ip_asc(check, serverName) != 1) {
      return failWith(tls, libraryReason(ssl));
    }
  } else if (ssl.SSL_ctrl(tls->session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(serverName)) != 1 ||
             ssl.SSL_set1_host(tls->session, serverName) != 1) {
    return failWith(tls, libraryReason(ssl));
  }
  BIO* transport = ssl.BIO_new(ssl.transport);
  if (transport == nullptr) return failWith(tls, libraryReason(ssl));
  ssl.BIO_set_data(transport, tls);
  ssl.BIO_set_init(transport, 1);
  ssl.SSL_set_bio(tls->session, transport, transport);  // the session owns it now
  ssl.SSL_set_ex_data(tls->session, 0, tls);            // for keepSession
  ssl.SSL_set_connect_state(tls->session);
  return true;
}

void beginStep(PlatformTls* tls) {
  tls->ssl->ERR_clear_error();
  tls->transportError = 0;
  tls->failure = PlatformTlsFailure{};
}

enum class Outcome { kWantRead, kWantWrite, kClosed, kFailed };

// Sorts out a call that did not succeed: a wait for the peer, a peer that closed (a close
// notice, or the plain end of the stream), or a failure, recorded.
Outcome settle(PlatformTls* tls, int result) {
  const TlsLibrary& ssl = *tls->ssl;
  switch (ssl.SSL_get_error(tls->session, result)) {
    case SSL_ERROR_WANT_READ:
      return Outcome::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Outcome::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Outcome::kClosed;
    default:
      break;
  }
  tls->broken = true;
  if (tls->transportError != 0) {
    ssl.ERR_clear_error();
    tls->failure.systemError = tls->transportError;
    return Outcome::kFailed;
  }
  const unsigned long error = ssl.ERR_peek_error();
  // An end without close notice reads like the end of a plain stream.
  if (tls->peerClosed &&
      (error == 0 || ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    ssl.ERR_clear_error();
    return Outcome::kClosed;
  }
  if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
      ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    ssl.ERR_clear_error();
    tls->failure.certificate = 1;
    tls->failure.reason =
        ssl.X509_verify_cert_error_string(ssl.SSL_get_verify_result(tls->session));
    return Outcome::kFailed;
  }
  tls->failure.reason = libraryReason(ssl);
  return Outcome::kFailed;
}

// The error number of a recorded failure: the transport's, else a protocol error.
int failed(const PlatformTlsFailure& failure) {
  errno = failure.systemError != 0 ? failure.systemError : EPROTO;
  return 0;
}

// A wait for the peer, told as EAGAIN with the direction.
int mustWait(int direction, int* wait) {
  *wait = direction;
  errno = EAGAIN;
  return 0;
}

enum class Direction : bool { kReceive, kSend };

// The end of a read or write step that moved no byte: a wait, the peer's close (the end of the
// data for a read, a failure for a write) or a failure.
int unfinishedStep(PlatformTls* tls, int result, Direction direction, int* wait) {
  switch (settle(tls, result)) {
    case Outcome::kWantRead:
      return mustWait(kPlatformPollRead, wait);
    case Outcome::kWantWrite:
      return mustWait(kPlatformPollWrite, wait);
    case Outcome::kClosed:
      if (direction == Direction::kReceive) return 1;
      tls->failure.systemError = EPIPE;  // the peer has closed: nothing more can be sent
      break;
    case Outcome::kFailed:
      break;
  }
  return failed(tls->failure);
}

}  // namespace

int Platform_TlsIsAvailable() {
  return 1;
}

int Platform_TlsCreate(int handle, const char* serverName, const char* caFile, PlatformTls** tls,
                       PlatformTlsFailure* failure) {
  *tls = nullptr;
  *failure = PlatformTlsFailure{};
  auto* made = new (std::nothrow) PlatformTls{};
  if (made == nullptr) {
    failure->systemError = ENOMEM;
    return failed(*failure);
  }
  made->handle = handle;
  made->ssl = library();
  if (made->ssl == nullptr) {
    failure->reason = kLibraryMissing;
    delete made;
    return failed(*failure);
  }
  made->ssl->ERR_clear_error();
  if (!setUp(made, serverName, caFile)) {
    *failure = made->failure;
    Platform_TlsDelete(made);
    return failed(*failure);
  }
  *tls = made;
  return 1;
}

int Platform_TlsResume(PlatformTls* tls, const char* key) {
  if (std::strlen(key) >= sizeof tls->sessionKey) return 0;
  std::strcpy(tls->sessionKey, key);
  if (key[0] == '\0') return 1;
  SessionCache& cache = sessionCache();
  const std::lock_guard<std::mutex> hold(cache.lock);
  const SessionSlot* slot = findSlot(cache, key);
  // A session of another context was made under other trust: that server is checked anew.
  if (slot != nullptr && slot->generation == tls->generation) {
    tls->ssl->SSL_set_session(tls->session, slot->session);  // takes its own reference
  }
  return 1;
}

int Platform_TlsIsResumed(const PlatformTls* tls) {
  return tls->ssl->SSL_session_reused(tls->session) == 1 ? 1 : 0;
}

int Platform_TlsHandshake(PlatformTls* tls, int* wait) {
  *wait = 0;
  beginStep(tls);
  const int result = tls->ssl->SSL_do_handshake(tls->session);
  if (result == 1) return 1;
  switch (settle(tls, result)) {
    case Outcome::kWantRead:
      return mustWait(kPlatformPollRead, wait);
    case Outcome::kWantWrite:
      return mustWait(kPlatformPollWrite, wait);
    case Outcome::kClosed:
      tls->broken = true;  // closed before the session stood: a failure with no reason
      break;
    case Outcome::kFailed:
      break;
  }
  return failed(tls->failure);
}

int Platform_TlsReceive(PlatformTls* tls, void* buffer, int capacity, int* count, int* wait) {
  *count = 0;
  *wait = 0;
  beginStep(tls);
  if (capacity <= 0) {
    tls->failure.systemError = EINVAL;
    return failed(tls->failure);
  }
  std::size_t got = 0;
  const int result =
      tls->ssl->SSL_read_ex(tls->session, buffer, static_cast<std::size_t>(capacity), &got);
  if (result == 1) {
    *count = static_cast<int>(got);
    return 1;
  }
  return unfinishedStep(tls, result, Direction::kReceive, wait);
}

int Platform_TlsSend(PlatformTls* tls, const void* data, int length, int* count, int* wait) {
  *count = 0;
  *wait = 0;
  beginStep(tls);
  if (length <= 0) {
    tls->failure.systemError = EINVAL;
    return failed(tls->failure);
  }
  std::size_t put = 0;
  const int result =
      tls->ssl->SSL_write_ex(tls->session, data, static_cast<std::size_t>(length), &put);
  if (result == 1) {
    *count = static_cast<int>(put);
    return 1;
  }
  return unfinishedStep(tls, result, Direction::kSend, wait);
}

int Platform_TlsHasPending(PlatformTls* tls) {
  return tls->ssl->SSL_has_pending(tls->session) == 1 ? 1 : 0;
}

void Platform_TlsGetFailure(const PlatformTls* tls, PlatformTlsFailure* failure) {
  *failure = tls->failure;
}

void Platform_TlsShutdown(PlatformTls* tls) {
  const TlsLibrary& ssl = *tls->ssl;
  if (tls->broken || ssl.SSL_is_init_finished(tls->session) != 1 ||
      (ssl.SSL_get_shutdown(tls->session) & SSL_SENT_SHUTDOWN) != 0) {
    return;
  }
  ssl.ERR_clear_error();
  ssl.SSL_shutdown(tls->session);  // sends the notice; the peer's answer is not awaited
  ssl.ERR_clear_error();
}

void Platform_TlsDelete(PlatformTls* tls) {
  if (tls == nullptr) return;
  tls->ssl->SSL_free(tls->session);  // null does nothing
  tls->ssl->SSL_CTX_free(tls->context);
  delete tls;
}

#else  // no TLS library in this build

#include <cerrno>

int Platform_TlsIsAvailable() {
  return 0;
}

int Platform_TlsCreate(int, const char*, const char*, PlatformTls** tls,
                       PlatformTlsFailure* failure) {
  *tls = nullptr;
  *failure = PlatformTlsFailure{0, "secure sockets are not supported by this build", 0};
  errno = EPROTO;
  return 0;
}

// No session is ever made, so these are never reached with one.
int Platform_TlsHandshake(PlatformTls*, int* wait) {
  *wait = 0;
  errno = EPROTO;
  return 0;
}

int Platform_TlsReceive(PlatformTls*, void*, int, int* count, int* wait) {
  *count = 0;
  *wait = 0;
  errno = EPROTO;
  return 0;
}

int Platform_TlsSend(PlatformTls*, const void*, int, int* count, int* wait) {
  *count = 0;
  *wait = 0;
  errno = EPROTO;
  return 0;
}

int Platform_TlsHasPending(PlatformTls*) {
  return 0;
}

int Platform_TlsResume(PlatformTls*, const char*) {
  return 1;
}

int Platform_TlsIsResumed(const PlatformTls*) {
  return 0;
}

void Platform_TlsGetFailure(const PlatformTls*, PlatformTlsFailure* failure) {
  *failure = PlatformTlsFailure{};
}

void Platform_TlsShutdown(PlatformTls*) {}

void Platform_TlsDelete(PlatformTls*) {}

#endif
