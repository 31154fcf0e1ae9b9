// Memory tracking: framing and counters, guard damage reports, the block list and leak report,
// the memtest monitor, and alignment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "common/debug_capture.h"
#include "vek-core/vek-core.h"

#ifdef VEK_SANITIZE
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr const char* kModule = "testmod";

// Lets a test damage a guard on purpose: under the sanitizers the guards are poisoned.
void openGuards(unsigned char* user, int rounded) {
#ifdef VEK_SANITIZE
  ASAN_UNPOISON_MEMORY_REGION(user - 12, 12);
  ASAN_UNPOISON_MEMORY_REGION(user + rounded, 12);
#else
  (void)user;
  (void)rounded;
#endif
}

std::string hex(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "0X%08llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

using vek_test::captured;

TEST(Memory, RoundingCountersZeroFillAndAlignment) {
  struct Case {
    int size;
    std::uint32_t bytes;
  };
  const Case cases[] = {{1, 32}, {8, 32}, {9, 40}, {16, 40}, {100, 128}};
  for (const Case& c : cases) {
    int blocks = Memory_GetBlockCount();
    std::uint32_t used = Memory_GetBytesInUse();
    void* p = Memory_Alloc(c.size, kModule, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << "case: " << c.size;
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 1) << "case: " << c.size;
    EXPECT_EQ(Memory_GetBytesInUse() - used, c.bytes) << "case: " << c.size;
    for (int i = 0; i < c.size; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0);
    EXPECT_EQ(Memory_Free(&p, c.size, kModule, __LINE__), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Memory_GetBytesInUse(), used);
  }
}

TEST(Memory, WriteInsideTheRoundedAreaGoesUnnoticed) {
  void* p = Memory_Alloc(9, kModule, __LINE__);
  static_cast<unsigned char*>(p)[15] = 0x55;
  EXPECT_EQ(captured(kDebugStdout, [&] { EXPECT_EQ(Memory_Free(&p, 9, kModule, 7), 1); }), "");
}

TEST(Memory, OverflowIsReportedAndTheBlockKept) {
  void* p = Memory_Alloc(9, kModule, __LINE__);
  auto* user = static_cast<unsigned char*>(p);
  openGuards(user, 16);
  user[16] = 'A';  // first byte of the back guard
  std::string out = captured(kDebugStdout, [&] { EXPECT_EQ(Memory_Free(&p, 9, kModule, 77), 0); });
  EXPECT_EQ(out, "Memory Tracking: " + hex(user + 16) +
                     " Buffer overflow [After 1 Size 9B / testmod @ Line 77]\n"
                     "00000000: 41 aa aa aa aa aa aa aa aa aa aa aa 00 00 00 00 "
                     "[ A............... ]\n");
  EXPECT_EQ(p, user);
  openGuards(user, 16);
  user[16] = 0xAA;
  EXPECT_EQ(Memory_Free(&p, 9, kModule, __LINE__), 1);
}

TEST(Memory, UnderrunIsReportedBeforeTheBackGuard) {
  void* p = Memory_Alloc(24, kModule, __LINE__);
  auto* user = static_cast<unsigned char*>(p);
  openGuards(user, 24);
  user[-1] = 0;
  user[-12] = 'Z';
  user[24] = 0;  // the back guard is not looked at once the front one is damaged
  std::string out = captured(kDebugStdout, [&] { EXPECT_EQ(Memory_Free(&p, 24, kModule, 5), 0); });
  EXPECT_EQ(out, "Memory Tracking: " + hex(user - 12) +
                     " Buffer underrun [Before 2 Size 24B / testmod @ Line 5]\n"
                     "00000000: 5a cc cc cc cc cc cc cc cc cc cc 00 00 00 00 00 "
                     "[ Z............... ]\n");
  openGuards(user, 24);
  user[-1] = 0xCC;
  user[-12] = 0xCC;
  user[24] = 0xAA;
  EXPECT_EQ(Memory_Free(&p, 24, kModule, __LINE__), 1);
}

TEST(Memory, InvalidSizesAndRefusedHeap) {
  void* p = reinterpret_cast<void*>(0x10);
  std::string out = captured(kDebugStdout, [&] {
    EXPECT_EQ(Memory_Alloc(0, kModule, 11), nullptr);
    EXPECT_EQ(Memory_Alloc(-3, kModule, 12), nullptr);
    EXPECT_EQ(Memory_Free(&p, 0, kModule, 13), 0);
  });
  EXPECT_EQ(out,
            "Memory Tracking: Invalid memory size [0B / testmod @ Line 11]\n"
            "Memory Tracking: Invalid memory size [-3B / testmod @ Line 12]\n"
            "Memory Tracking: Invalid memory size [0B / testmod @ Line 13]\n");
  EXPECT_EQ(p, reinterpret_cast<void*>(0x10));
  // A refused block is the fatal stop, never a null pointer for the caller to trip over.
  EXPECT_EXIT(
      Memory_Alloc(INT_MAX, kModule, 14), testing::ExitedWithCode(1),
      "Memory Tracking: 0X00000000 Allocation failed on \\[2147483647B testmod @ Line 14\\]");
}

TEST(Memory, ListingLeakReportAndTrace) {
  Memory_Start(1);
  void* a = Memory_Alloc(10, "alpha", 1);
  void* b = Memory_Alloc(20, "beta", 2);
  void* c = Memory_Alloc(30, "gamma", 3);
  // Freeing from the middle of the list keeps the rest, newest first.
  EXPECT_EQ(Memory_Free(&b, 20, kModule, 4), 1);
  std::string listing = captured(kDebugStdout, [] { EXPECT_EQ(Memory_DumpAll(), 1); });
  EXPECT_EQ(listing, "Memory: " + hex(c) + " [32B / gamma @ Line 3]\n" + "Memory: " + hex(a) +
                         " [16B / alpha @ Line 1]\n");
  EXPECT_EQ(Memory_Free(&c, 30, kModule, 5), 1);
  std::string stop = captured(kDebugStdout, [] { EXPECT_EQ(Memory_Stop(), 1); });
  EXPECT_EQ(stop, "Memory Tracking: " + hex(static_cast<char*>(a) - 12) +
                      " Not deallocated [16B / alpha @ Line 1]\n");
  // After the stop the block is still framed and can be freed.
  EXPECT_EQ(Memory_Free(&a, 10, kModule, 6), 1);

  void* t = nullptr;
  std::string trace = captured(kDebugStdout | kDebugMemoryTrace, [&] {
    t = Memory_Alloc(5, kModule, 21);
    Memory_Free(&t, 5, kModule, 22);
  });
  // The allocation line shows the block start, the deallocation line the address handed out.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      trace, m,
      std::regex("Memory Tracking: 0X([0-9A-F]{8,}) Allocation \\[5B / testmod @ Line 21\\]\n"
                 "Memory Tracking: 0X([0-9A-F]{8,}) Deallocation \\[5B / testmod @ Line 22\\]\n")))
      << trace;
  EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16) - std::stoull(m[1].str(), nullptr, 16), 12u);
}

TEST(Memory, CheckAllReportsWithTheAllocatingPlace) {
  Memory_Start(1);
  void* p = Memory_Alloc(8, "maker", 40);
  auto* user = static_cast<unsigned char*>(p);
  openGuards(user, 8);
  user[8] = 1;
  user[9] = 2;
  std::string out = captured(kDebugStdout, [] { EXPECT_EQ(Memory_CheckAll(), 1); });
  EXPECT_THAT(out, testing::StartsWith("Memory Tracking: " + hex(user + 8) +
                                       " Buffer overflow [After 2 Size 8B / maker @ Line 40]\n"));
  openGuards(user, 8);
  user[8] = user[9] = 0xAA;
  EXPECT_EQ(Memory_Free(&p, 8, kModule, __LINE__), 1);
  EXPECT_EQ(captured(kDebugStdout, [] { Memory_Stop(); }), "");
  // Without a memory lock there is no list to walk.
  EXPECT_EQ(Memory_CheckAll(), 0);
  EXPECT_EQ(Memory_DumpAll(), 0);
}

TEST(Memory, MonitorPrintsTheCounters) {
  std::string out = captured(kDebugStdout | kDebugMemTest, [] {
    Memory_Start(1);
    void* p = Memory_Alloc(40, kModule, __LINE__);
    // The first round ends after about one second.
    usleep(1300 * 1000);
    Memory_Free(&p, 40, kModule, __LINE__);
    Memory_Stop();
  });
  EXPECT_THAT(out, testing::ContainsRegex("Memory Tracking: Alloc [0-9]+ Usage [0-9]+B\n"));
}

bool allZero(const void* block, int from, int to) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Blocks large enough to be pages of their own keep every rule of the small ones.
TEST(Memory, LargeBlocksAreZeroGuardedAndCounted) {
  for (const int size : {600001, 2000001}) {  // pages of their own, and 2 MB pages
    const int rounded = (size + 7) & ~7;
    int blocks = Memory_GetBlockCount();
    std::uint32_t used = Memory_GetBytesInUse();
    void* p = Memory_Alloc(size, kModule, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    EXPECT_TRUE(allZero(p, 0, size)) << size;
    EXPECT_EQ(Memory_GetBytesInUse() - used, static_cast<std::uint32_t>(rounded + 24)) << size;
    auto* user = static_cast<unsigned char*>(p);
    std::memset(user, 0x5A, static_cast<std::size_t>(rounded));  // all of it is the caller's
    Memory_Prepare(p, rounded);                                  // a hint only: the bytes stay
    EXPECT_EQ(user[rounded - 1], 0x5A) << size;
    openGuards(user, rounded);
    user[rounded + 11] = 'Q';  // last byte of the back guard
    std::string out =
        captured(kDebugStdout, [&] { EXPECT_EQ(Memory_Free(&p, size, kModule, 9), 0); });
    EXPECT_THAT(out, testing::StartsWith("Memory Tracking: " + hex(user + rounded) +
                                         " Buffer overflow [After 1 Size " + std::to_string(size) +
                                         "B / testmod @ Line 9]\n"));
    openGuards(user, rounded);
    user[rounded + 11] = 0xAA;
    EXPECT_EQ(Memory_Free(&p, size, kModule, __LINE__), 1);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Memory_GetBytesInUse(), used);
  }
}

// Growing keeps the bytes, zeroes the new room and frames and lists the block as an allocation
// of the new size would, small or large, whether it moves or not.
TEST(Memory, GrowKeepsTheBytesAndListsTheNewSize) {
  struct Case {
    const char* name;
    int size;
    int newSize;
  };
  const Case cases[] = {
      {"small to small", 100, 8292},
      {"small to large", 8192, 80000},
      {"large to large", 80000, 88192},
      {"large, many steps", 65536, 500000},
      {"pages, in place", 600000, 700000},
  };
  for (const Case& c : cases) {
    Memory_Start(1);
    void* older = Memory_Alloc(24, "older", 1);
    void* p = Memory_Alloc(c.size, "first", 2);
    void* newer = Memory_Alloc(40, "newer", 3);
    std::uint32_t used = Memory_GetBytesInUse();
    auto* bytes = static_cast<unsigned char*>(p);
    for (int i = 0; i < c.size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    int size = c.size;
    while (size < c.newSize) {  // webget's way: fixed steps
      const int next = size + 8192 < c.newSize ? size + 8192 : c.newSize;
      p = Memory_Grow(p, size, next, "grower", 4);
      ASSERT_NE(p, nullptr) << "case: " << c.name;
      size = next;
    }
    bytes = static_cast<unsigned char*>(p);
    bool kept = true;
    for (int i = 0; i < c.size && kept; ++i)
      kept = bytes[i] == static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(kept) << "case: " << c.name;
    EXPECT_TRUE(allZero(p, c.size, (c.newSize + 7) & ~7)) << "case: " << c.name;
    const std::uint32_t newRounded = (c.newSize + 7) & ~7;
    const std::uint32_t oldRounded = (c.size + 7) & ~7;
    EXPECT_EQ(Memory_GetBytesInUse() - used, newRounded - oldRounded) << "case: " << c.name;
    std::string listing = captured(kDebugStdout, [] { EXPECT_EQ(Memory_DumpAll(), 1); });
    // The grown block is listed first, as the newest block.
    EXPECT_EQ(listing, "Memory: " + hex(p) + " [" + std::to_string(newRounded) +
                           "B / grower @ Line 4]\n" + "Memory: " + hex(newer) +
                           " [40B / newer @ Line 3]\n" + "Memory: " + hex(older) +
                           " [24B / older @ Line 1]\n")
        << "case: " << c.name;
    EXPECT_EQ(captured(kDebugStdout, [] { Memory_CheckAll(); }), "") << "case: " << c.name;
    EXPECT_EQ(Memory_Free(&p, c.newSize, kModule, __LINE__), 1) << "case: " << c.name;
    EXPECT_EQ(Memory_Free(&older, 24, kModule, __LINE__), 1);
    EXPECT_EQ(Memory_Free(&newer, 40, kModule, __LINE__), 1);
    EXPECT_EQ(captured(kDebugStdout, [] { Memory_Stop(); }), "") << "case: " << c.name;
  }
}

// A damaged block is reported as Memory_Free reports it and stays; the caller gets a new one.
TEST(Memory, GrowOfADamagedBlockReportsAndKeepsIt) {
  for (const int size : {100, 70000}) {
    void* p = Memory_Alloc(size, kModule, __LINE__);
    auto* user = static_cast<unsigned char*>(p);
    const int rounded = (size + 7) & ~7;
    user[0] = 'k';
    openGuards(user, rounded);
    user[rounded] = 'B';
    void* grown = nullptr;
    std::string out =
        captured(kDebugStdout, [&] { grown = Memory_Grow(p, size, 90000, kModule, 8); });
    EXPECT_THAT(out, testing::StartsWith("Memory Tracking: " + hex(user + rounded) +
                                         " Buffer overflow [After 1 Size " + std::to_string(size) +
                                         "B / testmod @ Line 8]\n"))
        << "size " << size;
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, p);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[0], 'k');
    EXPECT_EQ(Memory_Free(&grown, 90000, kModule, __LINE__), 1);
    openGuards(user, rounded);
    user[rounded] = 0xAA;
    EXPECT_EQ(Memory_Free(&p, size, kModule, __LINE__), 1);
  }
}

TEST(MemoryDeath, ChecksItsPointers) {
  EXPECT_EXIT(Memory_Alloc(4, nullptr, 1), testing::ExitedWithCode(1), "Invalid pointer");
  EXPECT_EXIT(Memory_Free(nullptr, 4, kModule, 1), testing::ExitedWithCode(1), "Invalid pointer");
}

#ifdef VEK_SANITIZE
// Under the sanitizers an overrun into a guard stops at the write itself.
TEST(MemoryDeath, GuardWriteStopsAtOnce) {
  void* p = Memory_Alloc(16, kModule, __LINE__);
  auto* user = static_cast<volatile unsigned char*>(p);
  EXPECT_DEATH(user[16] = 1, "use-after-poison");
  EXPECT_DEATH(user[-1] = 1, "use-after-poison");
  Memory_Free(&p, 16, kModule, __LINE__);
}
#endif

}  // namespace
