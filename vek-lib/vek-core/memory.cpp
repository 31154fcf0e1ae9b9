// Memory tracking: guarded heap blocks, a list of the live ones with the module and line that
// asked for them, counters, the memtest monitor thread and the report of leaked blocks.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

#ifdef VEK_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr const char* kModule = "vek-core";

// One allocation per block, the address handed out aligned to 16:
//   [record 48][unused 4][front guard 12 x 0xCC][user area `rounded`][back guard 12 x 0xAA]
//   [unused 4]
// The block carries its own list record, so listing and unlisting cost no heap call of their
// own. The "block start" of every message is the front guard: the address handed out minus 12.
// Large blocks are fresh pages from the system: already zero, resident only where touched, and
// zeroed by the system again when they go back, so neither end fills them.
constexpr int kGuard = 12;
constexpr std::size_t kHeader = 64;
constexpr std::size_t kTail = 16;
constexpr int kFrameBytes = 2 * kGuard;  // what a block costs on top of `rounded` in the counters
constexpr unsigned char kFrontByte = 0xCC;
constexpr unsigned char kBackByte = 0xAA;
// Allocations of this size and more are pages of their own. Smaller ones come from the heap,
// which keeps freed memory for the next block: a run over many pages (a fetched page's buffer
// is at most about 500 KB) then maps, faults in and unmaps no fresh pages per page, which with
// several threads costs far more than the zero fill.
constexpr std::size_t kPagesFrom = kMemoryPagesFrom + kMemoryBlockOverhead;
constexpr std::size_t kLargeFrom = 1 << 20;    // and from this size on 2 MB pages
#ifdef VEK_SANITIZE
constexpr bool kUsePages = false;  // the sanitizers' own heap checks more than pages would
#else
constexpr bool kUsePages = true;
#endif

constexpr std::size_t kKeptFreedBytes = 32u << 20;  // freed heap memory kept for the next block

constexpr int kMonitorPeriodMs = 1000;
constexpr int kMonitorCheckRounds = 60;
constexpr std::uint32_t kMonitorJoinMs = 10000;

struct MemoryRecord {
  MemoryRecord* next;  // towards older blocks
  MemoryRecord* prev;  // towards newer blocks
  const char* module;  // who allocated
  int line;
  int rounded;   // user area size
  int listed;    // 1 while on the list; changed under the memory lock
  int pages;     // 1: pages of its own (Platform_AllocPages), 2: large pages, 0: heap
  int prepared;  // leading user bytes Memory_Prepare has made present
};
static_assert(sizeof(MemoryRecord) == 48, "the layout above");
static_assert(sizeof(MemoryRecord) + kGuard <= kHeader && kHeader % 16 == 0);
static_assert(kHeader + kTail == kMemoryBlockOverhead);
static_assert(kPagesFrom == 512 * 1024, "the whole allocation, overhead included");
static_assert(alignof(std::max_align_t) >= 16);

std::atomic<int> gTracking{0};
MemoryRecord* gHead = nullptr;  // newest first; under the memory lock
std::atomic<int> gBlockCount{0};
std::atomic<std::uint32_t> gBytesInUse{0};
std::atomic<MutexStruct*> gMemoryLock{nullptr};
std::atomic<int> gFailAfter{0};  // test seam: allocations left until one is refused; 0 = none
std::atomic<std::uintptr_t> gHeapHighWater{0};  // the end of the highest heap block seen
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

std::size_t allocationSize(int rounded) {
  return kHeader + static_cast<std::size_t>(rounded) + kTail;
}

MemoryRecord* recordOf(unsigned char* user) {
  return reinterpret_cast<MemoryRecord*>(user - kHeader);
}

unsigned char* userOf(MemoryRecord* record) {
  return reinterpret_cast<unsigned char*>(record) + kHeader;
}

// Zero-filled memory for a whole block, or null. Pages come zero from the system. A heap block
// is zeroed here, which touches all of it: the part that lies above every heap block seen so far
// is most likely new memory, and new pages made present in one call cost a fraction of a fault
// each (the heap grows upwards; this is only a hint, the zero fill is what counts).
unsigned char* takeMemory(std::size_t bytes, bool pages) {
  if (pages) {
    void* made = nullptr;
    if (bytes >= kLargeFrom) {
      Platform_AllocLargePages(bytes, &made);
    } else {
      Platform_AllocPages(bytes, &made);
    }
    return static_cast<unsigned char*>(made);
  }
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t end = start + bytes;
  std::uintptr_t high = gHeapHighWater.load(std::memory_order_relaxed);
  while (end > high && !gHeapHighWater.compare_exchange_weak(high, end)) {
  }
  if (end > high) {
    const std::uintptr_t from = start > high ? start : high;
    Platform_PreparePages(reinterpret_cast<void*>(from), end - from);
  }
  std::memset(block, 0, bytes);
  return block;
}

// Heap blocks are zeroed before they go back, so no later block finds their contents.
void giveBack(MemoryRecord* record) {
  const std::size_t bytes = allocationSize(record->rounded);
  if (record->pages != 0) {
    Platform_FreePages(record, bytes);
    return;
  }
  std::memset(static_cast<void*>(record), 0, bytes);
  std::free(record);
}

void unlink(MemoryRecord* record) {
  if (record->prev != nullptr) record->prev->next = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  if (gHead == record) gHead = record->next;
  record->next = nullptr;
  record->prev = nullptr;
  record->listed = 0;
}

// Under the sanitizers a stray write into a guard stops at the write itself.
void poisonGuards(unsigned char* user, int rounded) {
#ifdef VEK_SANITIZE
  ASAN_POISON_MEMORY_REGION(user - (kHeader - sizeof(MemoryRecord)),
                            kHeader - sizeof(MemoryRecord));
  ASAN_POISON_MEMORY_REGION(user + rounded, kTail);
#else
  (void)user;
  (void)rounded;
#endif
}

void unpoisonGuards(unsigned char* user, int rounded) {
#ifdef VEK_SANITIZE
  ASAN_UNPOISON_MEMORY_REGION(user - (kHeader - sizeof(MemoryRecord)),
                              kHeader - sizeof(MemoryRecord));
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

// Grows a block of pages where it lies, or moves it with the system's help, without copying
// its bytes. Null when the block must take the long way: no pages, guards to report, a size
// that does not match, the debug flags that check or trace every call, the test seam armed, or
// the system refused.
unsigned char* growInPlace(unsigned char* user, int size, int newSize, const char* module,
                           int line) {
  if (size <= 0 || newSize <= size || newSize > INT_MAX - 7 - kFrameBytes) return nullptr;
  if ((Debug_GetFlags() & (kDebugMemoryCheck | kDebugMemoryTrace)) != 0) return nullptr;
  if (gFailAfter.load(std::memory_order_relaxed) > 0) return nullptr;
  MemoryRecord* record = recordOf(user);
  const int rounded = roundedSize(size);
  if (record->pages != 1 || record->rounded != rounded ||
      countDamaged(user - kGuard, kFrontByte) != 0 ||
      countDamaged(user + rounded, kBackByte) != 0) {
    return nullptr;
  }
  // The list points at the record in the header, so the move happens under the memory lock.
  MutexStruct* lock = lockMemory(__LINE__);
  if (lock == nullptr && gMemoryLock.load(std::memory_order_acquire) != nullptr &&
      record->listed == 1) {
    return nullptr;
  }
  const int newRounded = roundedSize(newSize);
  // What follows the old size, the old back guard included, becomes user area.
  std::memset(user + size, 0, static_cast<std::size_t>(rounded - size) + kTail);
  void* moved = nullptr;
  if (Platform_ResizePages(record, allocationSize(rounded), allocationSize(newRounded), &moved) !=
      1) {
    std::memset(user + rounded, kBackByte, kGuard);
    if (lock != nullptr) unlockMemory(lock, __LINE__);
    return nullptr;
  }
  auto* grown = static_cast<MemoryRecord*>(moved);
  if (grown->listed == 1) {
    // Out of its old place (the neighbours still point at the old address) and in at the
    // head, where a new block of that size would be listed.
    MemoryRecord* prev = grown->prev;
    MemoryRecord* next = grown->next;
    if (prev != nullptr) {
      prev->next = next;
    } else {
      gHead = next;
    }
    if (next != nullptr) next->prev = prev;
    grown->prev = nullptr;
    grown->next = gHead;
    if (gHead != nullptr) gHead->prev = grown;
    gHead = grown;
  }
  grown->rounded = newRounded;
  grown->module = module;
  grown->line = line;
  std::memset(userOf(grown) + newRounded, kBackByte, kGuard);
  if (lock != nullptr) unlockMemory(lock, __LINE__);
  // A block grows to be filled: its new pages come at once rather than a fault at a time.
  Platform_PreparePages(userOf(grown) + size, static_cast<std::size_t>(newRounded - size));
  gBytesInUse.fetch_add(static_cast<std::uint32_t>(newRounded - rounded),
                        std::memory_order_relaxed);
  return userOf(grown);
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
  unsigned char* block = nullptr;
  int rounded = 0;
  bool pages = false;
  if (size <= INT_MAX - 7 - kFrameBytes && !refusedForTest()) {
    rounded = roundedSize(size);
    pages = kUsePages && allocationSize(rounded) >= kPagesFrom;
    block = takeMemory(allocationSize(rounded), pages);
  }
  if (block == nullptr) {
    // No caller can go on without its block: stop here rather than at a null pointer later.
    DebugMessage(kModule, __LINE__)
        .fatal("Memory Tracking: 0X%08X Allocation failed on [%dB %s @ Line %d]\n",
               static_cast<const void*>(nullptr), size, module, line);
  }
  unsigned char* user = block + kHeader;
  std::memset(user - kGuard, kFrontByte, kGuard);
  std::memset(user + rounded, kBackByte, kGuard);
  auto* record = reinterpret_cast<MemoryRecord*>(block);
  const int kind = !pages ? 0 : allocationSize(rounded) >= kLargeFrom ? 2 : 1;
  *record = MemoryRecord{nullptr, nullptr, module, line, rounded, 0, kind, 0};
  if (gTracking.load(std::memory_order_relaxed) == 1) {
    if (MutexStruct* lock = lockMemory(__LINE__)) {
      record->next = gHead;
      if (gHead != nullptr) gHead->prev = record;
      gHead = record;
      record->listed = 1;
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
  MemoryRecord* record = recordOf(user);
  bool release = true;
  if (MutexStruct* lock = lockMemory(__LINE__)) {
    if (record->listed == 1) unlink(record);  // constant time: the block holds its record
    unlockMemory(lock, __LINE__);
  } else if (gMemoryLock.load(std::memory_order_acquire) != nullptr && record->listed == 1) {
    // The list still points at the record: the block stays, listed, and is reported at stop.
    release = false;
  }
  unpoisonGuards(user, record->rounded);
  if (release) giveBack(record);
  gBytesInUse.fetch_sub(static_cast<std::uint32_t>(roundedSize(size) + kFrameBytes),
                        std::memory_order_relaxed);
  gBlockCount.fetch_sub(1, std::memory_order_relaxed);
  *address = nullptr;
  return 1;
}

void Memory_Prepare(void* block, int length) {
  VEK_CHECK_POINTER(block);
  MemoryRecord* record = recordOf(static_cast<unsigned char*>(block));
  if (length > record->rounded) length = record->rounded;
  // Heap blocks are present from their zero fill on; large pages come 2 MB at a time.
  if (record->pages != 1 || length <= record->prepared) return;
  Platform_PreparePages(static_cast<unsigned char*>(block) + record->prepared,
                        static_cast<std::size_t>(length - record->prepared));
  record->prepared = length;
}

void* Memory_Grow(void* block, int size, int newSize, const char* module, int line) {
  VEK_CHECK_POINTER(block);
  VEK_CHECK_POINTER(module);
  auto* user = static_cast<unsigned char*>(block);
  if (unsigned char* grown = growInPlace(user, size, newSize, module, line)) return grown;
  void* grown = Memory_Alloc(newSize, module, line);
  if (grown == nullptr) return nullptr;
  const int kept = size < newSize ? size : newSize;
  if (kept > 0) std::memcpy(grown, block, static_cast<std::size_t>(kept));
  Memory_Free(&block, size, module, line);  // a damaged block is reported and kept, as always
  return grown;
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
    void* user = userOf(record);
    Memory_CheckBlock(&user, record->rounded, record->module, record->line);
  }
  unlockMemory(lock, __LINE__);
  return 1;
}

int Memory_DumpAll() {
  MutexStruct* lock = lockMemory(__LINE__);
  if (lock == nullptr) return 0;
  for (MemoryRecord* record = gHead; record != nullptr; record = record->next) {
    VEK_MESSAGE("Memory: 0X%08X [%dB / %s @ Line %d]\n", static_cast<const void*>(userOf(record)),
                record->rounded, record->module, record->line);
  }
  unlockMemory(lock, __LINE__);
  return 1;
}

int Memory_Start(int tracking) {
  gTracking.store(tracking, std::memory_order_relaxed);
  // Freed heap memory stays with the process: handing it back costs a system call and a flush of
  // the address translations, and a run either ends soon or takes the same blocks again.
  Platform_KeepFreedMemory(kKeptFreedBytes);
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
      while (MemoryRecord* record = gHead) {
        VEK_MESSAGE("Memory Tracking: 0X%08X Not deallocated [%dB / %s @ Line %d]\n",
                    static_cast<const void*>(userOf(record) - kGuard), record->rounded,
                    record->module, record->line);
        unlink(record);  // the block lives on, unlisted
      }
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
