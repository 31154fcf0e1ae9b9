// How the socket module's messages show a socket; private to the module.
#pragma once

#include <cstdint>

#include "socket/socket.h"

namespace socket_detail {

// The handle as the messages print it (hex, 32 bits).
inline std::uint32_t shownHandle(SocketHandle handle) {
  return static_cast<std::uint32_t>(handle);
}

}  // namespace socket_detail
