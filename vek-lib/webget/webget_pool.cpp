// The pool of persistent connections: idle connections kept by key, taken back for the next
// request, closed when unfit, idle too long or beyond the per-key bound.
#include <cstring>

#include "vek-core/vek-core.h"
#include "webget/webget.h"

namespace {
constexpr const char* kModule = "webget";

// Holds the pool's lock for one operation.
class PoolHold {
 public:
  explicit PoolHold(WebGetPoolStruct* pool) : pool_(pool) {
    Mutex_Lock(pool_->lock, kMutexInfinite, kModule, __LINE__);
  }
  ~PoolHold() { Mutex_Unlock(pool_->lock, kModule, __LINE__); }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

 private:
  WebGetPoolStruct* pool_;
};

void closeEntry(WebGetPoolEntryStruct* entry) {
  Socket_Delete(&entry->socket);  // closes it
  entry->key[0] = '\0';
}

// Closes the connections idle longer than the bound.
void closeExpired(WebGetPoolStruct* pool, double now) {
  for (WebGetPoolEntryStruct& entry : pool->entries) {
    if (entry.key[0] != '\0' && (now - entry.idleSince) * 1000.0 >= kWebGetPoolIdleMilliseconds) {
      closeEntry(&entry);
    }
  }
}

// The entry under `key` (or, for an empty key, any entry) idle longest; null when none.
WebGetPoolEntryStruct* oldest(WebGetPoolStruct* pool, const char* key, int* count) {
  WebGetPoolEntryStruct* found = nullptr;
  *count = 0;
  for (WebGetPoolEntryStruct& entry : pool->entries) {
    if (entry.key[0] == '\0' || (key[0] != '\0' && std::strcmp(entry.key, key) != 0)) continue;
    ++*count;
    if (found == nullptr || entry.idleSince < found->idleSince) found = &entry;
  }
  return found;
}

WebGetPoolEntryStruct* freeEntry(WebGetPoolStruct* pool) {
  for (WebGetPoolEntryStruct& entry : pool->entries) {
    if (entry.key[0] == '\0') return &entry;
  }
  return nullptr;
}
}  // namespace

int WebGetPool_Create(WebGetPoolStruct** pool, int perHost) {
  VEK_CHECK_POINTER(pool);
  WebGetPoolStruct* made = VEK_NEW(WebGetPoolStruct);
  made->tag = kWebGetPoolTag;
  made->perHost = perHost < 1 ? 1 : perHost;
  Mutex_Create(&made->lock);
  *pool = made;
  return 1;
}

int WebGetPool_Delete(WebGetPoolStruct** pool) {
  VEK_CHECK_POINTER(pool);
  WebGetPoolStruct* p = *pool;
  VEK_CHECK_OBJECT(p, kWebGetPoolTag);
  for (WebGetPoolEntryStruct& entry : p->entries) {
    if (entry.key[0] != '\0') closeEntry(&entry);
  }
  for (WebGetPoolBufferStruct& kept : p->buffers) {
    void* block = kept.bytes;
    if (block != nullptr) VEK_FREE(&block, kept.size);
  }
  Mutex_Delete(&p->lock);
  p->tag = nullptr;
  VEK_DELETE(pool);
  return 1;
}

int WebGetPool_GetCounts(WebGetPoolStruct* pool, int* opened, int* resumed) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  VEK_CHECK_POINTER(opened);
  VEK_CHECK_POINTER(resumed);
  const PoolHold hold(pool);
  *opened = pool->opened;
  *resumed = pool->resumed;
  return 1;
}

int WebGetPool_TakeBuffer(WebGetPoolStruct* pool, char** bytes, int* size) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  VEK_CHECK_POINTER(bytes);
  VEK_CHECK_POINTER(size);
  const PoolHold hold(pool);
  WebGetPoolBufferStruct* largest = nullptr;
  for (WebGetPoolBufferStruct& kept : pool->buffers) {
    if (kept.bytes != nullptr && (largest == nullptr || kept.size > largest->size)) {
      largest = &kept;
    }
  }
  if (largest == nullptr) return 0;
  *bytes = largest->bytes;
  *size = largest->size;
  *largest = WebGetPoolBufferStruct{};
  return 1;
}

int WebGetPool_GiveBuffer(WebGetPoolStruct* pool, char** bytes, int size) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  VEK_CHECK_POINTER(bytes);
  VEK_CHECK_POINTER(*bytes);
  void* dropped = *bytes;
  int droppedSize = size;
  *bytes = nullptr;
  if (size <= kWebGetPoolBufferMaximum) {
    const PoolHold hold(pool);
    WebGetPoolBufferStruct* slot = nullptr;  // a free slot, else the smallest kept
    for (WebGetPoolBufferStruct& kept : pool->buffers) {
      if (kept.bytes == nullptr) {
        slot = &kept;
        break;
      }
      if (slot == nullptr || kept.size < slot->size) slot = &kept;
    }
    if (slot->bytes == nullptr || slot->size < size) {
      const WebGetPoolBufferStruct out = *slot;
      *slot = WebGetPoolBufferStruct{static_cast<char*>(dropped), size};
      dropped = out.bytes;
      droppedSize = out.size;
    }
  }
  // Freed outside the lock: a large block's zero fill is no business of the other threads.
  if (dropped != nullptr) VEK_FREE(&dropped, droppedSize);
  return 1;
}

int WebGetPool_Count(WebGetPoolStruct* pool, int opened, int resumed, int reused) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  const PoolHold hold(pool);
  pool->opened += opened;
  pool->resumed += resumed;
  pool->reused += reused;
  return 1;
}

int WebGetPool_Take(WebGetPoolStruct* pool, const char* key, SocketStruct** socket) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  VEK_CHECK_POINTER(key);
  VEK_CHECK_POINTER(socket);
  VEK_CHECK_OBJECT(*socket, kSocketTag);
  if (key[0] == '\0') return 0;
  bool expired = true;  // the idle ones are weeded out once a call
  for (bool counted = false;;) {
    SocketStruct* taken = nullptr;
    {
      const PoolHold hold(pool);
      if (counted) --pool->reused;  // the last one taken was spoilt
      if (expired) closeExpired(pool, Time_NowSeconds());
      expired = false;
      int count = 0;
      WebGetPoolEntryStruct* entry = oldest(pool, key, &count);
      if (entry == nullptr) return 0;
      taken = entry->socket;
      entry->socket = nullptr;
      entry->key[0] = '\0';
      ++pool->reused;  // under the same hold: one lock a request
      counted = true;
    }
    // A server that closed it while idle, or sent bytes nobody asked for, spoilt it. Asked
    // outside the hold: the other workers need not wait for the system call.
    if (Socket_IsReusable(taken) != 1) {
      Socket_Delete(&taken);
      continue;
    }
    Socket_SetCaFile(taken, (*socket)->caFile);
    Socket_Delete(socket);
    *socket = taken;
    return 1;
  }
}

int WebGetPool_Give(WebGetPoolStruct* pool, const char* key, SocketStruct** socket) {
  VEK_CHECK_OBJECT(pool, kWebGetPoolTag);
  VEK_CHECK_POINTER(key);
  VEK_CHECK_POINTER(socket);
  VEK_CHECK_OBJECT(*socket, kSocketTag);
  const int length = String_Length(key);
  if (length == 0 || length >= kWebGetPoolKeySize || Socket_IsOpen(*socket) != 1) {
    Socket_Close(*socket);
    return 1;
  }
  SocketStruct* fresh = nullptr;
  Socket_Create(&fresh);
  Socket_SetCaFile(fresh, (*socket)->caFile);
  const PoolHold hold(pool);
  const double now = Time_NowSeconds();
  closeExpired(pool, now);
  int count = 0;
  WebGetPoolEntryStruct* old = oldest(pool, key, &count);
  if (count >= pool->perHost) closeEntry(old);
  WebGetPoolEntryStruct* entry = freeEntry(pool);
  if (entry == nullptr) {  // full of other keys: the connection idle longest makes room
    entry = oldest(pool, "", &count);
    closeEntry(entry);
  }
  String_CopyN(entry->key, key, kWebGetPoolKeySize);
  entry->socket = *socket;
  entry->idleSince = now;
  *socket = fresh;
  return 1;
}
