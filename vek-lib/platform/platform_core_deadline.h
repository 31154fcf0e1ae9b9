// The core port's deadline arithmetic, shared by its waits (events, threads, locks); private to
// the platform layer.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform_detail {

// The time `timeoutMs` milliseconds from now on `clock`, as the timed waits take it.
inline timespec deadlineAfter(clockid_t clock, std::uint32_t timeoutMs) {
  timespec now{};
  clock_gettime(clock, &now);
  now.tv_sec += timeoutMs / 1000;
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace platform_detail
