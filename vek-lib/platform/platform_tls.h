// platform: a TLS client session on a connected socket, under the socket module. Results follow
// platform_core.h: 1, or 0 with the error number from Platform_GetLastError. Every call is
// non-blocking: a step that needs the peer fails with EAGAIN and *wait set to kPlatformPollRead
// or kPlatformPollWrite; the caller waits for that (with Platform_SocketPoll) and calls again
// with the same arguments. Any other failure leaves *wait 0, its reason for
// Platform_TlsGetFailure and as the error number the failure's systemError, else EPROTO.
// Transport reads and writes go through Platform_SocketReceive/Send, so nothing raises SIGPIPE.
#pragma once

#include "platform/platform_socket.h"

struct PlatformTls;

inline constexpr int kPlatformTlsSessionKeySize =
    300;  // bytes of a session key, terminator included

// Why a session could not be made or broke down.
struct PlatformTlsFailure {
  int certificate;     // 1: the server's certificate was refused (chain or name)
  const char* reason;  // static text of the TLS library; null when systemError explains it
  int systemError;     // errno of the failed transport call, 0 when the peer simply closed
};

// 1 when this build can make TLS connections, else 0.
int Platform_TlsIsAvailable();
// Starts a client session on `handle` (which becomes non-blocking): TLS 1.2 or later, the
// system's trusted certificates plus those of the PEM file `caFile` (empty text: none), the
// chain and `serverName` checked (a dotted IPv4 or a bare IPv6 address is checked as an address
// and sent no SNI). The TLS library is loaded on the first session, never at start-up. 1 with *tls
// set, or 0 with *tls null and *failure filled (the error: its systemError, else EPROTO).
int Platform_TlsCreate(int handle, const char* serverName, const char* caFile, PlatformTls** tls,
                       PlatformTlsFailure* failure);
// Before the handshake: the sessions of this connection are kept under `key` (the server's name
// and port, say; the empty text: not kept), and the last one kept under it for a connection of
// the same trust is offered to the server, which may resume it instead of a full handshake. The
// certificate of a resumed session was checked when it was made. 1, or 0 (nothing changed) when
// the key does not fit kPlatformTlsSessionKeySize.
int Platform_TlsResume(PlatformTls* tls, const char* key);
// After the handshake: 1 when the server resumed an offered session, else 0. Cannot fail.
int Platform_TlsIsResumed(const PlatformTls* tls);
// One step of the handshake: 1 when it is complete, else 0 (EAGAIN with *wait, or a failure).
int Platform_TlsHandshake(PlatformTls* tls, int* wait);
// Decrypted bytes into `buffer` of `capacity` bytes (above 0): 1 with the count (0 when the peer
// closed, with or without a close notice), else 0 with it 0 (EAGAIN with *wait, or a failure).
int Platform_TlsReceive(PlatformTls* tls, void* buffer, int capacity, int* count, int* wait);
// At most `length` bytes (above 0) encrypted and sent: 1 with the count taken (above 0), else
// 0 with it 0 (EAGAIN with *wait, or a failure). After EAGAIN, call again with the same bytes.
int Platform_TlsSend(PlatformTls* tls, const void* data, int length, int* count, int* wait);
// 1 when the session holds received bytes not yet handed out, which no poll would announce.
int Platform_TlsHasPending(PlatformTls* tls);
// What made the last call fail; all zero when nothing failed. Cannot fail.
void Platform_TlsGetFailure(const PlatformTls* tls, PlatformTlsFailure* failure);
// Sends the close notice once, without waiting; the handle stays open. Cannot fail.
void Platform_TlsShutdown(PlatformTls* tls);
// Frees the session (not the handle); null does nothing.
void Platform_TlsDelete(PlatformTls* tls);
