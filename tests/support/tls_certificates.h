// A throw-away certificate authority and one server certificate it signed, made with the
// openssl command in a folder of the caller's, for loopback HTTPS fakes that clients reach
// by trusting that authority alone.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane::test_support {

struct TlsCertificates {
  std::filesystem::path ca;    // the authority's certificate (PEM)
  std::filesystem::path cert;  // the server's certificate (PEM)
  std::filesystem::path key;   // the server's private key (PEM)
};

// Makes the files in `dir` for a server named by each of `names` (DNS names; "127.0.0.1"
// is added as an address); empty paths when openssl failed.
inline TlsCertificates make_tls_certificates(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  const std::string d = dir.string();
  std::string san = "subjectAltName=IP:127.0.0.1";
  for (const auto& n : names) san += ",DNS:" + n;
  const std::string quiet = " >/dev/null 2>&1";
  const std::string commands[] = {
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout '" + d + "/ca.key' -out '" + d +
          "/ca.pem' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req -newkey rsa:2048 -nodes -subj /CN=fake -keyout '" + d + "/server.key' -out '" + d + "/server.csr'",
      "openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
          "/ca.key' -CAcreateserial -days 2 -extfile '" + d + "/server.ext' -out '" + d + "/server.pem'",
  };
  std::ofstream(dir / "server.ext") << san << "\n";
  for (const auto& c : commands) {
    if (std::system((c + quiet).c_str()) != 0) return {};
  }
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace quorvane::test_support
