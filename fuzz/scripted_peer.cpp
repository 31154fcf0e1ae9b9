// The scripted peer: a port of the platform's socket and TLS headers that runs in memory. Each
// connect takes the next scripted response; receives hand it out in pieces of 1 to maxChunk
// bytes and report the close once it is used up; sends are collected per connection. A TLS
// session passes the same bytes through unchanged, after a handshake of a few steps. Seeded
// hiccups make calls fail, wait in vain, want the other direction or send only part of their
// data, as a real network and a real TLS library may.
#include "scripted_peer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_socket.h"
#include "platform/platform_tls.h"

namespace {

constexpr int kFirstHandle = 100;

struct FakeSocket {
  bool open = false;
  bool shut = false;
  int connection = -1;   // index into the script's responses once connected
  std::size_t sent = 0;  // bytes of that response already handed out
};

}  // namespace

// A session of the scripted TLS: plain bytes over the scripted connection.
struct PlatformTls {
  int handle;
  int handshakeSteps;          // want codes still to give before the handshake completes
  PlatformTlsFailure failure;  // of the last failed call
};

namespace {

struct PeerState {
  ScriptedPeerScript script;
  ScriptedPeerStats stats;
  std::vector<FakeSocket> sockets;  // handle - kFirstHandle
  std::uint32_t random = 1;
  long callLimit = 0;
  std::int64_t clockMs = 1000000;  // advances by what each call would have waited
};

PeerState& peer() {
  static PeerState* state = new PeerState;  // outlives every static destructor
  return *state;
}

std::uint32_t nextRandom() {
  std::uint32_t& x = peer().random;  // xorshift32: cheap, and the same for the same seed
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// True about once in hiccupRate calls.
bool hiccup() {
  const int rate = peer().script.hiccupRate;
  return rate > 0 && nextRandom() % static_cast<std::uint32_t>(rate) == 0;
}

void countCall() {
  PeerState& p = peer();
  ++p.clockMs;
  if (++p.stats.calls > p.callLimit && p.callLimit > 0) {
    std::fprintf(stderr, "scripted peer: %ld socket calls without an end of the transfer\n",
                 p.stats.calls);
    std::abort();
  }
}

// Failures follow the platform's rule: 0, with the error number where Platform_GetLastError
// finds it.
int fail(int error) {
  errno = error;
  return 0;
}

FakeSocket* find(int handle) {
  PeerState& p = peer();
  const long index = static_cast<long>(handle) - kFirstHandle;
  if (index < 0 || index >= static_cast<long>(p.sockets.size())) return nullptr;
  FakeSocket* socket = &p.sockets[static_cast<std::size_t>(index)];
  return socket->open ? socket : nullptr;
}

}  // namespace

void ScriptedPeer_Reset(const ScriptedPeerScript& script) {
  PeerState& p = peer();
  p.script = script;
  p.stats = ScriptedPeerStats{};
  p.sockets.clear();
  p.random = script.seed != 0 ? script.seed : 0x9E3779B9u;
  p.callLimit = 0;
  p.clockMs = 1000000;
}

void ScriptedPeer_SetCallLimit(long limit) {
  peer().callLimit = limit;
}

const ScriptedPeerStats& ScriptedPeer_GetStats() {
  return peer().stats;
}

// ---- The platform's socket calls -----------------------------------------------------------

int Platform_SocketOpen(int /*protocol*/, int* handle) {
  countCall();
  *handle = 0;
  if (hiccup()) return fail(EMFILE);
  PeerState& p = peer();
  p.sockets.push_back(FakeSocket{true, false, -1, 0});
  ++p.stats.openSockets;
  *handle = kFirstHandle + static_cast<int>(p.sockets.size()) - 1;
  return 1;
}

int Platform_SocketOpenFamily(int family, int protocol, int* handle) {
  if (family != kPlatformFamilyIpv4 && family != kPlatformFamilyIpv6) {
    *handle = 0;
    return fail(EAFNOSUPPORT);
  }
  return Platform_SocketOpen(protocol, handle);
}

// Only loopback answers: 127.x.x.x, or ::1.
int Platform_SocketConnectAddress(int handle, const PlatformAddress* address, int port,
                                  int timeoutMs) {
  if (address->family == kPlatformFamilyIpv4) {
    return Platform_SocketConnect(handle, address->bytes, port, timeoutMs);
  }
  static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address->family != kPlatformFamilyIpv6) return fail(EAFNOSUPPORT);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  const std::uint8_t elsewhere[4] = {10, 0, 0, 1};
  const bool local = std::memcmp(address->bytes, kLoopback6, 16) == 0;
  return Platform_SocketConnect(handle, local ? loopback : elsewhere, port, timeoutMs);
}

int Platform_SocketConnect(int handle, const std::uint8_t* address, int port, int /*timeoutMs*/) {
  countCall();
  FakeSocket* socket = find(handle);
  if (socket == nullptr) return fail(ENOTSOCK);
  if (port < 0 || port > 65535) return fail(EINVAL);
  if (address[0] != 127) return fail(ENETUNREACH);
  PeerState& p = peer();
  if (socket->connection >= 0) return fail(EISCONN);
  if (p.stats.connections >= static_cast<int>(p.script.responses.size()) || hiccup()) {
    return fail(ECONNREFUSED);
  }
  socket->connection = p.stats.connections++;
  p.stats.requests.emplace_back();
  return 1;
}

int Platform_SocketShutdown(int handle) {
  countCall();
  FakeSocket* socket = find(handle);
  if (socket == nullptr) return fail(ENOTSOCK);
  if (socket->connection < 0) return fail(ENOTCONN);
  socket->shut = true;
  return 1;
}

int Platform_SocketClose(int handle) {
  countCall();
  FakeSocket* socket = find(handle);
  if (socket == nullptr) return fail(ENOTSOCK);
  socket->open = false;
  --peer().stats.openSockets;
  return 1;
}

int Platform_SocketGetPendingError(int handle, int* pending) {
  countCall();
  *pending = 0;
  return find(handle) != nullptr ? 1 : fail(ENOTSOCK);
}

int Platform_SocketReceive(int handle, void* buffer, int capacity, int* count) {
  countCall();
  *count = 0;
  FakeSocket* socket = find(handle);
  if (socket == nullptr) return fail(ENOTSOCK);
  if (capacity < 0) return fail(EINVAL);
  if (socket->connection < 0) return fail(ENOTCONN);
  if (hiccup()) {
    const int errors[] = {EAGAIN, ECONNRESET, ETIMEDOUT};
    return fail(errors[nextRandom() % 3]);
  }
  if (socket->shut) return 1;
  const std::string& response =
      peer().script.responses[static_cast<std::size_t>(socket->connection)];
  const std::size_t left = response.size() - socket->sent;
  if (left == 0 || capacity == 0) return 1;
  std::size_t n = 1 + nextRandom() % static_cast<std::uint32_t>(peer().script.maxChunk);
  n = std::min({n, left, static_cast<std::size_t>(capacity)});
  std::memcpy(buffer, response.data() + socket->sent, n);
  socket->sent += n;
  *count = static_cast<int>(n);
  return 1;
}

int Platform_SocketSend(int handle, const void* data, int length, int* count) {
  countCall();
  *count = 0;
  FakeSocket* socket = find(handle);
  if (socket == nullptr) return fail(ENOTSOCK);
  if (length < 0) return fail(EINVAL);
  if (socket->connection < 0) return fail(ENOTCONN);
  if (socket->shut) return fail(EPIPE);
  std::size_t n = static_cast<std::size_t>(length);
  if (hiccup()) {
    const int errors[] = {EAGAIN, EPIPE, ECONNRESET};
    const std::uint32_t pick = nextRandom() % 4;
    if (pick < 3) return fail(errors[pick]);
    n = length > 0 ? 1 + nextRandom() % static_cast<std::uint32_t>(length) : 0;  // part of it
  }
  peer().stats.requests[static_cast<std::size_t>(socket->connection)].append(
      static_cast<const char*>(data), n);
  *count = static_cast<int>(n);
  return 1;
}

int Platform_SocketPoll(PlatformPollEntry* entries, int count, int timeoutMs, int* ready) {
  countCall();
  *ready = 0;
  if (count < 0) return fail(EINVAL);
  for (int i = 0; i < count; ++i) {
    if (find(entries[i].handle) == nullptr) return fail(ENOTSOCK);
  }
  if (hiccup()) {
    if (nextRandom() % 8 == 0) return fail(ENOMEM);
    for (int i = 0; i < count; ++i) entries[i].ready = 0;
    if (timeoutMs > 0) peer().clockMs += timeoutMs;
    return 1;  // nothing became ready in this slice
  }
  for (int i = 0; i < count; ++i) {
    // A connected peer always has data, its close or room to take: every wait ends at once.
    entries[i].ready = entries[i].events & (kPlatformPollRead | kPlatformPollWrite);
    if (entries[i].ready != 0) ++*ready;
  }
  return 1;
}

int Platform_SocketLookupHost(const char* name, char* officialName, int nameSize,
                              std::uint8_t* address) {
  countCall();
  if (nameSize > 0) officialName[0] = '\0';
  std::memset(address, 0, 4);
  // Names holding "invalid" do not exist (RFC 2606); every other name is this machine.
  if (name[0] == '\0' || std::strstr(name, "invalid") != nullptr) {
    return fail(kPlatformLookupNoHost);
  }
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  std::memcpy(address, loopback, 4);
  if (nameSize > 0) {
    const std::size_t length = strnlen(name, static_cast<std::size_t>(nameSize) - 1);
    std::memcpy(officialName, name, length);
    officialName[length] = '\0';
  }
  return 1;
}

int Platform_SocketIsIpv6Literal(const char* text) {
  // The scripted machine knows one IPv6 address in text: its own loopback.
  return std::strcmp(text, "::1") == 0 ? 1 : 0;
}

// Every name is this machine, as in Platform_SocketLookupHost: ::1 for "::1", else 127.0.0.1.
int Platform_SocketLookupAll(const char* name, char* officialName, int nameSize,
                             PlatformAddress* addresses, int capacity, int* count) {
  *count = 0;
  if (capacity <= 0) return fail(kPlatformLookupNoAddress);
  PlatformAddress& first = addresses[0];
  first = PlatformAddress{kPlatformFamilyIpv4, {}};
  if (Platform_SocketIsIpv6Literal(name) == 1) {
    countCall();
    if (nameSize > 0) {
      const std::size_t length = strnlen(name, static_cast<std::size_t>(nameSize) - 1);
      std::memcpy(officialName, name, length);
      officialName[length] = '\0';
    }
    first.family = kPlatformFamilyIpv6;
    first.bytes[15] = 1;
  } else if (Platform_SocketLookupHost(name, officialName, nameSize, first.bytes) != 1) {
    return 0;
  }
  *count = 1;
  return 1;
}

// A clock of the script's own: waits that find nothing move it on by their whole time-out.
std::int64_t Platform_SocketClockMs() {
  return peer().clockMs;
}

// ---- The platform's TLS calls --------------------------------------------------------------

namespace {

constexpr char kScriptedTlsFailure[] = "scripted TLS failure";

int tlsFail(PlatformTls* tls, int certificate, const char* reason, int systemError) {
  tls->failure = PlatformTlsFailure{certificate, reason, systemError};
  return fail(systemError != 0 ? systemError : EPROTO);
}

int tlsWait(int direction, int* wait) {
  *wait = direction;
  return fail(EAGAIN);
}

// A wait for the peer, or now and then a failure, in place of a call's real work.
int tlsHiccup(PlatformTls* tls, int* wait) {
  switch (nextRandom() % 4) {
    case 0:
      return tlsFail(tls, 0, kScriptedTlsFailure, 0);
    case 1:
      return tlsWait(kPlatformPollWrite, wait);
    default:
      return tlsWait(kPlatformPollRead, wait);
  }
}

// The result of a transport call as the TLS library reports it.
int tlsTransport(PlatformTls* tls, int result, int* wait) {
  if (result == 1) return 1;
  const int error = Platform_GetLastError();
  if (error == EAGAIN) return tlsWait(kPlatformPollRead, wait);
  return tlsFail(tls, 0, nullptr, error);
}

}  // namespace

int Platform_TlsIsAvailable() {
  return 1;
}

int Platform_TlsCreate(int handle, const char* serverName, const char* caFile, PlatformTls** tls,
                       PlatformTlsFailure* failure) {
  countCall();
  *tls = nullptr;
  *failure = PlatformTlsFailure{};
  if (find(handle) == nullptr || serverName == nullptr || caFile == nullptr) {
    *failure = PlatformTlsFailure{0, nullptr, ENOTSOCK};
    return fail(ENOTSOCK);
  }
  if (hiccup()) {
    *failure = PlatformTlsFailure{1, "scripted certificate refusal", 0};
    return fail(EPROTO);
  }
  *tls = new PlatformTls{handle, static_cast<int>(nextRandom() % 3), {}};
  ++peer().stats.openSessions;
  return 1;
}

// The scripted peer keeps no sessions: every handshake is a full one.
int Platform_TlsResume(PlatformTls*, const char*) {
  countCall();
  return 1;
}

int Platform_TlsIsResumed(const PlatformTls*) {
  return 0;
}

int Platform_TlsHandshake(PlatformTls* tls, int* wait) {
  countCall();
  *wait = 0;
  if (find(tls->handle) == nullptr) return tlsFail(tls, 0, nullptr, EBADF);
  if (hiccup()) return tlsHiccup(tls, wait);
  if (tls->handshakeSteps > 0) {
    --tls->handshakeSteps;
    return tlsWait(nextRandom() % 2 == 0 ? kPlatformPollRead : kPlatformPollWrite, wait);
  }
  return 1;
}

int Platform_TlsReceive(PlatformTls* tls, void* buffer, int capacity, int* count, int* wait) {
  countCall();
  *count = 0;
  *wait = 0;
  if (capacity <= 0) return tlsFail(tls, 0, nullptr, EINVAL);
  if (hiccup()) return tlsHiccup(tls, wait);
  return tlsTransport(tls, Platform_SocketReceive(tls->handle, buffer, capacity, count), wait);
}

int Platform_TlsSend(PlatformTls* tls, const void* data, int length, int* count, int* wait) {
  countCall();
  *count = 0;
  *wait = 0;
  if (length <= 0) return tlsFail(tls, 0, nullptr, EINVAL);
  if (hiccup()) return tlsHiccup(tls, wait);
  if (tlsTransport(tls, Platform_SocketSend(tls->handle, data, length, count), wait) != 1) {
    return 0;
  }
  return *count == 0 ? tlsWait(kPlatformPollWrite, wait) : 1;
}

int Platform_TlsHasPending(PlatformTls* tls) {
  countCall();
  const FakeSocket* socket = find(tls->handle);
  if (socket == nullptr || socket->connection < 0) return 0;
  const std::string& response =
      peer().script.responses[static_cast<std::size_t>(socket->connection)];
  return socket->sent < response.size() && nextRandom() % 2 == 0 ? 1 : 0;
}

void Platform_TlsGetFailure(const PlatformTls* tls, PlatformTlsFailure* failure) {
  *failure = tls->failure;
}

void Platform_TlsShutdown(PlatformTls* tls) {
  countCall();
  (void)tls;
}

void Platform_TlsDelete(PlatformTls* tls) {
  if (tls == nullptr) return;
  --peer().stats.openSessions;
  delete tls;
}
