// platform: the Linux stand-ins for the operating-system services the library needs. This is
// the only module that includes system headers such as <unistd.h>, <sys/socket.h> or
// <pthread.h>; every other module calls these functions instead.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Process, console, errors, threads, time, events and the named lock (vek-core) ----------

// ---- Files and paths (file) -----------------------------------------------------------------

// ---- Sockets (socket) ------------------------------------------------------------------------
