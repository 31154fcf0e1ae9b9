// platform: every concern at once (core, file, socket, tls), for code that still uses several.
// New code includes the one header of the concern it uses.
#pragma once

#include "platform/platform_core.h"
#include "platform/platform_file.h"
#include "platform/platform_socket.h"
#include "platform/platform_tls.h"
