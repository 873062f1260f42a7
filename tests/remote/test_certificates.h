// Certificates for the whole test program, made once by test-certs.sh: a CA,
// the server at 127.0.0.1, a client.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "keylib/tls/tls.h"

namespace remote_test {

class TestCertificates {
 public:
  TestCertificates() {
    char name[] = "/tmp/remote-certs.XXXXXX";
    dir_ = mkdtemp(name);
    const std::string command = std::string(TEST_CERTS_SCRIPT) + " " + dir_.string() +
                                " subjectAltName=IP:127.0.0.1 >/dev/null";
    made_ = std::system(command.c_str()) == 0;
  }
  ~TestCertificates() { std::filesystem::remove_all(dir_); }
  bool made() const { return made_; }
  // name: "server" or "client".
  keylib::tls::Files For(const std::string& name) const {
    return {(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string(),
            (dir_ / "ca.pem").string()};
  }

 private:
  std::filesystem::path dir_;
  bool made_ = false;
};

inline const TestCertificates& Certificates() {
  static const TestCertificates certificates;
  return certificates;
}

}  // namespace remote_test
