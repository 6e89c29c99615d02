// Certificates built with OpenSSL's X509 API: a self-signed CA and a
// server certificate it signs, both with P-256 keys.
#include "peers/game_server/test_ca.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "protocol/tls_socket.h"

namespace tarvo::fake {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Error SslError(std::string_view what) {
  std::string detail = OpenSslErrorText();
  return Error(kTestCaOpenSsl, fmt::format("{}: {}", what, detail.empty() ? "failed" : detail));
}

// The context carries both certificates because "hash" digests the subject's public key and
// "keyid" copies the issuer's key identifier. The public key must therefore be set on cert before
// this runs.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate self-signed; issuer_key must then be the same key as key.
Result<Cert> MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool is_ca) {
  Cert cert(X509_new());
  if (!cert) return Fail(SslError("new certificate"));
  // X.509 versions count from zero: 2 means v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps a small clock difference from making the certificate not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  bool ok = true;
  if (is_ca) {
    ok = AddExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(cert.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    // "keyid" needs the subject key identifier that the CA branch puts on the issuer. Clients
    // match a dialled address against the IP entries of the alternative names, not the DNS ones.
    ok = AddExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyAgreement") &&
         AddExt(cert.get(), iss, NID_ext_key_usage, "serverAuth") &&
         AddExt(cert.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") &&
         AddExt(cert.get(), iss, NID_authority_key_identifier, "keyid");
  }
  if (!ok) return Fail(SslError("certificate extension"));
  // The signature covers all the fields and extensions set above, so it comes last. X509_sign
  // returns the signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return Fail(SslError("sign certificate"));
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, std::size_t(n));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase the private key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, std::size_t(n));
  BIO_free(bio);
  return out;
}

}  // namespace

Result<TestCa> TestCa::Make() {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return Fail(SslError("generate key"));
  auto ca = MakeCert(ca_key.get(), "tarvo test CA", nullptr, ca_key.get(), 1, true);
  if (!ca) return Fail(std::move(ca.error()));
  auto server = MakeCert(server_key.get(), "127.0.0.1", ca->get(), ca_key.get(), 2, false);
  if (!server) return Fail(std::move(server.error()));

  TestCa out;
  out.ca_pem_ = CertPem(ca->get());
  out.server_cert_pem_ = CertPem(server->get());
  out.server_key_pem_ = KeyPem(server_key.get());

  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-test-ca-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's writable buffer, and it
  // creates the folder for the current user only.
  if (!mkdtemp(tmpl.data())) return Fail(kTestCaOpenSsl, "cannot make a temporary folder for the test CA");
  // Set before the file is written, so that if writing fails the destructor still removes the
  // folder.
  out.dir_ = tmpl;
  out.ca_file_ = out.dir_ + "/ca.pem";
  std::ofstream f(out.ca_file_, std::ios::binary);
  f << out.ca_pem_;
  if (!f) return Fail(kTestCaOpenSsl, "cannot write " + out.ca_file_);
  return out;
}

// Emptying dir_ in the source marks it as owning no folder; otherwise its destructor would delete
// the files the new object now uses.
TestCa::TestCa(TestCa&& o) noexcept
    : dir_(std::exchange(o.dir_, {})),
      ca_file_(std::move(o.ca_file_)),
      ca_pem_(std::move(o.ca_pem_)),
      server_cert_pem_(std::move(o.server_cert_pem_)),
      server_key_pem_(std::move(o.server_key_pem_)) {}

TestCa& TestCa::operator=(TestCa&& o) noexcept {
  if (this != &o) {
    // Destroying first removes the folder this object held. The move constructor is noexcept, so
    // the object is always rebuilt afterwards; the self-check keeps it from deleting its own
    // folder.
    this->~TestCa();
    new (this) TestCa(std::move(o));
  }
  return *this;
}

TestCa::~TestCa() {
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(dir_, ec);
  }
}

void TestCa::TrustInThisProcess() const {
  ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

}  // namespace tarvo::fake
