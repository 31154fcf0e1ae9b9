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

std::uint32_t Debug_GetFlags();

// ---------------------------------------------------------------------------------------------
// Diagnostics. A message is Debug_SetLocation (takes the debug lock) then one print call
// (releases it).

int Debug_SetLocation(const char* module, int line);
int Debug_Unlock();
// Gathering of standard output: with `on` 1 and standard output no terminal, what the messages
// write to it is collected and written in large blocks: a block when it is full, and everything
// at Debug_Flush, before each network wait of the socket layer, at Debug_Stop, at the fatal stop
// and at exit. Messages stay whole and in order, and a block is written under the debug lock.
// 1 when gathering is on afterwards. Turning it off writes what was gathered.
int Debug_GatherStdout(int on);
int Debug_IsGathering();
// Writes what is gathered (taking the debug lock); 1.
int Debug_Flush();
int Debug_PrintV(const char* format, FormatArgList* args);  // does not unlock
int Debug_ReportV(const char* format, FormatArgList* args);
int Debug_WriteV(const char* format, FormatArgList* args);
int Debug_Output(const char* text, int length);
// Writes to standard output at once (not gathered); 0 when this or an earlier write there
// failed.
int Debug_WriteStdout(const void* bytes, int length);
// 1 when a write to standard output has failed, with *closed 1 when its reader had gone (a
// closed pipe) and *text the reason; else 0, *closed 0 and *text empty. From the first failure
// on nothing more is written there. A message that begins with "Error:" goes to standard error
// instead (after what was gathered), so it never lands among the page's pieces.
int Debug_StdoutFailed(int* closed, const char** text);
int Console_PrintV(const char* format, FormatArgList* args);
int Debug_HexDump(const void* data, int length);
int Debug_PrintLastError();
int Debug_MessageBoxV(const char* format, FormatArgList* args);
int Debug_FatalV(const char* format, FormatArgList* args);
int Debug_FatalBoxV(const char* format, FormatArgList* args);
int Debug_VerifyV(int condition, const char* format, FormatArgList* args);
[[noreturn]] void Debug_AssertType(const void* object, const char* actual, const char* expected);
[[noreturn]] void Debug_AssertPointer(const void* pointer);
[[noreturn]] void Debug_AssertPointerBox(const void* pointer);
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

#define VEK_MESSAGE(...) (Debug_SetLocation(kModule, __LINE__), Debug_Print(__VA_ARGS__))

// ---------------------------------------------------------------------------------------------
// Debug switches, start and stop, mutexes.

int Debug_ParseSwitches(std::uint32_t* flags, const char16_t* line);
// 1 when the `length` characters at `word` name a switch Debug_ParseSwitches reads (ASCII case
// folded), else 0.
int Debug_IsSwitch(const char16_t* word, int length);
int Debug_Start(const char16_t* logFileName, std::uint32_t flags);
int Debug_Stop();

struct PlatformLock;  // the system lock behind a MutexStruct (platform layer)

inline constexpr char kMutexTag[] = "MutexStruct (vek-core)";
inline constexpr std::uint32_t kMutexInfinite = 0xFFFFFFFF;

struct MutexStruct {
  const char* tag;
  PlatformLock* handle;  // null until the first lock creates or opens the system lock
  char16_t name[260];    // empty for an unnamed (process-private) mutex
  int globalAccess;      // the value last given to Mutex_SetGlobalAccess
};

int Mutex_Create(MutexStruct** mutex);
int Mutex_SetName(MutexStruct* mutex, const char16_t* name);
int Mutex_SetGlobalAccess(MutexStruct* mutex, int value);
int Mutex_IsValid(const MutexStruct* mutex);
int Mutex_Lock(MutexStruct* mutex, std::uint32_t timeoutMs, const char* module, int line);
int Mutex_Unlock(MutexStruct* mutex, const char* module, int line);
int Mutex_Delete(MutexStruct** mutex);

// ---------------------------------------------------------------------------------------------
// Memory tracking: guarded blocks, listed with their module and line, reported at stop.

// What a block costs on top of its size rounded up to 8: the tracking record and the guards.
inline constexpr int kMemoryBlockOverhead = 80;

// A zero-filled block, or null for a size of 0 or less. A block the heap refuses ends the
// process through the fatal stop with the allocation-failed message.
void* Memory_Alloc(int size, const char* module, int line);
int Memory_Free(void** address, int size, const char* module, int line);
// As Memory_Alloc(newSize), a copy of the first min(size, newSize) bytes and Memory_Free of the
// old block (same messages, same results), but a large block grows in place, or moves without a
// copy, where the system allows: growing a buffer step by step then costs no copying.
void* Memory_Grow(void* block, int size, int newSize, const char* module, int line);
// The caller is about to write the first `length` bytes of its block: the memory pages of a
// large block that are not there yet come at once, which costs a fraction of a fault per page.
// Contents, guards and messages stay as they are; a hint that may do nothing.
void Memory_Prepare(void* block, int length);
int Memory_CheckBlock(void* const* address, int size, const char* module, int line);
int Memory_CheckAll();
int Memory_DumpAll();
int Memory_Start(int tracking);
int Memory_Stop();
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

int Signal_Create(SignalHandle* signal);
int Signal_Set(SignalHandle signal, int state);
int Signal_Wait(SignalHandle signal, int* flag, std::uint32_t timeoutMs, const char* module,
                int line);
int Signal_Delete(SignalHandle* signal);

int Time_GetSeconds(double* seconds);
int Time_GetPreciseSeconds(double* seconds);
int Time_GetDate(char* buffer, int size);
int Time_GetClock(char* buffer, int size);
int Time_GetDateTime(char* buffer, int size);

int Process_GetModuleHandle(void** handle);
int Process_GetModuleFileName(void* module, char16_t* buffer, int size);
int Process_GetModulePath(char16_t* buffer, int size);
int Process_GetCurrentDirectory(char16_t* buffer, int size);
int Process_GetWorkingDirectory(char16_t* buffer, int size);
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
int CommandLine_Get(const char16_t** line);
int CommandLine_NextToken(const char16_t* line, const char16_t** cursor, const char16_t** end);
int CommandLine_CountTokens(const char16_t* line, int* count);
int CommandLine_HasSwitch(const char16_t* line, const char16_t* name);
int CommandLine_GetValue(const char16_t* line, const char16_t* name, char16_t* buffer, int size);

// A word the caller knows: an option that takes the token after it as its value, or a switch.
struct CommandLineWord {
  const char16_t* word;  // without its hyphens
  int takesValue;        // 1 for an option with a value
};

// Looks past the program for a token that begins with a hyphen and is neither one of the
// `count` words, nor a debug switch (Debug_IsSwitch), nor the token after an option that takes
// a value. 1 with that token as typed, hyphens included and cut to `size` characters with the
// terminator, in `unknown`; else 0 with `unknown` empty.
int CommandLine_FindUnknownOption(const char16_t* line, const CommandLineWord* words, int count,
                                  char16_t* unknown, int size);
