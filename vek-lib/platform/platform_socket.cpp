// platform: TCP over IPv4 and IPv6 on BSD sockets, the poll-based wait and the host lookup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform_socket.h"

namespace {

// Sets errno to `error` and returns 0, so a failing path reports its cause and its result in one
// statement.
int fail(int error) {
  errno = error;
  return 0;
}

// Descriptors 0 and below are never ours (0 means "no socket" to the callers).
bool isHandle(int handle) {
  // Negative values and 0 are refused alike, so each entry point turns a closed or never-opened
  // handle into ENOTSOCK before any system call sees it.
  return handle > 0;
}

// Milliseconds on the monotonic clock, which wall-clock changes cannot move; for example, 5 s and
// 250000000 ns give 5250.
long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for a connect in progress, at most `timeoutMs` (negative: no bound), and takes its outcome.
int finishConnect(int handle, int timeoutMs) {
  // A deadline of -1 stands for "no bound", and poll then gets -1 and waits for as long as the
  // connect takes.
  const long long deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
  pollfd entry{handle, POLLOUT, 0};
  for (;;) {
    // The remaining time is worked out again on each turn, so an interrupted poll does not restart
    // the full wait: with 3000 ms and an interruption after 1200 ms, the next poll waits 1800.
    const long long left = deadline < 0 ? -1 : deadline - monotonicMs();
    if (deadline >= 0 && left <= 0) return fail(ETIMEDOUT);
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) break;
    if (ready == 0) return fail(ETIMEDOUT);
    if (errno != EINTR) return 0;
  }
  // Writability only says the attempt is over; SO_ERROR tells whether it succeeded, and a refusal
  // such as ECONNREFUSED becomes errno here.
  int pending = 0;
  socklen_t size = sizeof(pending);
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return 0;
  return pending == 0 ? 1 : fail(pending);
}

}  // namespace

int Platform_SocketOpenFamily(int family, int protocol, int* handle) {
  *handle = 0;
  if (family != kPlatformFamilyIpv4 && family != kPlatformFamilyIpv6) return fail(EAFNOSUPPORT);
  // Any family other than IPv6 has already been limited to IPv4 by the check above.
  const int domain = family == kPlatformFamilyIpv6 ? AF_INET6 : AF_INET;
  const int ipProtocol = protocol == 1 ? IPPROTO_TCP : protocol == 2 ? IPPROTO_UDP : 0;
  int made = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, ipProtocol);
  if (made < 0) return 0;
  if (made == 0) {  // standard input was closed; 0 would read as "no socket"
    // F_DUPFD_CLOEXEC takes the lowest free number of at least 1, so the socket never ends up as 0
    // and still closes on exec.
    const int moved = fcntl(made, F_DUPFD_CLOEXEC, 1);
    const int error = errno;
    close(made);
    if (moved < 0) return fail(error);
    made = moved;
  }
  // Every message goes out whole in one write, so Nagle's wait gains nothing; after a TLS
  // handshake it would hold the request until the server's delayed acknowledgement.
  const int on = 1;
  // Its result is ignored: without the option the socket still works, only with Nagle's delay.
  setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  *handle = made;
  return 1;
}

int Platform_SocketOpen(int protocol, int* handle) {
  return Platform_SocketOpenFamily(kPlatformFamilyIpv4, protocol, handle);
}

int Platform_SocketConnectAddress(int handle, const PlatformAddress* address, int port,
                                  int timeoutMs) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  if (port < 0 || port > 65535) return fail(EINVAL);
  sockaddr_storage peer{};
  socklen_t size = 0;
  if (address->family == kPlatformFamilyIpv6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&peer);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&six->sin6_addr, address->bytes, 16);
    size = sizeof(sockaddr_in6);
  } else if (address->family == kPlatformFamilyIpv4) {
    auto* four = reinterpret_cast<sockaddr_in*>(&peer);
    four->sin_family = AF_INET;
    four->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&four->sin_addr, address->bytes, 4);
    size = sizeof(sockaddr_in);
  } else {
    return fail(EAFNOSUPPORT);
  }
  // The connect runs non-blocking so an unreachable peer costs the time-out, not the kernel's
  // two minutes of retries; the socket is blocking again afterwards.
  const int flags = fcntl(handle, F_GETFL);
  // The original flags are kept so that exactly the old mode is put back after the connect.
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0) return 0;
  int result = 1;
  if (connect(handle, reinterpret_cast<const sockaddr*>(&peer), size) != 0) {
    // An interrupted connect keeps going in the kernel, so it is waited for just like one in
    // progress; any other error fails at once.
    result = (errno == EINPROGRESS || errno == EINTR) ? finishConnect(handle, timeoutMs) : 0;
  }
  const int error = errno;  // the restoring call below must not hide the connect's error
  fcntl(handle, F_SETFL, flags);
  errno = error;
  return result;
}

int Platform_SocketConnect(int handle, const std::uint8_t* address, int port, int timeoutMs) {
  // Wraps the four bytes of an IPv4 address so the IPv4-only entry point shares the family-aware
  // connect.
  PlatformAddress four{kPlatformFamilyIpv4, {}};
  std::memcpy(four.bytes, address, 4);
  return Platform_SocketConnectAddress(handle, &four, port, timeoutMs);
}

int Platform_SocketShutdown(int handle) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  return shutdown(handle, SHUT_RDWR) == 0 ? 1 : 0;
}

int Platform_SocketClose(int handle) {
  if (!isHandle(handle)) return fail(ENOTSOCK);
  // Only EBADF counts as failure, because any other error still releases the number, and closing
  // it again could close an unrelated descriptor.
  return close(handle) == 0 || errno != EBADF ? 1 : 0;  // Linux releases it even on EINTR/EIO
}

int Platform_SocketGetPendingError(int handle, int* pending) {
  *pending = 0;
  if (!isHandle(handle)) return fail(ENOTSOCK);
  socklen_t size = sizeof(*pending);
  // On a failed query *pending is cleared again, so the caller never reads a partial value.
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, pending, &size) == 0) return 1;
  *pending = 0;
  return 0;
}

int Platform_SocketReceive(int handle, void* buffer, int capacity, int* count) {
  *count = 0;
  if (!isHandle(handle)) return fail(ENOTSOCK);
  if (capacity < 0) return fail(EINVAL);
  for (;;) {
    // MSG_DONTWAIT makes this call non-blocking even on a blocking socket; with no data, it
    // returns 0 with EAGAIN or EWOULDBLOCK. A count of 0 on success means the peer closed the
    // stream.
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
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // end the process; the count may be less than `length`.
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
  // The fixed array on the stack bounds the request at 256 entries; a larger count is refused
  // rather than split.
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
  // A time-out of 0 or below polls once without waiting; after EINTR, the remaining time shrinks
  // toward that same single check.
  const long long deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
  int result = 0;
  for (;;) {
    const long long left = deadline - monotonicMs();
    result = poll(polled, static_cast<nfds_t>(count), left > 0 ? static_cast<int>(left) : 0);
    if (result >= 0) break;
    if (errno != EINTR) return 0;
  }
  // No entry became ready: every `ready` field was already cleared in the first loop, so the call
  // succeeds with a count of 0.
  if (result == 0) return 1;
  int found = 0;
  for (int i = 0; i < count; ++i) {
    const short got = polled[i].revents;
    // One descriptor that is not open fails the whole call, and the other entries' results are
    // dropped.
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

int Platform_SocketIsIpv6Literal(const char* text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text, &address) == 1 ? 1 : 0;
}

int Platform_SocketLookupAll(const char* name, char* officialName, int nameSize,
                             PlatformAddress* addresses, int capacity, int* count) {
  *count = 0;
  if (nameSize > 0) officialName[0] = '\0';
  // `addresses[0]` is written below, so at least one slot is required.
  if (capacity <= 0) return fail(kPlatformLookupNoAddress);
  const char* canonical = name;
  addrinfo* found = nullptr;
  PlatformAddress& first = addresses[0];
  // A numeric address is read here, so that nothing about it can reach a name server.
  if (inet_pton(AF_INET6, name, first.bytes) == 1) {
    first.family = kPlatformFamilyIpv6;
    *count = 1;
  } else if (inet_pton(AF_INET, name, first.bytes) == 1) {
    first.family = kPlatformFamilyIpv4;
    *count = 1;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    const int status = getaddrinfo(name, nullptr, &hints, &found);
    if (status != 0) {
      // These two codes mean the name exists but has no usable address; every other failure is
      // reported as an unknown host.
      const bool noAddress = status == EAI_NODATA || status == EAI_ADDRFAMILY;
      return fail(noAddress ? kPlatformLookupNoAddress : kPlatformLookupNoHost);
    }
    for (const addrinfo* entry = found; entry != nullptr && *count < capacity;
         entry = entry->ai_next) {
      PlatformAddress& next = addresses[*count];
      // Entries of other families, or with a shorter address than their family needs, are skipped
      // without taking a slot.
      if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
        next.family = kPlatformFamilyIpv6;
        std::memcpy(next.bytes, &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr,
                    16);
      } else if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        next.family = kPlatformFamilyIpv4;
        std::memcpy(next.bytes, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
      } else {
        continue;
      }
      ++*count;
    }
    // The first entry carries the canonical name when AI_CANONNAME is set; otherwise the name as
    // given is reported.
    if (found->ai_canonname != nullptr) canonical = found->ai_canonname;
  }
  if (*count > 0 && nameSize > 0) {
    // The name is cut to fit the buffer and always terminated; for example, with nameSize 8,
    // "mail.example.org" becomes "mail.ex".
    const size_t room = static_cast<size_t>(nameSize) - 1;
    const size_t length = strnlen(canonical, room);
    std::memcpy(officialName, canonical, length);
    officialName[length] = '\0';
  }
  if (found != nullptr) freeaddrinfo(found);
  return *count > 0 ? 1 : fail(kPlatformLookupNoAddress);
}

int Platform_SocketLookupHost(const char* name, char* officialName, int nameSize,
                              std::uint8_t* address) {
  std::memset(address, 0, 4);
  // Sixteen slots are read; when all of them are IPv6, an IPv4 address further down the list is
  // not reached.
  constexpr int kMost = 16;
  PlatformAddress found[kMost];
  int count = 0;
  if (Platform_SocketLookupAll(name, officialName, nameSize, found, kMost, &count) != 1) return 0;
  for (int i = 0; i < count; ++i) {
    if (found[i].family == kPlatformFamilyIpv4) {
      std::memcpy(address, found[i].bytes, 4);
      return 1;
    }
  }
  // The official name from the full lookup is cleared, so a failure never leaves a name beside an
  // empty address.
  if (nameSize > 0) officialName[0] = '\0';
  return fail(kPlatformLookupNoAddress);
}

std::int64_t Platform_SocketClockMs() {
  // A monotonic count whose starting point is arbitrary, so only differences between two readings
  // mean anything.
  return monotonicMs();
}
