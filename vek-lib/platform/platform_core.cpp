// Linux stand-ins for the process services of vek-core: console and log writes, errors, ids,
// versions, the whole command line, local time, paths, threads and events.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <climits>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform_core.h"
#include "platform/platform_core_deadline.h"

namespace {

// Writes in a loop until every byte is out: a short write advances the cursor and writes the rest,
// and an interrupted write (EINTR) is retried. Any other error returns 0 with errno left as write
// set it.
int writeAll(int fd, const void* bytes, std::size_t length) {
  const char* cursor = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t written = ::write(fd, cursor, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    cursor += written;
    length -= static_cast<std::size_t>(written);
  }
  return 1;
}

// ---- ids ----

std::atomic<std::uint32_t> gProcessId{0};
// Per-thread cache of the kernel thread id; 0 means not fetched yet, so the first
// Platform_GetThreadId call on each thread makes the system call.
thread_local std::uint32_t tThreadId = 0;

// A forked child has a new process id and its one thread a new thread id.
void forgetIdsInChild() {
  gProcessId.store(0, std::memory_order_relaxed);
  tThreadId = 0;
}

// Makes sure the child handler is installed at most once, however many threads ask for an id
// first.
pthread_once_t gForkHandlerOnce = PTHREAD_ONCE_INIT;

void installForkHandler() {
  // Only the child hook is set: after fork the child clears both caches, so its next id query asks
  // the system again instead of returning the parent's ids.
  pthread_atfork(nullptr, nullptr, forgetIdsInChild);
}

void registerForkHandler() {
  pthread_once(&gForkHandlerOnce, installForkHandler);
}

// ---- command line ----

pthread_mutex_t gCommandLineLock = PTHREAD_MUTEX_INITIALIZER;
char* gCommandLine = nullptr;  // joined UTF-8 line, owned

// Counts the bytes appendQuoted will write for one argument, and must keep the same quoting rule.
// Each byte counts 1, a double quote counts 2 for its backslash, and 2 more are added for
// surrounding quotes when the argument is empty or has a blank. For example, `a b"` gives 4 + 1 +
// 2 = 7 bytes: "a b\"" with its quotes.
std::size_t quotedLength(const char* argument) {
  std::size_t length = 0;
  bool quote = *argument == '\0';
  for (const char* c = argument; *c != '\0'; ++c) {
    if (*c == ' ') quote = true;
    length += *c == '"' ? 2 : 1;
  }
  return length + (quote ? 2 : 0);
}

char* appendQuoted(char* out, const char* argument) {
  bool quote = *argument == '\0' || std::strchr(argument, ' ') != nullptr;
  if (quote) *out++ = '"';
  for (const char* c = argument; *c != '\0'; ++c) {
    if (*c == '"') *out++ = '\\';
    *out++ = *c;
  }
  if (quote) *out++ = '"';
  return out;
}

// Joins the arguments into one malloc'd line; null when the heap refuses.
char* joinArguments(int count, const char* const* arguments) {
  // Starts at 1 for the terminator. Each argument adds one byte for a separator, one more than the
  // blanks needed. With no arguments the result is an empty string, not null.
  std::size_t total = 1;
  for (int i = 0; i < count; ++i) total += quotedLength(arguments[i]) + 1;
  char* line = static_cast<char*>(std::malloc(total));
  if (line == nullptr) return nullptr;
  char* out = line;
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out++ = ' ';
    out = appendQuoted(out, arguments[i]);
  }
  *out = '\0';
  return line;
}

// Reads /proc/self/cmdline (arguments separated by NUL bytes) and joins it.
char* readProcessArguments() {
  // The kernel lists each argument followed by a NUL byte. O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::size_t capacity = 4096, used = 0;
  // The extra byte leaves room for the terminator written after the last read, even when the
  // buffer is exactly full.
  char* data = static_cast<char*>(std::malloc(capacity + 1));
  while (data != nullptr) {
    if (used == capacity) {
      // Doubles the capacity whenever a read fills the buffer: 4096, then 8192 and so on. On
      // failure the old block is freed, and the whole call returns null.
      char* grown = static_cast<char*>(std::realloc(data, capacity * 2 + 1));
      if (grown == nullptr) {
        std::free(data);
        data = nullptr;
        break;
      }
      data = grown;
      capacity *= 2;
    }
    ssize_t got = ::read(fd, data + used, capacity - used);
    // Interrupted reads are retried. End of file or any other error stops reading and keeps what
    // was read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (data == nullptr) return nullptr;
  data[used] = '\0';
  int count = 0;
  // The argument count is the number of NUL terminators in the bytes read. An empty file gives 0
  // arguments and so an empty line.
  for (std::size_t i = 0; i < used; ++i) count += data[i] == '\0';
  const char** arguments = static_cast<const char**>(std::malloc(sizeof(char*) * (count + 1)));
  char* line = nullptr;
  if (arguments != nullptr) {
    int index = 0;
    // Each step points at the next NUL-terminated argument and skips past its terminator. The
    // index < count test stops at the last terminator counted.
    for (std::size_t start = 0; start < used && index < count; ++index) {
      arguments[index] = data + start;
      start += std::strlen(data + start) + 1;
    }
    line = joinArguments(index, arguments);
    std::free(arguments);
  }
  std::free(data);
  return line;
}

// ---- threads and events ----

struct ThreadStart {
  int (*entry)(void*);
  void* argument;
};

void* threadMain(void* raw) {
  // Copies the start record and frees it at once: after a successful pthread_create the new thread
  // owns that block. The entry's int result is dropped.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  std::free(raw);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

struct PlatformThread {
  pthread_t thread;
};

struct PlatformEvent {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  // Read and written only with mutex held; the condition variable is broadcast when it becomes 1.
  int set;  // 1 while set
};

int Platform_WriteStdout(const void* bytes, std::size_t length) {
  return writeAll(1, bytes, length);
}

int Platform_WriteStderr(const void* bytes, std::size_t length) {
  return writeAll(2, bytes, length);
}

int Platform_StdoutIsTerminal() {
  return ::isatty(1) == 1 ? 1 : 0;
}

int Platform_WidenStdoutPipe(int bytes) {
  struct stat info {};
  if (::fstat(1, &info) != 0 || !S_ISFIFO(info.st_mode)) return 0;
  // F_SETPIPE_SZ is asked only after fstat has shown standard output to be a FIFO, so a file or
  // terminal just gives 0.
  return ::fcntl(1, F_SETPIPE_SZ, bytes) >= 0 ? 1 : 0;
}

int Platform_StderrIsTerminal() {
  return ::isatty(2) == 1 ? 1 : 0;
}

int Platform_QuietBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With SIGPIPE ignored, the system reports a closed reader through write's EPIPE, and writeAll
  // returns 0 for it.
  return ::sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 1 : 0;
}

int Platform_AllocPages(std::size_t size, void** pages) {
  // Anonymous private pages read as zero until written, and the kernel only backs the pages that
  // are touched.
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *pages = map == MAP_FAILED ? nullptr : map;
  return *pages != nullptr ? 1 : 0;
}

int Platform_AllocLargePages(std::size_t size, void** pages) {
  // 2 MB alignment. Mapping size + 2 MB always leaves an aligned start with size bytes after it
  // inside the mapping.
  constexpr std::size_t kLarge = std::size_t{2} << 20;
  *pages = nullptr;
  // Map more than asked, then give back what lies outside the aligned range.
  void* map =
      ::mmap(nullptr, size + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return 0;
  const auto start = reinterpret_cast<std::uintptr_t>(map);
  // Rounds start up to the next 2 MB boundary. For example, a map at 0x7f0000301000 with size 3 MB
  // gives aligned 0x7f0000400000, so 0xFF000 bytes are unmapped at the head.
  const std::uintptr_t aligned = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = start + size + kLarge;
  if (aligned > start) ::munmap(map, aligned - start);
  // Rounds the end of the kept range up to a 4096-byte boundary, since munmap takes a page-aligned
  // start. In the example, used is 0x7f0000700000 and end is 0x7f0000801000, so 0x101000 bytes are
  // unmapped at the tail.
  const std::uintptr_t used = (aligned + size + 4095) & ~std::uintptr_t{4095};
  if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  *pages = reinterpret_cast<void*>(aligned);
  // The madvise result is not checked: the pages are usable even when the kernel declines huge
  // pages.
  return 1;
}

void Platform_KeepFreedMemory(std::size_t bytes) {
  // mallopt takes an int, so requests above INT_MAX are clamped to INT_MAX.
  const int kept = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
  mallopt(M_TRIM_THRESHOLD, kept);
  // Setting a threshold stops the heap from raising its mapping threshold as large blocks are
  // freed, so every block above the default 128 KB (a page's receive buffer) would be mapped and
  // unmapped each time: keep such blocks in the heap too, up to the heap's own largest setting.
  constexpr int kMappedFromMaximum = 32 << 20;
  // Uses the smaller of the kept size and 32 MB. For example, 64 MB gives a trim threshold of 64
  // MB and a mapping threshold of 32 MB.
  mallopt(M_MMAP_THRESHOLD, kept < kMappedFromMaximum ? kept : kMappedFromMaximum);
}

int Platform_ReservePages(std::size_t size, void* near, void** pages) {
  // PROT_NONE with MAP_NORESERVE takes address space only. Without MAP_FIXED, near is just a hint
  // the kernel may ignore.
  void* map = ::mmap(near, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  *pages = map == MAP_FAILED ? nullptr : map;
  return *pages != nullptr ? 1 : 0;
}

int Platform_CommitPages(void* address, std::size_t length) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // mprotect needs a page-aligned start, so the start is rounded down. With 4096-byte pages,
  // address 0x10010 and length 0x2000 give start 0x10000 and a length of 0x2010, which covers
  // three pages because mprotect rounds the length up.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + length;
  if (::mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0) {
    return 0;
  }
  // Pre-faults exactly the range just made writable.
  Platform_PreparePages(reinterpret_cast<void*>(start), end - start);
  return 1;
}

void Platform_FreePages(void* pages, std::size_t size) {
  // A null pointer from a failed allocation is ignored, so callers can free without checking.
  if (pages != nullptr) ::munmap(pages, size);
}

void Platform_PreparePages(void* address, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
  // The populate request is only compiled where the headers define it. Empty or null ranges return
  // early, before any rounding.
  if (address == nullptr || length == 0) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(address) + length;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)address;
  (void)length;
#endif
}

int Platform_ResizePages(void* pages, std::size_t size, std::size_t newSize, void** moved) {
  // MREMAP_MAYMOVE lets the kernel relocate the mapping, so the old pointer is invalid after
  // success.
  void* map = ::mremap(pages, size, newSize, MREMAP_MAYMOVE);
  *moved = map == MAP_FAILED ? nullptr : map;
  return *moved != nullptr ? 1 : 0;
}

int Platform_AppendTextFile(const char* path, const char* text, std::size_t length) {
  // O_APPEND puts each write at the current end of file. Mode 0600 applies only when the file is
  // created.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return 0;
  // One write per chunk, so a piece from another process lands before or after it.
  char converted[8192];
  std::size_t used = 0;
  int ok = 1;
  for (std::size_t i = 0; i < length && ok; ++i) {
    // Flushes while at least two bytes are still free, because a line feed adds two bytes. For
    // example, at used 8191 the test sees 8193 > 8192 and writes first.
    if (used + 2 > sizeof converted) {
      ok = writeAll(fd, converted, used);
      used = 0;
    }
    if (text[i] == '\n') converted[used++] = '\r';
    converted[used++] = text[i];
  }
  if (ok && used > 0) ok = writeAll(fd, converted, used);
  // close can change errno, so the write's error is saved and restored for Platform_GetLastError.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

int Platform_DeleteFile(const char* path) {
  // A file already missing (ENOENT) counts as success.
  return ::unlink(path) == 0 || errno == ENOENT ? 1 : 0;
}

int Platform_GetLastError() {
  return errno;
}

void Platform_SetLastError(int error) {
  errno = error;
}

int Platform_GetErrorText(int error, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return 0;
  }
  char scratch[256];
  // The GNU strerror_r returns a pointer that may be a static string rather than scratch, so the
  // copy goes from text.
  const char* text = strerror_r(error, scratch, sizeof scratch);  // GNU form: may not use scratch
  std::size_t length = std::strlen(text);
  // Truncates to size - 1 bytes, so size 1 yields an empty string.
  if (length >= size) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 1;
}

std::uint32_t Platform_GetProcessId() {
  // A relaxed load is enough: racing threads each call getpid and store the same value.
  std::uint32_t id = gProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    // The fork handler is registered before caching, so a later fork clears the cached value in
    // the child.
    registerForkHandler();
    id = static_cast<std::uint32_t>(::getpid());
    gProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

std::uint32_t Platform_GetThreadId() {
  if (tThreadId == 0) {
    registerForkHandler();
    tThreadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  }
  return tThreadId;
}

int Platform_GetSystemVersion(int* major, int* minor, int* build) {
  int numbers[3] = {0, 0, 0};
  utsname name{};
  const int ok = ::uname(&name) == 0 ? 1 : 0;
  if (ok) {
    const char* c = name.release;
    // Reads up to three dot-separated groups and stops at the first byte that is not a digit. For
    // example, "5.15-rc2" gives 5, 15, 0.
    for (int i = 0; i < 3 && *c >= '0' && *c <= '9'; ++i) {
      int value = 0;
      for (; *c >= '0' && *c <= '9'; ++c) {
        // Stops accumulating digits once the value reaches 100000000, so a long digit run cannot
        // overflow int.
        if (value < 100000000) value = value * 10 + (*c - '0');
      }
      numbers[i] = value;
      if (*c != '.') break;
      ++c;
    }
  }
  *major = numbers[0];
  *minor = numbers[1];
  *build = numbers[2];
  return ok;
}

std::uint32_t Platform_GetLocaleId() {
  return 0x0409;
}

const char* Platform_GetEnvironment(const char* name) {
  return std::getenv(name);
}

void Platform_SetArguments(int count, const char* const* arguments) {
  // Joins outside the lock. A failed join stores null, so the next Platform_GetCommandLine falls
  // back to /proc.
  char* line = joinArguments(count, arguments);
  pthread_mutex_lock(&gCommandLineLock);
  // Frees the previous line, which any earlier Platform_GetCommandLine result still points to.
  std::free(gCommandLine);
  gCommandLine = line;
  pthread_mutex_unlock(&gCommandLineLock);
}

const char* Platform_GetCommandLine() {
  pthread_mutex_lock(&gCommandLineLock);
  // Built lazily under the lock. A null result is retried on the next call.
  if (gCommandLine == nullptr) gCommandLine = readProcessArguments();
  const char* line = gCommandLine;
  pthread_mutex_unlock(&gCommandLineLock);
  return line;
}

int Platform_GetLocalTime(std::int64_t seconds, PlatformCalendar* calendar) {
  time_t value = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&value, &local) == nullptr) {
    *calendar = PlatformCalendar{};
    return 0;
  }
  *calendar = PlatformCalendar{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                               local.tm_hour,        local.tm_min,     local.tm_sec};
  return 1;
}

int Platform_GetExecutablePath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return 0;
  }
  // readlink writes no terminator, so it gets size - 1 bytes and the terminator is added below. A
  // longer path is silently cut.
  ssize_t length = ::readlink("/proc/self/exe", buffer, size - 1);
  if (length <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[length] = '\0';
  return 1;
}

int Platform_GetModuleBase(const void* address, void** base) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    *base = nullptr;
    errno = ENOENT;  // the address lies in no loaded object
    return 0;
  }
  *base = info.dli_fbase;
  return 1;
}

int Platform_GetModulePath(void* base, char* buffer, std::size_t size) {
  void* ownBase = nullptr;
  // The base of the object containing this function is compared with base to detect a request for
  // this program itself.
  Platform_GetModuleBase(reinterpret_cast<const void*>(&Platform_GetModulePath), &ownBase);
  Dl_info info{};
  // The library is linked into the program, so its own object is the executable.
  if (base == nullptr || base == ownBase || ::dladdr(base, &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] != '/') {
    // A foreign base that dladdr cannot resolve, or whose name is not absolute, is reported as
    // ENOENT.
    if (base != nullptr && base != ownBase) {
      errno = ENOENT;
      return 0;
    }
    return Platform_GetExecutablePath(buffer, size);
  }
  std::size_t length = std::strlen(info.dli_fname);
  if (length >= size) {
    errno = ERANGE;
    return 0;
  }
  std::memcpy(buffer, info.dli_fname, length + 1);
  return 1;
}

int Platform_GetCurrentDirectory(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return 0;
  }
  // getcwd fails with ERANGE when the path does not fit size.
  if (::getcwd(buffer, size) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

int Platform_StartThread(PlatformThread** thread, int (*entry)(void*), void* argument) {
  *thread = nullptr;
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  auto* record = static_cast<PlatformThread*>(std::malloc(sizeof(PlatformThread)));
  if (start == nullptr || record == nullptr) {
    std::free(start);
    std::free(record);
    errno = ENOMEM;
    return 0;
  }
  *start = ThreadStart{entry, argument};
  // Until pthread_create succeeds, both blocks stay owned here. On failure its return value is the
  // error, because pthread_create does not set errno.
  int error = pthread_create(&record->thread, nullptr, threadMain, start);
  if (error != 0) {
    std::free(start);
    std::free(record);
    errno = error;
    return 0;
  }
  *thread = record;
  return 1;
}

int Platform_JoinThread(PlatformThread** thread, std::uint32_t timeoutMs) {
  if (thread == nullptr || *thread == nullptr) {
    errno = EINVAL;
    return 0;
  }
  PlatformThread* record = *thread;
  *thread = nullptr;
  int error;
  if (timeoutMs == kPlatformWaitForever) {
    error = pthread_join(record->thread, nullptr);
  } else {
    // pthread_timedjoin_np measures an absolute deadline on the realtime clock.
    timespec deadline = platform_detail::deadlineAfter(CLOCK_REALTIME, timeoutMs);
    error = pthread_timedjoin_np(record->thread, nullptr, &deadline);
  }
  // A thread that did not finish in time is detached, so its resources are released when it ends.
  // The record is freed either way.
  if (error != 0) pthread_detach(record->thread);
  std::free(record);
  if (error != 0) errno = error;
  return error == 0;
}

int Platform_CreateEvent(PlatformEvent** event) {
  *event = nullptr;
  auto* record = static_cast<PlatformEvent*>(std::malloc(sizeof(PlatformEvent)));
  if (record == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timed waits use the monotonic clock, so changes to the wall clock do not shorten or stretch
  // them. Platform_WaitEvent builds its deadline on the same clock.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int error = pthread_cond_init(&record->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  if (error == 0) {
    error = pthread_mutex_init(&record->mutex, nullptr);
    // The condition variable is created first, so it is destroyed again if the mutex cannot be
    // created.
    if (error != 0) pthread_cond_destroy(&record->changed);
  }
  if (error != 0) {
    std::free(record);
    errno = error;
    return 0;
  }
  record->set = 0;
  *event = record;
  return 1;
}

int Platform_SetEvent(PlatformEvent* event, int state) {
  if (event == nullptr) {
    errno = EINVAL;
    return 0;
  }
  pthread_mutex_lock(&event->mutex);
  // Any state other than 1 resets. Only setting wakes the waiters; a reset needs no wake.
  event->set = state == 1;
  if (event->set) pthread_cond_broadcast(&event->changed);
  pthread_mutex_unlock(&event->mutex);
  return 1;
}

int Platform_WaitEvent(PlatformEvent* event, std::uint32_t timeoutMs) {
  if (event == nullptr) {
    errno = EINVAL;
    return 0;
  }
  // The deadline is computed once before waiting, so spurious wakeups do not extend the total
  // wait.
  timespec deadline = platform_detail::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
  pthread_mutex_lock(&event->mutex);
  int error = 0;
  // Loops until the event is set, a wait returns an error (ETIMEDOUT at the deadline), or
  // timeoutMs is 0, which skips waiting entirely.
  while (!event->set && error == 0 && timeoutMs != 0) {
    error = timeoutMs == kPlatformWaitForever
                ? pthread_cond_wait(&event->changed, &event->mutex)
                : pthread_cond_timedwait(&event->changed, &event->mutex, &deadline);
  }
  // The state is read under the lock, so a set that arrives just after the deadline still counts.
  const int result = event->set ? 1 : 0;
  pthread_mutex_unlock(&event->mutex);
  if (result == 0) errno = error != 0 ? error : ETIMEDOUT;  // a look at a reset event times out
  return result;
}

void Platform_DeleteEvent(PlatformEvent* event) {
  if (event == nullptr) return;
  // Destroying a condition variable that still has waiters is undefined, so no thread may still be
  // waiting on the event.
  pthread_cond_destroy(&event->changed);
  pthread_mutex_destroy(&event->mutex);
  std::free(event);
}
