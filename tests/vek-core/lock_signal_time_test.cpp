// Mutexes and the debug lock (recursion, other processes, a dead owner, its name and file),
// signals, time texts and process paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "common/debug_capture.h"
#include "platform/platform_core.h"
#include "vek-core/vek-core.h"

namespace {
constexpr const char* kModule = "testmod";

// A name of our own so parallel test runs do not share the debug lock's file.
std::u16string uniqueName(const char* what) {
  // Adds the process id, so "shared" becomes for example "test-shared-1234"; each byte is widened
  // as is, which is only correct for ASCII names.
  std::string name = std::string("test-") + what + "-" + std::to_string(getpid());
  return std::u16string(name.begin(), name.end());
}

using vek_test::captured;

TEST(Mutex, RecursiveLockAndRefusedRelease) {
  MutexStruct* mutex = nullptr;
  ASSERT_EQ(Mutex_Create(&mutex), 1);
  EXPECT_EQ(Mutex_IsValid(mutex), 1);
  EXPECT_EQ(Mutex_Lock(mutex, 0, kModule, 1), 0);  // a try never creates the system lock
  EXPECT_EQ(Mutex_Lock(mutex, kMutexInfinite, kModule, 2), 1);
  EXPECT_EQ(Mutex_Lock(mutex, kMutexInfinite, kModule, 3), 1);
  EXPECT_EQ(Mutex_Unlock(mutex, kModule, 4), 1);
  EXPECT_EQ(Mutex_Unlock(mutex, kModule, 5), 1);
  // Two locks were matched by two unlocks, so this third unlock has nothing to release: it returns
  // 0 and prints to debug stdout, which captured collects.
  std::string out = captured(kDebugStdout, [&] { EXPECT_EQ(Mutex_Unlock(mutex, kModule, 6), 0); });
  EXPECT_EQ(out, "Failed to release mutex [(1), testmod @ Line 6]\n");
  EXPECT_EQ(Mutex_Delete(&mutex), 1);
  EXPECT_EQ(mutex, nullptr);

  // A zero-initialized struct was never passed through Mutex_Create, so the validity check and the
  // lock both refuse it.
  MutexStruct notAMutex{};
  EXPECT_EQ(Mutex_IsValid(&notAMutex), 0);
  EXPECT_EQ(Mutex_Lock(&notAMutex, kMutexInfinite, kModule, 7), 0);
  EXPECT_EQ(Mutex_Delete(nullptr), 0);
  EXPECT_EQ(Mutex_Create(nullptr), 0);
}

TEST(Mutex, NamedLockIsSharedAndSurvivesADeadOwner) {
  std::u16string name = uniqueName("shared");
  int ready[2];
  // The pipe makes the parent wait until the child really holds the lock; without it the parent's
  // short attempts could win the lock first.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    MutexStruct* mine = nullptr;
    Mutex_Create(&mine);
    Mutex_SetName(mine, name.c_str());
    // Distinct exit codes mark the child step that failed; the parent later expects status 0.
    if (Mutex_Lock(mine, kMutexInfinite, kModule, 1) != 1) _exit(3);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(4);
    // The child holds the lock for 300 ms, long enough for the parent's 50 ms attempt and its try
    // to fail.
    usleep(300 * 1000);
    _exit(0);  // ends while holding the lock
  }
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  MutexStruct* mutex = nullptr;
  Mutex_Create(&mutex);
  Mutex_SetName(mutex, name.c_str());
  EXPECT_EQ(Mutex_Lock(mutex, 50, kModule, 2), 0);  // the child holds it
  EXPECT_EQ(Mutex_Lock(mutex, 0, kModule, 2), 0);   // and a mere try fails too
  // The 5000 ms wait must succeed within 3 seconds, which shows the lock is taken over soon after
  // the owner dies rather than when the timeout ends.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Mutex_Lock(mutex, 5000, kModule, 3), 1);  // taken over once the child is gone
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Mutex_Unlock(mutex, kModule, 4), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(ready[0]);
  close(ready[1]);

  // The named lock is backed by "/dev/shm/vek-<euid>-<name>", which must be readable and writable
  // by its owner only (0600) and owned by the effective user.
  std::string file =
      "/dev/shm/vek-" + std::to_string(geteuid()) + "-" + std::string(name.begin(), name.end());
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  Mutex_Delete(&mutex);
  unlink(file.c_str());
}

// Independent CRC-32 (bitwise), to check the debug lock's name.
std::uint32_t crc32Utf16(const std::u16string& text) {
  // Reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the end;
  // each UTF-16 unit is fed as its low byte, then its high byte.
  std::uint32_t crc = 0xFFFFFFFF;
  for (char16_t unit : text) {
    for (int byte : {unit & 0xFF, unit >> 8}) {
      crc ^= static_cast<std::uint32_t>(byte);
      // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is mixed in only on a set bit.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
  }
  return ~crc;
}

TEST(DebugLock, NamedAfterTheProgramFile) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char expected[64];
  std::snprintf(expected, sizeof expected, "vek-%u-Global_VekLibDebug@%08X",
                static_cast<unsigned>(geteuid()),
                crc32Utf16(std::u16string(exe.begin(), exe.end())));
  std::string path = std::string("/dev/shm/") + expected;
  // Printing a message is what makes the debug lock exist, so its file must be present afterwards.
  captured(kDebugStdout, [] { VEK_MESSAGE("lock made\n"); });
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST(Signal, ManualResetAndTimedWait) {
  SignalHandle signal = nullptr;
  ASSERT_EQ(Signal_Create(&signal), 1);
  int flag = -1;
  EXPECT_EQ(Signal_Wait(signal, &flag, 0, kModule, 1), 1);
  EXPECT_EQ(flag, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Signal_Wait(signal, &flag, 60, kModule, 2), 1);
  EXPECT_EQ(flag, 0);
  // A 60 ms wait on an unset signal must really wait, with 5 ms of slack for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
  // Manual reset: once set, every later wait returns at once with flag 1 until Signal_Set(signal,
  // 0) clears it.
  EXPECT_EQ(Signal_Set(signal, 1), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Signal_Wait(signal, &flag, kMutexInfinite, kModule, 3), 1);
    EXPECT_EQ(flag, 1);
  }
  EXPECT_EQ(Signal_Set(signal, 0), 1);
  EXPECT_EQ(Signal_Wait(signal, &flag, 0, kModule, 4), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Signal_Delete(&signal), 1);
  EXPECT_EQ(signal, nullptr);
}

TEST(Time, TextsAndSeconds) {
  // "MM/DD/YY HH:MM:SS" is 17 characters, so 20 leaves room for the terminator.
  char text[20];
  ASSERT_EQ(Time_GetDateTime(text, sizeof text), 1);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"((0[1-9]|1[0-2])/\d\d/\d\d [0-2]\d:[0-5]\d:\d\d)")))
      << text;
  ASSERT_EQ(Time_GetDate(text, 9), 1);
  EXPECT_EQ(std::string(text).size(), 8u);
  // An 8-character clock text needs 9 places; with only 8 the call fails.
  EXPECT_EQ(Time_GetClock(text, 8), 0);  // no room for the terminator
  double whole = 0, precise = 0;
  Time_GetSeconds(&whole);
  Time_GetPreciseSeconds(&precise);
  // The whole seconds carry no fraction, and the precise reading lies in the range [whole, whole +
  // 1).
  EXPECT_EQ(whole, static_cast<double>(static_cast<long long>(whole)));
  EXPECT_GE(precise - whole, 0.0);
  EXPECT_LT(precise - whole, 1.0);
}

TEST(Process, PathsAndDirectories) {
  char16_t path[4096];
  ASSERT_EQ(Process_GetModulePath(path, 4096), 1);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(std::u16string(path), std::u16string(exe.begin(), exe.end()));

  std::string saved = std::filesystem::current_path().string();
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(Process_GetCurrentDirectory(path, 4096), 1);
  EXPECT_EQ(std::u16string(path), u"/");
  ASSERT_EQ(chdir("/tmp"), 0);
  EXPECT_EQ(Process_GetWorkingDirectory(path, 4096), 1);
  // The working directory ends with a separator, while the current directory does not ("/" is
  // returned unchanged).
  EXPECT_EQ(std::u16string(path), u"/tmp/");
  // Exactly the buffer's size less one: no room for the separator.
  EXPECT_EQ(Process_GetCurrentDirectory(path, 5), 1);
  EXPECT_EQ(std::u16string(path), u"/tmp");
  // Four places cannot hold "/tmp" plus its terminator, so both calls fail and leave an empty
  // string.
  EXPECT_EQ(Process_GetCurrentDirectory(path, 4), 0);
  EXPECT_EQ(Process_GetWorkingDirectory(path, 4), 0);
  EXPECT_EQ(path[0], u'\0');
  // Restores the directory so later tests run from where they started.
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

}  // namespace
