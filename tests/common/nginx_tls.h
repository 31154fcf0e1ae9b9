// nginx with TLS for tests: the plain server of Nginx (common/nginx.h) plus three TLS servers
// on their own ephemeral 127.0.0.1 ports, sharing its pages and password file:
//   tls   - certificate for 127.0.0.1 and localhost from the trusted test CA
//   other - certificate for other.example only, from the trusted test CA
//   rogue - certificate for 127.0.0.1 and localhost from a CA no test trusts
// "@TLSPORT@" in the extra directives is replaced by the tls server's port, "@PORT@" by the
// plain one's. The TLS servers are extra server blocks handed to Nginx as directives of its own
// block: the text closes that block first, and Nginx closes the last one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/nginx.h"
#include "common/tls_certs.h"

namespace vek_test {

class NginxTls {
 public:
  NginxTls(const TestCertificates& pki, const std::string& plainLocations = "",
           const std::string& tlsLocations = "")
      : tlsPort_(freePort()),
        otherPort_(freePort()),
        roguePort_(freePort()),
        server_(compose(pki, plainLocations, tlsLocations)) {}

  NginxTls(const NginxTls&) = delete;
  NginxTls& operator=(const NginxTls&) = delete;

  Nginx& server() { return server_; }
  bool running() const { return server_.running(); }
  const std::string& error() const { return server_.error(); }
  int tlsPort() const { return tlsPort_; }
  int otherPort() const { return otherPort_; }

  std::string httpUrl(const std::string& path) const { return server_.url(path); }
  std::string httpsUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(tlsPort_) + path;
  }
  std::string otherUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(otherPort_) + path;
  }
  std::string rogueUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(roguePort_) + path;
  }

 private:
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    ::close(fd);
    return ntohs(where.sin_port);
  }

  std::string withTlsPort(std::string text) const {
    const std::string key = "@TLSPORT@";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), std::to_string(tlsPort_));
    }
    return text;
  }

  static std::string serverBlock(const TestCertificates& pki, int port, const std::string& name) {
    return "  }\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
           " ssl;\n    ssl_certificate " + pki.certificate(name) + ";\n    ssl_certificate_key " +
           pki.key(name) + ";\n    root @DIR@/www;\n";
  }

  std::string compose(const TestCertificates& pki, const std::string& plainLocations,
                      const std::string& tlsLocations) const {
    return withTlsPort(plainLocations) + serverBlock(pki, otherPort_, "other") +
           serverBlock(pki, roguePort_, "rogue") + serverBlock(pki, tlsPort_, "server") +
           "    location /private/ { auth_basic \"Quorvel test\"; auth_basic_user_file "
           "@DIR@/htpasswd; }\n" +
           withTlsPort(tlsLocations);
  }

  int tlsPort_;
  int otherPort_;
  int roguePort_;
  Nginx server_;
};

}  // namespace vek_test
