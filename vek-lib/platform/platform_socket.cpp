// platform: TCP over IPv4 on BSD sockets, the poll-based wait and the IPv4 host lookup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform_socket.h"

namespace {

int fail(int error) {
  errno = error;
  return 0;
}

// Descriptors 0 and below are never ours (0 means "no socket" to the callers).
bool isHandle(int handle) {
  return handle > 0;
}

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for a connect in progress, at most `timeoutMs` (negative: no bound), and takes its outcome.
int finishConnect(int handle, int timeoutMs) {
  const long long deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
  pollfd entry{handle, POLLOUT, 0};
  for (;;) {
    const long long left = deadline < 0 ? -1 : deadline - monotonicMs();
    if (deadline >= 0 && left <= 0) return fail(ETIMEDOUT);
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) break;
    if (ready == 0) return fail(ETIMEDOUT);
    if (errno != EINTR) return 0;
  }
  int pending = 0;
  socklen_t size = sizeof(pending);
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return 0;
  return pending == 0 ? 1 : fail(pending);
}

}  // namespace

int Platform_SocketOpen(int protocol, int* handle) {
  *handle = 0;
  const int ipProtocol = protocol == 1 ? IPPROTO_TCP : protocol == 2 ? IPPROTO_UDP : 0;
  int made = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, ipProtocol);
  if (made < 0) return 0;
  if (made == 0) {  // standard input was closed; 0 would read as "no socket"
    const int moved = fcntl(made, F_DUPFD_CLOEXEC, 1);
    const int error = errno;
    close(made);
    if (moved < 0) return fail(error);
    made = moved;
  }
  *handle = made;
  return 1;
}

int Platform_SocketConnect(int handle, const std::uint8_t* address, int port, int timeoutMs) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  if (port < 0 || port > 65535) return fail(EINVAL);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&peer.sin_addr, address, 4);
  // The connect runs non-blocking so an unreachable peer costs the time-out, not the kernel's
  // two minutes of retries; the socket is blocking again afterwards.
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return 0;
  int result = 1;
  if (connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    result = (errno == EINPROGRESS || errno == EINTR) ? finishConnect(handle, timeoutMs) : 0;
  }
  const int error = errno;  // the restoring call below must not hide the connect's error
  fcntl(handle, F_SETFL, flags);
  errno = error;
  return result;
}

int Platform_SocketShutdown(int handle) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  return shutdown(handle, SHUT_RDWR) == 0 ? 1 : 0;
}

int Platform_SocketClose(int handle) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  return close(handle) == 0 || errno != EBADF ? 1 : 0;  // Linux releases it even on EINTR/EIO
}

int Platform_SocketGetPendingError(int handle, int* pending) {
  *pending = 0;
  if (!isHandle(handle)) return fail(ENOTSOCK);
  socklen_t size = sizeof(*pending);
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, pending, &size) == 0) return 1;
  *pending = 0;
  return 0;
}

int Platform_SocketReceive(int handle, void* buffer, int capacity, int* count) {
  *count = 0;
  if (!isHandle(handle)) return fail(ENOTSOCK);
  if (capacity < 0) return fail(EINVAL);
  for (;;) {
    const ssize_t got = recv(handle, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    if (got >= 0) {
      *count = static_cast<int>(got);
      return 1;
    }
    if (errno != EINTR) return 0;
  }
}

int Platform_SocketSend(int handle, const void* data, int length, int* count) {
  *count = 0;
  if (!isHandle(handle)) return fail(ENOTSOCK);
  if (length < 0) return fail(EINVAL);
  for (;;) {
    const ssize_t put =
        send(handle, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put >= 0) {
      *count = static_cast<int>(put);
      return 1;
    }
    if (errno != EINTR) return 0;
  }
}

int Platform_SocketPoll(PlatformPollEntry* entries, int count, int timeoutMs, int* ready) {
  constexpr int kMaxEntries = 256;  // three sets of 64 handles fit
  *ready = 0;
  if (count < 0 || count > kMaxEntries) return fail(EINVAL);
  pollfd polled[kMaxEntries];
  for (int i = 0; i < count; ++i) {
    if (!isHandle(entries[i].handle)) return fail(ENOTSOCK);
    short events = 0;
    if (entries[i].events & kPlatformPollRead) events |= POLLIN;
    if (entries[i].events & kPlatformPollWrite) events |= POLLOUT;
    if (entries[i].events & kPlatformPollError) events |= POLLPRI;
    polled[i] = pollfd{entries[i].handle, events, 0};
    entries[i].ready = 0;
  }
  const long long deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
  int result = 0;
  for (;;) {
    const long long left = deadline - monotonicMs();
    result = poll(polled, static_cast<nfds_t>(count), left > 0 ? static_cast<int>(left) : 0);
    if (result >= 0) break;
    if (errno != EINTR) return 0;
  }
  if (result == 0) return 1;
  int found = 0;
  for (int i = 0; i < count; ++i) {
    const short got = polled[i].revents;
    if (got & POLLNVAL) return fail(ENOTSOCK);
    // As a select would: readable includes end of stream and errors, writable includes errors.
    int bits = 0;
    if ((entries[i].events & kPlatformPollRead) && (got & (POLLIN | POLLHUP | POLLERR))) {
      bits |= kPlatformPollRead;
    }
    if ((entries[i].events & kPlatformPollWrite) && (got & (POLLOUT | POLLERR))) {
      bits |= kPlatformPollWrite;
    }
    if ((entries[i].events & kPlatformPollError) && (got & POLLPRI)) bits |= kPlatformPollError;
    entries[i].ready = bits;
    if (bits != 0) ++found;
  }
  *ready = found;
  return 1;
}

int Platform_SocketLookupHost(const char* name, char* officialName, int nameSize,
                              std::uint8_t* address) {
  if (nameSize > 0) officialName[0] = '\0';
  std::memset(address, 0, 4);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name, nullptr, &hints, &found);
  if (status != 0) {
    const bool noAddress = status == EAI_NODATA || status == EAI_ADDRFAMILY;
    return fail(noAddress ? kPlatformLookupNoAddress : kPlatformLookupNoHost);
  }
  const addrinfo* first = found;
  while (first != nullptr && first->ai_family != AF_INET) first = first->ai_next;
  if (first == nullptr || first->ai_addrlen < sizeof(sockaddr_in)) {
    freeaddrinfo(found);
    return fail(kPlatformLookupNoAddress);
  }
  const auto* peer = reinterpret_cast<const sockaddr_in*>(first->ai_addr);
  std::memcpy(address, &peer->sin_addr, 4);
  const char* canonical = found->ai_canonname != nullptr ? found->ai_canonname : name;
  if (nameSize > 0) {
    const size_t room = static_cast<size_t>(nameSize) - 1;
    const size_t length = strnlen(canonical, room);
    std::memcpy(officialName, canonical, length);
    officialName[length] = '\0';
  }
  freeaddrinfo(found);
  return 1;
}

std::int64_t Platform_SocketClockMs() {
  return monotonicMs();
}
