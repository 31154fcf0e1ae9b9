// socket: the socket layer, the SocketStruct life cycle, connecting, closing, host lookup and
// the secure-connection settings.
#include <cstdint>
#include <cstring>

#include "platform/platform_socket.h"
#include "platform/platform_tls.h"
#include "socket/socket.h"
#include "socket/socket_shown.h"
#include "vek-core/vek-core.h"

namespace {

constexpr const char* kModule = "socket";
using socket_detail::shownHandle;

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

int Socket_LookupHost(SocketHostStruct* host, const char* name) {
  VEK_CHECK_POINTER(host);
  VEK_CHECK_POINTER(name);
  std::memset(host, 0, sizeof(*host));
  Debug_Flush();  // what was printed is out before the wait
  if (Platform_SocketLookupHost(name, host->name, static_cast<int>(sizeof(host->name)),
                                host->address) == 1) {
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
