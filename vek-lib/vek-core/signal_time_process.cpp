// Signals (manual-reset events), calendar time and its texts, module and directory paths.
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "vek-core";
constexpr int kPathBytes = 4096;  // a system path in UTF-8

// Writes "AA<sep>BB<sep>CC" with a terminator; 0 when `capacity` cannot hold the 9 bytes.
int twoDigitTriple(char* buffer, int capacity, int a, int b, int c, char separator) {
  // Nine bytes hold the eight characters of "MM/DD/YY" or "hh:mm:ss" plus the terminator.
  if (capacity < 9) {
    if (capacity > 0) buffer[0] = '\0';
    return 0;
  }
  const int values[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // Each value keeps only its last two decimal digits: 7 gives "07" and 2005 gives "05".
    // Negative values are not expected here.
    buffer[i * 3] = static_cast<char>('0' + values[i] / 10 % 10);
    buffer[i * 3 + 1] = static_cast<char>('0' + values[i] % 10);
    if (i < 2) buffer[i * 3 + 2] = separator;
  }
  buffer[8] = '\0';
  return 1;
}

int localNow(PlatformCalendar* calendar) {
  // Converts the current calendar seconds into local fields; its 1 or 0 decides whether the date
  // and clock texts are written.
  return Platform_GetLocalTime(static_cast<std::int64_t>(std::time(nullptr)), calendar);
}

// Ends a directory text with a separator when it has none and one more character fits.
int withSeparator(char16_t* buffer, int capacity) {
  int length = String_LengthW(buffer);
  if (length > 0 && buffer[length - 1] != u'\\' && buffer[length - 1] != u'/') {
    String_AppendNW(buffer, u"/", capacity);
  }
  return 1;
}

int directory(char16_t* buffer, int capacity) {
  char path[kPathBytes];
  // The capacity test comes after the platform call, but both failures return before `buffer` is
  // touched.
  if (Platform_GetCurrentDirectory(path, sizeof path) != 1 || capacity <= 0) return 0;
  // Too long for the caller's buffer is a failure, not a cut path.
  if (String_Length(path) >= capacity || String_Utf8ToWide(buffer, path, capacity) != 1) {
    buffer[0] = u'\0';
    return 0;
  }
  return withSeparator(buffer, capacity);
}
}  // namespace

int Signal_Create(SignalHandle* signal) {
  VEK_CHECK_POINTER(signal);
  if (Platform_CreateEvent(signal) != 1) {
    VEK_MESSAGE("Error: Unable to create general purpose signal\n");
    return 0;
  }
  return 1;
}

int Signal_Set(SignalHandle signal, int state) {
  return Platform_SetEvent(signal, state);
}

int Signal_Wait(SignalHandle signal, int* flag, std::uint32_t timeoutMs, const char* module,
                int line) {
  VEK_CHECK_POINTER(flag);
  VEK_CHECK_POINTER(module);
  *flag = 0;
  // Only a real wait flushes. A poll with timeoutMs 0 returns at once, so it leaves the gathered
  // output where it is.
  if (timeoutMs != 0) Debug_Flush();  // nothing printed waits behind a sleep
  if (Platform_WaitEvent(signal, timeoutMs) == 1) {
    *flag = 1;
    return 1;
  }
  if (Platform_GetLastError() == ETIMEDOUT) return 1;
  VEK_MESSAGE("Signal wait failed [File %s @ Line %d]\n", module, line);
  return 0;
}

int Signal_Delete(SignalHandle* signal) {
  VEK_CHECK_POINTER(signal);
  Platform_DeleteEvent(*signal);
  *signal = nullptr;
  return 1;
}

int Time_GetSeconds(double* seconds) {
  VEK_CHECK_POINTER(seconds);
  *seconds = static_cast<double>(static_cast<std::int64_t>(std::time(nullptr)));
  return 1;
}

int Time_GetPreciseSeconds(double* seconds) {
  VEK_CHECK_POINTER(seconds);
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  *seconds = static_cast<double>(ms / 1000) + static_cast<double>(ms % 1000) / 1000.0;
  return 1;
}

int Time_GetDate(char* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  PlatformCalendar now{};
  if (localNow(&now) != 1) {
    if (capacity > 0) buffer[0] = '\0';
    return 0;
  }
  // Keeping two year digits is what keeps the date at the fixed 8 characters.
  return twoDigitTriple(buffer, capacity, now.month, now.day, now.year % 100, '/');
}

int Time_GetClock(char* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  PlatformCalendar now{};
  if (localNow(&now) != 1) {
    if (capacity > 0) buffer[0] = '\0';
    return 0;
  }
  return twoDigitTriple(buffer, capacity, now.hour, now.minute, now.second, ':');
}

int Time_GetDateTime(char* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  if (Time_GetDate(buffer, capacity) != 1) return 0;
  // The date's terminator sits at offset 8. The blank replaces it, so the clock starts at offset
  // 9.
  String_AppendN(buffer, " ", capacity);
  // With capacity 18, nine bytes remain, exactly enough for the clock. A smaller capacity fails
  // here but keeps the date and blank already written.
  return Time_GetClock(buffer + 9, capacity - 9);
}

int Process_GetModuleHandle(void** handle) {
  VEK_CHECK_POINTER(handle);
  // The address of this very function names the module holding vek-core code. When no base is
  // found, null stands for the main program.
  if (Platform_GetModuleBase(reinterpret_cast<const void*>(&Process_GetModuleHandle), handle) !=
      1) {
    *handle = nullptr;  // the main program
  }
  return 1;
}

int Process_GetSystemVersion(int* major, int* minor, int* build) {
  VEK_CHECK_POINTER(major);
  VEK_CHECK_POINTER(minor);
  VEK_CHECK_POINTER(build);
  return Platform_GetSystemVersion(major, minor, build);
}

std::uint32_t Process_GetLocaleId() {
  return Platform_GetLocaleId();
}

int Process_QuietBrokenPipe() {
  return Platform_QuietBrokenPipe();
}

int Process_GetModuleFileName(void* module, char16_t* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  char path[kPathBytes];
  if (capacity <= 0 || Platform_GetModulePath(module, path, sizeof path) != 1) return 0;
  if (String_Utf8ToWide(buffer, path, capacity) != 1) {
    buffer[0] = u'\0';
    return 0;
  }
  return 1;
}

int Process_GetModulePath(char16_t* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  void* module = nullptr;
  // The result is ignored because the call always returns 1 and leaves either a base or null in
  // `module`.
  Process_GetModuleHandle(&module);
  return Process_GetModuleFileName(module, buffer, capacity);
}

int Process_GetCurrentDirectory(char16_t* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  return directory(buffer, capacity);
}

int Process_GetWorkingDirectory(char16_t* buffer, int capacity) {
  VEK_CHECK_POINTER(buffer);
  // `directory` does not clear the buffer when the platform call fails. Clearing it here makes
  // every failure leave an empty text when there is room.
  if (directory(buffer, capacity) != 1) {
    if (capacity > 0) buffer[0] = u'\0';
    return 0;
  }
  return 1;
}
