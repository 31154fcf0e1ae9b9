// platform: the Linux stand-ins for the operating-system services the library needs. This is
// the only module that includes system headers such as <unistd.h>, <sys/socket.h> or
// <pthread.h>; every other module calls these functions instead.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Process, console, errors, threads, time, events and the named lock (vek-core) ----------

// Results follow one rule unless said otherwise: 1 for success, 0 for failure with the system's
// error number left in errno (Platform_GetLastError reads it back).

// Writes all `length` bytes to standard output (fd 1) or standard error (fd 2), retrying short
// writes; 1 when everything was written.
int Platform_WriteStdout(const void* bytes, std::size_t length);
int Platform_WriteStderr(const void* bytes, std::size_t length);
// 1 when standard output is a terminal (one query of the descriptor).
int Platform_StdoutIsTerminal();
// From now on a write to a pipe whose reader has gone fails with EPIPE instead of ending the
// process, so the caller can end with its own status. 1, or 0 when the signal cannot be set.
int Platform_QuietBrokenPipe();
// Opens `path` (UTF-8) for appending, creating it with mode 0600, writes `text` with every line
// feed as carriage return + line feed, closes it again; 0 when it cannot be opened or written.
int Platform_AppendTextFile(const char* path, const char* text, std::size_t length);
// Removes the file `path`; 1 when it is gone afterwards (a missing file included).
int Platform_DeleteFile(const char* path);

// The calling thread's last error number (errno) and its system text, cut to `size` bytes.
int Platform_GetLastError();
void Platform_SetLastError(int error);
int Platform_GetErrorText(int error, char* buffer, std::size_t size);

// Process id and kernel thread id of the caller (cached: no system call after the first).
std::uint32_t Platform_GetProcessId();
std::uint32_t Platform_GetThreadId();

// Version numbers of the running kernel ("6.1.0-18" gives 6, 1, 0); 0 when unknown.
int Platform_GetSystemVersion(int* major, int* minor, int* build);
// The locale the process formats in, as a numeric locale identifier. The tool never switches
// from the "C" locale, whose conventions are US English: always 0x0409.
std::uint32_t Platform_GetLocaleId();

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

// Full path of the running executable (UTF-8, from /proc/self/exe), cut to fit `size`.
int Platform_GetExecutablePath(char* buffer, std::size_t size);
// Base address of the loaded object that contains `address`; 0 when the query fails.
int Platform_GetModuleBase(const void* address, void** base);
// Path of the loaded object whose base is `base` (the executable for its own base); 0 if none.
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
// Makes the pages that hold [address, address + length) present at once, as a first write to
// each would, but in one call: a fault per page costs several times more. The bytes stay as
// they are. A hint only: where the system cannot do it, the pages come one fault at a time.
void Platform_PreparePages(void* address, std::size_t length);
// Resizes pages from Platform_AllocPages, moving them when they cannot grow in place: the bytes
// stay, pages added are zero, nothing is copied. 1 with *moved set (the new start), or 0 with
// the pages unchanged.
int Platform_ResizePages(void* pages, std::size_t size, std::size_t newSize, void** moved);

// A thread running entry(argument) with the default stack size.
struct PlatformThread;
int Platform_StartThread(PlatformThread** thread, int (*entry)(void*), void* argument);
// Waits up to `timeoutMs` for the thread to end and releases it (1). On time-out the thread is
// detached and left running (0); *thread is null either way.
int Platform_JoinThread(PlatformThread** thread, std::uint32_t timeoutMs);

// Manual-reset event: stays set until reset. Wait results: 1 set, 0 timed out, -1 failed.
inline constexpr std::uint32_t kPlatformWaitForever = 0xFFFFFFFF;
struct PlatformEvent;
int Platform_CreateEvent(PlatformEvent** event);
int Platform_SetEvent(PlatformEvent* event, int state);
int Platform_WaitEvent(PlatformEvent* event, std::uint32_t timeoutMs);
void Platform_DeleteEvent(PlatformEvent* event);

// Recursive locks. A named lock is shared by every process of the current user that opens the
// same name (a small shared-memory object, mode 0600, owned by that user); a process that ends
// while holding it does not block the next owner. A private lock serves one process. Taking a
// free lock costs no system call. Acquire results: 1 taken, 0 timed out, -1 failed; with a
// time-out of 0 it only tries.
struct PlatformLock;
int Platform_OpenNamedLock(const char* name, PlatformLock** lock);
int Platform_CreatePrivateLock(PlatformLock** lock);
int Platform_AcquireLock(PlatformLock* lock, std::uint32_t timeoutMs);
// 1, or 0 when the calling thread does not hold the lock.
int Platform_ReleaseLock(PlatformLock* lock);
void Platform_CloseLock(PlatformLock* lock);

// ---- Files and paths (file) -----------------------------------------------------------------

// POSIX descriptors behind the file module. Paths are UTF-8. Calls that fail return 0 and store
// the system's error number in *error (where asked); nothing here prints. Interrupted calls are
// retried. Descriptors handed out are never 0, so 0 can mean "closed", and are closed on exec.

enum class PlatformFileAccess : std::uint8_t { kRead, kWrite, kReadWrite };

struct PlatformFileRequest {
  PlatformFileAccess access;
  bool append;     // every write goes to the end
  bool create;     // create the file when it is missing
  bool truncate;   // empty an existing file
  bool writable;   // a file the open creates may be written; it may always be read
};

// Opens `path`; 1 with the descriptor, or 0 with the error number. A directory is refused
// (EISDIR) so that reading it cannot pass for an empty file.
int Platform_OpenFile(const char* path, const PlatformFileRequest* request, int* descriptor,
                      int* error);
// One read of at most `length` bytes: 1 with the count (0 at the end), or 0 on an error.
int Platform_ReadFile(int descriptor, void* buffer, int length, int* count);
// One write of at most `length` bytes: 1 with the count taken, or 0 on an error.
int Platform_WriteFile(int descriptor, const void* data, int length, int* count);
// Moves the position by `offset` from the start (0), the current position (1) or the end (2):
// 1 with the new position, or 0 (position -1).
int Platform_SeekFile(int descriptor, std::int64_t offset, int origin, std::int64_t* position);
// Releases the descriptor; 0 when it was not open. It is released even when the close reports
// an error, so it must not be closed again.
int Platform_CloseFile(int descriptor);

struct PlatformPathInfo {
  bool exists;        // the path names something
  bool accessDenied;  // the system refused to look (EACCES)
  bool isDirectory;
  std::int64_t size;  // bytes of a regular file, else 0
};

// What `path` names (stat, following links); 1 when it exists, else 0 with the error number.
int Platform_StatPath(const char* path, PlatformPathInfo* info, int* error);
// Creates one directory (mode 0777 less the umask); 1 when made or already there (EEXIST),
// else 0 with the error number.
int Platform_MakeDirectory(const char* path, int* error);

// ---- Sockets (socket) ------------------------------------------------------------------------

// TCP over IPv4 on BSD sockets. A call that fails returns -1 (lookup: 0) and records the
// system's error number (errno) as the calling thread's last socket error; a lookup failure
// records kPlatformErrorHostNotFound or kPlatformErrorNoAddress instead. Handles are
// descriptors and never 0, so 0 can mean "no socket"; a handle below 1 fails with ENOTSOCK.
// Nothing raises SIGPIPE.

inline constexpr int kPlatformErrorHostNotFound = -11001;  // the name does not exist
inline constexpr int kPlatformErrorNoAddress = -11004;     // the name has no IPv4 address

// The calling thread's last socket error (see above); 0 before the first failure.
int Platform_SocketGetLastError();
// A stream socket with the given protocol (1 TCP, 2 UDP, else the default); the handle or -1.
int Platform_SocketOpen(int protocol);
// Connects to a 4-byte network-order IPv4 address and a port (0 to 65535) within `timeoutMs`
// (negative: no bound); 0, or -1 with the error set (ETIMEDOUT when the time ran out).
int Platform_SocketConnect(int handle, const std::uint8_t* address, int port, int timeoutMs);
// Shuts down both directions; 0 or -1.
int Platform_SocketShutdown(int handle);
// Releases the handle; -1 only when it was not an open descriptor. Other close errors still
// release it here, so reporting them would invite a second close of a reused number.
int Platform_SocketClose(int handle);
// Reads and clears the socket's pending error; 0 or -1. A failure here is not recorded as the
// thread's last socket error, so a caller can ask after reading that error.
int Platform_SocketGetPendingError(int handle, int* pending);
// Neither transfer call blocks (the callers wait first, with their time-out): what is there
// is taken, what fits is sent, and a call that can do nothing fails with EWOULDBLOCK.
// One receive of at most `size` bytes: the count (0 when the peer closed) or -1.
int Platform_SocketReceive(int handle, void* buffer, int size);
// One send of at most `length` bytes: the count or -1.
int Platform_SocketSend(int handle, const void* data, int length);

inline constexpr int kPlatformPollRead = 1;   // readable, closed or failed
inline constexpr int kPlatformPollWrite = 2;  // writable or failed
inline constexpr int kPlatformPollError = 4;  // urgent data

struct PlatformPollEntry {
  int handle;
  int events;  // one or more kPlatformPoll* bits asked for
  int ready;   // after the wait: the bits that are ready
};

// Waits up to `timeoutMs` (0 polls) for any entry to become ready: the number of ready entries,
// 0 on time-out, or -1.
int Platform_SocketPoll(PlatformPollEntry* entries, int count, int timeoutMs);
// Resolves `name` to its first IPv4 address (4 bytes, network order) and its canonical name,
// cut to fit `nameSize` bytes with the terminator; 1, or 0 with both cleared.
int Platform_SocketLookupHost(const char* name, char* officialName, int nameSize,
                              std::uint8_t* address);
// Milliseconds of a clock that never steps back, for deadlines of waits that repeat.
std::int64_t Platform_SocketClockMs();

// ---- TLS on a connected socket (socket) ------------------------------------------------------

// A TLS client session over a connected handle, with OpenSSL when the build has it. The library
// is initialised on the first session, never at start-up. Every call is non-blocking: a step
// that needs the peer returns kPlatformTlsWantRead or kPlatformTlsWantWrite, and the caller
// waits for that (with Platform_SocketPoll) and calls again with the same arguments. Transport
// reads and writes go through Platform_SocketReceive/Send, so their failures are the thread's
// last socket error as usual and nothing raises SIGPIPE.

inline constexpr int kPlatformTlsFailed = -1;
inline constexpr int kPlatformTlsWantRead = -2;
inline constexpr int kPlatformTlsWantWrite = -3;

struct PlatformTls;

// Why a session could not be made or broke down.
struct PlatformTlsFailure {
  int certificate;     // 1: the server's certificate was refused (chain or name)
  const char* reason;  // static text of the TLS library; null when systemError explains it
  int systemError;     // errno of the failed transport call, 0 when the peer simply closed
};

// 1 when this build can make TLS connections.
int Platform_TlsIsAvailable();
// Starts a client session on `handle` (which becomes non-blocking): TLS 1.2 or later, the
// system's trusted certificates plus those of the PEM file `caFile` (empty text: none), the
// chain and `serverName` checked (a dotted IPv4 address is checked as an address and sent no
// SNI). 1 with *tls set, or 0 with *tls null and *failure filled.
int Platform_TlsCreate(int handle, const char* serverName, const char* caFile, PlatformTls** tls,
                       PlatformTlsFailure* failure);
// One step of the handshake: 1 when it is complete, a want code, or kPlatformTlsFailed.
int Platform_TlsHandshake(PlatformTls* tls);
// Decrypted bytes into `buffer` (size above 0): the count, 0 when the peer closed (with or
// without a close notice), a want code, or kPlatformTlsFailed.
int Platform_TlsReceive(PlatformTls* tls, void* buffer, int size);
// At most `length` bytes (above 0) encrypted and sent: the count, a want code, or
// kPlatformTlsFailed. After a want code, call again with the same bytes.
int Platform_TlsSend(PlatformTls* tls, const void* data, int length);
// 1 when the session holds received bytes not yet handed out, which no poll would announce.
int Platform_TlsHasPending(PlatformTls* tls);
// What made the last call fail (kPlatformTlsFailed); all zero when nothing failed.
void Platform_TlsGetFailure(const PlatformTls* tls, PlatformTlsFailure* failure);
// Sends the close notice once, without waiting; the handle stays open.
void Platform_TlsShutdown(PlatformTls* tls);
// Frees the session (not the handle); null does nothing.
void Platform_TlsDelete(PlatformTls* tls);
