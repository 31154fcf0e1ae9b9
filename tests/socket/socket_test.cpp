// Socket module: error names, connection, waiting and transfer against real peers on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/nginx_tls.h"
#include "common/owned.h"
#include "common/tls_certs.h"
#include "file/file.h"
#include "platform/platform_socket.h"
#include "platform/platform_tls.h"
#include "socket/socket.h"
#include "vek-core/vek-core.h"

namespace {

// Starts the debug log, memory tracking and the socket module once for the whole test binary. The
// teardown's block count of zero requires every test to delete the socket objects it created,
// which OwnedSocket does at scope end.
class SocketEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Debug_Start(u"debug.log", kDebugStdout);
    Memory_Start(1);
    EXPECT_EQ(Socket_Startup(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(Memory_GetBlockCount(), 0) << "socket objects left allocated";
    EXPECT_EQ(Socket_Cleanup(), 1);
    Memory_Stop();
    Debug_Stop();
  }
};
// gtest takes ownership of the environment. The pointer is kept only so that the registration runs
// during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SocketEnvironment);

// Copied byte for byte into `sin_addr`, so this byte order is already network order.
constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr int kPeerWaitMs = 5000;  // bound on every wait of the test's own peer

// A descriptor the test owns.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A listening socket on 127.0.0.1 with an ephemeral port. Connections complete into the
// backlog, so the test accepts them after the connect, bounded in time.
class Listener {
 public:
  Listener() : Listener(0) {}
  // Port 0 asks the system for an ephemeral port, which `getsockname` then reads back. If bind or
  // listen fails, `port_` stays 0 and `ok()` reports false.
  explicit Listener(int port) {
    listener_.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.sin_addr, kLoopback, 4);
    if (bind(listener_.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_.fd, 8) != 0) {
      return;
    }
    socklen_t size = sizeof(address);
    getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // The next connection, or -1 when none arrives in time.
  int accept() {
    // The poll bounds the wait by kPeerWaitMs, so a missing connection fails the test instead of
    // hanging. The caller owns the returned descriptor.
    pollfd entry{listener_.fd, POLLIN, 0};
    if (poll(&entry, 1, kPeerWaitMs) != 1) return -1;
    return accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void stop() {
    // Closing the listener frees the port, so later connections to it are refused.
    close(listener_.fd);
    listener_.fd = -1;
  }

 private:
  Fd listener_;
  int port_ = 0;
};

// A fresh socket object, deleted at scope end.
struct OwnedSocket : Owned<SocketStruct, Socket_Delete> {
  OwnedSocket() { Socket_Create(out()); }
};

// Returns 0 when Open fails; otherwise it returns Connect's own result.
int openAndConnect(SocketStruct* s, int port) {
  if (Socket_Open(s, kSocketTypeTcp) != 1) return 0;
  return Socket_Connect(s, kLoopback, port);
}

// A connected socket and the peer's end of it.
struct Connection {
  Listener listener;
  OwnedSocket socket;
  Fd peer;
  // Members are built in declaration order, so the listener exists before the socket connects to
  // its port. `peer` stays -1 if any step fails, and `ok()` looks only at `peer`.
  Connection() {
    if (listener.ok() && openAndConnect(socket.get(), listener.port()) == 1) {
      peer.fd = listener.accept();
    }
  }
  bool ok() const { return peer.fd >= 0; }
};

// Everything the peer receives until the socket is closed, bounded in time.
std::string receiveAll(int fd) {
  // Returns on the peer's orderly close or on a receive error. A silent gap of kPeerWaitMs appends
  // `<timeout>`, so a hang shows up as a mismatched string rather than a stalled test.
  std::string got;
  char chunk[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, kPeerWaitMs) != 1) return got + "<timeout>";
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
  }
}

void sendText(int fd, const std::string& text) {
  // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE, and a short send fails the
  // calling test.
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Closes the peer's end with a reset instead of an orderly close.
void resetPeer(Fd& peer) {
  // Linger switched on with a zero time-out makes the following close send a reset.
  const linger hard{1, 0};
  setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(peer.fd);
  peer.fd = -1;
}

std::string hexHandle(SocketHandle handle) {
  char text[16];
  // Eight upper-case hex digits, the form the module's messages show inside `[0x...]`.
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(handle));
  return text;
}

// ---------------------------------------------------------------------------------------------
// Error names and numbers.

TEST(SocketErrorNames, KnownNumbersHaveTheirTextsAndOthersNone) {
  struct Case {
    int number;
    const char* text;
  };
  // An empty text means the number has no name, and this includes numbers lying between named
  // ones, such as 10010.
  constexpr Case kCases[] = {
      {10004, "Interrupted system call"},
      {10009, "Bad file number"},
      {10024, "Too many open sockets"},
      {10035, "Operation would block"},
      {10038, "Socket operation on non-socket"},
      {10049, "Can't assign requested address"},
      {10054, "Connection reset by peer"},
      {10058, "Can't send after socket shutdown"},
      {10059, "Too many references: can't splice"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10071, "Too many levels of remote in path"},
      {10091, "Network system is unavailable"},
      {10093, "WSAStartup not yet called"},
      {10101, "Graceful shutdown in progress"},
      {11001, "Host not found"},
      {11004, "No host data of that type was found"},
      {0, ""},
      {-1, ""},
      {10000, ""},
      {10010, ""},
      {10072, ""},
      {10090, ""},
      {10102, ""},
      {11002, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(Socket_GetErrorName(c.number), c.text) << "case: " << c.number;
  }
}

TEST(SocketErrorNames, SystemErrorsMapToWindowsSocketsNumbers) {
  struct Case {
    int system;
    int number;
  };
  // Each errno value is expected to turn into its Windows Sockets number, and 0 stays 0.
  const Case kCases[] = {
      {EWOULDBLOCK, 10035},
      {EAGAIN, 10035},
      {ECONNRESET, 10054},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EPIPE, 10058},
      {ENOTSOCK, 10038},
      {EINTR, 10004},
      {EMFILE, 10024},
      {EADDRINUSE, 10048},
      {EINPROGRESS, 10036},
      {ENOTCONN, 10057},
      {EPROTONOSUPPORT, 10043},
      {kPlatformLookupNoHost, 11001},
      {kPlatformLookupNoAddress, 11004},
      {0, 0},
      {EIO, EIO},  // no counterpart: the system number stays
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Socket_MapSystemError(c.system), c.number) << "case: errno " << c.system;
  }
}

// ---------------------------------------------------------------------------------------------
// Connection.

TEST(SocketConnection, CreateGivesClosedDefaultsAndDeleteNullsThePointer) {
  // A handle of 0 marks a closed socket, and both time-outs start at 30000.
  SocketStruct* s = nullptr;
  ASSERT_EQ(Socket_Create(&s), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tag, kSocketTag);
  EXPECT_EQ(s->handle, 0);
  EXPECT_EQ(s->readTimeout, 30000);
  EXPECT_EQ(s->writeTimeout, 30000);
  EXPECT_EQ(s->blocking, 1);
  EXPECT_EQ(s->verbose, 0);
  EXPECT_EQ(s->secure, 0);
  EXPECT_EQ(Socket_IsOpen(s), 0);
  int blocking = 0;
  EXPECT_EQ(Socket_GetBlocking(s, &blocking), 1);
  EXPECT_EQ(blocking, 1);
  EXPECT_EQ(Socket_Close(s), 1);  // closing a closed socket does nothing
  EXPECT_EQ(Socket_Delete(&s), 1);
  EXPECT_EQ(s, nullptr);
}

TEST(SocketConnection, LocalNamesResolve) {
  SocketHostStruct host;
  // Filling the record with 0x55 shows that the lookup writes the name and the address rather than
  // leaving earlier bytes in place.
  std::memset(&host, 0x55, sizeof(host));
  ASSERT_EQ(Socket_LookupHost(&host, "localhost"), 1);
  EXPECT_STREQ(host.name, "localhost");
  EXPECT_EQ(std::memcmp(host.address, kLoopback, 4), 0);
  ASSERT_EQ(Socket_LookupHost(&host, "127.0.0.1"), 1);
  EXPECT_EQ(std::memcmp(host.address, kLoopback, 4), 0);
}

// A bracketed IPv6 literal is read, never looked up; the record lists it as the one address.
TEST(SocketConnection, BracketedIpv6LiteralsAreRead) {
  SocketHostStruct host;
  ASSERT_EQ(Socket_LookupHost(&host, "[::1]"), 1);
  ASSERT_EQ(host.count, 1);
  EXPECT_EQ(host.addresses[0].family, kSocketFamilyIpv6);
  const std::uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(host.addresses[0].bytes, loopback6, 16), 0);
  // The IPv4 address field stays zero for an IPv6 literal.
  EXPECT_EQ(host.address[0] | host.address[1] | host.address[2] | host.address[3], 0)
      << "no IPv4 address";
}

// Only these reach the resolver; the refused ones fail as an unknown host, without a lookup.
TEST(SocketConnection, OnlyHostNamesAreLookedUp) {
  struct Case {
    const char* name;
    std::string host;
    int accepted;
  };
  // 253 bytes is the longest name accepted; 254 is refused.
  const Case kCases[] = {
      {"name", "www.example-1.test", 1},
      {"underscore and trailing dot", "_srv.example.test.", 1},
      {"longest name", std::string(253, 'a'), 1},
      {"longer", std::string(254, 'a'), 0},
      {"empty", "", 0},
      {"bracketed literal", "[::1]", 1},
      {"bracketed IPv4 tail", "[::ffff:127.0.0.1]", 1},
      {"empty brackets", "[]", 0},
      {"unclosed", "[::1", 0},
      {"no hex in brackets", "[::g]", 0},
      {"bracket in a name", "a]b", 0},
      {"at sign", "user@host", 0},
      {"blank", "a b", 0},
      {"control byte", "a\x01b", 0},
      {"delete byte", "a\x7f" "b", 0},
      {"percent", "ho%73t", 0},
      {"non-ASCII", "h\xc3\xa9te", 0},
      {"colon", "::1", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Socket_IsHostName(c.host.c_str()), c.accepted) << "case: " << c.name;
    // Accepted names are not looked up, which would reach a real resolver. Refused ones must fail
    // with kPlatformLookupNoHost.
    if (c.accepted == 1) continue;
    SocketHostStruct host;
    EXPECT_EQ(Socket_LookupHost(&host, c.host.c_str()), 0) << "case: " << c.name;
    EXPECT_EQ(Socket_GetLastSystemError(), kPlatformLookupNoHost) << "case: " << c.name;
  }
}

// A label over 63 characters is refused by the C library before any resolver is asked.
TEST(SocketConnection, FailedLookupLeavesTheRecordZeroed) {
  const std::string name = std::string(64, 'a') + ".example";
  SocketHostStruct host;
  std::memset(&host, 0x55, sizeof(host));
  EXPECT_EQ(Socket_LookupHost(&host, name.c_str()), 0);
  // A failed lookup zeroes the whole record, so none of the 0x55 fill may remain.
  const SocketHostStruct zero{};
  EXPECT_EQ(std::memcmp(&host, &zero, sizeof(host)), 0);
  // A socket object that has done nothing still reports 11001, because the last error belongs to
  // the thread and not to one socket object.
  OwnedSocket socket;
  EXPECT_EQ(Socket_GetLastError(socket.get()), 11001);
  EXPECT_STREQ(Socket_GetLastErrorName(socket.get()), "Host not found");
}

TEST(SocketConnection, BytesTravelBothWaysAndAreCounted) {
  Connection c;
  ASSERT_TRUE(c.ok());
  SocketStruct* s = c.socket.get();
  EXPECT_EQ(Socket_IsOpen(s), 1);
  EXPECT_EQ(s->secure, 0);
  int sent = 0;
  ASSERT_EQ(Socket_Write(s, "hello", 5, &sent), 1);
  EXPECT_EQ(sent, 5);
  sendText(c.peer.fd, "world!");
  char buffer[64] = {};
  int received = 0;
  ASSERT_EQ(Socket_Read(s, buffer, sizeof(buffer), &received), 1);
  EXPECT_EQ(received, 6);
  EXPECT_EQ(std::string(buffer, 6), "world!");
  EXPECT_EQ(s->sentTotal, 5u);
  EXPECT_EQ(s->receivedTotal, 6u);
  EXPECT_EQ(s->sentSinceSample, 5u);
  EXPECT_EQ(s->receivedSinceSample, 6u);
  EXPECT_GT(s->firstReadTime, 0);
  EXPECT_GT(s->firstWriteTime, 0);
  // The times are taken in whole seconds, so a value with a fraction would fail here.
  EXPECT_EQ(s->lastReadTime, std::floor(s->lastReadTime));  // whole seconds
  // Deleting a connected socket closes it: the peer sees the bytes, then the end.
  SocketHandle handle = 0;
  // The handle is read before the object is deleted so that fcntl can check afterwards that the
  // descriptor was closed: F_GETFD fails on a descriptor that is not open.
  Socket_GetHandle(s, &handle);
  c.socket.reset();
  EXPECT_EQ(receiveAll(c.peer.fd), "hello");
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}

TEST(SocketConnection, RefusedConnectIsQuietUnlessVerbose) {
  Listener closed;
  ASSERT_TRUE(closed.ok());
  const int port = closed.port();
  // Once `stop()` has freed the port, a connect there is refused.
  closed.stop();  // nothing listens there any more

  OwnedSocket quiet;
  ASSERT_EQ(Socket_Open(quiet.get(), kSocketTypeTcp), 1);
  // Capturing stderr shows that a socket without verbose prints nothing when its connect fails.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Connect(quiet.get(), kLoopback, port), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Socket_GetLastError(quiet.get()), 10061);
  EXPECT_STREQ(Socket_GetLastErrorName(quiet.get()), "Connection refused");
  // The thread's last socket error is the socket module's own: a later failure elsewhere (here
  // a file that cannot be opened) does not replace it.
  FileStruct* file = nullptr;
  File_Create(&file);
  EXPECT_EQ(File_Open(file, u"/nonexistent-dir/file", kFileRead), 0);
  File_Delete(&file);
  EXPECT_EQ(Socket_GetLastError(quiet.get()), 10061);

  OwnedSocket loud;
  // With verbose set, the failed connect prints one line with the error name and the handle in
  // hex.
  Socket_SetVerbose(loud.get(), 1);
  ASSERT_EQ(Socket_Open(loud.get(), kSocketTypeTcp), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Connect(loud.get(), kLoopback, port), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Socket connect failed / Connection refused [0x" +
                hexHandle(loud.get()->handle) + "]\n");
}

TEST(SocketConnection, ConnectToAPeerThatNeverAnswersEndsAtTheTimeOut) {
  // A listener that never accepts and whose queue is full drops further connection requests,
  // the same as an unreachable host: the connect must end at the socket's time-out.
  Fd full(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::memcpy(&address.sin_addr, kLoopback, 4);
  ASSERT_EQ(bind(full.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A backlog of 0 lets only a few connections complete before the queue is full and further
  // requests are dropped.
  ASSERT_EQ(listen(full.fd, 0), 0);
  socklen_t size = sizeof(address);
  getsockname(full.fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);

  OwnedSocket fillers[4];
  int dropped = -1;  // the first socket whose connect did not complete
  for (int i = 0; i < 4 && dropped < 0; ++i) {
    // The read time-out of 300 is set before each connect and bounds it here, as the 10060 below
    // shows.
    Socket_SetReadTimeout(fillers[i].get(), 300);
    ASSERT_EQ(Socket_Open(fillers[i].get(), kSocketTypeTcp), 1);
    if (Socket_Connect(fillers[i].get(), kLoopback, port) != 1) dropped = i;
  }
  // At least one connect must complete first, or the queue was never shown to be full.
  ASSERT_GE(dropped, 1) << "the listener's queue never filled";
  EXPECT_EQ(Socket_GetLastError(fillers[dropped].get()), 10060);
  EXPECT_STREQ(Socket_GetLastErrorName(fillers[dropped].get()), "Connection timed out");
}

TEST(SocketConnection, PortsOutsideTheRangeAreRefused) {
  OwnedSocket socket;
  ASSERT_EQ(Socket_Open(socket.get(), kSocketTypeTcp), 1);
  // 65616 does not wrap to port 80; it fails with 10022.
  EXPECT_EQ(Socket_Connect(socket.get(), kLoopback, 65536 + 80), 0);
  EXPECT_EQ(Socket_GetLastError(socket.get()), 10022);
}

TEST(SocketConnection, FailedOpenLeavesTheInvalidHandle) {
  OwnedSocket socket;
  Socket_SetVerbose(socket.get(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Open(socket.get(), kSocketTypeUdp), 0);  // no datagram protocol on a stream
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Open socket failed / Protocol not supported [0xFFFFFFFF]\n");
  // A failed Open leaves kInvalidSocket, not 0, in the handle. IsOpen therefore still reports 1,
  // Close fails and leaves the handle as it is, and a later Open replaces it.
  EXPECT_EQ(socket.get()->handle, kInvalidSocket);
  EXPECT_EQ(socket.get()->type, kSocketTypeUdp);
  EXPECT_EQ(Socket_IsOpen(socket.get()), 1);
  EXPECT_EQ(Socket_Close(socket.get()), 0);
  EXPECT_EQ(socket.get()->handle, kInvalidSocket);
  ASSERT_EQ(Socket_Open(socket.get(), kSocketTypeTcp), 1);
  EXPECT_GT(socket.get()->handle, 0);
}

// TLS records a peer received: true when every one is a handshake or an alert, so no
// application byte went out.
bool onlyHandshakeRecords(const std::string& bytes) {
  std::size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const auto type = static_cast<unsigned char>(bytes[at]);
    if (type != 0x16 && type != 0x15) return false;
    at += 5 + (static_cast<unsigned char>(bytes[at + 3]) << 8 |
               static_cast<unsigned char>(bytes[at + 4]));
  }
  return at == bytes.size() && !bytes.empty();
}

// A secure connection without a TLS session (no TLS in the build, or a failed handshake) stands
// but refuses all transfer; closing it releases the descriptor without shutdown traffic.
TEST(SocketConnection, SecureConnectionWithoutSessionRefusesTransfer) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  Fd peer;
  // No TLS server: it answers the greeting with plain text.
  std::thread serve([&] {
    peer.fd = listener.accept();
    if (peer.fd >= 0) send(peer.fd, "HTTP/1.0 400 Bad Request\r\n\r\n", 28, MSG_NOSIGNAL);
  });
  OwnedSocket socket;
  SocketStruct* s = socket.get();
  // Bounds the handshake's wait for the server's answer.
  Socket_SetReadTimeout(s, kPeerWaitMs);
  ASSERT_EQ(Socket_Open(s, kSocketTypeTcp), 1);
  testing::internal::CaptureStderr();
  const int connected = Socket_ConnectSecure(s, kLoopback, listener.port(), "127.0.0.1");
  const std::string printed = testing::internal::GetCapturedStderr();
  serve.join();
  ASSERT_GE(peer.fd, 0);
  // Both builds fail the connect without printing and name the failure; only the failure text
  // differs.
  const bool tls = Platform_TlsIsAvailable() == 1;
  if (tls) {
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(printed, "");
    EXPECT_STREQ(Socket_GetSecureFailure(s), "Secure connection failed: wrong version number");
  } else {
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(printed, "");
    EXPECT_STREQ(Socket_GetSecureFailure(s), "Secure sockets are not supported by this build");
  }
  EXPECT_EQ(s->secure, 1);
  // These plain bytes from the peer must never be handed to the caller.
  sendText(peer.fd, "data");

  char buffer[16];
  // Starting at 7 makes it visible that a refused read resets the count to 0.
  int count = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Read(s, buffer, sizeof(buffer), &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Socket_Write(s, "x", 1, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Socket_SetVerbose(s, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Read(s, buffer, sizeof(buffer), &count), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Socket requires security layer\n");
  // Neither refused transfer is counted.
  EXPECT_EQ(s->receivedTotal + s->sentTotal, 0u);

  const SocketHandle handle = s->handle;
  // Close clears both the handle and the secure flag.
  EXPECT_EQ(Socket_Close(s), 1);
  EXPECT_EQ(s->handle, 0);
  EXPECT_EQ(s->secure, 0);
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  // Only the greeting (and an alert) went out with TLS; nothing at all without.
  const std::string got = receiveAll(peer.fd);
  if (tls) {
    EXPECT_TRUE(onlyHandshakeRecords(got)) << got.size() << " bytes";
  } else {
    EXPECT_EQ(got, "");
  }
}

// ---------------------------------------------------------------------------------------------
// Reading and writing.

TEST(SocketTransfer, SilentPeerGivesSuccessWithNoBytesAfterTheTimeOut) {
  Connection c;
  ASSERT_TRUE(c.ok());
  char buffer[8];
  int received = -5;
  Socket_SetReadTimeout(c.socket.get(), 0);  // a pure poll
  EXPECT_EQ(Socket_Read(c.socket.get(), buffer, sizeof(buffer), &received), 1);
  EXPECT_EQ(received, 0);

  Socket_SetReadTimeout(c.socket.get(), 1);  // one slice of a second
  received = -5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Socket_Read(c.socket.get(), buffer, sizeof(buffer), &received), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(received, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(900));  // it blocked in the wait, no spinning
  // A read that times out adds nothing to the received total.
  EXPECT_EQ(c.socket.get()->receivedTotal, 0u);
}

TEST(SocketTransfer, PeerCloseEndsTheReadsAfterTheData) {
  Connection c;
  ASSERT_TRUE(c.ok());
  // The peer sends two bytes and closes. Each of the first two reads gets one byte with success,
  // and the third returns 0 with no bytes, which marks the end of the stream.
  sendText(c.peer.fd, "ab");
  close(c.peer.fd);
  c.peer.fd = -1;
  char byte = 0;
  int received = 0;
  EXPECT_EQ(Socket_Read(c.socket.get(), &byte, 1, &received), 1);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(Socket_Read(c.socket.get(), &byte, 1, &received), 1);
  EXPECT_EQ(byte, 'b');
  EXPECT_EQ(Socket_Read(c.socket.get(), &byte, 1, &received), 0);
  EXPECT_EQ(received, 0);
}

TEST(SocketTransfer, ResetFailsWithoutAMessage) {
  Connection c;
  ASSERT_TRUE(c.ok());
  Socket_SetVerbose(c.socket.get(), 1);
  resetPeer(c.peer);
  char buffer[8];
  int received = 0;
  testing::internal::CaptureStderr();
  // A reset fails the read with a negative count and 10054, and prints nothing even with verbose
  // on.
  EXPECT_EQ(Socket_Read(c.socket.get(), buffer, sizeof(buffer), &received), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(received, 0);
  EXPECT_EQ(Socket_GetLastError(c.socket.get()), 10054);
}

// The write fails like any other send; the process gets no signal.
TEST(SocketTransfer, WriteToAResetPeerFails) {
  Connection c;
  ASSERT_TRUE(c.ok());
  Socket_SetVerbose(c.socket.get(), 1);
  resetPeer(c.peer);
  int result = 1;
  int sent = 0;
  std::string output;
  // The local stack may still accept a write after the reset, so up to five tries are made; the
  // stderr of the last try is kept for the check below.
  for (int i = 0; i < 5 && result == 1; ++i) {
    testing::internal::CaptureStderr();
    result = Socket_Write(c.socket.get(), "ping", 4, &sent);
    output = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(result, 0);
  EXPECT_LT(sent, 0);
  const int error = Socket_GetLastError(c.socket.get());
  // 10054 when the reset itself is reported, or 10058 when the send fails as a broken pipe, which
  // maps to that number.
  EXPECT_TRUE(error == 10054 || error == 10058) << error;
  const std::string expected = std::string("Error: Socket write failed / ") +
                               Socket_GetErrorName(error) + " [0x" +
                               hexHandle(c.socket.get()->handle) + "]\n";
  EXPECT_EQ(output, expected);
  EXPECT_EQ(Socket_Write(c.socket.get(), "ping", 4, &sent), 0);  // and again: still no signal
  EXPECT_LT(sent, 0);
}

TEST(SocketTransfer, WriteAfterShutdownFailsWithItsName) {
  Connection c;
  ASSERT_TRUE(c.ok());
  // After the sending side is shut down, a write fails and the peer sees the end of the stream
  // with no bytes.
  ASSERT_EQ(Socket_Shutdown(c.socket.get()), 1);
  int sent = 0;
  EXPECT_EQ(Socket_Write(c.socket.get(), "late", 4, &sent), 0);
  EXPECT_LT(sent, 0);
  EXPECT_STREQ(Socket_GetLastErrorName(c.socket.get()), "Can't send after socket shutdown");
  EXPECT_EQ(receiveAll(c.peer.fd), "");
}

// With a peer that does not read, a large write goes out in part and a full buffer makes the
// write wait out its time-out; once the peer reads, the rest follows and no byte is lost.
TEST(SocketTransfer, PartialWritesLoseNothing) {
  Connection c;
  ASSERT_TRUE(c.ok());
  SocketStruct* s = c.socket.get();
  Socket_SetWriteTimeout(s, 1);
  // 32 MiB, more than can be queued while the peer is not reading. Each byte depends on its
  // position, so a lost or moved byte shows up in the final compare.
  std::vector<char> data(32 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const int total = static_cast<int>(data.size());

  int done = 0;
  int sent = 0;
  // The first write is accepted only in part: more than 0 bytes and fewer than all of them.
  ASSERT_EQ(Socket_Write(s, data.data(), total, &sent), 1);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, total);
  done += sent;
  bool stalled = false;  // a write that found no room within its time-out
  // Writes go on until one succeeds with 0 bytes sent, which is a write that waited out its
  // time-out against full buffers.
  for (int i = 0; i < 1000 && !stalled; ++i) {
    ASSERT_EQ(Socket_Write(s, data.data() + done, total - done, &sent), 1);
    stalled = sent == 0;
    done += sent;
  }
  EXPECT_TRUE(stalled);

  std::string got;
  // Draining the peer on another thread frees room, and receiveAll returns once the Close below
  // ends the stream.
  std::thread reader([&] { got = receiveAll(c.peer.fd); });
  // A longer time-out lets each write wait for the reader.
  Socket_SetWriteTimeout(s, 5000);
  for (int i = 0; i < 100000 && done < total; ++i) {
    if (Socket_Write(s, data.data() + done, total - done, &sent) != 1) break;
    done += sent;
  }
  EXPECT_EQ(done, total);
  Socket_Close(s);
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == std::string(data.data(), data.size()));
  // `sentTotal` counts every byte across all the partial writes, including the stalled ones.
  EXPECT_EQ(s->sentTotal, static_cast<std::uint64_t>(total));
}

// A verbose transfer prints the byte count over the buffer size, then a hex dump of 16 bytes a row
// with its offset, padded with 00 to a full row. Bytes such as %, carriage return and line feed
// show as dots.
TEST(SocketTransfer, VerboseTransfersPrintProgressAndHexDump) {
  Connection c;
  ASSERT_TRUE(c.ok());
  Socket_SetVerbose(c.socket.get(), 1);
  sendText(c.peer.fd, "he%lo");
  char buffer[16];
  int received = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Socket_Read(c.socket.get(), buffer, sizeof(buffer), &received), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Socket read [5 / 16]\n"
            "00000000: 68 65 25 6c 6f 00 00 00 00 00 00 00 00 00 00 00 [ he.lo........... ]\n");

  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  int sent = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Socket_Write(c.socket.get(), request, 18, &sent), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Socket write [18 / 18]\n"
            "00000000: 47 45 54 20 2f 20 48 54 54 50 2f 31 2e 30 0d 0a [ GET / HTTP/1.0.. ]\n"
            "00000010: 0d 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 [ ................ ]\n");
}

TEST(SocketTransferDeathTest, ReadingIntoNoRoomStops) {
  // The threadsafe style runs the death statement in a freshly executed child process, which is
  // needed in a binary that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reading into a zero-sized buffer ends the process with code 1 and this message; the brackets
  // are escaped for the regular expression.
  EXPECT_EXIT(
      {
        SocketStruct* s = nullptr;
        Socket_Create(&s);
        char byte = 0;
        int received = 0;
        Socket_Read(s, &byte, 0, &received);
      },
      testing::ExitedWithCode(1), "Socket cannot read into buffer of size \\[0\\]!");
}

// ---------------------------------------------------------------------------------------------
// Rates.

TEST(SocketRates, SampledOncePerSecond) {
  OwnedSocket socket;
  SocketStruct* s = socket.get();
  double readRate = -1;
  double writeRate = -1;
  ASSERT_EQ(Socket_GetRates(s, &readRate, &writeRate), 1);  // only starts the clock
  EXPECT_EQ(readRate, 0);
  EXPECT_EQ(writeRate, 0);
  EXPECT_GT(s->rateTime, 0);

  // Two seconds ago a sample began; 1000 bytes came in and 300 went out since.
  bool sameSecond = false;
  // The rate is the bytes since the sample divided by the seconds since `rateTime`: 1000 / 2 = 500
  // and 300 / 2 = 150. The checks are made only when `before` and `after` fall in the same second,
  // and up to five tries are allowed for that.
  for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
    double before = 0;
    Time_GetSeconds(&before);
    s->rateTime = before - 2;
    s->receivedSinceSample = 1000;
    s->sentSinceSample = 300;
    Socket_GetRates(s, &readRate, &writeRate);
    double again = -1;
    double againWrite = -1;
    Socket_GetRates(s, &again, &againWrite);
    double after = 0;
    Time_GetSeconds(&after);
    sameSecond = before == after;
    if (sameSecond) {
      EXPECT_EQ(readRate, 500);
      EXPECT_EQ(writeRate, 150);
      EXPECT_EQ(again, 500);  // within the same second the rates stand
      EXPECT_EQ(againWrite, 150);
      // Taking the sample moves `rateTime` to the current second and clears the byte counts.
      EXPECT_EQ(s->rateTime, before);
      EXPECT_EQ(s->receivedSinceSample, 0u);
    }
  }
  EXPECT_TRUE(sameSecond);
}

// ---------------------------------------------------------------------------------------------
// Wait sets and the wait.

SocketSelectStruct emptySet() {
  // Value-initialised so that the set starts empty; the tag marks it as a wait set for the calls
  // that take one.
  SocketSelectStruct set{};
  set.tag = kSocketSelectTag;
  return set;
}

TEST(SocketSelect, AddCountsEveryAddButHoldsAHandleOnce) {
  OwnedSocket socket;
  ASSERT_EQ(Socket_Open(socket.get(), kSocketTypeTcp), 1);
  SocketSelectStruct set = emptySet();
  EXPECT_EQ(SocketSelect_IsSet(&set, socket.get()), 0);
  EXPECT_EQ(SocketSelect_Add(&set, socket.get()), 1);
  EXPECT_EQ(SocketSelect_Add(&set, socket.get()), 1);
  // `count` counts every add, while `set.count` holds the handle only once.
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(set.set.count, 1u);
  EXPECT_EQ(SocketSelect_IsSet(&set, socket.get()), 1);
  for (int i = 2; i < 64; ++i) EXPECT_EQ(SocketSelect_Add(&set, socket.get()), 1);
  // 64 adds are allowed, duplicates included.
  EXPECT_EQ(SocketSelect_Add(&set, socket.get()), 0);  // the 65th
  EXPECT_EQ(set.count, 64);
}

TEST(SocketSelect, WaitKeepsOnlyTheReadyHandles) {
  Connection quiet;
  Connection talking;
  ASSERT_TRUE(quiet.ok() && talking.ok());
  sendText(talking.peer.fd, "x");
  SocketSelectStruct readSet = emptySet();
  SocketSelect_Add(&readSet, quiet.socket.get());
  SocketSelect_Add(&readSet, talking.socket.get());
  SocketSelectStruct writeSet = emptySet();
  SocketSelect_Add(&writeSet, quiet.socket.get());
  SocketSelectStruct errorSet = emptySet();  // empty: not waited on
  int stop = 0;
  int count = 0;
  // On return each set holds only its ready handles. The count of 2 is talking's readable handle
  // plus quiet's writable one.
  ASSERT_EQ(Socket_Wait(&readSet, &writeSet, &errorSet, &stop, 2000, &count), 1);
  EXPECT_EQ(count, 2);  // one readable, one writable
  EXPECT_EQ(SocketSelect_IsSet(&readSet, talking.socket.get()), 1);
  EXPECT_EQ(SocketSelect_IsSet(&readSet, quiet.socket.get()), 0);
  EXPECT_EQ(SocketSelect_IsSet(&writeSet, quiet.socket.get()), 1);

  stop = 1;  // a raised stop flag ends the wait before the first slice
  SocketSelectStruct again = emptySet();
  SocketSelect_Add(&again, talking.socket.get());
  EXPECT_EQ(Socket_Wait(&again, nullptr, nullptr, &stop, 30000, &count), 0);
}

// Descriptors above the classic set size are waited on like any other.
TEST(SocketSelect, HighDescriptorsAreServed) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // 2100 leaves room to duplicate a descriptor at 2000, above the 1024 that a classic select set
  // holds.
  constexpr rlim_t kWanted = 2100;
  if (limit.rlim_cur < kWanted) {
    if (limit.rlim_max < kWanted) GTEST_SKIP() << "descriptor limit too low";
    limit.rlim_cur = kWanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  Connection c;
  ASSERT_TRUE(c.ok());
  // The duplicate takes the lowest free number from 2000 up. The original is closed and the object
  // is given the high one, so the read's wait must handle it.
  const int high = fcntl(c.socket.get()->handle, F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(high, 2000);
  close(c.socket.get()->handle);
  c.socket.get()->handle = high;
  sendText(c.peer.fd, "far");
  char buffer[8];
  int received = 0;
  ASSERT_EQ(Socket_Read(c.socket.get(), buffer, sizeof(buffer), &received), 1);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)), "far");
}

// A wait that fails is printed whatever the verbose flag says, and a read behind it fails
// instead of asking the caller to try again.
TEST(SocketSelect, FailedWaitIsPrintedAndFailsTheRead) {
  OwnedSocket closed;  // handle 0: no socket
  char buffer[4];
  int received = 0;
  testing::internal::CaptureStderr();
  // Descriptor 0 is the standard input, not a socket, so the wait fails with the non-socket error.
  // The line is printed without verbose, and the count comes back negative.
  EXPECT_EQ(Socket_Read(closed.get(), buffer, sizeof(buffer), &received), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Socket select failed [Socket operation on non-socket]\n");
  EXPECT_LT(received, 0);
}

// ---------------------------------------------------------------------------------------------
// Secure connections against nginx with test certificates.

constexpr char kSmallPage[] = "<html><body><p>small page over TLS</p></body></html>\n";

using vek_test::certificates;

class SocketTls : public testing::Test {
 protected:
  // Each test starts its own server with the shared test certificates, writes the small page into
  // the server's www directory and points the socket at the test CA before opening it. Builds
  // without TLS skip the test.
  void SetUp() override {
    if (Platform_TlsIsAvailable() != 1) GTEST_SKIP() << "this build has no TLS";
    ASSERT_TRUE(certificates().ok()) << certificates().error();
    server_ = std::make_unique<vek_test::NginxTls>(certificates());
    ASSERT_TRUE(server_->running()) << server_->error();
    server_->server().writeFile("www/small.html", kSmallPage);
    ASSERT_EQ(Socket_SetCaFile(socket_.get(), certificates().caFile().c_str()), 1);
    ASSERT_EQ(Socket_Open(socket_.get(), kSocketTypeTcp), 1);
  }

  // The name given is the one the server's certificate is checked against; it defaults to
  // 127.0.0.1.
  int connect(const char* name = "127.0.0.1") {
    return Socket_ConnectSecure(socket_.get(), kLoopback, server_->tlsPort(), name);
  }

  // Writes may be partial, so this loops for up to 100 rounds and fails if the text is not all
  // sent.
  void writeAll(const std::string& text) {
    std::size_t done = 0;
    for (int round = 0; round < 100 && done < text.size(); ++round) {
      int sent = 0;
      ASSERT_EQ(Socket_Write(socket_.get(), text.data() + done,
                             static_cast<int>(text.size() - done), &sent),
                1);
      done += static_cast<std::size_t>(sent);
    }
    ASSERT_EQ(done, text.size());
  }

  std::unique_ptr<vek_test::NginxTls> server_;
  OwnedSocket socket_;
};

// With Keep-Alive the server leaves the connection open, so no poll announces the bytes that
// the session already decrypted: each one-byte read must still get its byte at once.
TEST_F(SocketTls, BytesHeldByTheSessionAreReadWithoutWaiting) {
  ASSERT_EQ(connect("localhost"), 1);
  SocketStruct* s = socket_.get();
  const std::string request = "GET /small.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
  writeAll(request);
  Socket_SetReadTimeout(s, 1000);
  std::string got;
  const std::string page = kSmallPage;
  // Reads one byte at a time until the response ends with the page, stopping at 4096 bytes so that
  // a wrong response cannot loop forever.
  while (got.size() < 4096 &&
         (got.size() < page.size() || got.compare(got.size() - page.size(), page.size(), page))) {
    char byte = 0;
    int received = 0;
    ASSERT_EQ(Socket_Read(s, &byte, 1, &received), 1);
    ASSERT_EQ(received, 1) << "after " << got.size() << " bytes: " << got;
    got += byte;
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_EQ(s->receivedTotal, got.size());  // plain bytes, as the caller sees them
  EXPECT_EQ(s->sentTotal, request.size());

  // Nothing more comes: the next read waits out its time-out and reports no bytes.
  char buffer[64];
  int received = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Socket_Read(s, buffer, sizeof(buffer), &received), 1);
  EXPECT_EQ(received, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(SocketTls, VerboseLinesShowPlainBytesAndTheCloseEndsTheReads) {
  ASSERT_EQ(connect(), 1);
  SocketStruct* s = socket_.get();
  Socket_SetVerbose(s, 1);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  int sent = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Socket_Write(s, request, 18, &sent), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Socket write [18 / 18]\n"
            "00000000: 47 45 54 20 2f 20 48 54 54 50 2f 31 2e 30 0d 0a [ GET / HTTP/1.0.. ]\n"
            "00000010: 0d 0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 [ ................ ]\n");
  char buffer[16];
  int received = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Socket_Read(s, buffer, sizeof(buffer), &received), 1);
  // The read fills the whole buffer with the first 16 bytes of the server's answer.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Socket read [16 / 16]\n"
            "00000000: 48 54 54 50 2f 31 2e 31 20 34 30 33 20 46 6f 72 [ HTTP/1.1 403 For ]\n");

  // HTTP/1.0: the server sends the rest of its page and closes.
  Socket_SetVerbose(s, 0);
  int result = 1;
  // A successful read with no bytes would be a time-out, so each successful read must carry bytes.
  // The server's close then ends the loop with 0 and no bytes.
  for (int round = 0; round < 1000 && result == 1; ++round) {
    result = Socket_Read(s, buffer, sizeof(buffer), &received);
    ASSERT_TRUE(result == 0 || received > 0) << "a read timed out";
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, 0);
  // An orderly end leaves no secure failure text.
  EXPECT_STREQ(Socket_GetSecureFailure(s), "");
  EXPECT_EQ(Socket_Close(s), 1);
}

// A refused certificate leaves the connection secure without a session; the next plain
// connection forgets the failure.
TEST_F(SocketTls, RefusedCertificateIsNamedAndNothingIsSent) {
  SocketStruct* s = socket_.get();
  Socket_SetVerbose(s, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_ConnectSecure(s, kLoopback, server_->otherPort(), "127.0.0.1"), 0);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "Error: Certificate verify failed: IP address mismatch [0x" + hexHandle(s->handle) + "]\n");
  EXPECT_STREQ(Socket_GetSecureFailure(s), "Certificate verify failed: IP address mismatch");
  EXPECT_EQ(s->secure, 1);
  // The failure leaves `secure` set with no session. A transfer is then refused with a count of 0,
  // not a negative one as after a network error.
  EXPECT_EQ(s->tls, nullptr);
  int sent = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Socket_Write(s, "GET", 3, &sent), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Socket requires security layer\n");
  EXPECT_EQ(Socket_Close(s), 1);

  // A plain connect on the same object clears both the failure text and the secure flag.
  ASSERT_EQ(Socket_Open(s, kSocketTypeTcp), 1);
  ASSERT_EQ(Socket_Connect(s, kLoopback, server_->server().port()), 1);
  EXPECT_STREQ(Socket_GetSecureFailure(s), "");
  EXPECT_EQ(s->secure, 0);
}

TEST(SocketSecureSettings, CaFilePathMustFit) {
  OwnedSocket socket;
  EXPECT_EQ(Socket_SetCaFile(socket.get(), "/etc/ssl/extra.pem"), 1);
  EXPECT_STREQ(socket.get()->caFile, "/etc/ssl/extra.pem");
  // A path of kSocketCaFileSize bytes leaves no room for the terminator, so it is refused and the
  // previous path stays. An empty path is accepted and clears the setting.
  const std::string tooLong(kSocketCaFileSize, 'a');
  EXPECT_EQ(Socket_SetCaFile(socket.get(), tooLong.c_str()), 0);
  EXPECT_STREQ(socket.get()->caFile, "/etc/ssl/extra.pem");
  EXPECT_EQ(Socket_SetCaFile(socket.get(), ""), 1);
  EXPECT_STREQ(socket.get()->caFile, "");
}

}  // namespace
