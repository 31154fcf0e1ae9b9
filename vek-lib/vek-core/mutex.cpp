// MutexStruct: the recursive lock behind the debug lock (named, shared by the processes of one
// program file) and the memory lock (unnamed, private to the process).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <type_traits>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

static_assert(std::is_standard_layout_v<MutexStruct> && std::is_trivial_v<MutexStruct>);

namespace {
constexpr char kCreateFailed[] = "Failed to create mutex [(%d), %s @ Line %u]\n";
constexpr char kReleaseFailed[] = "Failed to release mutex [(%d), %s @ Line %u]\n";

// Creates or opens the system lock on first use. Two threads may race here: the loser closes
// its own lock and takes the winner's.
PlatformLock* systemLock(MutexStruct* mutex) {
  std::atomic_ref<PlatformLock*> handle(mutex->handle);
  PlatformLock* current = handle.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  PlatformLock* made = nullptr;
  if (mutex->name[0] == u'\0') {
    Platform_CreatePrivateLock(&made);
  } else {
    char name[kPathSize * 3 + 1];
    String_WideToUtf8(name, mutex->name, sizeof name);
    Platform_OpenNamedLock(name, &made);
  }
  if (made == nullptr) return nullptr;
  if (!handle.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
    Platform_CloseLock(made);
    return current;
  }
  return made;
}
}  // namespace

int Mutex_Create(MutexStruct** mutex) {
  if (mutex == nullptr) return 0;
  auto* made = static_cast<MutexStruct*>(std::calloc(1, sizeof(MutexStruct)));
  if (made == nullptr) return 0;
  made->tag = kMutexTag;
  *mutex = made;
  return 1;
}

int Mutex_SetName(MutexStruct* mutex, const char16_t* name) {
  if (!Mutex_IsValid(mutex) || name == nullptr) return 0;
  int i = 0;
  for (; i < kPathSize - 1 && name[i] != u'\0'; ++i) mutex->name[i] = name[i];
  mutex->name[i] = u'\0';
  return 1;
}

// Access for everyone has no counterpart here: the lock stays private to the current user, so
// another user can neither hold nor block it. The value is kept for callers that read it.
int Mutex_SetGlobalAccess(MutexStruct* mutex, int value) {
  if (!Mutex_IsValid(mutex)) return 0;
  mutex->globalAccess = value;
  return 1;
}

int Mutex_IsValid(const MutexStruct* mutex) {
  return mutex != nullptr && mutex->tag == kMutexTag ? 1 : 0;
}

int Mutex_Lock(MutexStruct* mutex, std::uint32_t timeoutMs, const char* module, int line) {
  if (!Mutex_IsValid(mutex) || module == nullptr) return 0;
  PlatformLock* lock =
      std::atomic_ref<PlatformLock*>(mutex->handle).load(std::memory_order_acquire);
  if (lock == nullptr) {
    if (timeoutMs == 0) return 0;  // a mere try never creates the system lock
    lock = systemLock(mutex);
    if (lock == nullptr) {
      Debug_Report(kCreateFailed, Platform_GetLastError(), module, static_cast<unsigned>(line));
      return 0;
    }
  }
  // A try that finds the lock held by another owner fails like any timed-out wait.
  return Platform_AcquireLock(lock, timeoutMs) == 1 ? 1 : 0;
}

int Mutex_Unlock(MutexStruct* mutex, const char* module, int line) {
  if (!Mutex_IsValid(mutex) || module == nullptr) return 0;
  PlatformLock* lock =
      std::atomic_ref<PlatformLock*>(mutex->handle).load(std::memory_order_acquire);
  if (lock == nullptr) Platform_SetLastError(EPERM);
  if (lock == nullptr || Platform_ReleaseLock(lock) != 1) {
    Debug_Report(kReleaseFailed, Platform_GetLastError(), module, static_cast<unsigned>(line));
    return 0;
  }
  return 1;
}

int Mutex_Delete(MutexStruct** mutex) {
  if (mutex == nullptr || !Mutex_IsValid(*mutex)) return 0;
  MutexStruct* doomed = *mutex;
  // A try and one release: the count this thread holds stays as it was.
  if (doomed->handle != nullptr && Platform_AcquireLock(doomed->handle, 0) == 1) {
    Platform_ReleaseLock(doomed->handle);
  }
  Platform_CloseLock(doomed->handle);
  doomed->handle = nullptr;
  doomed->tag = nullptr;
  std::free(doomed);
  *mutex = nullptr;
  return 1;
}
