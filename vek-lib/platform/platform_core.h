// platform: the process services under vek-core (console and log writes, errors, ids, versions,
// the command line, local time, paths, pages, threads, events and locks). The platform layer is
// the only code that includes system headers such as <unistd.h>, <sys/socket.h> or
// <pthread.h>; it is split by concern (core, file, socket, tls), one header each, so that a
// second port implements whole headers.
//
// Every platform call that can fail follows one rule: it returns 1 for success, or 0 for failure
// with the system's error number (errno) available through Platform_GetLastError. Counts,
// handles and states come back through out-parameters, never in that result. The few other int
// results are answers, not outcomes: Platform_GetLastError itself and the queries named Is or
// Has (1 yes, 0 no).
#pragma once

#include <cstddef>
#include <cstdint>

// The calling thread's last error number (errno), as the failed platform call left it.
int Platform_GetLastError();
// Sets the calling thread's last error number; cannot fail.
void Platform_SetLastError(int error);
// The system's text for `error`, cut to `size` bytes with the terminator; 0 (EINVAL) when there
// is no buffer or no room.
int Platform_GetErrorText(int error, char* buffer, std::size_t size);

// Writes all `length` bytes to standard output (fd 1) or standard error (fd 2), retrying short
// writes; 1 when everything was written.
int Platform_WriteStdout(const void* bytes, std::size_t length);
int Platform_WriteStderr(const void* bytes, std::size_t length);
// 1 when standard output is a terminal (one query of the descriptor), else 0.
int Platform_StdoutIsTerminal();
// When standard output is a pipe, asks the system to let it hold `bytes` (a reader that keeps
// up then wakes the writer far less often): 1 when granted, else 0 (no pipe, or refused).
int Platform_WidenStdoutPipe(int bytes);
// 1 when standard error is a terminal (one query of the descriptor), else 0.
int Platform_StderrIsTerminal();
// From now on a write to a pipe whose reader has gone fails with EPIPE instead of ending the
// process, so the caller can end with its own status. 1, or 0 when the signal cannot be set.
int Platform_QuietBrokenPipe();
// Opens `path` (UTF-8) for appending, creating it with mode 0600, writes `text` with every line
// feed as carriage return + line feed, closes it again; 0 when it cannot be opened or written.
int Platform_AppendTextFile(const char* path, const char* text, std::size_t length);
// Removes the file `path`; 1 when it is gone afterwards (a missing file included).
int Platform_DeleteFile(const char* path);

// Process id and kernel thread id of the caller (cached: no system call after the first);
// cannot fail.
std::uint32_t Platform_GetProcessId();
std::uint32_t Platform_GetThreadId();

// Version numbers of the running kernel ("6.1.0-18" gives 6, 1, 0); 0 (all three 0) when
// unknown.
int Platform_GetSystemVersion(int* major, int* minor, int* build);
// The locale the process formats in, as a numeric locale identifier. The tool never switches
// from the "C" locale, whose conventions are US English: always 0x0409; cannot fail.
std::uint32_t Platform_GetLocaleId();
// The value of the environment variable `name` (exact case), or null when it is not set; valid
// until the environment changes. Cannot fail.
const char* Platform_GetEnvironment(const char* name);

// The whole command line as UTF-8: program path and arguments joined with single blanks; an
// argument that is empty or holds a blank is put in double quotes, and a double quote inside an
// argument is written as backslash + quote. Built from the arguments handed to
// Platform_SetArguments (which copies them), else from /proc/self/cmdline; null when neither
// is available. The text stays valid until the next Platform_SetArguments.
void Platform_SetArguments(int count, const char* const* arguments);
const char* Platform_GetCommandLine();

// Broken-down local time of `seconds` since 1970 (UTC); 1, or 0 when it cannot be converted.
struct PlatformCalendar {
  int year;    // e.g. 2023
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 60
};
int Platform_GetLocalTime(std::int64_t seconds, PlatformCalendar* calendar);

// Full path of the running executable (UTF-8, from /proc/self/exe), cut to fit `size`; 0 when
// it cannot be read.
int Platform_GetExecutablePath(char* buffer, std::size_t size);
// Base address of the loaded object that contains `address`; 0 when the query fails.
int Platform_GetModuleBase(const void* address, void** base);
// Path of the loaded object whose base is `base` (the executable for its own base); 0 when there
// is none (ENOENT) or it does not fit `size` bytes (ERANGE).
int Platform_GetModulePath(void* base, char* buffer, std::size_t size);
// The current directory (UTF-8); 0 when it does not fit `size` bytes or cannot be read.
int Platform_GetCurrentDirectory(char* buffer, std::size_t size);

// Fresh zero-filled pages for a large block: the system hands out zero pages and only the pages
// touched cost memory. 1 with *pages set, or 0 (null) when the system refuses. Pages go back with
// Platform_FreePages and the same size; the system zeroes them before anyone else sees them.
int Platform_AllocPages(std::size_t size, void** pages);
// The same on a 2 MB boundary, asked to be backed by 2 MB pages where the system offers them:
// one fault then brings 2 MB instead of 4 KB, at the price of memory in 2 MB steps.
int Platform_AllocLargePages(std::size_t size, void** pages);
void Platform_FreePages(void* pages, std::size_t size);
// An address range of `size` bytes that holds nothing yet and costs no memory, at `near` where
// that is free (null: anywhere; the system may place it elsewhere all the same): its pages
// become usable with Platform_CommitPages. 1 with *pages set, or 0 (null) when the system
// refuses. The range goes back with Platform_FreePages and the same size.
int Platform_ReservePages(std::size_t size, void* near, void** pages);
// Makes the pages that hold [address, address + length) of a reserved range usable (zero) and
// present at once: 1, or 0 when the system refuses.
int Platform_CommitPages(void* address, std::size_t length);
// Lets the allocator keep up to `bytes` of freed memory at the top of each of its heaps instead
// of handing it back at once: threads that take and free the same large blocks item after item
// then stop paying a system call and fresh page faults each time. A hint only; cannot fail.
void Platform_KeepFreedMemory(std::size_t bytes);
// Makes the pages that hold [address, address + length) present at once, as a first write to
// each would, but in one call: a fault per page costs several times more. The bytes stay as
// they are. A hint only: where the system cannot do it, the pages come one fault at a time.
void Platform_PreparePages(void* address, std::size_t length);
// Resizes pages from Platform_AllocPages, moving them when they cannot grow in place: the bytes
// stay, pages added are zero, nothing is copied. 1 with *moved set (the new start), or 0 with
// the pages unchanged.
int Platform_ResizePages(void* pages, std::size_t size, std::size_t newSize, void** moved);

// Waits take milliseconds; this one never ends by time.
inline constexpr std::uint32_t kPlatformWaitForever = 0xFFFFFFFF;

// A thread running entry(argument) with the default stack size; 1 with *thread set, or 0.
struct PlatformThread;
int Platform_StartThread(PlatformThread** thread, int (*entry)(void*), void* argument);
// Waits up to `timeoutMs` for the thread to end and releases it (1). On time-out the thread is
// detached and left running (0, ETIMEDOUT); *thread is null either way.
int Platform_JoinThread(PlatformThread** thread, std::uint32_t timeoutMs);

// Manual-reset event: stays set until reset.
struct PlatformEvent;
// 1 with *event set, or 0 with it null.
int Platform_CreateEvent(PlatformEvent** event);
// Sets (state 1) or resets (any other state) the event; 0 only for a null event (EINVAL).
int Platform_SetEvent(PlatformEvent* event, int state);
// 1 when the event is set, at once or within `timeoutMs` (0 only looks); else 0 with ETIMEDOUT
// when the time ran out, or another error number when the wait failed.
int Platform_WaitEvent(PlatformEvent* event, std::uint32_t timeoutMs);
// Frees the event; null does nothing.
void Platform_DeleteEvent(PlatformEvent* event);

// Recursive locks. A named lock is shared by every process of the current user that opens the
// same name (a small shared-memory object, mode 0600, owned by that user); a process that ends
// while holding it does not block the next owner. A private lock serves one process. Taking a
// free lock costs no system call.
struct PlatformLock;
// 1 with *lock set, or 0 with it null.
int Platform_OpenNamedLock(const char* name, PlatformLock** lock);
int Platform_CreatePrivateLock(PlatformLock** lock);
// 1 when the lock is taken within `timeoutMs` (0 only tries); else 0 with ETIMEDOUT when the
// time ran out or another owner holds it, or another error number when the lock failed.
int Platform_AcquireLock(PlatformLock* lock, std::uint32_t timeoutMs);
// 1, or 0 (EPERM) when the calling thread does not hold the lock.
int Platform_ReleaseLock(PlatformLock* lock);
// Frees the lock (a named lock's shared object stays for the other processes); null does nothing.
void Platform_CloseLock(PlatformLock* lock);
