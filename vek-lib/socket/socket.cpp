// socket: the socket layer, the SocketStruct life cycle, connecting (to one address, or to each
// address of a host in turn), closing, host lookup and the secure-connection settings.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform_socket.h"
#include "platform/platform_tls.h"
#include "socket/socket.h"
#include "socket/socket_shown.h"
#include "vek-core/vek-core.h"
#include "vek-str/vek-str.h"

namespace {

constexpr const char* kModule = "socket";
constexpr int kMaxHostName = 253;  // bytes of the longest host name (an IPv6 literal is shorter)

using socket_detail::shownHandle;

static_assert(kSocketFamilyIpv4 == kPlatformFamilyIpv4 && kSocketFamilyIpv6 == kPlatformFamilyIpv6);
static_assert(sizeof(SocketAddress::bytes) == sizeof(PlatformAddress::bytes));

// One connect attempt on a new handle of the address's family; the error of a failed attempt
// stays the thread's last socket error (the handle is released without shutdown traffic, which
// would replace it).
bool connectOnce(SocketStruct* socket, const SocketAddress& address, int port, int timeoutMs) {
  PlatformAddress peer{address.family, {}};
  std::memcpy(peer.bytes, address.bytes, sizeof peer.bytes);
  int handle = 0;
  if (Platform_SocketOpenFamily(address.family, socket->type, &handle) != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    return false;
  }
  if (Platform_SocketConnectAddress(handle, &peer, port, timeoutMs) != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    Platform_SocketClose(handle);
    return false;
  }
  socket->handle = handle;
  return true;
}

}  // namespace

// BSD sockets need no start: the layer is always there at version 2.2.
int Socket_Startup() {
  return 1;
}

int Socket_Cleanup() {
  return 1;
}

int Socket_Create(SocketStruct** socket) {
  VEK_CHECK_POINTER(socket);
  *socket = nullptr;
  SocketStruct* created = VEK_NEW(SocketStruct);
  created->tag = kSocketTag;
  created->readTimeout = kSocketDefaultTimeout;
  created->writeTimeout = kSocketDefaultTimeout;
  created->blocking = 1;
  *socket = created;
  return 1;
}

int Socket_Delete(SocketStruct** socket) {
  VEK_CHECK_POINTER(socket);
  VEK_CHECK_OBJECT(*socket, kSocketTag);
  if (Socket_IsOpen(*socket)) Socket_Close(*socket);
  VEK_DELETE(socket);
  *socket = nullptr;
  return 1;
}

int Socket_Open(SocketStruct* socket, int type) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  // A session left from a connection that was never closed belongs to no handle any more.
  Platform_TlsDelete(socket->tls);
  socket->tls = nullptr;
  socket->type = type;
  int handle = 0;
  if (Platform_SocketOpen(type, &handle) == 1) {
    socket->handle = handle;
    return 1;
  }
  Socket_SetLastSystemError(Platform_GetLastError());
  socket->handle = kInvalidSocket;
  if (socket->verbose == 1) {
    VEK_MESSAGE("Error: Open socket failed / %s [0x%08X]\n", Socket_GetLastErrorName(socket),
                shownHandle(socket->handle));
  }
  return 0;
}

int Socket_Connect(SocketStruct* socket, const std::uint8_t* address, int port) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(address);
  socket->secureFailure[0] = '\0';  // a new connection has not failed yet
  Debug_Flush();                    // what was printed is out before the wait
  // The connect is bounded like a read: the transfer sets that time-out to what its total allows.
  if (Platform_SocketConnect(socket->handle, address, port, socket->readTimeout) != 1) {
    Socket_SetLastSystemError(Platform_GetLastError());
    if (socket->verbose == 1) {
      VEK_MESSAGE("Error: Socket connect failed / %s [0x%08X]\n", Socket_GetLastErrorName(socket),
                  shownHandle(socket->handle));
    }
    return 0;
  }
  return 1;
}

int Socket_ConnectHost(SocketStruct* socket, const SocketHostStruct* host, int port) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(host);
  if (socket->handle != 0) Socket_Close(socket);
  Platform_TlsDelete(socket->tls);  // a session belongs to the connection it was made on
  socket->tls = nullptr;
  socket->secure = 0;
  socket->handle = 0;
  socket->secureFailure[0] = '\0';
  if (socket->type == 0) socket->type = kSocketTypeTcp;
  Debug_Flush();                      // what was printed is out before the wait
  Socket_SetLastSystemError(EINVAL);  // stands when there is nothing to try
  const bool bounded = socket->readTimeout >= 0;
  const std::int64_t deadline = Platform_SocketClockMs() + (bounded ? socket->readTimeout : 0);
  const int count = host->count < kSocketHostAddresses ? host->count : kSocketHostAddresses;
  for (int i = 0; i < count && (port >= 0 && port <= 65535); ++i) {
    int wait = -1;
    if (bounded) {
      const std::int64_t left = deadline - Platform_SocketClockMs();
      if (left <= 0 && i > 0) {
        Socket_SetLastSystemError(ETIMEDOUT);
        break;
      }
      wait = left <= 0 ? 0 : static_cast<int>(left);
    }
    if (connectOnce(socket, host->addresses[i], port, wait)) return 1;
  }
  if (socket->verbose == 1) {
    VEK_MESSAGE("Error: Socket connect failed / %s [0x%08X]\n", Socket_GetLastErrorName(socket),
                shownHandle(socket->handle));
  }
  return 0;
}

// A TLS session says goodbye with its close notice before the connection is shut down.
int Socket_Shutdown(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  if (socket->tls != nullptr) Platform_TlsShutdown(socket->tls);
  if (Platform_SocketShutdown(socket->handle) == 1) return 1;
  Socket_SetLastSystemError(Platform_GetLastError());
  return 0;
}

// A secure connection without a TLS session (a build without TLS, or a failed handshake) is
// closed without shutdown traffic; any other one is shut down first.
int Socket_Close(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  const bool refusing = socket->secure == 1 && socket->tls == nullptr;
  if (socket->handle != 0) {
    if (!refusing) Socket_Shutdown(socket);
    Platform_TlsDelete(socket->tls);
    socket->tls = nullptr;
    if (Platform_SocketClose(socket->handle) != 1) {
      Socket_SetLastSystemError(Platform_GetLastError());
      if (socket->secure != 1) return 0;
    }
  }
  socket->secure = 0;
  socket->handle = 0;
  return 1;
}

int Socket_SetCaFile(SocketStruct* socket, const char* path) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(path);
  const std::size_t length = std::strlen(path);
  if (length >= sizeof(socket->caFile)) return 0;  // a cut path would name another file
  std::memcpy(socket->caFile, path, length + 1);
  return 1;
}

const char* Socket_GetSecureFailure(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  return socket->secureFailure;
}

int Socket_IsOpen(SocketStruct* socket) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  return socket->handle != 0 ? 1 : 0;
}

int Socket_IsHostName(const char* name) {
  VEK_CHECK_POINTER(name);
  const int length = String_Length(name);
  const bool literal = name[0] == '[';
  if (literal) {
    // Only the form is judged here; the lookup reads the address itself.
    if (length < 3 || length > kMaxHostName || name[length - 1] != ']') return 0;
  } else if (length == 0 || length > kMaxHostName) {
    return 0;
  }
  for (int i = literal ? 1 : 0; i < (literal ? length - 1 : length); ++i) {
    const char c = name[i];
    const bool hex = Ascii_IsHexDigit(c);
    const bool letter = Ascii_IsLetter(c);
    const bool allowed =
        literal ? hex || c == ':' || c == '.' : letter || hex || c == '-' || c == '_' || c == '.';
    if (!allowed) return 0;
  }
  return 1;
}

int Socket_LookupHost(SocketHostStruct* host, const char* name) {
  VEK_CHECK_POINTER(host);
  VEK_CHECK_POINTER(name);
  std::memset(host, 0, sizeof(*host));
  if (Socket_IsHostName(name) != 1) {
    Socket_SetLastSystemError(kPlatformLookupNoHost);
    return 0;
  }
  Debug_Flush();  // what was printed is out before the wait
  // A bracketed IPv6 literal (as a URL writes it) is read here; nothing else of it is looked up.
  char literal[sizeof host->name];
  if (name[0] == '[') {
    const int length = String_Length(name);
    const bool closed =
        length >= 3 && length - 1 <= static_cast<int>(sizeof literal) && name[length - 1] == ']';
    if (closed) String_CopyN(literal, name + 1, length - 1);
    if (!closed || Platform_SocketIsIpv6Literal(literal) != 1) {
      Socket_SetLastSystemError(kPlatformLookupNoHost);
      return 0;
    }
    name = literal;
  }
  PlatformAddress found[kSocketHostAddresses];
  int count = 0;
  if (Platform_SocketLookupAll(name, host->name, static_cast<int>(sizeof(host->name)), found,
                               kSocketHostAddresses, &count) == 1) {
    for (int i = count - 1; i >= 0; --i) {  // backwards, so the first IPv4 address is kept
      host->addresses[i].family = found[i].family;
      std::memcpy(host->addresses[i].bytes, found[i].bytes, sizeof found[i].bytes);
      if (found[i].family == kPlatformFamilyIpv4) std::memcpy(host->address, found[i].bytes, 4);
    }
    host->count = count;
    return 1;
  }
  Socket_SetLastSystemError(Platform_GetLastError());
  std::memset(host, 0, sizeof(*host));
  return 0;
}

int Socket_GetHandle(SocketStruct* socket, SocketHandle* handle) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(handle);
  *handle = socket->handle;
  return 1;
}

int Socket_GetBlocking(SocketStruct* socket, int* blocking) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(blocking);
  *blocking = socket->blocking;
  return 1;
}

int Socket_SetVerbose(SocketStruct* socket, int value) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  socket->verbose = value;
  return 1;
}

int Socket_SetReadTimeout(SocketStruct* socket, int milliseconds) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  socket->readTimeout = milliseconds;
  return 1;
}

int Socket_SetWriteTimeout(SocketStruct* socket, int milliseconds) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  socket->writeTimeout = milliseconds;
  return 1;
}

int Socket_GetReadTimeout(SocketStruct* socket, int* milliseconds) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(milliseconds);
  *milliseconds = socket->readTimeout;
  return 1;
}

int Socket_GetWriteTimeout(SocketStruct* socket, int* milliseconds) {
  VEK_CHECK_OBJECT(socket, kSocketTag);
  VEK_CHECK_POINTER(milliseconds);
  *milliseconds = socket->writeTimeout;
  return 1;
}

const char* Socket_GetLastErrorName(SocketStruct* socket) {
  return Socket_GetErrorName(Socket_GetLastError(socket));
}
