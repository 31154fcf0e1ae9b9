// platform tests: every failure is 0 with its error number from Platform_GetLastError and its
// out-parameters cleared; waits that run out say ETIMEDOUT; counts come back beside the result.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/compress.h"
#include "common/loopback.h"
#include "common/test_files.h"
#include "platform/platform_core.h"
#include "platform/platform_file.h"
#include "platform/platform_inflate.h"
#include "platform/platform_socket.h"
#include "platform/platform_tls.h"

namespace {

constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr int kGarbage = 77;  // what an out-parameter holds before a call that must clear it

// A socket of the platform, closed at the end of the scope.
struct OwnedHandle {
  int handle = 0;
  OwnedHandle() { Platform_SocketOpen(1, &handle); }
  ~OwnedHandle() {
    if (handle > 0) Platform_SocketClose(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
};

// A loopback listener on raw system calls and the one connection it accepts.
struct ConnectedPair {
  OwnedHandle client;
  int listener = -1;
  int server = -1;
  ConnectedPair() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    std::memcpy(&where.sin_addr, kLoopback, 4);
    socklen_t length = sizeof where;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
      return;
    }
    if (Platform_SocketConnect(client.handle, kLoopback, ntohs(where.sin_port), 5000) != 1) return;
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~ConnectedPair() {
    if (server >= 0) ::close(server);
    if (listener >= 0) ::close(listener);
  }
  bool ok() const { return server >= 0; }
};

struct FailureCase {
  const char* name;
  int error;                  // what Platform_GetLastError must say afterwards
  std::function<int()> call;  // the failing call; checks its own out-parameters
};

TEST(PlatformResults, EveryFailureIsZeroWithItsErrorNumber) {
  vek_test::TempDir dir("vek-platform");
  ASSERT_FALSE(dir.path().empty());
  const std::string missing = (dir.path() / "missing" / "file").string();
  const std::string folder = dir.path().string();
  const vek_test::RefusingPort refusing;
  const PlatformFileRequest reading{PlatformFileAccess::kRead, false, false, false, false};
  const FailureCase kCases[] = {
      {"open a missing file", ENOENT,
       [&] {
         int descriptor = kGarbage;
         const int result = Platform_OpenFile(missing.c_str(), &reading, &descriptor);
         EXPECT_EQ(descriptor, 0);
         return result;
       }},
      {"open a directory", EISDIR,
       [&] {
         int descriptor = kGarbage;
         const int result = Platform_OpenFile(folder.c_str(), &reading, &descriptor);
         EXPECT_EQ(descriptor, 0);
         return result;
       }},
      {"read a descriptor that is not open", EBADF,
       [] {
         char buffer[4];
         int count = kGarbage;
         const int result = Platform_ReadFile(-1, buffer, 4, &count);
         EXPECT_EQ(count, 0);
         return result;
       }},
      {"seek from an unknown origin", EINVAL,
       [] {
         std::int64_t position = kGarbage;
         const int result = Platform_SeekFile(1, 0, 7, &position);
         EXPECT_EQ(position, -1);
         return result;
       }},
      {"stat a missing path", ENOENT,
       [&] {
         PlatformPathInfo info{true, true, true, kGarbage};
         const int result = Platform_StatPath(missing.c_str(), &info);
         EXPECT_FALSE(info.exists);
         EXPECT_FALSE(info.accessDenied);
         EXPECT_EQ(info.size, 0);
         return result;
       }},
      {"make a directory in a missing one", ENOENT,
       [&] { return Platform_MakeDirectory(missing.c_str()); }},
      {"connect no socket", ENOTSOCK,
       [] { return Platform_SocketConnect(0, kLoopback, 80, 1000); }},
      {"connect to a port out of range", EINVAL,
       [] {
         OwnedHandle socket;
         return Platform_SocketConnect(socket.handle, kLoopback, 65536, 1000);
       }},
      {"connect to a refusing port", ECONNREFUSED,
       [&] {
         OwnedHandle socket;
         return Platform_SocketConnect(socket.handle, kLoopback, refusing.port(), 5000);
       }},
      {"receive on a socket never connected", ENOTCONN,
       [] {
         OwnedHandle socket;
         char buffer[4];
         int count = kGarbage;
         const int result = Platform_SocketReceive(socket.handle, buffer, 4, &count);
         EXPECT_EQ(count, 0);
         return result;
       }},
      {"poll no socket", ENOTSOCK,
       [] {
         PlatformPollEntry entry{0, kPlatformPollRead, 0};
         int ready = kGarbage;
         const int result = Platform_SocketPoll(&entry, 1, 0, &ready);
         EXPECT_EQ(ready, 0);
         return result;
       }},
      {"close a number that is no descriptor", EBADF, [] { return Platform_SocketClose(1000000); }},
      // A label over 63 characters is refused by the C library before any resolver is asked.
      {"look up a name the resolver refuses", kPlatformLookupNoHost,
       [] {
         const std::string name = std::string(64, 'a') + ".example";
         char official[16] = "garbage";
         std::uint8_t address[4] = {1, 2, 3, 4};
         const int result = Platform_SocketLookupHost(name.c_str(), official, 16, address);
         EXPECT_STREQ(official, "");
         EXPECT_EQ(address[0] | address[1] | address[2] | address[3], 0);
         return result;
       }},
      {"look at an event that is not set", ETIMEDOUT,
       [] {
         PlatformEvent* event = nullptr;
         EXPECT_EQ(Platform_CreateEvent(&event), 1);
         const int result = Platform_WaitEvent(event, 0);
         const int error = Platform_GetLastError();
         Platform_DeleteEvent(event);
         Platform_SetLastError(error);
         return result;
       }},
      {"wait in vain for an event", ETIMEDOUT,
       [] {
         PlatformEvent* event = nullptr;
         EXPECT_EQ(Platform_CreateEvent(&event), 1);
         const int result = Platform_WaitEvent(event, 20);
         const int error = Platform_GetLastError();
         Platform_DeleteEvent(event);
         Platform_SetLastError(error);
         return result;
       }},
      {"join no thread", EINVAL,
       [] {
         PlatformThread* thread = nullptr;
         return Platform_JoinThread(&thread, 0);
       }},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Platform_SetLastError(0);  // a stale number cannot pass for the call's own
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Platform_GetLastError(), c.error);
  }
}

// Another thread holds the lock: a try and a bounded wait both time out; once it is released,
// the same calls take it.
TEST(PlatformResults, LockHeldElsewhereTimesOut) {
  PlatformLock* lock = nullptr;
  ASSERT_EQ(Platform_CreatePrivateLock(&lock), 1);
  PlatformEvent* held = nullptr;
  PlatformEvent* done = nullptr;
  ASSERT_EQ(Platform_CreateEvent(&held), 1);
  ASSERT_EQ(Platform_CreateEvent(&done), 1);
  std::thread owner([&] {
    Platform_AcquireLock(lock, kPlatformWaitForever);
    Platform_SetEvent(held, 1);
    Platform_WaitEvent(done, 10000);
    Platform_ReleaseLock(lock);
  });
  ASSERT_EQ(Platform_WaitEvent(held, 10000), 1);
  for (const std::uint32_t timeoutMs : {0u, 20u}) {
    Platform_SetLastError(0);
    EXPECT_EQ(Platform_AcquireLock(lock, timeoutMs), 0) << "time-out " << timeoutMs;
    EXPECT_EQ(Platform_GetLastError(), ETIMEDOUT) << "time-out " << timeoutMs;
  }
  Platform_SetLastError(0);
  EXPECT_EQ(Platform_ReleaseLock(lock), 0);  // not ours to release
  EXPECT_EQ(Platform_GetLastError(), EPERM);
  Platform_SetEvent(done, 1);
  owner.join();
  EXPECT_EQ(Platform_AcquireLock(lock, 0), 1);
  EXPECT_EQ(Platform_AcquireLock(lock, 20), 1);  // recursive
  EXPECT_EQ(Platform_ReleaseLock(lock), 1);
  EXPECT_EQ(Platform_ReleaseLock(lock), 1);
  Platform_DeleteEvent(held);
  Platform_DeleteEvent(done);
  Platform_CloseLock(lock);
}

// A reserved range costs nothing until committed, and only its committed pages can be touched.
TEST(PlatformPages, ReservedRangeIsUsableOnlyWhereCommitted) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* range = nullptr;
  ASSERT_EQ(Platform_ReservePages(kSize, nullptr, &range), 1);
  char* bytes = static_cast<char*>(range);
  ASSERT_EQ(Platform_CommitPages(bytes + 3 * page + 10, page + 10), 1);  // pages 3 and 4
  EXPECT_EQ(bytes[3 * page], 0);
  bytes[5 * page - 1] = 'x';
  EXPECT_EQ(bytes[5 * page - 1], 'x');
  EXPECT_DEATH(static_cast<void>(*static_cast<volatile char*>(bytes + 5 * page)), "");
  EXPECT_DEATH(static_cast<void>(*static_cast<volatile char*>(bytes + 3 * page - 1)), "");
  Platform_FreePages(range, kSize);
}

// The count travels beside the result: bytes, then "nothing yet" as EWOULDBLOCK, then the
// peer's close as success with 0.
TEST(PlatformResults, TransferCountsAndWouldBlock) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.ok());
  int count = kGarbage;
  EXPECT_EQ(Platform_SocketSend(pair.client.handle, "ping", 4, &count), 1);
  EXPECT_EQ(count, 4);
  char buffer[8] = {};
  ASSERT_EQ(::recv(pair.server, buffer, sizeof buffer, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  count = kGarbage;
  Platform_SetLastError(0);
  EXPECT_EQ(Platform_SocketReceive(pair.client.handle, buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Platform_GetLastError(), EWOULDBLOCK);

  ASSERT_EQ(::send(pair.server, "pong", 4, 0), 4);
  PlatformPollEntry entry{pair.client.handle, kPlatformPollRead, 0};
  int ready = kGarbage;
  EXPECT_EQ(Platform_SocketPoll(&entry, 1, 5000, &ready), 1);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(entry.ready, kPlatformPollRead);
  EXPECT_EQ(Platform_SocketReceive(pair.client.handle, buffer, sizeof buffer, &count), 1);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "pong");

  ::close(pair.server);
  pair.server = -1;
  EXPECT_EQ(Platform_SocketPoll(&entry, 1, 5000, &ready), 1);
  count = kGarbage;
  EXPECT_EQ(Platform_SocketReceive(pair.client.handle, buffer, sizeof buffer, &count), 1);
  EXPECT_EQ(count, 0);
}

// Nothing ready within the time-out is a successful poll with no ready entry.
TEST(PlatformResults, PollTimeOutIsSuccessWithNothingReady) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.ok());
  PlatformPollEntry entry{pair.client.handle, kPlatformPollRead, kGarbage};
  int ready = kGarbage;
  EXPECT_EQ(Platform_SocketPoll(&entry, 1, 20, &ready), 1);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(entry.ready, 0);
}

}  // namespace

namespace {

// Runs `in` through the inflater into a room of 64 KB: the result, with the counts beside it.
struct InflateRun {
  int result;
  int consumed;
  std::string out;
  int finished;
};
InflateRun inflateOnce(PlatformInflateStruct* z, const std::string& in) {
  static char room[65536];
  InflateRun run{};
  int produced = 0;
  run.result = Platform_InflateRun(z, in.data(), static_cast<int>(in.size()), &run.consumed, room,
                                   sizeof room, &produced, &run.finished);
  run.out.assign(room, static_cast<std::size_t>(produced));
  return run;
}

// A stream ends at its own end (later bytes unread); a reset starts the next stream, of either
// wrapper for deflate; corrupt data fails for good until a reset, with what came before it
// counted.
TEST(PlatformInflate, ResetStartsTheNextStreamAndFailureCountsWhatCameFirst) {
  using vek_test::Wrapper;
  const std::string first = vek_test::compress("first member", Wrapper::kGzip);
  const std::string second = vek_test::compress("second member", Wrapper::kGzip);
  PlatformInflateStruct* z = nullptr;
  ASSERT_EQ(Platform_InflateCreate(&z, kPlatformInflateGzip), 1);
  InflateRun run = inflateOnce(z, first + second);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.consumed, static_cast<int>(first.size()));
  EXPECT_EQ(run.out, "first member");
  EXPECT_EQ(run.finished, 1);
  EXPECT_EQ(Platform_InflateReset(z), 1);
  run = inflateOnce(z, second);
  EXPECT_EQ(run.out, "second member");
  EXPECT_EQ(run.finished, 1);

  // 4 KB that do not compress, then a broken checksum: all of it decoded, then the failure.
  std::string text;
  for (int i = 0; i < 4096; ++i) text += static_cast<char>('a' + (i * 7919) % 26);
  std::string damaged = vek_test::compress(text, Wrapper::kGzip);
  damaged[damaged.size() - 6] ^= 0x40;
  Platform_InflateReset(z);
  run = inflateOnce(z, damaged);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, text);
  EXPECT_EQ(inflateOnce(z, second).result, 0);  // failed for good
  Platform_InflateReset(z);
  EXPECT_EQ(inflateOnce(z, second).out, "second member");
  Platform_InflateDelete(&z);

  ASSERT_EQ(Platform_InflateCreate(&z, kPlatformInflateDeflate), 1);
  EXPECT_EQ(inflateOnce(z, vek_test::compress("zlib wrapped", Wrapper::kZlib)).out, "zlib wrapped");
  Platform_InflateReset(z);
  EXPECT_EQ(inflateOnce(z, vek_test::compress("raw deflate", Wrapper::kRaw)).out, "raw deflate");
  Platform_InflateDelete(&z);
  EXPECT_EQ(z, nullptr);
}

}  // namespace
