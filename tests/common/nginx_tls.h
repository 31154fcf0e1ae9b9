// nginx with TLS for tests: the plain server of Nginx (common/nginx.h) plus three TLS servers
// on their own ephemeral 127.0.0.1 ports, sharing its pages and password file:
//   tls   - certificate for 127.0.0.1 and localhost from the trusted test CA
//   other - certificate for other.example only, from the trusted test CA
//   rogue - certificate for 127.0.0.1 and localhost from a CA no test trusts
// "@TLSPORT@" in the extra directives is replaced by the tls server's port, "@PORT@" by the
// plain one's.
#pragma once

#include <string>

#include "common/loopback.h"
#include "common/nginx.h"
#include "common/tls_certs.h"

namespace vek_test {

class NginxTls {
 public:
  // `plainLocations` go to the plain server, `tlsLocations` to the tls one.
  NginxTls(const TestCertificates& pki, const std::string& plainLocations = "",
           const std::string& tlsLocations = "")
      : tlsPort_(freeLoopbackPort()),
        otherPort_(freeLoopbackPort()),
        roguePort_(freeLoopbackPort()),
        server_(
            withTlsPort(plainLocations),
            serverBlock(pki, otherPort_, "other", "") + serverBlock(pki, roguePort_, "rogue", "") +
                serverBlock(pki, tlsPort_, "server",
                            std::string(Nginx::kPrivateLocation) + withTlsPort(tlsLocations))) {}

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
  std::string withTlsPort(std::string text) const {
    replaceAll(text, "@TLSPORT@", std::to_string(tlsPort_));
    return text;
  }

  static std::string serverBlock(const TestCertificates& pki, int port, const std::string& name,
                                 const std::string& locations) {
    return "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
           " ssl;\n    ssl_certificate " + pki.certificate(name) + ";\n    ssl_certificate_key " +
           pki.key(name) + ";\n    root @DIR@/www;\n" + locations + "  }\n";
  }

  int tlsPort_;
  int otherPort_;
  int roguePort_;
  Nginx server_;
};

}  // namespace vek_test
