// A real HTTP proxy for tests: tinyproxy started as a child process of the test in the
// foreground, configured from a file in a temporary directory, listening on an ephemeral
// 127.0.0.1 port; killed by its pid at the end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/process.h"
#include "common/test_files.h"

namespace vek_test {

class Tinyproxy {
 public:
  // `connectPorts`: the only ports a CONNECT may reach; `user` and `password`, when given, are
  // the Basic credentials the proxy demands.
  explicit Tinyproxy(const std::vector<int>& connectPorts, const std::string& user = "",
                     const std::string& password = "") {
    char pattern[] = "/tmp/quorvel-tinyproxy-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    port_ = freeLoopbackPort();
    std::string config = "Port " + std::to_string(port_) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nAllow 127.0.0.1\n"
                         "LogLevel Info\nLogFile \"" +
                         dir_ +
                         "/tinyproxy.log\"\n"
                         "ViaProxyName \"quorvel-test\"\n";
    for (int port : connectPorts) config += "ConnectPort " + std::to_string(port) + "\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    std::ofstream(dir_ + "/tinyproxy.conf") << config;
    start();
  }

  ~Tinyproxy() {
    stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool running() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The proxy's URL, with user information when given ("user:password@").
  std::string url(const std::string& userInfo = "") const {
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(port_);
  }
  std::string log() const { return readFile(dir_ + "/tinyproxy.log"); }

 private:
  void start() {
    const std::string binary = "/usr/bin/tinyproxy";
    if (::access(binary.c_str(), X_OK) != 0) {
      error_ = "tinyproxy is not installed (scripts/setup.sh test installs it)";
      return;
    }
    const std::string conf = dir_ + "/tinyproxy.conf";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(binary.c_str(), "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded wait for the listener.
    for (int i = 0; i < 100; ++i) {
      if (accepting()) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "tinyproxy exited at start: " + log();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "tinyproxy did not listen within 5 s: " + log();
  }

  bool accepting() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port_));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return ok;
  }

  void stop() { test_process::stopServer(pid_); }

  std::string dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vek_test
