// A scripted HTTP peer for tests: a thread that listens on a loopback address, serves a fixed
// list of connections in order (each: read the request head, then play a reply script) and
// records every request byte for byte. Bounded in connections and in time; stops by itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vek_test {

struct PeerReply {
  std::string bytes;        // sent once the request head has arrived
  int dripMs = 0;           // > 0: send one byte, then wait this long, and so on
  int holdMs = 0;           // keep the connection open (silent) this long before closing
  bool readRequest = true;  // false: send at once, without waiting for the request
};

class HttpPeer {
 public:
  // Serves one connection per reply; gives up `lifetimeMs` after start.
  explicit HttpPeer(std::vector<PeerReply> replies, const char* address = "127.0.0.1",
                    int lifetimeMs = 20000)
      : replies_(std::move(replies)),
        deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof where;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  bool ok() const { return listener_ >= 0; }

  // Waits until every connection was served (or the lifetime ended), then gives the requests.
  const std::vector<std::string>& requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  // Waits for `events` on `fd` in slices so that a stop request is seen; false at the deadline.
  bool waitFor(int fd, short events, std::chrono::steady_clock::time_point until) {
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || now >= deadline_) return false;
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() < deadline_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string readHead(int fd) {
    std::string head;
    char byte[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!waitFor(fd, POLLIN, until)) break;
      const ssize_t n = ::recv(fd, byte, sizeof byte, 0);
      if (n <= 0) break;
      head.append(byte, static_cast<std::size_t>(n));
    }
    return head;
  }

  void sendAll(int fd, const char* data, std::size_t size) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (size > 0 && waitFor(fd, POLLOUT, until)) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Ends the connection gracefully: unread request bytes would otherwise turn the close into
  // a reset that can destroy the reply in flight.
  void finish(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (waitFor(fd, POLLIN, until) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }

  void serve() {
    for (const PeerReply& reply : replies_) {
      if (!waitFor(listener_, POLLIN, deadline_)) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      requests_.push_back(reply.readRequest ? readHead(fd) : std::string());
      if (reply.dripMs > 0) {
        for (char c : reply.bytes) {
          if (stop_) break;
          sendAll(fd, &c, 1);
          pause(reply.dripMs);
        }
      } else {
        sendAll(fd, reply.bytes.data(), reply.bytes.size());
      }
      if (reply.holdMs > 0) pause(reply.holdMs);
      finish(fd);
    }
  }

  std::vector<PeerReply> replies_;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// "http://127.0.0.1:PORT" + path.
inline std::string peerUrl(int port, const std::string& path, const char* host = "127.0.0.1") {
  return std::string("http://") + host + ":" + std::to_string(port) + path;
}

}  // namespace vek_test
