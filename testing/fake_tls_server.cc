/*
 * Makes a throwaway certificate authority and four leaf certificates as PEM files, serves one leaf
 * over HTTPS, and swaps the environment variables that point at authorities. TestCertificates has
 * to be built first, because FakeTlsServer loads the leaf's certificate and key from the files it
 * wrote. The server's thread runs from the end of the constructor until the destructor joins it.
 */
#include "testing/fake_tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace korva_testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a test key");
  return key;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names the
// issuer and subject, which values like "hash" need to compute their content.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1)
    throw std::runtime_error("cannot extend a test cert");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate named `common_name` for `key`, valid from `from` to `to` seconds from now, signed by
// `issuer` with `issuer_key` (itself when null).
Cert make_cert(const char* common_name, EVP_PKEY* key, long from, long to, bool authority, X509* issuer,
               EVP_PKEY* issuer_key, long serial, const char* address = "IP:127.0.0.1") {
  Cert cert(X509_new(), &X509_free);
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Both offsets are added to the current time, so a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // When the certificate signs itself, its own subject is copied as the issuer name, so the
  // subject must be filled in before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // A client that connects to an IP address checks it against this entry, which is what sets
    // OtherHost apart: its common name is the same as the others'.
    add_extension(cert.get(), signer, NID_subject_alt_name, address);
  }
  // "hash" is computed from the public key, so the key must be set by now.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields above; a later change would
  // invalidate it.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign a test cert");
  return cert;
}

// Writes whichever of the two is not null; the key goes out unencrypted, with no passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!f || (cert != nullptr && PEM_write_X509(f.get(), cert) != 1) ||
      (key != nullptr && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1))
    throw std::runtime_error("cannot write " + path.string());
}

const char* leaf_name(TestCertificates::Leaf leaf) {
  switch (leaf) {
    case TestCertificates::Leaf::SignedByCa:
      return "signed";
    case TestCertificates::Leaf::ExpiredSignedByCa:
      return "expired";
    case TestCertificates::Leaf::SelfSigned:
      return "self-signed";
    case TestCertificates::Leaf::OtherHost:
      return "other-host";
  }
  return "";
}

}  // namespace

// `dir` must already exist, since ca.pem is written before any directory is created. The
// authority's key stays in memory and is gone when the constructor returns, so no further leaf can
// be signed by it.
TestCertificates::TestCertificates(const std::filesystem::path& dir)
    : dir_(dir), ca_file_(dir / "ca.pem"), ca_dir_(dir / "ca-dir") {
  constexpr long kDay = 86400;
  const Key ca_key = new_key();
  const Cert ca = make_cert("Korva Test CA", ca_key.get(), -kDay, 30 * kDay, true, nullptr, nullptr, 1);
  write_pem(ca_file_, ca.get(), nullptr);
  std::filesystem::create_directories(ca_dir_);
  // OpenSSL finds an authority in a directory by this file name: eight hex digits of the subject
  // hash, then ".0" for the first certificate with that hash. That takes 10 characters and the
  // terminator, which fits in 16.
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
  write_pem(ca_dir_ / hashed, ca.get(), nullptr);

  struct Made {
    Leaf leaf;
    long from, to;
    bool by_ca;
    const char* address;
  };
  // The authority has serial 1, so the leaves get 2 to 5 in the order below.
  long serial = 2;
  for (const Made m : {Made{Leaf::SignedByCa, -kDay, 30 * kDay, true, "IP:127.0.0.1"},
                       Made{Leaf::ExpiredSignedByCa, -3 * kDay, -kDay, true, "IP:127.0.0.1"},
                       Made{Leaf::SelfSigned, -kDay, 30 * kDay, false, "IP:127.0.0.1"},
                       Made{Leaf::OtherHost, -kDay, 30 * kDay, true, "IP:127.0.0.2"}}) {
    const Key key = new_key();
    const Cert cert = make_cert("127.0.0.1", key.get(), m.from, m.to, false, m.by_ca ? ca.get() : nullptr,
                                m.by_ca ? ca_key.get() : nullptr, serial++, m.address);
    // The locals `cert` and `key` hide the member functions of the same names, hence this->.
    write_pem(this->cert(m.leaf), cert.get(), nullptr);
    write_pem(this->key(m.leaf), nullptr, key.get());
  }
}

std::filesystem::path TestCertificates::cert(Leaf leaf) const {
  return dir_ / (std::string(leaf_name(leaf)) + ".pem");
}

std::filesystem::path TestCertificates::key(Leaf leaf) const {
  return dir_ / (std::string(leaf_name(leaf)) + "-key.pem");
}

FakeTlsServer::FakeTlsServer(const TestCertificates& certs, TestCertificates::Leaf leaf)
    : server_(std::make_unique<httplib::SSLServer>(certs.cert(leaf).c_str(), certs.key(leaf).c_str())) {
  // The constructor of SSLServer does not throw on a bad certificate or key; is_valid() is where
  // it shows.
  if (!server_->is_valid()) throw std::runtime_error("the TLS test server has no usable certificate");
  const auto ok = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  };
  server_->Get(".*", ok);
  server_->Post(".*", ok);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the TLS test server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::yield();
}

FakeTlsServer::~FakeTlsServer() {
  server_->stop();
  // No joinable() check is needed: the thread is started in the constructor, and a constructor
  // that throws leaves no object to destroy.
  thread_.join();
}

// `name` should be one of kNames, as those are the variables saved and restored. The environment
// belongs to the whole process, so two of these must be destroyed in reverse order of creation.
CaVariables::CaVariables(const char* name, const std::string& value) {
  for (const char* n : kNames) {
    const char* v = std::getenv(n);
    // The value is copied because getenv's pointer may not outlive the unsetenv below. nullopt
    // keeps "not set" apart from "set to empty".
    saved_.emplace_back(n, v == nullptr ? std::nullopt : std::optional<std::string>(v));
    unsetenv(n);
  }
  if (name != nullptr) setenv(name, value.c_str(), 1);
}

CaVariables::~CaVariables() {
  for (const auto& [n, v] : saved_) {
    if (v)
      setenv(n, v->c_str(), 1);
    else
      unsetenv(n);
  }
}

std::string FakeTlsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace korva_testing
