// Diagnostics: debug start and stop, the message path and its sinks, raw output, hex dumps, the
// type-tag and pointer assertions, the fatal stop and error texts.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "vek-core";

constexpr int kPathChars = kPathSize;
constexpr int kPathBytes = kPathChars * 3 + 1;  // a path of kPathSize code units in UTF-8

// Written by Debug_Start and Debug_Stop only, before and after other threads print.
std::atomic<std::uint32_t> gFlags{0};
std::atomic<MutexStruct*> gDebugLock{nullptr};
char16_t gLogName[kPathChars];  // as given
char gLogPath[kPathBytes];      // the same in UTF-8, for the system calls

constexpr int kMessageSize = 4096;
constexpr int kBoxSize = 512;
constexpr int kHexRowSize = 128;

constexpr char kPointerAssert[] = "ASSERT: Invalid pointer `%s'\n\t@ %s, Line %u\n";
constexpr char kTypeAssert[] = "ASSERT:\tUnexpected type pointer `%s'\n\t%s !=\n\t%s @ Line %d\n";

// Each thread formats into its own buffer, so a thread that prints without the debug lock
// (before Debug_Start, or through Debug_Report) cannot overwrite another's message.
thread_local char tMessage[kMessageSize];
thread_local const char* tModule = nullptr;  // recorded by Debug_SetLocation
thread_local int tLine = 0;
thread_local int tHeld = 0;  // how often this thread holds the debug lock

// Standard output gathered into large writes (Debug_GatherStdout). Only a thread that holds the
// debug lock touches the buffer, and only while it holds it, so another process can write only
// between the messages in it. When a message does not fit, the whole messages before it go out
// and its start moves to the front; only a message larger than the buffer goes out in parts,
// and then its rest follows before the lock is released.
constexpr int kGatherSize = 32768;
std::atomic<bool> gGather{false};
std::atomic<int> gGatheredUsed{0};  // read without the lock only as a hint that a flush is due
char gGathered[kGatherSize];
int gMessageStart = 0;         // where the current message starts in the buffer
bool gMessageSpilled = false;  // part of the current message is out: the rest must follow
bool gExitFlushRegistered = false;

// The errno of the first write to standard output that failed, 0 while none has. It is sticky:
// after a full disk or a closed pipe nothing more goes there, and the driver ends with status 1.
std::atomic<int> gStdoutError{0};

// The one place that writes standard output; a failed write is remembered.
void putStdout(const void* bytes, int length) {
  if (length <= 0 || gStdoutError.load(std::memory_order_relaxed) != 0) return;
  if (Platform_WriteStdout(bytes, static_cast<std::size_t>(length)) != 1) {
    const int error = Platform_GetLastError();
    gStdoutError.store(error != 0 ? error : EIO, std::memory_order_relaxed);
  }
}

// Counts this thread's hold on the debug lock; the outermost one starts a message.
void held() {
  if (tHeld++ == 0) gMessageStart = gGatheredUsed.load(std::memory_order_relaxed);
}

// Takes and releases the debug lock without recording a location; 1 when it is held.
bool lockDebug() {
  MutexStruct* lock = gDebugLock.load(std::memory_order_acquire);
  if (lock == nullptr || Mutex_Lock(lock, kMutexInfinite, kModule, __LINE__) != 1) return false;
  held();
  return true;
}

// Writes the first `length` gathered bytes and keeps the rest. The caller holds the debug lock.
void flushGathered(int length) {
  const int used = gGatheredUsed.load(std::memory_order_relaxed);
  if (length <= 0) return;
  putStdout(gGathered, length);
  if (length < used) {
    std::memmove(gGathered, gGathered + length, static_cast<std::size_t>(used - length));
  }
  gGatheredUsed.store(used - length, std::memory_order_relaxed);
  gMessageStart = gMessageStart > length ? gMessageStart - length : 0;
}

void flushGathered() {
  flushGathered(gGatheredUsed.load(std::memory_order_relaxed));
}

void unlockDebug() {
  if (tHeld == 1 && gMessageSpilled) {
    flushGathered();
    gMessageSpilled = false;
  }
  MutexStruct* lock = gDebugLock.load(std::memory_order_acquire);
  if (lock != nullptr) Mutex_Unlock(lock, kModule, __LINE__);
  if (tHeld > 0) --tHeld;
}

// Standard output, gathered when that is on and this thread holds the debug lock; a piece too
// large to be worth a copy goes out at once, after what was gathered before it.
void writeStdout(const char* text, int length) {
  if (!gGather.load(std::memory_order_relaxed) || tHeld == 0) {
    putStdout(text, length);
    return;
  }
  const bool large = length >= kGatherSize / 2;
  if (gGatheredUsed.load(std::memory_order_relaxed) + length > kGatherSize || large) {
    flushGathered(gMessageStart);  // the whole messages before this one
  }
  if (gGatheredUsed.load(std::memory_order_relaxed) + length > kGatherSize || large) {
    flushGathered();  // this message's start: the rest follows before the unlock
    gMessageSpilled = true;
  }
  if (large) {
    putStdout(text, length);
    return;
  }
  const int used = gGatheredUsed.load(std::memory_order_relaxed);
  std::memcpy(gGathered + used, text, static_cast<std::size_t>(length));
  gGatheredUsed.store(used + length, std::memory_order_relaxed);
}

void flushAtExit() {
  Debug_Flush();
}

// Appends to the log file, or with perthread to "name-TID.ext". The file is opened and closed
// for every piece, so threads and processes take turns in one file.
void appendLog(const char* text, int length, std::uint32_t flags) {
  if (gLogPath[0] == '\0') return;
  const char* path = gLogPath;
  char threadPath[kPathBytes];
  if ((flags & kDebugPerThread) != 0) {
    const char* dot = nullptr;
    String_FindLastChar(gLogPath, '.', &dot);
    if (dot != nullptr) {
      int stem = static_cast<int>(dot - gLogPath);
      for (int i = 0; i < stem; ++i) threadPath[i] = gLogPath[i];
      String_Format(threadPath + stem, kPathBytes - stem, "-%04X%s", Platform_GetThreadId(), dot);
      path = threadPath;
    }
  }
  Platform_AppendTextFile(path, text, static_cast<std::size_t>(length));
}

enum class Console { kOut, kError };

// The one place where messages leave the process: the console (standard output, or standard
// error for error lines) and the log file.
void writeSinks(const char* text, int length, Console console = Console::kOut) {
  if (length <= 0) return;
  std::uint32_t flags = gFlags.load(std::memory_order_relaxed);
  if ((flags & (kDebugWindow | kDebugStdout)) != 0) {
    if (console == Console::kError) {
      Platform_WriteStderr(text, static_cast<std::size_t>(length));
    } else {
      writeStdout(text, length);
    }
  }
  if ((flags & kDebugFile) != 0) appendLog(text, length, flags);
}

// Lines about the run rather than the page: errors, and notices such as a server's error status.
constexpr const char* kErrorStarts[] = {"Error:", "Notice:"};

bool isErrorLine(const char* message) {
  for (const char* start : kErrorStarts) {
    if (String_StartsWith(message, start) == 1) return true;
  }
  return false;
}

// An error line goes to standard error, so a redirected output holds only the page's pieces.
// What was gathered leaves first: on a terminal the error then follows what was printed.
Console consoleFor(const char* message, int length) {
  if (length <= 0 || !isErrorLine(message)) return Console::kOut;
  if (gGather.load(std::memory_order_relaxed)) {
    if (tHeld > 0) {
      flushGathered();
    } else {
      Debug_Flush();
    }
  }
  return Console::kError;
}

struct SwitchWord {
  const char16_t* word;
  std::uint32_t bits;
};
constexpr SwitchWord kSwitchWords[] = {
    {u"verbose", kDebugVerbose},
    {u"window", kDebugWindow},
    {u"append", kDebugAppend},
    {u"debug", kDebugStdout},
    {u"file", kDebugFile},
    {u"memtest", kDebugMemTest},
    {u"perthread", kDebugFile | kDebugPerThread},
};

// The prefixes go where their message goes.
void writePrefixes(std::uint32_t flags, Console console) {
  char prefix[64];
  if ((flags & kDebugDateTime) != 0) {
    char stamp[20];
    Time_GetDateTime(stamp, sizeof stamp);
    writeSinks(prefix, String_Format(prefix, sizeof prefix, "%s ", stamp), console);
  }
  if ((flags & kDebugVerbose) != 0) {
    double seconds = 0;
    Time_GetSeconds(&seconds);
    writeSinks(prefix,
               String_Format(prefix, sizeof prefix, "%04X%04X:%.0f ", Platform_GetProcessId(),
                             Platform_GetThreadId(), seconds),
               console);
  }
}

bool tokenIsWord(const char16_t* token, int length, const char16_t* word) {
  return String_LengthW(word) == length && String_EqualNNoCaseW(token, word, length) == 1;
}

// Renders an object's address for the type assertion ("0x" and 16 hex digits).
void addressText(const void* object, char* out) {
  auto value = reinterpret_cast<std::uintptr_t>(object);
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < 16; ++i) out[2 + i] = kAsciiHexUpper[(value >> (60 - 4 * i)) & 0xF];
  out[18] = '\0';
}

[[noreturn]] void exitProcess() {
  Debug_Flush();
  std::exit(1);
}

struct ErrnoText {
  int number;
  const char* text;
};
constexpr ErrnoText kErrnoTexts[] = {
    {ENOENT, "No such file or directory"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Invalid file handle"},
    {ECHILD, "No spawned processes"},
    {EAGAIN, "No more processes"},
    {ENOMEM, "Not enough memory"},
    {EACCES, "Permission denied"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {EINVAL, "Invalid argument"},
    {EMFILE, "Too many open files"},
    {ENOSPC, "No space left on device"},
    {EDOM, "Math argument"},
    {ERANGE, "Result too large"},
    {EDEADLK, "Resource deadlock would occur"},
    {EPIPE, "Broken pipe"},
    {EIO, "Input/output error"},
};

const char* errnoText(int number) {
  for (const ErrnoText& row : kErrnoTexts) {
    if (row.number == number) return row.text;
  }
  return "Unknown error";
}
}  // namespace

std::uint32_t Debug_GetFlags() {
  return gFlags.load(std::memory_order_relaxed);
}

int Debug_ParseSwitches(std::uint32_t* flags, const char16_t* line) {
  VEK_CHECK_POINTER(flags);
  VEK_CHECK_POINTER(line);
  for (const SwitchWord& row : kSwitchWords) {
    if (CommandLine_HasSwitch(line, row.word)) *flags |= row.bits;
  }
  return 1;
}

int Debug_IsSwitch(const char16_t* word, int length) {
  VEK_CHECK_POINTER(word);
  for (const SwitchWord& row : kSwitchWords) {
    if (tokenIsWord(word, length, row.word)) return 1;
  }
  return 0;
}

int Debug_StdoutFailed(int* closed, const char** text) {
  VEK_CHECK_POINTER(closed);
  VEK_CHECK_POINTER(text);
  const int error = gStdoutError.load(std::memory_order_relaxed);
  *closed = error == EPIPE ? 1 : 0;
  *text = error != 0 ? errnoText(error) : "";
  return error != 0 ? 1 : 0;
}

int Debug_Start(const char16_t* logFileName, std::uint32_t flags) {
  gFlags.store(flags, std::memory_order_relaxed);
  if ((flags & kDebugFile) != 0 && logFileName != nullptr) {
    String_CopyNW(gLogName, logFileName, kPathChars);
    String_WideToUtf8(gLogPath, gLogName, kPathBytes);
    if ((flags & kDebugAppend) == 0 && gLogPath[0] != '\0') Platform_DeleteFile(gLogPath);
  }
  // The window switch needs no console here: messages go to standard output (fd 1) anyway.
  if (gDebugLock.load(std::memory_order_acquire) != nullptr) return 1;

  char16_t path[kPathChars] = {};
  Process_GetModulePath(path, kPathChars);
  std::uint32_t crc = 0;
  String_Crc32(path, &crc);
  char16_t name[kPathChars];
  String_FormatW(name, kPathChars, u"Global\\VekLibDebug@%08X", crc);
  MutexStruct* lock = nullptr;
  if (Mutex_Create(&lock) == 1) {
    Mutex_SetName(lock, name);
    Mutex_SetGlobalAccess(lock, 1);
    gDebugLock.store(lock, std::memory_order_release);
  }
  return 1;
}

int Debug_Stop() {
  Debug_Flush();
  MutexStruct* lock = gDebugLock.exchange(nullptr, std::memory_order_acq_rel);
  if (lock != nullptr) Mutex_Delete(&lock);
  return 1;
}

int Debug_SetLocation(const char* module, int line) {
  if (module == nullptr) Debug_AssertPointerBox(nullptr);
  // The location is kept even without a lock, so an assertion always names its own check.
  tModule = module;
  tLine = line;
  MutexStruct* lock = gDebugLock.load(std::memory_order_acquire);
  if (lock == nullptr || Mutex_Lock(lock, kMutexInfinite, module, line) != 1) return 0;
  held();
  return 1;
}

int Debug_Unlock() {
  unlockDebug();
  return 1;
}

int Debug_GatherStdout(int on) {
  // A terminal shows every message at once; the exit handler catches an exit without a stop.
  // The driver asks once at start-up, before other threads run.
  if (!gExitFlushRegistered && on == 1) gExitFlushRegistered = std::atexit(flushAtExit) == 0;
  const bool gather = on == 1 && gExitFlushRegistered && Platform_StdoutIsTerminal() != 1;
  if (!gather) Debug_Flush();
  gGather.store(gather, std::memory_order_relaxed);
  return gather ? 1 : 0;
}

int Debug_IsGathering() {
  return gGather.load(std::memory_order_relaxed) ? 1 : 0;
}

int Debug_Flush() {
  if (gGatheredUsed.load(std::memory_order_relaxed) == 0) return 1;
  if (lockDebug()) {
    flushGathered();
    unlockDebug();
  }
  return 1;
}

int Debug_PrintV(const char* format, FormatArgList* args) {
  if (format == nullptr) Debug_AssertPointerBox(nullptr);
  const int length = String_FormatV(tMessage, kMessageSize, format, args);
  const Console console = consoleFor(tMessage, length);
  writePrefixes(gFlags.load(std::memory_order_relaxed), console);
  writeSinks(tMessage, length, console);
  return 1;
}

int Debug_ReportV(const char* format, FormatArgList* args) {
  return Debug_PrintV(format, args);
}

int Debug_WriteV(const char* format, FormatArgList* args) {
  if (format == nullptr) Debug_AssertPointerBox(nullptr);
  int length = String_FormatV(tMessage, kMessageSize, format, args);
  if (length <= 0) return 0;
  writeSinks(tMessage, length);
  return 1;
}

int Debug_WriteStderr(const void* bytes, int length) {
  if (bytes == nullptr) Debug_AssertPointerBox(nullptr);
  if (length > 0) Platform_WriteStderr(bytes, static_cast<std::size_t>(length));
  return 1;
}

int Debug_StderrIsTerminal() {
  return Platform_StderrIsTerminal();
}

int Debug_StdoutIsTerminal() {
  return Platform_StdoutIsTerminal();
}

int Debug_WidenStdoutPipe(int bytes) {
  return Platform_WidenStdoutPipe(bytes);
}

int Debug_Output(const char* text, int length) {
  if (text == nullptr) Debug_AssertPointerBox(nullptr);
  writeSinks(text, length);
  return 1;
}

int Debug_WriteStdout(const void* bytes, int length) {
  putStdout(bytes, length);
  return gStdoutError.load(std::memory_order_relaxed) == 0 ? 1 : 0;
}

int Console_WriteV(const char* format, FormatArgList* args) {
  if (format == nullptr) Debug_AssertPointerBox(nullptr);
  int length = String_FormatV(tMessage, kMessageSize, format, args);
  if (length > 0) writeStdout(tMessage, length);
  return length > 0 ? 1 : 0;
}

int Console_PrintV(const char* format, FormatArgList* args) {
  const int written = Console_WriteV(format, args);
  Debug_Unlock();
  return written;
}

int Debug_HexDump(const void* data, int length) {
  if (data == nullptr) Debug_AssertPointerBox(nullptr);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int offset = 0; offset < length; offset += 16) {
    char row[kHexRowSize];
    int used = String_Format(row, kHexRowSize, "%08X: ", offset);
    if (used < 0) used = 0;
    for (int i = 0; i < 16; ++i) {
      unsigned value = offset + i < length ? bytes[offset + i] : 0;
      row[used++] = kAsciiHexLower[value >> 4];
      row[used++] = kAsciiHexLower[value & 0xF];
      row[used++] = ' ';
    }
    row[used++] = '[';
    row[used++] = ' ';
    for (int i = 0; i < 16; ++i) {
      int value = offset + i < length ? bytes[offset + i] : 0;
      row[used++] =
          (value != 0 && value != '%' && std::isprint(value)) ? static_cast<char>(value) : '.';
    }
    row[used++] = ' ';
    row[used++] = ']';
    row[used++] = '\n';
    row[used] = '\0';
    DebugMessage(kModule, __LINE__).print(row);
  }
  return 1;
}

int Debug_PrintLastError() {
  int error = Platform_GetLastError();
  if (error == 0) return 0;
  char text[kBoxSize];
  Platform_GetErrorText(error, text, sizeof text);
  VEK_MESSAGE("Win32 %04d / %s", error, text);
  return 1;
}

int Debug_MessageBoxV(const char* format, FormatArgList* args) {
  if (format == nullptr) return 0;
  // No message boxes here: the box text goes to standard error, on a line of its own.
  char box[kBoxSize];
  int length = String_FormatV(box, kBoxSize, format, args);
  if (length > 0) {
    if (box[length - 1] != '\n') box[length++] = '\n';
    Platform_WriteStderr(box, static_cast<std::size_t>(length));
  }
  return 1;
}

int Debug_FatalV(const char* format, FormatArgList* args) {
  if (format == nullptr) {
    Debug_Unlock();
    return 0;
  }
  int first = args != nullptr ? args->next : 0;
  writeSinks(tMessage, String_FormatV(tMessage, kMessageSize, format, args));
  Debug_Flush();  // everything printed so far leaves before the stop
  if (args != nullptr) args->next = first;
  Debug_MessageBoxV(format, args);
  Debug_Unlock();
  exitProcess();
}

int Debug_FatalBoxV(const char* format, FormatArgList* args) {
  Debug_Flush();
  Debug_MessageBoxV(format, args);
  exitProcess();
}

int Debug_VerifyV(int condition, const char* format, FormatArgList* args) {
  if (condition == 1 || format == nullptr) {
    Debug_Unlock();
    return 0;
  }
  return Debug_FatalV(format, args);
}

void Debug_AssertType(const void* object, const char* actual, const char* expected) {
  char address[20];
  addressText(object, address);
  Debug_Fatal(kTypeAssert, address, actual, expected, tLine);
  exitProcess();
}

void Debug_AssertPointer(const void* pointer) {
  Debug_Fatal(kPointerAssert, pointer, tModule, static_cast<unsigned>(tLine));
  exitProcess();
}

void Debug_AssertPointerBox(const void* pointer) {
  Debug_FatalBox(kPointerAssert, pointer, tModule, static_cast<unsigned>(tLine));
  exitProcess();
}

int Debug_ErrnoText(const char** text) {
  VEK_CHECK_POINTER(text);
  *text = "";
  int number = errno;
  if (number == 0) return 0;
  *text = errnoText(number);
  return 1;
}
