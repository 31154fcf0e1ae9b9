// A scripted raw-socket HTTP peer for transfer, CLI and fault tests: a thread on a loopback
// port that plays one script per connection (send, drip, stream forever, stay silent, close or
// reset) and records every request head byte for byte. Bounded in connections and in time;
// stops by itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"

namespace vek_test {

// Written with designators where only a few fields matter: {.bytes = reply, .holdMs = 500}.
struct Script {
  std::string path;         // non-empty: serves requests for exactly this target (see below)
  bool readRequest = true;  // false: plays at once, without waiting for the request head
  std::string bytes;        // sent once; "@PORT@" stands for the server's own port
  std::string endless;      // then sent over and over until the client goes away
  int dripMs = 0;           // > 0: one byte at a time, this long apart
  int holdMs = 0;           // then silence: until the client closes, at most this long
  bool reset = false;       // ends the connection with a reset instead of a close
  // Persistent connections: after `bytes`, each entry answers the next request head read on the
  // same connection (recorded like the first); an empty entry reads that head and answers
  // nothing. Then `holdMs` and the end as above.
  std::vector<std::string> then;
};

class ScriptedServer {
 public:
  // With paths in the scripts, each connection gets the script for its request target, or
  // the first script without a path. Without paths, connection i gets script i, the last
  // one repeating. Serves at most `maxConnections`; gives up `lifetimeMs` after start.
  // Listens on `address` (another loopback address, such as 127.0.0.2, makes another host;
  // "::1" listens on IPv6).
  explicit ScriptedServer(std::vector<Script> scripts, int lifetimeMs = 30000,
                          int maxConnections = 64, const char* address = "127.0.0.1")
      : scripts_(std::move(scripts)),
        address_(address),
        maxConnections_(maxConnections),
        deadline_(Clock::now() + std::chrono::milliseconds(lifetimeMs)) {
    for (const Script& s : scripts_) routed_ = routed_ || !s.path.empty();
    // An IPv6 address (such as ::1) is written in brackets in the server's URLs.
    const bool six = address_.find(':') != std::string::npos;
    if (six) urlHost_ = "[" + address_ + "]";
    listener_ = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage where{};
    auto* four = reinterpret_cast<sockaddr_in*>(&where);
    auto* sixWhere = reinterpret_cast<sockaddr_in6*>(&where);
    where.ss_family = six ? AF_INET6 : AF_INET;
    const bool parsed = six ? ::inet_pton(AF_INET6, address, &sixWhere->sin6_addr) == 1
                            : ::inet_pton(AF_INET, address, &four->sin_addr) == 1;
    const socklen_t size = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!parsed || ::bind(listener_, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof where;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(six ? sixWhere->sin6_port : four->sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return loopbackUrl(port_, path, urlHost_.empty() ? address_ : urlHost_);
  }
  // The connections accepted so far.
  int connections() const { return accepted_; }
  // The request heads received so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  // The request heads once `count` have been recorded, or after `waitMs` those received by then:
  // the tool may exit before the server has recorded its last connection.
  std::vector<std::string> requests(std::size_t count, int waitMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      std::vector<std::string> seen = requests();
      if (seen.size() >= count || Clock::now() >= until) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool expired() const { return stop_ || Clock::now() >= deadline_; }

  // Waits for `events` in slices so that a stop is seen; false at the deadline or stop.
  bool waitFor(int fd, short events, Clock::time_point until) const {
    while (!expired() && Clock::now() < until) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  std::string readHead(int fd) const {
    std::string head;
    char chunk[1024];
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!waitFor(fd, POLLIN, until)) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    return head;
  }

  // False once the client is gone (or time is up).
  bool sendAll(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
      if (!waitFor(fd, POLLOUT, deadline_)) return false;
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void pause(int ms) const {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!expired() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Silence until the client closes its side, at most `ms`.
  void hold(int fd, int ms) const {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char sink[4096];
    while (waitFor(fd, POLLIN, until)) {
      if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
  }

  // False once the client is gone.
  bool send(int fd, const std::string& bytes, int dripMs) const {
    if (dripMs <= 0) return sendAll(fd, bytes.data(), bytes.size());
    for (char byte : bytes) {
      if (!sendAll(fd, &byte, 1)) return false;
      pause(dripMs);
    }
    return true;
  }

  void play(int fd, const Script& script) {
    std::string bytes = script.bytes;
    replaceAll(bytes, "@PORT@", std::to_string(port_));
    bool alive = send(fd, bytes, script.dripMs);
    for (std::size_t i = 0; alive && i < script.then.size(); ++i) {
      const std::string head = readHead(fd);
      if (head.empty()) {
        alive = false;
        break;
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(head);
      }
      if (script.then[i].empty()) break;
      alive = send(fd, script.then[i], script.dripMs);
    }
    while (alive && !script.endless.empty() && !expired()) {
      alive = send(fd, script.endless, script.dripMs);
    }
    if (alive && script.holdMs > 0) hold(fd, script.holdMs);
    if (script.reset) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
      // Unread request bytes would turn the close into a reset: read them first.
      ::shutdown(fd, SHUT_WR);
      hold(fd, 300);
    }
    ::close(fd);
  }

  // Request target of "GET /x HTTP/1.0".
  static std::string target(const std::string& head) {
    const std::size_t start = head.find(' ');
    if (start == std::string::npos) return "";
    const std::size_t end = head.find(' ', start + 1);
    return head.substr(start + 1, end == std::string::npos ? end : end - start - 1);
  }

  const Script* pick(int index, const std::string& head) const {
    if (scripts_.empty()) return nullptr;
    if (!routed_) return &scripts_[std::min<std::size_t>(index, scripts_.size() - 1)];
    const std::string wanted = target(head);
    const Script* fallback = nullptr;
    for (const Script& s : scripts_) {
      if (s.path == wanted) return &s;
      if (s.path.empty() && fallback == nullptr) fallback = &s;
    }
    return fallback;
  }

  void serve() {
    for (int index = 0; index < maxConnections_; ++index) {
      if (!waitFor(listener_, POLLIN, deadline_)) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      const bool read = routed_ || scripts_.empty() ||
                        scripts_[std::min<std::size_t>(index, scripts_.size() - 1)].readRequest;
      const std::string head = read ? readHead(fd) : std::string();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        requests_.push_back(head);
      }
      const Script* script = pick(index, head);
      if (script != nullptr) {
        play(fd, *script);
      } else {
        ::close(fd);
      }
    }
  }

  std::vector<Script> scripts_;
  std::string address_;
  std::string urlHost_;  // the address as a URL writes it, when that differs
  bool routed_ = false;
  int maxConnections_;
  Clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vek_test
