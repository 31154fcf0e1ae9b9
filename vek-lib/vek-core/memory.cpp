// Memory tracking: guarded heap blocks, a list of the live ones with the module and line that
// asked for them, counters, the memtest monitor thread and the report of leaked blocks.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "vek-core/vek-core.h"

#ifdef VEK_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr const char* kModule = "vek-core";

// One heap allocation per block, the address handed out aligned to 16:
//   [record pointer 8][unused 12][front guard 12 x 0xCC][user area `rounded`][back guard
//   12 x 0xAA][unused 4]
// The "block start" of every message is the front guard: the address handed out minus 12.
constexpr int kGuard = 12;
constexpr std::size_t kHeader = 32;
constexpr std::size_t kTail = 16;
constexpr int kFrameBytes = 2 * kGuard;  // what a block costs on top of `rounded` in the counters
constexpr unsigned char kFrontByte = 0xCC;
constexpr unsigned char kBackByte = 0xAA;
static_assert(alignof(std::max_align_t) >= 16 && kHeader % 16 == 0);

constexpr int kMonitorPeriodMs = 1000;
constexpr int kMonitorCheckRounds = 60;
constexpr std::uint32_t kMonitorJoinMs = 10000;

struct MemoryRecord {
  unsigned char* block;  // block start (front guard)
  int rounded;           // user area size
  const char* module;    // who allocated
  int line;
  MemoryRecord* next;  // towards older blocks
  MemoryRecord* prev;  // towards newer blocks
};

std::atomic<int> gTracking{0};
MemoryRecord* gHead = nullptr;  // newest first; under the memory lock
std::atomic<int> gBlockCount{0};
std::atomic<std::uint32_t> gBytesInUse{0};
std::atomic<MutexStruct*> gMemoryLock{nullptr};
std::atomic<int> gFailAfter{0};  // test seam: allocations left until one is refused; 0 = none
SignalHandle gStopSignal = nullptr;
PlatformThread* gMonitor = nullptr;

// True for the allocation that Memory_FailAfter picked.
bool refusedForTest() {
  int left = gFailAfter.load(std::memory_order_relaxed);
  while (left > 0 && !gFailAfter.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

int roundedSize(int size) {
  return size > 0 ? (size + 7) & ~7 : 0;
}

unsigned char* heapOf(unsigned char* user) {
  return user - kHeader;
}

MemoryRecord* recordOf(unsigned char* user) {
  MemoryRecord* record;
  std::memcpy(&record, heapOf(user), sizeof record);
  return record;
}

void setRecord(unsigned char* user, MemoryRecord* record) {
  std::memcpy(heapOf(user), &record, sizeof record);
}

// Under the sanitizers a stray write into a guard stops at the write itself.
void poisonGuards(unsigned char* user, int rounded) {
#ifdef VEK_SANITIZE
  ASAN_POISON_MEMORY_REGION(heapOf(user) + sizeof(void*), kHeader - sizeof(void*));
  ASAN_POISON_MEMORY_REGION(user + rounded, kTail);
#else
  (void)user;
  (void)rounded;
#endif
}

void unpoisonGuards(unsigned char* user, int rounded) {
#ifdef VEK_SANITIZE
  ASAN_UNPOISON_MEMORY_REGION(heapOf(user) + sizeof(void*), kHeader - sizeof(void*));
  ASAN_UNPOISON_MEMORY_REGION(user + rounded, kTail);
#else
  (void)user;
  (void)rounded;
#endif
}

// Takes the memory lock; null when there is none or it cannot be taken.
MutexStruct* lockMemory(int line) {
  MutexStruct* lock = gMemoryLock.load(std::memory_order_acquire);
  if (lock == nullptr || Mutex_Lock(lock, kMutexInfinite, kModule, line) != 1) return nullptr;
  return lock;
}

void unlockMemory(MutexStruct* lock, int line) {
  Mutex_Unlock(lock, kModule, line);
}

int countDamaged(const unsigned char* guard, unsigned char expected) {
  int damaged = 0;
  for (int i = 0; i < kGuard; ++i) damaged += guard[i] != expected;
  return damaged;
}

int checkGuards(unsigned char* user, int size, const char* module, int line) {
  int rounded = roundedSize(size);
  unsigned char* front = user - kGuard;
  unsigned char* back = user + rounded;
  unpoisonGuards(user, rounded);
  int result = 1;
  if (int damaged = countDamaged(front, kFrontByte); damaged != 0) {
    VEK_MESSAGE("Memory Tracking: 0X%08X Buffer underrun [Before %d Size %dB / %s @ Line %d]\n",
                static_cast<const void*>(front), damaged, size, module, line);
    Debug_HexDump(front, kGuard);
    result = 0;
  } else if (damaged = countDamaged(back, kBackByte); damaged != 0) {
    VEK_MESSAGE("Memory Tracking: 0X%08X Buffer overflow [After %d Size %dB / %s @ Line %d]\n",
                static_cast<const void*>(back), damaged, size, module, line);
    Debug_HexDump(back, kGuard);
    result = 0;
  }
  poisonGuards(user, rounded);
  return result;
}

int monitorMain(void* argument) {
  auto signal = static_cast<SignalHandle>(argument);
  int rounds = 0;
  int lastCount = 0;
  std::uint32_t lastBytes = 0;
  int stop = 0;
  while (stop == 0) {
    int set = 0;
    if (Signal_Wait(signal, &set, kMonitorPeriodMs, kModule, __LINE__) == 1 && set == 1) {
      stop = 1;  // this round still runs
    }
    if (MutexStruct* lock = lockMemory(__LINE__)) {
      int count = gBlockCount.load(std::memory_order_relaxed);
      std::uint32_t bytes = gBytesInUse.load(std::memory_order_relaxed);
      if (count != lastCount || bytes != lastBytes) {
        lastCount = count;
        lastBytes = bytes;
        VEK_MESSAGE("Memory Tracking: Alloc %d Usage %uB\n", count, bytes);
      }
      unlockMemory(lock, __LINE__);
    }
    if (++rounds > kMonitorCheckRounds) {
      Memory_CheckAll();
      Memory_DumpAll();
      rounds = 0;
    }
  }
  return 1;
}
}  // namespace

void* Memory_Alloc(int size, const char* module, int line) {
  VEK_CHECK_POINTER(module);
  if (size <= 0) {
    VEK_MESSAGE("Memory Tracking: Invalid memory size [%dB / %s @ Line %d]\n", size, module, line);
    return nullptr;
  }
  if ((Debug_GetFlags() & kDebugMemoryCheck) != 0) Memory_CheckAll();
  // The counters hold rounded + 24 in 32 bits: larger requests are refused like a full heap.
  unsigned char* heap = nullptr;
  int rounded = 0;
  if (size <= INT_MAX - 7 - kFrameBytes && !refusedForTest()) {
    rounded = roundedSize(size);
    heap = static_cast<unsigned char*>(std::malloc(kHeader + rounded + kTail));
  }
  if (heap == nullptr) {
    // No caller can go on without its block: stop here rather than at a null pointer later.
    Debug_SetLocation(kModule, __LINE__);
    Debug_Fatal("Memory Tracking: 0X%08X Allocation failed on [%dB %s @ Line %d]\n",
                static_cast<const void*>(nullptr), size, module, line);
    return nullptr;  // only if the fatal stop could not stop
  }
  unsigned char* user = heap + kHeader;
  std::memset(heap, 0, kHeader + rounded + kTail);
  std::memset(user - kGuard, kFrontByte, kGuard);
  std::memset(user + rounded, kBackByte, kGuard);
  if (gTracking.load(std::memory_order_relaxed) == 1) {
    if (MutexStruct* lock = lockMemory(__LINE__)) {
      // A refused record leaves the block unlisted, as when the lock cannot be taken.
      auto* record = static_cast<MemoryRecord*>(std::malloc(sizeof(MemoryRecord)));
      if (record != nullptr) {
        *record = MemoryRecord{user - kGuard, rounded, module, line, gHead, nullptr};
        if (gHead != nullptr) gHead->prev = record;
        gHead = record;
        setRecord(user, record);
      }
      unlockMemory(lock, __LINE__);
    }
  }
  gBytesInUse.fetch_add(static_cast<std::uint32_t>(rounded + kFrameBytes),
                        std::memory_order_relaxed);
  gBlockCount.fetch_add(1, std::memory_order_relaxed);
  poisonGuards(user, rounded);
  if ((Debug_GetFlags() & kDebugMemoryTrace) != 0) {
    VEK_MESSAGE("Memory Tracking: 0X%08X Allocation [%dB / %s @ Line %d]\n",
                static_cast<const void*>(user - kGuard), size, module, line);
  }
  return user;
}

int Memory_Free(void** address, int size, const char* module, int line) {
  VEK_CHECK_POINTER(address);
  VEK_CHECK_POINTER(module);
  if (size <= 0) {
    VEK_MESSAGE("Memory Tracking: Invalid memory size [%dB / %s @ Line %d]\n", size, module, line);
    return 0;
  }
  if (Memory_CheckBlock(address, size, module, line) != 1) return 0;
  if ((Debug_GetFlags() & kDebugMemoryCheck) != 0) Memory_CheckAll();
  auto* user = static_cast<unsigned char*>(*address);
  if ((Debug_GetFlags() & kDebugMemoryTrace) != 0) {
    VEK_MESSAGE("Memory Tracking: 0X%08X Deallocation [%dB / %s @ Line %d]\n",
                static_cast<const void*>(user), size, module, line);
  }
  int rounded = roundedSize(size);
  if (gTracking.load(std::memory_order_relaxed) == 1) {
    if (MutexStruct* lock = lockMemory(__LINE__)) {
      // The block knows its record, so unlisting costs the same for any number of blocks.
      MemoryRecord* record = recordOf(user);
      if (record != nullptr && record->block == user - kGuard) {
        if (record->prev != nullptr) record->prev->next = record->next;
        if (record->next != nullptr) record->next->prev = record->prev;
        if (gHead == record) gHead = record->next;
        *record = MemoryRecord{};
        std::free(record);
      }
      unlockMemory(lock, __LINE__);
    }
  }
  unpoisonGuards(user, rounded);
  unsigned char* heap = heapOf(user);
  std::memset(heap, 0, kHeader + rounded + kTail);
  std::free(heap);
  gBytesInUse.fetch_sub(static_cast<std::uint32_t>(rounded + kFrameBytes),
                        std::memory_order_relaxed);
  gBlockCount.fetch_sub(1, std::memory_order_relaxed);
  *address = nullptr;
  return 1;
}

int Memory_CheckBlock(void* const* address, int size, const char* module, int line) {
  VEK_CHECK_POINTER(address);
  VEK_CHECK_POINTER(module);
  auto* user = static_cast<unsigned char*>(*address);
#ifdef VEK_SANITIZE
  // Guards are unpoisoned while they are read: keep two checking threads apart.
  MutexStruct* lock = lockMemory(__LINE__);
  int result = checkGuards(user, size, module, line);
  if (lock != nullptr) unlockMemory(lock, __LINE__);
  return result;
#else
  return checkGuards(user, size, module, line);
#endif
}

int Memory_CheckAll() {
  MutexStruct* lock = lockMemory(__LINE__);
  if (lock == nullptr) return 0;
  for (MemoryRecord* record = gHead; record != nullptr; record = record->next) {
    void* user = record->block + kGuard;
    Memory_CheckBlock(&user, record->rounded, record->module, record->line);
  }
  unlockMemory(lock, __LINE__);
  return 1;
}

int Memory_DumpAll() {
  MutexStruct* lock = lockMemory(__LINE__);
  if (lock == nullptr) return 0;
  for (MemoryRecord* record = gHead; record != nullptr; record = record->next) {
    VEK_MESSAGE("Memory: 0X%08X [%dB / %s @ Line %d]\n",
                static_cast<const void*>(record->block + kGuard), record->rounded, record->module,
                record->line);
  }
  unlockMemory(lock, __LINE__);
  return 1;
}

int Memory_Start(int tracking) {
  gTracking.store(tracking, std::memory_order_relaxed);
  int result = 1;
  if (gMemoryLock.load(std::memory_order_acquire) == nullptr) {
    MutexStruct* lock = nullptr;
    result = Mutex_Create(&lock);
    if (result == 1) gMemoryLock.store(lock, std::memory_order_release);
  }
  if ((Debug_GetFlags() & kDebugMemTest) != 0 && gMonitor == nullptr) {
    if (Signal_Create(&gStopSignal) == 1 &&
        Platform_StartThread(&gMonitor, monitorMain, gStopSignal) != 1) {
      Signal_Delete(&gStopSignal);
    }
  }
  return result;
}

int Memory_Stop() {
  if (gMonitor != nullptr) {
    Signal_Set(gStopSignal, 1);
    // A monitor that does not end in time keeps running with its signal; both are let go.
    if (Platform_JoinThread(&gMonitor, kMonitorJoinMs) == 1) Signal_Delete(&gStopSignal);
    gStopSignal = nullptr;
  }
  if (gTracking.load(std::memory_order_relaxed) == 1) {
    if (MutexStruct* lock = lockMemory(__LINE__)) {
      for (MemoryRecord* record = gHead; record != nullptr;) {
        VEK_MESSAGE("Memory Tracking: 0X%08X Not deallocated [%dB / %s @ Line %d]\n",
                    static_cast<const void*>(record->block), record->rounded, record->module,
                    record->line);
        setRecord(record->block + kGuard, nullptr);  // the block lives on, unlisted
        MemoryRecord* next = record->next;
        std::free(record);
        record = next;
      }
      gHead = nullptr;
      unlockMemory(lock, __LINE__);
    }
  }
  MutexStruct* lock = gMemoryLock.exchange(nullptr, std::memory_order_acq_rel);
  if (lock != nullptr) Mutex_Delete(&lock);
  return 1;
}

int Memory_FailAfter(int count) {
  gFailAfter.store(count > 0 ? count : 0, std::memory_order_relaxed);
  return 1;
}

int Memory_GetBlockCount() {
  return gBlockCount.load(std::memory_order_relaxed);
}

std::uint32_t Memory_GetBytesInUse() {
  return gBytesInUse.load(std::memory_order_relaxed);
}
