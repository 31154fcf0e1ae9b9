// Loopback helpers for network tests: addresses, a port that nothing listens on, one that counts
// the connections made to it, and the placeholder substitution used in scripted replies and
// server configurations.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vek_test {

// "http://HOST:PORT" + path.
inline std::string loopbackUrl(int port, const std::string& path,
                               const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + std::to_string(port) + path;
}

// Replaces every `from` in `text` by `to`; the replacement itself is never searched again.
inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A 127.0.0.1 port that is bound but never listens: connections to it are refused for as long
// as the object lives, and no other program can take the port meanwhile. Destroyed, it leaves a
// port that was free a moment ago, for a server that picks its port before it starts.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t length = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A 127.0.0.1 port that listens but never accepts: the system completes every connection made
// to it, so the connections made so far can be counted without a server thread racing the
// count.
class ListeningPort {
 public:
  ListeningPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    ::listen(fd_, 64);
    socklen_t length = sizeof where;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
  }
  ~ListeningPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListeningPort(const ListeningPort&) = delete;
  ListeningPort& operator=(const ListeningPort&) = delete;

  int port() const { return port_; }
  // Takes every connection waiting and closes it; how many there were.
  int takeConnections() {
    int count = 0;
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A 127.0.0.1 port that was free when asked.
inline int freeLoopbackPort() {
  return RefusingPort().port();
}

}  // namespace vek_test
