#pragma once
// A self-signed certificate for loopback HTTPS fakes, made with the openssl command at test
// start: clients reach the fake by trusting this certificate itself.

#include <chrono>
#include <filesystem>

#include "platform/process.h"

namespace quorvane::testing {

// Makes cert.pem and key.pem (CN and address 127.0.0.1) in `dir`; false when openssl fails.
inline bool make_test_certificate(const std::filesystem::path& dir) {
  auto r = platform::run_process(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
       (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      {}, std::chrono::seconds(60));
  return r && r->exit_code == 0;
}

}  // namespace quorvane::testing
