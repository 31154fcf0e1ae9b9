// vek-core: diagnostics, type-tag assertions, debug switches and locks, memory tracking,
// signals, time, process paths and the command line.
#pragma once

#include <cstdint>

#include "vek-assert/vek-assert.h"
#include "vek-str/vek-str.h"

// ---------------------------------------------------------------------------------------------
// Debug flags word.

inline constexpr std::uint32_t kDebugWindow = 0x1;
inline constexpr std::uint32_t kDebugFile = 0x2;
inline constexpr std::uint32_t kDebugVerbose = 0x4;
inline constexpr std::uint32_t kDebugAppend = 0x8;
inline constexpr std::uint32_t kDebugStdout = 0x10;
inline constexpr std::uint32_t kDebugDateTime = 0x20;
inline constexpr std::uint32_t kDebugPerThread = 0x100;
inline constexpr std::uint32_t kDebugMemoryTrace = 0x200;
inline constexpr std::uint32_t kDebugMemoryCheck = 0x2000;
inline constexpr std::uint32_t kDebugMemTest = 0x4000;

// The flags word Debug_Start was given; cannot fail.
std::uint32_t Debug_GetFlags();

// ---------------------------------------------------------------------------------------------
// Diagnostics. A message holds the debug lock from its location to its end: a DebugMessage (below)
// does both ends; the raw pair is Debug_SetLocation then one print call that releases it.

// Records the location for the next message and the checks, and takes the debug lock (recursive,
// shared by every process of the program): 1 when it is held, 0 before Debug_Start or when the
// lock fails. A null module is the fatal stop.
int Debug_SetLocation(const char* module, int line);
// Releases one hold of the debug lock, writing the rest of a message that did not fit the
// gathering; 1.
int Debug_Unlock();
// Gathering of standard output: with `on` 1 and standard output no terminal, what the messages
// write to it is collected and written in large blocks: a block when it is full, and everything
// at Debug_Flush, before each network wait of the socket layer, at Debug_Stop, at the fatal stop
// and at exit. Messages stay whole and in order, and a block is written under the debug lock.
// 1 when gathering is on afterwards. Turning it off writes what was gathered.
int Debug_GatherStdout(int on);
// 1 while standard output is gathered, else 0.
int Debug_IsGathering();
// Writes what is gathered (taking the debug lock); 1.
int Debug_Flush();
// The prefixes the flags ask for and the formatted message (cut at the message buffer) to the
// sinks; an
// "Error:" message to standard error. Does not unlock; 1 (a null format is the fatal stop).
int Debug_PrintV(const char* format, FormatArgList* args);
// As Debug_PrintV, for paths that hold no location (mutex operations); 1.
int Debug_ReportV(const char* format, FormatArgList* args);
// The formatted message without prefixes to the sinks; 1, or 0 when it is empty.
int Debug_WriteV(const char* format, FormatArgList* args);
// `length` bytes of `text` to the sinks as they stand (no prefixes, no cut); 1.
int Debug_Output(const char* text, int length);
// Writes to standard output at once (not gathered); 0 when this or an earlier write there
// failed.
int Debug_WriteStdout(const void* bytes, int length);
// 1 when a write to standard output has failed, with *closed 1 when its reader had gone (a
// closed pipe) and *text the reason; else 0, *closed 0 and *text empty. From the first failure
// on nothing more is written there. A message that begins with "Error:" goes to standard error
// instead (after what was gathered), so it never lands among the page's pieces.
int Debug_StdoutFailed(int* closed, const char** text);
// The formatted message to standard output only (no prefixes, no log file), then the unlock;
// 1, or 0 when it is empty.
int Console_PrintV(const char* format, FormatArgList* args);
// As Console_PrintV without the unlock.
int Console_WriteV(const char* format, FormatArgList* args);
// `length` bytes as rows of 16 (offset, hex, printable bytes), one message a row; 1.
int Debug_HexDump(const void* data, int length);
// 1 with a message naming the platform's last error number and its text, or 0 when it is 0.
int Debug_PrintLastError();
// The formatted text on a line of its own on standard error; 1, or 0 for a null format.
int Debug_MessageBoxV(const char* format, FormatArgList* args);
// The message to the sinks and standard error, then the process ends with status 1; returns 0
// (unlocking) only for a null format.
int Debug_FatalV(const char* format, FormatArgList* args);
// As Debug_FatalV, to standard error only.
int Debug_FatalBoxV(const char* format, FormatArgList* args);
// With `condition` 1 (or a null format): the unlock and 0; else Debug_FatalV.
int Debug_VerifyV(int condition, const char* format, FormatArgList* args);
// The assertions' messages (the last recorded location), then the process ends with status 1.
[[noreturn]] void Debug_AssertType(const void* object, const char* actual, const char* expected);
[[noreturn]] void Debug_AssertPointer(const void* pointer);
[[noreturn]] void Debug_AssertPointerBox(const void* pointer);
// 1 with *text the text of the current errno (a static string), or 0 with *text "" when errno
// is 0.
int Debug_ErrnoText(const char** text);
// Makes the debug output the fatal stop of the checks (VEK_CHECK_*, VEK_FATAL): their message
// then reaches the sinks under the debug lock, as every other fatal message does. Every unit
// that includes this header installs it before main, so no program that uses vek-core misses
// it. Cannot fail; 1.
int Debug_InstallAssertStop();
inline const int kDebugAssertStopInstalled = Debug_InstallAssertStop();

// Prefixes and message to the sinks, then the unlock. Always 1.
template <class... A>
int Debug_Print(const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) {
        Debug_PrintV(format, list);
        return Debug_Unlock();
      },
      args...);
}
// As Debug_Print without expecting a location or releasing the lock (mutex operations only).
template <class... A>
int Debug_Report(const char* format, const A&... args) {
  return vek_detail::withArgs([&](FormatArgList* list) { return Debug_ReportV(format, list); },
                              args...);
}
// Standard output only, no prefixes, then the unlock.
template <class... A>
int Console_Print(const char* format, const A&... args) {
  return vek_detail::withArgs([&](FormatArgList* list) { return Console_PrintV(format, list); },
                              args...);
}
template <class... A>
int Debug_MessageBox(const char* format, const A&... args) {
  return vek_detail::withArgs([&](FormatArgList* list) { return Debug_MessageBoxV(format, list); },
                              args...);
}
// The fatal stop; returns 0 only for a null format.
template <class... A>
int Debug_Fatal(const char* format, const A&... args) {
  if (format == nullptr) return 0;
  return vek_detail::withArgs([&](FormatArgList* list) { return Debug_FatalV(format, list); },
                              args...);
}
template <class... A>
int Debug_FatalBox(const char* format, const A&... args) {
  return vek_detail::withArgs([&](FormatArgList* list) { return Debug_FatalBoxV(format, list); },
                              args...);
}
template <class... A>
int Debug_Verify(int condition, const char* format, const A&... args) {
  return vek_detail::withArgs(
      [&](FormatArgList* list) { return Debug_VerifyV(condition, format, list); }, args...);
}

// A message in progress: takes the debug lock with the location for as long as it lives and
// releases it at scope end, so no path can leave it held. Other processes wait until then, so
// keep it for one message, or for a short run of pieces that must stay together. Moving hands
// the hold on; a default one holds nothing (a run not begun).
class DebugMessage {
 public:
  DebugMessage() = default;
  DebugMessage(const char* module, int line) : held_(Debug_SetLocation(module, line) == 1) {}
  DebugMessage(DebugMessage&& other) noexcept : held_(other.held_) { other.held_ = false; }
  DebugMessage& operator=(DebugMessage&& other) noexcept {
    if (this != &other) {
      release();
      held_ = other.held_;
      other.held_ = false;
    }
    return *this;
  }
  DebugMessage(const DebugMessage&) = delete;
  DebugMessage& operator=(const DebugMessage&) = delete;
  ~DebugMessage() { release(); }

  // Prefixes and the formatted message to the sinks (Debug_PrintV); 1.
  template <class... A>
  int print(const char* format, const A&... args) {
    return vek_detail::withArgs([&](FormatArgList* list) { return Debug_PrintV(format, list); },
                                args...);
  }
  // The formatted message to standard output only (Console_WriteV); 1, or 0 when it is empty.
  template <class... A>
  int console(const char* format, const A&... args) {
    return vek_detail::withArgs([&](FormatArgList* list) { return Console_WriteV(format, list); },
                                args...);
  }
  // Bytes to the sinks as they stand (Debug_Output); 1.
  int output(const char* text, int length) { return Debug_Output(text, length); }
  // The fatal stop with this message (Debug_FatalV): the process ends.
  template <class... A>
  [[noreturn]] void fatal(const char* format, const A&... args) {
    vek_detail::withArgs([&](FormatArgList* list) { return Debug_FatalV(format, list); }, args...);
    Debug_AssertPointerBox(format);  // reached only for a null format
  }

 private:
  void release() {
    if (held_) Debug_Unlock();
    held_ = false;
  }

  bool held_ = false;  // the lock was taken, so the end releases it
};

// One whole message from `module` at `line`; 1.
template <class... A>
int Debug_Message(const char* module, int line, const char* format, const A&... args) {
  DebugMessage message(module, line);
  return message.print(format, args...);
}

#define VEK_MESSAGE(...) Debug_Message(kModule, __LINE__, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------
// Standard error and the terminals, for the writer of a run over many pages.
// `length` bytes to standard error at once, as they stand; 1.
int Debug_WriteStderr(const void* bytes, int length);
// 1 when standard error is a terminal, else 0.
int Debug_StderrIsTerminal();
// 1 when standard output is a terminal, else 0.
int Debug_StdoutIsTerminal();
// When standard output is a pipe, lets it hold `bytes` at once if the system agrees: 1 when
// granted, else 0. A hint for a run that writes a lot.
int Debug_WidenStdoutPipe(int bytes);

// ---------------------------------------------------------------------------------------------
// Debug switches, start and stop, mutexes.

// Adds to *flags the bits of every debug switch on the line; 1.
int Debug_ParseSwitches(std::uint32_t* flags, const char16_t* line);
// 1 when the `length` characters at `word` name a switch Debug_ParseSwitches reads (ASCII case
// folded), else 0.
int Debug_IsSwitch(const char16_t* word, int length);
// Takes the flags, the log file (emptied unless appending) and, the first time, creates the debug
// lock named after the program file; 1 (without a lock, messages go out unlocked).
int Debug_Start(const char16_t* logFileName, std::uint32_t flags);
// Writes what is gathered and deletes the debug lock; 1.
int Debug_Stop();

// Code units of a path or a named lock's name, terminator included (the file module's
// kFilePathSize too).
inline constexpr int kPathSize = 260;

struct PlatformLock;  // the system lock behind a MutexStruct (platform layer)

inline constexpr char kMutexTag[] = "MutexStruct (vek-core)";
inline constexpr std::uint32_t kMutexInfinite = 0xFFFFFFFF;

struct MutexStruct {
  const char* tag;
  PlatformLock* handle;      // null until the first lock creates or opens the system lock
  char16_t name[kPathSize];  // empty for an unnamed (process-private) mutex
  int globalAccess;          // the value last given to Mutex_SetGlobalAccess
};

// The mutex functions take no fatal stop (the debug output itself uses them): a null or invalid
// mutex is 0. Allocates an unnamed mutex (outside the tracked heap) into *mutex: 1, or 0 when
// the heap refuses it.
int Mutex_Create(MutexStruct** mutex);
// Names the system lock (cut to kPathSize - 1 units), shared by every process that uses the same
// name; takes effect when the lock is first made. 1.
int Mutex_SetName(MutexStruct* mutex, const char16_t* name);
// Only kept: the lock stays private to the current user. 1.
int Mutex_SetGlobalAccess(MutexStruct* mutex, int value);
// 1 for a mutex made by Mutex_Create and not deleted.
int Mutex_IsValid(const MutexStruct* mutex);
// Takes the lock (recursive; a lock left by a dead owner is taken over), making the system lock
// on first use: 1, or 0 on time-out (timeoutMs 0 is a try) or when the system lock cannot be
// made (reported with module and line).
int Mutex_Lock(MutexStruct* mutex, std::uint32_t timeoutMs, const char* module, int line);
// Releases one hold: 1, or 0 (reported) when this thread does not hold it.
int Mutex_Unlock(MutexStruct* mutex, const char* module, int line);
// Closes the system lock, frees the mutex and nulls *mutex: 1.
int Mutex_Delete(MutexStruct** mutex);

// ---------------------------------------------------------------------------------------------
// Memory tracking: guarded blocks, listed with their module and line, reported at stop.

// What a block costs on top of its size rounded up to 8: the tracking record and the guards.
inline constexpr int kMemoryBlockOverhead = 80;
// Requests of this many bytes and more get pages of their own: the system zeroes them, so
// nothing fills them by hand, pages come as they are first written, and they grow in place.
inline constexpr int kMemoryPagesFrom = 512 * 1024 - kMemoryBlockOverhead;

// A zero-filled block, or null for a size of 0 or less. A block the heap refuses ends the
// process through the fatal stop with the allocation-failed message.
void* Memory_Alloc(int size, const char* module, int line);
// Checks the block's guards and frees it (nulling *address): 1, or 0 with a message for a bad
// size or a damaged or unknown block, which is then left alone.
int Memory_Free(void** address, int size, const char* module, int line);
// As Memory_Alloc(newSize), a copy of the first min(size, newSize) bytes and Memory_Free of the
// old block (same messages, same results), but a large block grows in place, or moves without a
// copy, where the system allows: growing a buffer step by step then costs no copying.
void* Memory_Grow(void* block, int size, int newSize, const char* module, int line);
// The caller is about to write the first `length` bytes of its block: the memory pages of a
// large block that are not there yet come at once, which costs a fraction of a fault per page.
// Contents, guards and messages stay as they are; a hint that may do nothing.
void Memory_Prepare(void* block, int length);
// 1 when the block's guards and record are intact, else 0 with a message.
int Memory_CheckBlock(void* const* address, int size, const char* module, int line);
// Memory_CheckBlock over every listed block; 1, or 0 before Memory_Start.
int Memory_CheckAll();
// One message per listed block; 1, or 0 before Memory_Start.
int Memory_DumpAll();
// Turns listing on (1) or off, has the heap keep freed memory for the rest of the process, makes
// the list's lock, and starts the checking thread when the memtest flag is set: 1, or 0 when the
// lock cannot be made.
int Memory_Start(int tracking);
// Stops the checking thread and reports (and unlists) every block still listed; 1.
int Memory_Stop();
// Blocks and bytes now allocated; cannot fail.
int Memory_GetBlockCount();
std::uint32_t Memory_GetBytesInUse();
// Test seam: the `count`th tracked allocation from now is refused as by a full heap (0 or less:
// none). Nothing in the tool calls it.
int Memory_FailAfter(int count);

// Typed forms for library objects: the caller's pointer is nulled on success.
template <class T>
T* Memory_AllocObject(const char* module, int line) {
  return static_cast<T*>(Memory_Alloc(static_cast<int>(sizeof(T)), module, line));
}
template <class T>
int Memory_FreeObject(T** address, const char* module, int line) {
  void* block = *address;
  if (Memory_Free(&block, static_cast<int>(sizeof(T)), module, line) != 1) return 0;
  *address = nullptr;
  return 1;
}

#define VEK_ALLOC(size) Memory_Alloc((size), kModule, __LINE__)
#define VEK_FREE(address, size) Memory_Free((address), (size), kModule, __LINE__)
#define VEK_NEW(Type) Memory_AllocObject<Type>(kModule, __LINE__)
#define VEK_DELETE(address) Memory_FreeObject((address), kModule, __LINE__)

// ---------------------------------------------------------------------------------------------
// Signals (manual-reset events), time and process paths.

struct PlatformEvent;
using SignalHandle = PlatformEvent*;

// An unset event into *signal: 1, or 0 with a message when the system refuses one.
int Signal_Create(SignalHandle* signal);
// Sets (1) or clears (0) the event: 1, or 0 with the platform's error.
int Signal_Set(SignalHandle signal, int state);
// Waits up to timeoutMs for the event (what is gathered leaves first): 1 with *flag 1 when it
// is set, 1 with *flag 0 on time-out, 0 with a message when the wait fails.
int Signal_Wait(SignalHandle signal, int* flag, std::uint32_t timeoutMs, const char* module,
                int line);
// Deletes the event and nulls *signal; 1.
int Signal_Delete(SignalHandle* signal);

// Whole seconds since 1970 into *seconds; cannot fail: 1.
int Time_GetSeconds(double* seconds);
// Seconds since 1970 to the millisecond into *seconds; cannot fail: 1.
int Time_GetPreciseSeconds(double* seconds);
// Time_GetPreciseSeconds as a value, for arithmetic on deadlines; cannot fail.
inline double Time_NowSeconds() {
  double seconds = 0;
  Time_GetPreciseSeconds(&seconds);
  return seconds;
}
// The local "MM/DD/YY", "hh:mm:ss" and "MM/DD/YY hh:mm:ss" into `buffer` of `capacity` bytes
// (9, 9 and 18 needed): 1, or 0 when the capacity is short or the local time is unknown, with
// the buffer empty where it has room (the date and time form may keep its date).
int Time_GetDate(char* buffer, int capacity);
int Time_GetClock(char* buffer, int capacity);
int Time_GetDateTime(char* buffer, int capacity);

// The base of the module that holds this code into *handle (null: the main program); 1.
int Process_GetModuleHandle(void** handle);
// The path of the module's file into `buffer` of `capacity` units with the terminator: 1, or 0
// when it is unknown or does not fit.
int Process_GetModuleFileName(void* module, char16_t* buffer, int capacity);
int Process_GetModulePath(char16_t* buffer, int capacity);
// The current directory with a separator at its end (when one more unit fits) into `buffer` of
// `capacity` units: 1, or 0 when it is unknown or does not fit (the working form then always
// leaves the buffer empty).
int Process_GetCurrentDirectory(char16_t* buffer, int capacity);
int Process_GetWorkingDirectory(char16_t* buffer, int capacity);
// Version numbers of the running system ("6.1.0-18" gives 6, 1, 0); 1, or 0 with all three 0
// when unknown.
int Process_GetSystemVersion(int* major, int* minor, int* build);
// The numeric identifier of the locale the process formats in: always 0x0409 (the "C" locale's
// US English conventions); cannot fail.
std::uint32_t Process_GetLocaleId();
// From now on a write to a pipe whose reader has gone fails (the output's write failure then
// ends the run) instead of killing the process; 1, or 0 when that cannot be arranged.
int Process_QuietBrokenPipe();
// Copies the environment variable `name` (exact case) into `buffer` of `capacity` bytes, and
// sets *present to 1 when it is set at all. 1, or 0 with the empty text when it is set but does
// not fit (a cut value would name something else).
int Process_GetEnvironment(const char* name, char* buffer, int capacity, int* present);

// ---------------------------------------------------------------------------------------------
// Command line (the whole wide line, program path included).

// Takes the program's arguments (copied) as the line CommandLine_Get returns from now on; the
// program path and arguments are joined with blanks, quoted where empty or holding a blank;
// cannot fail.
void CommandLine_SetArguments(int count, const char* const* arguments);
// 1 with *line the whole wide line (owned by vek-core, valid until the arguments change), or 0
// with *line null when the platform has no line.
int CommandLine_Get(const char16_t** line);
// Skips blanks, quotes and one or two leading hyphens from *cursor: 1 with *cursor at the token
// and *end past it, or 0 at the end of the line (or for a null *cursor). Cannot fail otherwise.
int CommandLine_NextToken(const char16_t* line, const char16_t** cursor, const char16_t** end);
// The number of tokens, program path included, into *count; always 1.
int CommandLine_CountTokens(const char16_t* line, int* count);
// 1 when some token is `name` (ASCII letters without case, hyphens optional), else 0.
int CommandLine_HasSwitch(const char16_t* line, const char16_t* name);
// The token after the first token named `name` into `buffer`, which holds `capacity` code units
// with the terminator (\" written as "): 1, or 0 with `buffer` untouched when the name is
// absent, the next token is an option or missing, or the token as typed has `capacity` code
// units or more.
int CommandLine_GetValue(const char16_t* line, const char16_t* name, char16_t* buffer,
                         int capacity);
// For options given several times: reads the occurrence of `name` (typed with its hyphen) at or
// after *cursor (the line itself at first). 1 with its value in `buffer` (`capacity` characters,
// terminator included) and *cursor moved past it; 0 with `buffer` empty and *cursor null when no
// occurrence is left, or with *cursor still set (for the next call) when this occurrence has no
// value or one too long.
int CommandLine_GetNextValue(const char16_t* line, const char16_t* name, const char16_t** cursor,
                             char16_t* buffer, int capacity);

// A word the caller knows: an option that takes the token after it as its value, or a switch.
struct CommandLineWord {
  const char16_t* word;  // without its hyphens
  int takesValue;        // 1 for an option with a value
};

// Looks past the program for a token that begins with a hyphen and is neither one of the
// `count` words, nor a debug switch (Debug_IsSwitch), nor the token after an option that takes
// a value. 1 with that token as typed, hyphens included and cut to fit `unknown`, which holds
// `capacity` code units with the terminator; else 0 with `unknown` empty.
int CommandLine_FindUnknownOption(const char16_t* line, const CommandLineWord* words, int count,
                                  char16_t* unknown, int capacity);
