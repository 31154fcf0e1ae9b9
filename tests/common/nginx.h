// A real web server for tests: nginx started as a child process of the test (no daemon, no
// master process, no privileges needed) with its own configuration, pages and password file in
// a temporary directory, listening on an ephemeral 127.0.0.1 port; killed by its pid at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/loopback.h"
#include "common/process.h"
#include "common/test_files.h"

namespace vek_test {

class Nginx {
 public:
  // The Basic-auth area of the plain server, for other server blocks that want the same.
  static constexpr char kPrivateLocation[] =
      "    location /private/ { auth_basic \"Quorvel test\"; auth_basic_user_file "
      "@DIR@/htpasswd; }\n";

  // `locations` are extra directives of the plain server's block; `servers` are further whole
  // server blocks. "@PORT@" and "@DIR@" in both are replaced by the plain server's port and the
  // directory.
  explicit Nginx(const std::string& locations = "", const std::string& servers = "") {
    char pattern[] = "/tmp/quorvel-nginx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/www/private");
    std::filesystem::create_directories(dir_ + "/tmp");
    port_ = freeLoopbackPort();
    writeFile("nginx.conf", config(locations, servers));
    start();
  }

  ~Nginx() {
    stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string www(const std::string& name) const { return dir_ + "/www/" + name; }
  std::string url(const std::string& path) const { return loopbackUrl(port_, path); }

  // Writes a file below the directory (e.g. "www/page.html").
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }

  // Adds a user to the Basic-auth password file, hashed by openssl (apr1).
  bool addUser(const std::string& user, const std::string& password) const {
    const test_process::ProcessResult r =
        test_process::RunProcess("/usr/bin/openssl", {"passwd", "-apr1", password});
    if (r.status != 0 || r.out.empty()) return false;
    std::ofstream(dir_ + "/htpasswd", std::ios::app) << user << ":" << r.out;
    return true;
  }

 private:
  std::string config(const std::string& locations, const std::string& servers) const {
    // Runs in the foreground as one process; every path the server writes is in the directory.
    std::string text =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid @DIR@/nginx.pid;\nerror_log @DIR@/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log off;\n"
        "  client_body_temp_path @DIR@/tmp/body;\n"
        "  proxy_temp_path @DIR@/tmp/proxy;\n"
        "  fastcgi_temp_path @DIR@/tmp/fastcgi;\n"
        "  uwsgi_temp_path @DIR@/tmp/uwsgi;\n"
        "  scgi_temp_path @DIR@/tmp/scgi;\n"
        "  default_type text/html;\n"
        "  server {\n"
        "    listen 127.0.0.1:@PORT@;\n"
        "    root @DIR@/www;\n";
    text.append(kPrivateLocation).append(locations).append("  }\n").append(servers).append("}\n");
    replaceAll(text, "@PORT@", std::to_string(port_));
    replaceAll(text, "@DIR@", dir_);
    return text;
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

  void start() {
    const std::string binary = "/usr/sbin/nginx";
    if (::access(binary.c_str(), X_OK) != 0) {
      error_ = "nginx is not installed (scripts/setup.sh installs it)";
      return;
    }
    const std::string conf = dir_ + "/nginx.conf";
    const std::string errorLog = dir_ + "/error.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(binary.c_str(), "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e",
              errorLog.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded wait for the listener.
    for (int i = 0; i < 100; ++i) {
      if (accepting()) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "nginx exited at start: " + readFile(errorLog);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "nginx did not listen within 5 s: " + readFile(errorLog);
  }

  void stop() { test_process::stopServer(pid_); }

  std::string dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vek_test
