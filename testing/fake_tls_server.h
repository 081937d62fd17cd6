// A loopback HTTPS server for tests of the certificate checks, with certificates made at run time: a
// private authority, and leaf certificates for 127.0.0.1 that it signs (valid or expired) or that sign
// themselves. Nothing is looked up by name; everything lives in the caller's directory.
#pragma once

#include <httplib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korva_testing {

// PEM files in `dir`: "ca.pem" (the authority) and "ca-dir/<subject hash>.0" (the same, as a
// certificate directory names it), and one certificate and key per kind of leaf.
class TestCertificates {
 public:
  // OtherHost is signed by the authority for 127.0.0.2 only.
  enum class Leaf { SignedByCa, ExpiredSignedByCa, SelfSigned, OtherHost };

  explicit TestCertificates(const std::filesystem::path& dir);

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& ca_dir() const { return ca_dir_; }
  std::filesystem::path cert(Leaf leaf) const;
  std::filesystem::path key(Leaf leaf) const;

 private:
  std::filesystem::path dir_, ca_file_, ca_dir_;
};

// Answers "ok" to every GET and POST over TLS with the given leaf, on 127.0.0.1 at a free port.
class FakeTlsServer {
 public:
  FakeTlsServer(const TestCertificates& certs, TestCertificates::Leaf leaf);
  ~FakeTlsServer();
  FakeTlsServer(const FakeTlsServer&) = delete;
  FakeTlsServer& operator=(const FakeTlsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT/"

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// While it lives, of the variables that name certificate authorities (CURL_CA_BUNDLE, SSL_CERT_FILE,
// SSL_CERT_DIR) only `name` is set, to `value` (none with a null name); they are restored afterwards.
class CaVariables {
 public:
  static constexpr std::array<const char*, 3> kNames = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  explicit CaVariables(const char* name = nullptr, const std::string& value = {});
  ~CaVariables();
  CaVariables(const CaVariables&) = delete;
  CaVariables& operator=(const CaVariables&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace korva_testing
