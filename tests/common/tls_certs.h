// Certificates for TLS tests, made with the openssl command in a temporary directory: a private
// CA with a server certificate for 127.0.0.1, ::1 and localhost and one for another name only, and
// a second CA (never trusted by the tests) with its own certificate for 127.0.0.1 and localhost.
// Every file is removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.h"

namespace vek_test {

class TestCertificates {
 public:
  TestCertificates() {
    char pattern[] = "/tmp/quorvel-pki-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    if (!makeCa("ca", "Quorvel Test CA") || !makeCa("rogue-ca", "Quorvel Rogue CA") ||
        !makeServer("server", "ca", "IP:127.0.0.1,IP:::1,DNS:localhost") ||
        !makeServer("other", "ca", "DNS:other.example") ||
        !makeServer("rogue", "rogue-ca", "IP:127.0.0.1,DNS:localhost")) {
      return;
    }
  }

  ~TestCertificates() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The trusted CA's certificate (PEM), for -cacert.
  std::string caFile() const { return file("ca.pem"); }
  // The untrusted CA's certificate.
  std::string rogueCaFile() const { return file("rogue-ca.pem"); }
  // Certificate and key of a server: "server" (127.0.0.1, localhost), "other" (other.example),
  // "rogue" (127.0.0.1, localhost, issued by the untrusted CA).
  std::string certificate(const std::string& name) const { return file(name + ".pem"); }
  std::string key(const std::string& name) const { return file(name + ".key"); }

 private:
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }

  bool openssl(const std::vector<std::string>& args) {
    const test_process::ProcessResult r = test_process::RunProcess("/usr/bin/openssl", args);
    if (r.status == 0) return true;
    error_ = "openssl " + args[0] + " failed: " + r.err;
    return false;
  }

  // A self-signed CA with its own configuration, independent of the system's openssl.cnf.
  bool makeCa(const std::string& name, const std::string& commonName) {
    write(name + ".cnf",
          "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + commonName +
              "\n[ext]\nbasicConstraints = critical, CA:TRUE\n"
              "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n");
    return openssl({"req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-keyout", file(name + ".key"), "-out",
                    file(name + ".pem"), "-days", "3", "-config", file(name + ".cnf"),
                    "-extensions", "ext"});
  }

  bool makeServer(const std::string& name, const std::string& ca, const std::string& altNames) {
    write(name + ".cnf",
          "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Quorvel test server\n"
          "[ext]\nbasicConstraints = critical, CA:FALSE\n"
          "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
          "authorityKeyIdentifier = keyid\nsubjectAltName = " +
              altNames + "\n");
    return openssl({"req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-keyout", file(name + ".key"), "-out",
                    file(name + ".csr"), "-config", file(name + ".cnf")}) &&
           openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".pem"), "-CAkey",
                    file(ca + ".key"), "-set_serial", std::to_string(++serial_), "-days", "2",
                    "-out", file(name + ".pem"), "-extfile", file(name + ".cnf"), "-extensions",
                    "ext"});
  }

  std::string dir_;
  std::string error_;
  int serial_ = 1;
};

// Made once per test program: every test shares the same CAs and server certificates.
inline const TestCertificates& certificates() {
  static const TestCertificates pki;
  return pki;
}

}  // namespace vek_test
