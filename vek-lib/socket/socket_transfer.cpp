// socket: wait sets, the sliced wait, the TLS handshake, reading and writing (plain or over
// TLS) with time-outs, transfer rates.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/platform_socket.h"
#include "platform/platform_tls.h"
#include "socket/socket.h"
#include "socket/socket_shown.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "socket";
using socket_detail::shownHandle;
constexpr int kSliceMs = 1000;  // the longest single system wait
constexpr int kMaxWaitEntries = 3 * kSocketSelectMax;
static_assert(kSocketSessionKeySize == kPlatformTlsSessionKeySize);

// The handles in use; a count beyond the room (a damaged record) never reads past it.
std::uint32_t usedHandles(const SocketDescriptorSet& set) {
  return std::min<std::uint32_t>(set.count, kSocketSelectMax);
}

bool setHolds(const SocketDescriptorSet& set, SocketHandle handle) {
  for (std::uint32_t i = 0; i < usedHandles(set); ++i) {
    if (set.handles[i] == handle) return true;
  }
  return false;
}

// Appends one poll entry per handle of a set that is given and not empty.
void addEntries(SocketSelectStruct* set, int events, PlatformPollEntry* entries, int* used) {
  if (set == nullptr || set->count <= 0) return;
  for (std::uint32_t i = 0; i < usedHandles(set->set); ++i) {
    entries[(*used)++] = PlatformPollEntry{set->set.handles[i], events, 0};
  }
}

// Keeps only the handles of a set whose entries came back ready.
void keepReady(SocketSelectStruct* set, const PlatformPollEntry* entries, int* next) {
  if (set == nullptr || set->count <= 0) return;
  std::uint32_t kept = 0;
  const std::uint32_t used = usedHandles(set->set);
  for (std::uint32_t i = 0; i < used; ++i) {
    if (entries[(*next)++].ready != 0) set->set.handles[kept++] = set->set.handles[i];
  }
  set->set.count = kept;
}

enum class WaitOutcome { kReady, kNotReady, kFailed };

// Waits for this one socket; a failed system wait is told apart from a time-out.
WaitOutcome waitForSocket(SocketStruct* socket, bool forWriting, int timeoutMs) {
  SocketSelectStruct set{};
  set.tag = kSocketSelectTag;
  SocketSelect_Add(&set, socket);
  int stop = 0;
  int count = 0;
  const int ready = forWriting ? Socket_Wait(nullptr, &set, nullptr, &stop, timeoutMs, &count)
                               : Socket_Wait(&set, nullptr, nullptr, &stop, timeoutMs, &count);
  if (ready == 1)
    return SocketSelect_IsSet(&set, socket) ? WaitOutcome::kReady : WaitOutcome::kNotReady;
  return count < 0 ? WaitOutcome::kFailed : WaitOutcome::kNotReady;
}

// ---- TLS ------------------------------------------------------------------------------------

constexpr char kPeerClosedReason[] = "the server closed the connection";

// The whole wait a time-out allows; a negative one allows one slice, as in Socket_Wait.
int waitBudget(int timeoutMs) {
  return timeoutMs < 0 ? kSliceMs : timeoutMs;
}

// Waits for the socket until the deadline. A TLS step may need several waits for one call; the
// first always polls at least once, later ones end as soon as the deadline has passed.
WaitOutcome waitUntil(SocketStruct* socket, bool forWriting, std::int64_t deadline, bool first) {
  const std::int64_t left = deadline - Platform_SocketClockMs();
  if (left <= 0 && !first) return WaitOutcome::kNotReady;
  const int wait = left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
  return waitForSocket(socket, forWriting, wait);
}

// Writes "Certificate verify failed: ..." or "Secure connection failed: ..." into the socket.
void recordSecureFailure(SocketStruct* socket, int certificate, const char* reason) {
  String_Format(socket->secureFailure, kSocketSecureFailureSize,
                certificate == 1 ? "Certificate verify failed: %s" : "Secure connection failed: %s",
                reason);
  if (socket->verbose == 1) {
    VEK_MESSAGE("Error: %s [0x%08X]\n", socket->secureFailure, shownHandle(socket->handle));
  }
}

// The reason a failed session gives: the TLS library's text, else the socket error behind it.
void recordSessionFailure(SocketStruct* socket, const PlatformTlsFailure& failure) {
  const char* reason = failure.reason;
  if (reason == nullptr && failure.systemError != 0) {
    reason = Socket_GetErrorName(Socket_MapSystemError(failure.systemError));
    if (reason[0] == '\0') reason = "system error";
  }
  recordSecureFailure(socket, failure.certificate, reason != nullptr ? reason : kPeerClosedReason);
}

// A session call that did not finish: true for a wait for the peer (the transport would have
// blocked), false for a failure, whose transport error, if any, becomes the thread's last
// socket error.
bool sessionMustWait(SocketStruct* socket, int wait) {
  if (wait != 0) {
    Socket_SetLastSystemError(Platform_GetLastError());
    return true;
  }
  PlatformTlsFailure failure{};
  Platform_TlsGetFailure(socket->tls, &failure);
  if (failure.systemError != 0) Socket_SetLastSystemError(failure.systemError);
  return false;
}

// A handshake that failed leaves the connection secure without a session, so it refuses every
// transfer: nothing can go out unprotected.
int handshakeFailed(SocketStruct* socket, const PlatformTlsFailure& failure) {
  recordSessionFailure(socket, failure);
  Platform_TlsDelete(socket->tls);
  socket->tls = nullptr;
  return 0;
}

// The handshake as a whole waits at most the read time-out, however the peer doles out its bytes.
int shakeHands(SocketStruct* socket, const char* serverName) {
  PlatformTlsFailure failure{};
  if (Platform_TlsCreate(socket->handle, serverName, socket->caFile, &socket->tls, &failure) != 1) {
    return handshakeFailed(socket, failure);
  }
  Platform_TlsResume(socket->tls, socket->sessionKey);  // fits: both sizes are one
  const std::int64_t deadline = Platform_SocketClockMs() + waitBudget(socket->readTimeout);
  for (bool first = true;; first = false) {
    int wait = 0;
    if (Platform_TlsHandshake(socket->tls, &wait) == 1) {
      socket->resumed = Platform_TlsIsResumed(socket->tls);
      return 1;
    }
    if (!sessionMustWait(socket, wait)) {
      Platform_TlsGetFailure(socket->tls, &failure);
      return handshakeFailed(socket, failure);
    }
    switch (waitUntil(socket, wait == kPlatformPollWrite, deadline, first)) {
      case WaitOutcome::kReady:
        break;
      case WaitOutcome::kNotReady:
        return handshakeFailed(socket, {0, Socket_GetErrorName(kSocketErrorTimedOut), 0});
      case WaitOutcome::kFailed:
        return handshakeFailed(socket, {0, nullptr, Socket_GetLastSystemError()});
    }
  }
}

// ---- Transfer bookkeeping -------------------------------------------------------------------

void countReceived(SocketStruct* socket, const void* buffer, int got, int size, double now) {
  if (socket->verbose == 1) {
    VEK_MESSAGE("Socket read [%d / %d]\n", got, size);
    Debug_HexDump(buffer, got);
  }
  if (socket->firstReadTime == 0) socket->firstReadTime = now;
  socket->lastReadTime = now;
  socket->receivedSinceSample += static_cast<std::uint64_t>(got);
  socket->receivedTotal += static_cast<std::uint64_t>(got);
}

void countSent(SocketStruct* socket, const void* data, int put, int length, double now) {
  if (socket->verbose == 1) {
    VEK_MESSAGE("Socket write [%d / %d]\n", put, length);
    Debug_HexDump(data, put);
  }
  if (socket->firstWriteTime == 0) socket->firstWriteTime = now;
  socket->lastWriteTime = now;
  socket->sentSinceSample += static_cast<std::uint64_t>(put);
  socket->sentTotal += static_cast<std::uint64_t>(put);
}

// A session call failed: a broken transport is reported like a failed plain receive or send
// (its error is the thread's last socket error); anything else is a secure failure.
int secureTransferFailed(SocketStruct* socket, bool reading, int* count) {
  *count = -1;
  PlatformTlsFailure failure{};
  Platform_TlsGetFailure(socket->tls, &failure);
  if (failure.reason != nullptr || failure.systemError == 0) {
    recordSessionFailure(socket, failure);
    return 0;
  }
  const int error = Socket_MapSystemError(failure.systemError);
  if (reading && error == kSocketErrorConnectionReset) return 0;
  if (socket->verbose == 1) {
    VEK_MESSAGE(reading ? "Error: Socket read failed / %s [0x%08X]\n"
                        : "Error: Socket write failed / %s [0x%08X]\n",
                Socket_GetErrorName(error), shownHandle(socket->handle));
  }
  return 0;
}

// A wait inside a secure read or write. When the socket did not become ready the transfer ends
// here: a time-out is success with nothing moved, a failed wait is a failure with the count -1.
bool secureWaitEnds(SocketStruct* socket, bool forWriting, std::int64_t deadline, bool first,
                    int* count, int* result) {
  switch (waitUntil(socket, forWriting, deadline, first)) {
    case WaitOutcome::kReady:
      return false;
    case WaitOutcome::kNotReady:
      *result = 1;
      return true;
    case WaitOutcome::kFailed:
      *count = -1;
      *result = 0;
      return true;
  }
  return false;
}

// Socket_Read over TLS. Bytes the session holds already are taken without a wait; a record that
// arrives in pieces is waited for within the one time-out.
int readSecure(SocketStruct* socket, void* buffer, int size, int* received, int timeoutMs) {
  const std::int64_t deadline = Platform_SocketClockMs() + waitBudget(timeoutMs);
  bool mustWait = Platform_TlsHasPending(socket->tls) != 1;
  bool forWriting = false;
  for (bool first = true;; first = false) {
    int result = 0;
    if (mustWait && secureWaitEnds(socket, forWriting, deadline, first, received, &result)) {
      return result;
    }
    double now = 0;
    Time_GetSeconds(&now);
    int got = 0;
    int wait = 0;
    if (Platform_TlsReceive(socket->tls, buffer, size, &got, &wait) == 1) {
      if (got == 0) return 0;  // the peer closed
      *received = got;
      countReceived(socket, buffer, got, size, now);
      return 1;
    }
    if (!sessionMustWait(socket, wait)) return secureTransferFailed(socket, true, received);
    forWriting = wait == kPlatformPollWrite;
    mustWait = true;
  }
}

// Socket_Write over TLS. After a time-out the caller must offer the same bytes again.
int writeSecure(SocketStruct* socket, const void* data, int length, int* sent, int timeoutMs) {
  if (length <= 0) {  // as a plain send: nothing sent ends like a closed peer, less is invalid
    *sent = length < 0 ? -1 : 0;
    return 0;
  }
  const std::int64_t deadline = Platform_SocketClockMs() + waitBudget(timeoutMs);
  bool forWriting = true;
  for (bool first = true;; first = false) {
    int result = 0;
    if (secureWaitEnds(socket, forWriting, deadline, first, sent, &result)) return result;
    double now = 0;
    Time_GetSeconds(&now);
    int put = 0;
    int wait = 0;
    if (Platform_TlsSend(socket->tls, data, length, &put, &wait) == 1) {
      *sent = put;
      countSent(socket, data, put, length, now);
      return 1;
    }
    if (!sessionMustWait(socket, wait)) return secureTransferFailed(socket, false, sent);
    forWriting = wait == kPlatformPollWrite;
  }
}

}  // namespace

int Socket_ConnectSecure(SocketStruct* socket, const std::uint8_t* address, int port,
                         const char* serverName) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(address);
  VEK_CHECK_POINTER(serverName);
  if (Socket_Connect(socket, address, port) != 1) return 0;
  return Socket_Secure(socket, serverName);
}

int Socket_Secure(SocketStruct* socket, const char* serverName) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(serverName);
  socket->secure = 1;
  socket->resumed = 0;
  if (Platform_TlsIsAvailable() != 1) {
    // Refused here, with its reason, rather than failing later at the first plain write.
    String_CopyN(socket->secureFailure, "Secure sockets are not supported by this build",
                 kSocketSecureFailureSize);
    return 0;
  }
  return shakeHands(socket, serverName);
}

int Socket_SetSessionKey(SocketStruct* socket, const char* key) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(key);
  if (String_Length(key) >= kSocketSessionKeySize) return 0;
  String_CopyN(socket->sessionKey, key, kSocketSessionKeySize);
  return 1;
}

int Socket_IsResumed(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  return socket->resumed == 1 ? 1 : 0;
}

// A connection at rest has nothing to say: bytes, a close or a close notice that came since
// its last answer mean the server is done with it, or sent more than it announced.
int Socket_IsReusable(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  if (socket->handle <= 0 || (socket->secure == 1 && socket->tls == nullptr)) return 0;
  if (socket->tls != nullptr && Platform_TlsHasPending(socket->tls) == 1) return 0;
  PlatformPollEntry entry{socket->handle, kPlatformPollRead, 0};
  int ready = 0;
  if (Platform_SocketPoll(&entry, 1, 0, &ready) != 1) return 0;
  return ready == 0 ? 1 : 0;
}

int SocketSelect_Add(SocketSelectStruct* set, SocketStruct* socket) {
  VEK_CHECK_OBJECT(set, kSocketSelectTag);
  if (set->count >= kSocketSelectMax) return 0;
  SocketHandle handle = 0;
  Socket_GetHandle(socket, &handle);
  if (!setHolds(set->set, handle) && set->set.count < kSocketSelectMax) {
    set->set.handles[set->set.count++] = handle;
  }
  ++set->count;
  return 1;
}

int SocketSelect_IsSet(SocketSelectStruct* set, SocketStruct* socket) {
  VEK_CHECK_OBJECT(set, kSocketSelectTag);
  SocketHandle handle = 0;
  Socket_GetHandle(socket, &handle);
  return setHolds(set->set, handle) ? 1 : 0;
}

int Socket_Wait(SocketSelectStruct* readSet, SocketSelectStruct* writeSet,
                SocketSelectStruct* errorSet, int* stop, int timeoutMs, int* count) {
  VEK_CHECK_POINTER(stop);
  VEK_CHECK_POINTER(count);
  if (readSet != nullptr) VEK_CHECK_OBJECT(readSet, kSocketSelectTag);
  if (writeSet != nullptr) VEK_CHECK_OBJECT(writeSet, kSocketSelectTag);
  if (errorSet != nullptr) VEK_CHECK_OBJECT(errorSet, kSocketSelectTag);
  *count = 0;
  if (timeoutMs != 0) Debug_Flush();  // what was printed is out before the wait
  PlatformPollEntry entries[kMaxWaitEntries];
  int used = 0;
  addEntries(readSet, kPlatformPollRead, entries, &used);
  addEntries(writeSet, kPlatformPollWrite, entries, &used);
  addEntries(errorSet, kPlatformPollError, entries, &used);
  int left = timeoutMs;
  for (;;) {
    if (*stop == 1) return 0;
    if (Platform_SocketPoll(entries, used, left == 0 ? 0 : kSliceMs, count) != 1) {
      Socket_SetLastSystemError(Platform_GetLastError());
      *count = -1;
      VEK_MESSAGE("Error: Socket select failed [%s]\n",
                  Socket_GetErrorName(Socket_MapSystemError(Socket_GetLastSystemError())));
      return 0;
    }
    if (*count > 0) {
      int next = 0;
      keepReady(readSet, entries, &next);
      keepReady(writeSet, entries, &next);
      keepReady(errorSet, entries, &next);
      return 1;
    }
    // The entries are rebuilt from nothing by each poll, so the sets need no restoring.
    if (left > 0) left -= kSliceMs;
    if (left <= 0) return 0;
  }
}

int Socket_Read(SocketStruct* socket, void* buffer, int capacity, int* received) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(received);
  if (capacity <= 0) {
    DebugMessage(kModule, __LINE__)
        .fatal("ASSERT: Socket cannot read into buffer of size [%d]!", capacity);
  }
  *received = 0;
  // A secure connection without a session refuses all transfer at once, without waiting.
  if (socket->secure == 1 && socket->tls == nullptr) {
    if (socket->verbose == 1) VEK_MESSAGE("Error: Socket requires security layer\n");
    return 0;
  }
  const int timeoutMs = socket->blocking == 1 ? socket->readTimeout : 0;
  if (socket->tls != nullptr) return readSecure(socket, buffer, capacity, received, timeoutMs);
  switch (waitForSocket(socket, false, timeoutMs)) {
    case WaitOutcome::kReady:
      break;
    case WaitOutcome::kNotReady:
      return 1;
    case WaitOutcome::kFailed:  // retrying cannot help; do not report it as a time-out
      *received = -1;
      return 0;
  }
  double now = 0;
  Time_GetSeconds(&now);
  int got = 0;
  if (Platform_SocketReceive(socket->handle, buffer, capacity, &got) != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    *received = -1;
    const int error = Socket_GetLastError(socket);
    if (error == kSocketErrorConnectionReset) return 0;
    if (error == kSocketErrorWouldBlock) {
      *received = 0;
      return 1;
    }
    if (socket->verbose == 1) {
      VEK_MESSAGE("Error: Socket read failed / %s [0x%08X]\n", Socket_GetErrorName(error),
                  shownHandle(socket->handle));
    }
    return 0;
  }
  *received = got;
  if (got == 0) return 0;
  countReceived(socket, buffer, got, capacity, now);
  return 1;
}

int Socket_Write(SocketStruct* socket, const void* data, int length, int* sent) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(sent);
  *sent = 0;
  if (socket->secure == 1 && socket->tls == nullptr) {
    if (socket->verbose == 1) VEK_MESSAGE("Error: Socket requires security layer\n");
    return 0;
  }
  const int timeoutMs = socket->blocking == 1 ? socket->writeTimeout : 0;
  if (socket->tls != nullptr) return writeSecure(socket, data, length, sent, timeoutMs);
  double now = 0;
  Time_GetSeconds(&now);
  int put = 0;
  // A request fits the socket's buffer nearly always: the send goes first, and only one that
  // would block waits for room.
  int done = Platform_SocketSend(socket->handle, data, length, &put);
  if (done != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    if (Socket_GetLastError(socket) == kSocketErrorWouldBlock) {
      switch (waitForSocket(socket, true, timeoutMs)) {
        case WaitOutcome::kReady:
          break;
        case WaitOutcome::kNotReady:
          return 1;
        case WaitOutcome::kFailed:
          *sent = -1;
          return 0;
      }
      Time_GetSeconds(&now);
      done = Platform_SocketSend(socket->handle, data, length, &put);
    }
  }
  if (done != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    *sent = -1;
    if (Socket_GetLastError(socket) == kSocketErrorWouldBlock) {
      *sent = 0;
      return 1;
    }
    if (socket->verbose == 1) {
      VEK_MESSAGE("Error: Socket write failed / %s [0x%08X]\n", Socket_GetLastErrorName(socket),
                  shownHandle(socket->handle));
    }
    return 0;
  }
  *sent = put;
  if (put == 0) return 0;
  countSent(socket, data, put, length, now);
  return 1;
}

int Socket_GetRates(SocketStruct* socket, double* readRate, double* writeRate) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(readRate);
  VEK_CHECK_POINTER(writeRate);
  double now = 0;
  Time_GetSeconds(&now);
  if (socket->rateTime == 0) socket->rateTime = now;
  if (now > socket->rateTime) {
    const double elapsed = now - socket->rateTime;
    socket->readRate = static_cast<double>(socket->receivedSinceSample) / elapsed;
    socket->writeRate = static_cast<double>(socket->sentSinceSample) / elapsed;
  }
  if (now != socket->rateTime) {  // a clock set back restarts the sample without a rate
    socket->rateTime = now;
    socket->receivedSinceSample = 0;
    socket->sentSinceSample = 0;
  }
  *readRate = socket->readRate;
  *writeRate = socket->writeRate;
  return 1;
}
