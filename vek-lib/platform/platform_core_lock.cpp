// Recursive locks for vek-core: process-private ones, and named ones shared between the
// processes of one user through a small file in /dev/shm holding a robust pthread mutex.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_core.h"
#include "platform/platform_core_deadline.h"

namespace {

constexpr std::uint32_t kAreaMagic = 0x564B4C31;  // "VKL1": layout of SharedArea
constexpr int kCreateAttempts = 8;

struct SharedArea {
  std::uint32_t magic;  // written last, once the mutex is ready
  std::uint32_t size;   // sizeof(SharedArea) of the writer
  pthread_mutex_t mutex;
};

int initMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (shared) {
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  }
  int error = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return error;
}

// The file name: per user, with the characters a file name cannot hold replaced.
int lockPath(const char* name, const char* suffix, char* path, std::size_t size) {
  int length = std::snprintf(path, size, "/dev/shm/vek-%u-", static_cast<unsigned>(::geteuid()));
  if (length < 0) return 0;
  std::size_t used = static_cast<std::size_t>(length);
  for (const char* c = name; *c != '\0'; ++c) {
    if (used + 1 >= size) return 0;
    path[used++] = (*c == '/' || *c == '\\') ? '_' : *c;
  }
  length = std::snprintf(path + used, size - used, "%s", suffix);
  return length >= 0 && used + static_cast<std::size_t>(length) < size;
}

// Maps an existing lock file after checking that it is ours and complete.
SharedArea* mapExisting(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return nullptr;
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size != static_cast<off_t>(sizeof(SharedArea))) {
    errno = EACCES;
    return nullptr;
  }
  void* map = ::mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  auto* area = static_cast<SharedArea*>(map);
  if (__atomic_load_n(&area->magic, __ATOMIC_ACQUIRE) != kAreaMagic ||
      area->size != sizeof(SharedArea)) {
    ::munmap(map, sizeof(SharedArea));
    errno = EPROTO;
    return nullptr;
  }
  return area;
}

// Builds a complete lock file under a private name, then links it into place, so no process
// ever sees a half-made one. 1 made, 0 someone else was first, -1 failed.
int createArea(const char* path, const char* name) {
  char temporary[512];
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%u.%u.tmp", Platform_GetProcessId(),
                Platform_GetThreadId());
  if (!lockPath(name, suffix, temporary, sizeof temporary)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int result = -1;
  if (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, sizeof(SharedArea)) == 0) {
    void* map = ::mmap(nullptr, sizeof(SharedArea), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      auto* area = static_cast<SharedArea*>(map);
      int error = initMutex(&area->mutex, true);
      if (error == 0) {
        area->size = sizeof(SharedArea);
        __atomic_store_n(&area->magic, kAreaMagic, __ATOMIC_RELEASE);
        result = ::link(temporary, path) == 0 ? 1 : (errno == EEXIST ? 0 : -1);
      } else {
        errno = error;
      }
      ::munmap(map, sizeof(SharedArea));
    }
  }
  int saved = errno;
  ::close(fd);
  ::unlink(temporary);
  errno = saved;
  return result;
}

}  // namespace

struct PlatformLock {
  pthread_mutex_t* mutex;  // the shared mutex inside `area`, or `own`
  SharedArea* area;        // mapping of a named lock, else null
  pthread_mutex_t own;     // a private lock's mutex
};

int Platform_OpenNamedLock(const char* name, PlatformLock** lock) {
  *lock = nullptr;
  char path[512];
  if (name == nullptr || !lockPath(name, "", path, sizeof path)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  SharedArea* area = nullptr;
  for (int attempt = 0; attempt < kCreateAttempts && area == nullptr; ++attempt) {
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      area = mapExisting(fd);
      int saved = errno;
      ::close(fd);
      errno = saved;
      if (area == nullptr) return 0;
    } else if (errno != ENOENT || createArea(path, name) < 0) {
      return 0;
    }
  }
  if (area == nullptr) {
    errno = EBUSY;  // every attempt met a lock file still being made by another process
    return 0;
  }
  auto* record = static_cast<PlatformLock*>(std::malloc(sizeof(PlatformLock)));
  if (record == nullptr) {
    ::munmap(area, sizeof(SharedArea));
    errno = ENOMEM;
    return 0;
  }
  record->area = area;
  record->mutex = &area->mutex;
  *lock = record;
  return 1;
}

int Platform_CreatePrivateLock(PlatformLock** lock) {
  *lock = nullptr;
  auto* record = static_cast<PlatformLock*>(std::malloc(sizeof(PlatformLock)));
  if (record == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  int error = initMutex(&record->own, false);
  if (error != 0) {
    std::free(record);
    errno = error;
    return 0;
  }
  record->area = nullptr;
  record->mutex = &record->own;
  *lock = record;
  return 1;
}

int Platform_AcquireLock(PlatformLock* lock, std::uint32_t timeoutMs) {
  if (lock == nullptr) {
    errno = EINVAL;
    return 0;
  }
  int error;
  if (timeoutMs == 0) {
    error = pthread_mutex_trylock(lock->mutex);
  } else if (timeoutMs == kPlatformWaitForever) {
    error = pthread_mutex_lock(lock->mutex);
  } else {
    const timespec deadline = platform_detail::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    error = pthread_mutex_clocklock(lock->mutex, CLOCK_MONOTONIC, &deadline);
  }
  // The previous owner ended while holding it: the lock is ours; mark it usable again.
  if (error == EOWNERDEAD) error = pthread_mutex_consistent(lock->mutex);
  if (error == 0) return 1;
  errno = error == EBUSY ? ETIMEDOUT : error;  // a try that finds an owner times out at once
  return 0;
}

int Platform_ReleaseLock(PlatformLock* lock) {
  if (lock == nullptr) {
    errno = EINVAL;
    return 0;
  }
  int error = pthread_mutex_unlock(lock->mutex);
  if (error != 0) {
    errno = error;
    return 0;
  }
  return 1;
}

void Platform_CloseLock(PlatformLock* lock) {
  if (lock == nullptr) return;
  if (lock->area != nullptr) {
    // The file stays: other processes may hold the same lock.
    ::munmap(lock->area, sizeof(SharedArea));
  } else {
    pthread_mutex_destroy(&lock->own);
  }
  std::free(lock);
}
