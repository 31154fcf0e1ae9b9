// platform: TCP over IPv4 and IPv6 on BSD sockets, the poll-based wait and the host lookup, under
// the socket module. Results follow platform_core.h: 1, or 0 with the error number from
// Platform_GetLastError (errno, or for a lookup one of the two lookup numbers below). Handles are
// descriptors and never 0, so 0 can mean "no socket"; a handle below 1 fails with ENOTSOCK.
// Nothing raises SIGPIPE.
#pragma once

#include <cstdint>

#include "platform/platform_core.h"

// Why a lookup found nothing. Negative, so they never meet an errno value.
inline constexpr int kPlatformLookupNoHost = -1;     // the name does not exist
inline constexpr int kPlatformLookupNoAddress = -2;  // the name has no IPv4 address

inline constexpr int kPlatformFamilyIpv4 = 4;
inline constexpr int kPlatformFamilyIpv6 = 6;

// One peer address: 4 bytes (IPv4) or 16 bytes (IPv6), network order.
struct PlatformAddress {
  int family;  // kPlatformFamilyIpv4 or kPlatformFamilyIpv6
  std::uint8_t bytes[16];
};

// A stream socket with the given protocol (1 TCP, 2 UDP, else the default), sending without
// Nagle's delay (TCP_NODELAY): 1 with *handle set, or 0 with it 0.
int Platform_SocketOpen(int protocol, int* handle);
// As Platform_SocketOpen, for addresses of `family` (kPlatformFamilyIpv4 or kPlatformFamilyIpv6;
// another value fails with EAFNOSUPPORT).
int Platform_SocketOpenFamily(int family, int protocol, int* handle);
// As Platform_SocketConnect, to an address of either family; the handle must be of that family.
int Platform_SocketConnectAddress(int handle, const PlatformAddress* address, int port,
                                  int timeoutMs);
// Connects to a 4-byte network-order IPv4 address and a port (0 to 65535) within `timeoutMs`
// (negative: no bound); 0 with ETIMEDOUT when the time ran out.
int Platform_SocketConnect(int handle, const std::uint8_t* address, int port, int timeoutMs);
// Shuts down both directions.
int Platform_SocketShutdown(int handle);
// Releases the handle; 0 only when it was not an open descriptor. Other close errors still
// release it here, so reporting them would invite a second close of a reused number.
int Platform_SocketClose(int handle);
// Reads and clears the socket's pending error into *pending (0 when the query fails).
int Platform_SocketGetPendingError(int handle, int* pending);
// Neither transfer call blocks (the callers wait first, with their time-out): what is there
// is taken, what fits is sent, and a call that can do nothing fails with EWOULDBLOCK.
// One receive into `buffer` of `capacity` bytes: 1 with the count (0 when the peer closed, or
// for a capacity of 0), or 0 with it 0.
int Platform_SocketReceive(int handle, void* buffer, int capacity, int* count);
// One send of at most `length` bytes: 1 with the count taken, or 0 with it 0.
int Platform_SocketSend(int handle, const void* data, int length, int* count);

inline constexpr int kPlatformPollRead = 1;   // readable, closed or failed
inline constexpr int kPlatformPollWrite = 2;  // writable or failed
inline constexpr int kPlatformPollError = 4;  // urgent data

struct PlatformPollEntry {
  int handle;
  int events;  // one or more kPlatformPoll* bits asked for
  int ready;   // after the wait: the bits that are ready
};

// Waits up to `timeoutMs` (0 polls) for any entry to become ready: 1 with the number of ready
// entries (0 on time-out), or 0 with it 0.
int Platform_SocketPoll(PlatformPollEntry* entries, int count, int timeoutMs, int* ready);
// Resolves `name` to its first IPv4 address (4 bytes, network order) and its canonical name,
// cut to fit `nameSize` bytes with the terminator; 1, or 0 with both cleared and the error
// kPlatformLookupNoHost or kPlatformLookupNoAddress.
int Platform_SocketLookupHost(const char* name, char* officialName, int nameSize,
                              std::uint8_t* address);
// Every IPv6 and IPv4 address of `name`, in the order the resolver prefers, at most `capacity`,
// and the canonical name as above; a numeric address (dotted IPv4, or IPv6 without brackets) is
// read without any lookup. 1 with *count above 0, or 0 with *count 0 and kPlatformLookupNoHost
// or kPlatformLookupNoAddress.
int Platform_SocketLookupAll(const char* name, char* officialName, int nameSize,
                             PlatformAddress* addresses, int capacity, int* count);
// 1 when `text` is an IPv6 address in text form (no brackets); reads it, never looks it up.
int Platform_SocketIsIpv6Literal(const char* text);
// Milliseconds of a clock that never steps back, for deadlines of waits that repeat; cannot fail.
std::int64_t Platform_SocketClockMs();
