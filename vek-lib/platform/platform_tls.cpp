// platform: TLS client sessions over connected sockets with OpenSSL; a build without OpenSSL
// reports that it has no TLS.
#include "platform/platform.h"

#if defined(VEK_TLS)

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <new>

struct PlatformTls {
  int handle;
  SSL_CTX* context;            // one per session: its trust settings belong to this connection
  SSL* session;                // owns the transport BIO
  bool peerClosed;             // a transport read met the end of the stream
  bool broken;                 // a fatal error ended the session: no close notice any more
  int transportError;          // errno of the last failed transport call of this step, else 0
  PlatformTlsFailure failure;  // why the last step failed
};

namespace {

constexpr char kNoServerName[] = "no server name to check the certificate against";
constexpr char kCaFileUnusable[] = "cannot load the CA file";
constexpr char kProtocolError[] = "protocol error";

PlatformTls* ownerOf(BIO* bio) {
  return static_cast<PlatformTls*>(BIO_get_data(bio));
}

int clampedSize(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The transport: the platform's own non-blocking receive and send, so a closed peer raises no
// SIGPIPE and the errno stays the thread's last socket error.
int transportRead(BIO* bio, char* buffer, std::size_t size, std::size_t* done) {
  PlatformTls* tls = ownerOf(bio);
  BIO_clear_retry_flags(bio);
  *done = 0;
  const int got = Platform_SocketReceive(tls->handle, buffer, clampedSize(size));
  if (got > 0) {
    *done = static_cast<std::size_t>(got);
    return 1;
  }
  if (got == 0) {
    tls->peerClosed = true;
    return 0;
  }
  const int error = Platform_SocketGetLastError();
  if (error == EAGAIN || error == EWOULDBLOCK) {
    BIO_set_retry_read(bio);
  } else {
    tls->transportError = error;
  }
  return 0;
}

int transportWrite(BIO* bio, const char* data, std::size_t length, std::size_t* done) {
  PlatformTls* tls = ownerOf(bio);
  BIO_clear_retry_flags(bio);
  *done = 0;
  const int put = Platform_SocketSend(tls->handle, data, clampedSize(length));
  if (put > 0) {
    *done = static_cast<std::size_t>(put);
    return 1;
  }
  const int error = put == 0 ? EAGAIN : Platform_SocketGetLastError();
  if (error == EAGAIN || error == EWOULDBLOCK) {
    BIO_set_retry_write(bio);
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
      return ownerOf(bio)->peerClosed ? 1 : 0;
    default:
      return 0;
  }
}

// Made once for the process: each new method would take another BIO type number.
BIO_METHOD* transportMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vek socket");
    if (made != nullptr) {
      BIO_meth_set_read_ex(made, transportRead);
      BIO_meth_set_write_ex(made, transportWrite);
      BIO_meth_set_ctrl(made, transportControl);
    }
    return made;
  }();
  return method;
}

bool isIpv4Literal(const char* name) {
  in_addr address{};
  return inet_pton(AF_INET, name, &address) == 1;
}

// The TLS library's reason for the oldest queued error, which names the first thing that went
// wrong; the queue is emptied.
const char* libraryReason() {
  const unsigned long error = ERR_peek_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : kProtocolError;
}

bool failWith(PlatformTls* tls, const char* reason) {
  tls->failure.reason = reason;
  return false;
}

bool setUp(PlatformTls* tls, const char* serverName, const char* caFile) {
  if (serverName[0] == '\0') return failWith(tls, kNoServerName);  // would check no name at all
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  tls->context = context;
  if (context == nullptr) return failWith(tls, libraryReason());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_default_verify_paths(context) != 1) return failWith(tls, libraryReason());
  if (caFile[0] != '\0' && SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
    ERR_clear_error();
    return failWith(tls, kCaFileUnusable);
  }
  tls->session = SSL_new(context);
  if (tls->session == nullptr) return failWith(tls, libraryReason());
  X509_VERIFY_PARAM* check = SSL_get0_param(tls->session);
  X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (isIpv4Literal(serverName)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(check, serverName) != 1) {
      return failWith(tls, libraryReason());
    }
  } else if (SSL_set_tlsext_host_name(tls->session, serverName) != 1 ||
             SSL_set1_host(tls->session, serverName) != 1) {
    return failWith(tls, libraryReason());
  }
  BIO_METHOD* method = transportMethod();
  BIO* transport = method != nullptr ? BIO_new(method) : nullptr;
  if (transport == nullptr) return failWith(tls, libraryReason());
  BIO_set_data(transport, tls);
  BIO_set_init(transport, 1);
  SSL_set_bio(tls->session, transport, transport);  // the session owns it now
  SSL_set_connect_state(tls->session);
  return true;
}

void beginStep(PlatformTls* tls) {
  ERR_clear_error();
  tls->transportError = 0;
  tls->failure = PlatformTlsFailure{};
}

// Sorts out a call that did not succeed: a want code, 0 for a peer that closed (a close notice,
// or the plain end of the stream), or kPlatformTlsFailed with the failure recorded.
int settle(PlatformTls* tls, int result) {
  switch (SSL_get_error(tls->session, result)) {
    case SSL_ERROR_WANT_READ:
      return kPlatformTlsWantRead;
    case SSL_ERROR_WANT_WRITE:
      return kPlatformTlsWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      break;
  }
  tls->broken = true;
  if (tls->transportError != 0) {
    ERR_clear_error();
    tls->failure.systemError = tls->transportError;
    return kPlatformTlsFailed;
  }
  const unsigned long error = ERR_peek_error();
  // An end without close notice reads like the end of a plain stream.
  if (tls->peerClosed &&
      (error == 0 || ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    ERR_clear_error();
    return 0;
  }
  if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
      ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    ERR_clear_error();
    tls->failure.certificate = 1;
    tls->failure.reason = X509_verify_cert_error_string(SSL_get_verify_result(tls->session));
    return kPlatformTlsFailed;
  }
  tls->failure.reason = libraryReason();
  return kPlatformTlsFailed;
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
    return 0;
  }
  made->handle = handle;
  ERR_clear_error();
  if (!setUp(made, serverName, caFile)) {
    *failure = made->failure;
    Platform_TlsDelete(made);
    return 0;
  }
  *tls = made;
  return 1;
}

int Platform_TlsHandshake(PlatformTls* tls) {
  beginStep(tls);
  const int result = SSL_do_handshake(tls->session);
  if (result == 1) return 1;
  const int settled = settle(tls, result);
  if (settled != 0) return settled;
  tls->broken = true;  // closed before the session stood: a failure with no reason
  return kPlatformTlsFailed;
}

int Platform_TlsReceive(PlatformTls* tls, void* buffer, int size) {
  beginStep(tls);
  if (size <= 0) {
    tls->failure.systemError = EINVAL;
    return kPlatformTlsFailed;
  }
  std::size_t got = 0;
  const int result = SSL_read_ex(tls->session, buffer, static_cast<std::size_t>(size), &got);
  if (result == 1) return static_cast<int>(got);
  return settle(tls, result);
}

int Platform_TlsSend(PlatformTls* tls, const void* data, int length) {
  beginStep(tls);
  if (length <= 0) {
    tls->failure.systemError = EINVAL;
    return kPlatformTlsFailed;
  }
  std::size_t put = 0;
  const int result = SSL_write_ex(tls->session, data, static_cast<std::size_t>(length), &put);
  if (result == 1) return static_cast<int>(put);
  const int settled = settle(tls, result);
  if (settled != 0) return settled;
  tls->failure.systemError = EPIPE;  // the peer has closed: nothing more can be sent
  return kPlatformTlsFailed;
}

int Platform_TlsHasPending(PlatformTls* tls) {
  return SSL_has_pending(tls->session) == 1 ? 1 : 0;
}

void Platform_TlsGetFailure(const PlatformTls* tls, PlatformTlsFailure* failure) {
  *failure = tls->failure;
}

void Platform_TlsShutdown(PlatformTls* tls) {
  if (tls->broken || SSL_is_init_finished(tls->session) != 1 ||
      (SSL_get_shutdown(tls->session) & SSL_SENT_SHUTDOWN) != 0) {
    return;
  }
  ERR_clear_error();
  SSL_shutdown(tls->session);  // sends the notice; the peer's answer is not awaited
  ERR_clear_error();
}

void Platform_TlsDelete(PlatformTls* tls) {
  if (tls == nullptr) return;
  SSL_free(tls->session);
  SSL_CTX_free(tls->context);
  delete tls;
}

#else  // no TLS library in this build

int Platform_TlsIsAvailable() {
  return 0;
}

int Platform_TlsCreate(int, const char*, const char*, PlatformTls** tls,
                       PlatformTlsFailure* failure) {
  *tls = nullptr;
  *failure = PlatformTlsFailure{0, "secure sockets are not supported by this build", 0};
  return 0;
}

int Platform_TlsHandshake(PlatformTls*) {
  return kPlatformTlsFailed;
}

int Platform_TlsReceive(PlatformTls*, void*, int) {
  return kPlatformTlsFailed;
}

int Platform_TlsSend(PlatformTls*, const void*, int) {
  return kPlatformTlsFailed;
}

int Platform_TlsHasPending(PlatformTls*) {
  return 0;
}

void Platform_TlsGetFailure(const PlatformTls*, PlatformTlsFailure* failure) {
  *failure = PlatformTlsFailure{};
}

void Platform_TlsShutdown(PlatformTls*) {}

void Platform_TlsDelete(PlatformTls*) {}

#endif
