// Shared pieces of the fuzz targets: library start-up, a check that stops the run with a
// message, a leak check over the tracked allocator, and buffers of an exact size so that a
// one-byte overrun reaches AddressSanitizer instead of a neighbour's slack.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "socket/socket.h"
#include "vek-core/vek-core.h"

// A broken property of the code under test: print what and where, then abort so that libFuzzer
// keeps the input.
#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

// Diagnostics with every output off (no standard output, no log file), the debug lock and the
// tracked allocator with its block list, and the socket layer. Once per process.
inline void FuzzStartLibrary() {
  Debug_Start(u"debug.log", 0);
  Memory_Start(1);
  Socket_Startup();
}

// Every tracked block a run allocates is freed again by the end of the run.
class FuzzBlockCheck {
 public:
  FuzzBlockCheck() : before_(Memory_GetBlockCount()) {}
  FuzzBlockCheck(const FuzzBlockCheck&) = delete;
  FuzzBlockCheck& operator=(const FuzzBlockCheck&) = delete;
  ~FuzzBlockCheck() { FUZZ_CHECK(Memory_GetBlockCount() == before_); }

 private:
  int before_;
};

// `count` elements on the heap and nothing more: the sanitizer sees the first byte past them.
template <class T>
std::unique_ptr<T[]> FuzzExactBuffer(std::size_t count) {
  return std::unique_ptr<T[]>(new T[count > 0 ? count : 1]());
}

// True when `text` has a terminator within its first `size` elements.
template <class T>
bool FuzzTerminatedWithin(const T* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}
