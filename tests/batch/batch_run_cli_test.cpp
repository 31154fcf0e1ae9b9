// The list run's seams through the binary: -per-host against a server that counts its
// concurrent connections, standard output closed in the middle of a list, and a terminal that
// shows the progress line and the pages on one screen.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch/list_output.h"
#include "common/isolated_network.h"
#include "common/loopback.h"
#include "common/process.h"
#include "common/pseudo_terminal.h"
#include "common/scripted_server.h"
#include "platform/platform_tls.h"

using test_process::RunOptions;
using test_process::RunTool;
using vek_test::ListFolder;

namespace {

// A loopback HTTP server that serves each connection on a thread of its own after `delayMs`,
// counting the connections open at once. Bounded: at most `maxConnections`, and it stops
// accepting after `lifetimeMs`.
class ConcurrentServer {
 public:
  ConcurrentServer(int delayMs, int maxConnections, int lifetimeMs = 20000)
      : delayMs_(delayMs), maxConnections_(maxConnections), lifetimeMs_(lifetimeMs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    ::listen(listener_, 64);
    socklen_t length = sizeof where;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~ConcurrentServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : served_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  int peak() const { return peak_; }
  int total() const { return total_; }

 private:
  void acceptAll() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
    while (!stop_ && total_ < maxConnections_ && std::chrono::steady_clock::now() < until) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++total_;
      const int now = ++active_;
      int seen = peak_;
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      served_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    char head[4096];
    ::recv(fd, head, sizeof head, 0);  // one read: the request is small
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\n<a href=x>x</a>";
    --active_;  // counted as closed before the reply, so the next may be counted at once
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  const int delayMs_;
  const int maxConnections_;
  const int lifetimeMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> total_{0};
  std::thread acceptor_;
  std::vector<std::thread> served_;
};

TEST(BatchRunCli, PerHostBoundsTheConnectionsToOneHost) {
  for (const int perHost : {1, 3}) {
    ConcurrentServer server(150, 8);
    ListFolder folder;
    std::string list;
    for (int i = 0; i < 8; ++i) {
      list += vek_test::loopbackUrl(server.port(), "/" + std::to_string(i)) + "\n";
    }
    const test_process::ProcessResult r =
        RunTool({"-list", folder.file("list.txt", list), "-links", "-silent", "-per-host",
                 std::to_string(perHost)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vek_test::linesOf(r.out).size(), 8u) << r.out;
    EXPECT_EQ(server.total(), 8);
    // Eight pages held 150 ms each by the server: the bound is reached, never passed.
    EXPECT_EQ(server.peak(), perHost) << "per-host " << perHost;
  }
}

// A reader that goes away after the first bytes: the run ends quietly with status 1, and what
// it read is the run's output from its start.
TEST(BatchRunCli, StandardOutputClosedInTheMiddleOfAList) {
  ListFolder folder;
  std::string list;
  std::string expected;
  const std::string links(2000, 'l');
  for (int i = 0; i < 400; ++i) {
    const std::string page =
        folder.file("p" + std::to_string(i) + ".html", "<a href=" + links + std::to_string(i) + ">");
    list += page + "\n";
    expected += page + "\t" + links + std::to_string(i) + "\n";
  }
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = test_process::detail::spawn(
      VEK_TOOL_PATH, {"-list", folder.file("list.txt", list), "-links", "-silent"}, RunOptions{},
      null, out[1], err[1], {out[0], err[0]});
  ::close(null);
  ::close(out[1]);
  ::close(err[1]);
  std::string read;
  char chunk[8192];
  while (read.size() < 100000) {
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0) break;
    read.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(out[0]);  // the reader goes
  std::string errors;
  for (ssize_t got; (got = ::read(err[0], chunk, sizeof chunk)) > 0;) {
    errors.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(errors, "");
  ASSERT_GE(read.size(), 100000u);
  EXPECT_EQ(read, expected.substr(0, read.size())) << "the output is the run's from its start";
}

// Standard output and standard error on one terminal: the progress line is always taken away
// (or redrawn) before a page's line, so the two never share a line.
TEST(BatchRunCli, ProgressAndPagesNeverShareALineOnOneTerminal) {
  // Pages that take a while, so that the progress line is drawn between them.
  vek_test::ScriptedServer server(
      {vek_test::Script{.bytes = "HTTP/1.0 200 OK\r\n\r\n<a href=slow>x</a>", .dripMs = 12}},
      20000, 8);
  ListFolder folder;
  std::string list;
  for (int i = 0; i < 6; ++i) {
    list += folder.file("f" + std::to_string(i) + ".html", "<a href=file>x</a>") + "\n";
    list += server.url("/" + std::to_string(i)) + "\n";
  }
  vek_test::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios raw{};
  tcgetattr(pty.terminal(), &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.terminal(), TCSANOW, &raw);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = test_process::detail::spawn(
      VEK_TOOL_PATH, {"-list", folder.file("list.txt", list), "-links"}, RunOptions{}, null,
      pty.terminal(), pty.terminal(), {});
  ::close(null);
  pty.closeTerminal();
  std::string shown;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{pty.master(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      continue;
    }
    char chunk[4096];
    const ssize_t got = ::read(pty.master(), chunk, sizeof chunk);
    if (got <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  ::kill(pid, SIGKILL);  // our own child, if it is still there
  ::waitpid(pid, nullptr, 0);
  ASSERT_NE(shown.find(" pages/s"), std::string::npos) << "no progress line was drawn";
  // Every drawn progress line is followed by a carriage return: a clear or the next draw.
  int draws = 0;
  for (std::size_t at = shown.find(" pages/s"); at != std::string::npos;
       at = shown.find(" pages/s", at + 1)) {
    const std::size_t end = shown.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    ++draws;
    EXPECT_TRUE(end + 3 < shown.size() && shown[end + 3] == '\r')
        << "a line follows the progress line: " << shown.substr(end, 60);
  }
  // Taken out, the draws and clears leave the pages and the summary, each on a line of its own.
  std::string lines;
  for (std::size_t at = 0; at < shown.size();) {
    if (shown[at] == '\r') {
      at = shown.find("\x1b[K", at) + 3;
      continue;
    }
    lines += shown[at++];
  }
  const std::vector<std::string> got = vek_test::linesOf(lines);
  ASSERT_EQ(got.size(), 13u) << lines;
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_TRUE(got[i].ends_with(i % 2 == 0 ? "\tfile" : "\tslow")) << got[i];
  }
  EXPECT_EQ(got[12].rfind("Summary: 12 pages, 0 failed, ", 0), 0u) << got[12];
  EXPECT_GT(draws, 0);
}

// Each kind of failure is one line, alone and as one source of a list (with its source before
// it there); the other pages of the list print all the same.
TEST(BatchRunCli, OneLinePerFailureOfEachKind) {
  // Inside a network of its own, so that the name lookup meant to fail sends nothing out.
  vek_test::IsolatedNetwork network;
  if (!network.ok()) GTEST_SKIP() << network.error();
  ListFolder folder;
  const std::string good = folder.file("good.html", "<a href=good>x</a>");
  const std::string missing = folder.path("missing.html");
  vek_test::RefusingPort refusing;
  using vek_test::Script;
  vek_test::ScriptedServer plain({Script{.readRequest = false, .bytes = "HTTP/1.0 400 Bad\r\n\r\n"}},
                                 20000, 4);
  vek_test::ScriptedServer dripping(
      {Script{.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'd'), .dripMs = 100}}, 20000,
      4);
  vek_test::ScriptedServer notFound({Script{.bytes = "HTTP/1.0 404 Not Found\r\n\r\ngone"}},
                                    20000, 4);
  const std::string https = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  const struct {
    const char* name;
    std::string source;
    std::vector<std::string> extra;
    std::string line;
  } kCases[] = {
      {"missing file", missing, {},
       "Error: Unable to open html file for reading [No such file or directory] [" + missing +
           "]\n"},
      {"unreadable file", folder.path(""), {},
       "Error: Unable to open html file for reading [Is a directory] [" + folder.path("") +
           "]\n"},
      {"refused connection", vek_test::loopbackUrl(refusing.port(), "/"), {},
       "Error: Url retrieval failure [Socket failed to connect to host]\n"},
      {"name lookup", "http://nothing-here.test/", {},
       "Error: Url retrieval failure [DNS lookup failed]\n"},
      {"time-out", dripping.url("/"), {"-timeout", "1"},
       "Error: Url retrieval failure [Connection timed out]\n"},
      {"TLS refused", https, {},
       Platform_TlsIsAvailable() == 1
           ? "Error: Url retrieval failure [Secure connection failed: wrong version number]\n"
           : "Error: Url retrieval failure [Secure sockets are not supported by this build]\n"},
      {"HTTP status with -fail", notFound.url("/"), {"-fail"},
       "Error: Url retrieval failure [HTTP 404 Not Found]\n"},
  };
  for (const auto& c : kCases) {
    const bool address = c.source.find("://") != std::string::npos;
    std::vector<std::string> single = {address ? "-url" : "-in", c.source, "-links", "-silent"};
    single.insert(single.end(), c.extra.begin(), c.extra.end());
    const test_process::ProcessResult alone = RunTool(single);
    EXPECT_EQ(alone.err, c.line) << "case: " << c.name;
    EXPECT_EQ(alone.out, "") << "case: " << c.name;
    EXPECT_EQ(alone.status, 1) << "case: " << c.name;

    std::vector<std::string> listed = {
        "-list", folder.file("list.txt", good + "\n" + c.source + "\n"), "-links", "-silent"};
    listed.insert(listed.end(), c.extra.begin(), c.extra.end());
    const test_process::ProcessResult inList = RunTool(listed);
    EXPECT_EQ(inList.err, c.source + "\t" + c.line) << "case: " << c.name;
    EXPECT_EQ(inList.out, good + "\tgood\n") << "case: " << c.name;
    EXPECT_EQ(inList.status, 1) << "case: " << c.name;
  }
}

}  // namespace
