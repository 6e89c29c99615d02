// HTTPS: the server certificate is checked against the system's trusted
// roots, so a service with a certificate of its own making is refused
// before any request reaches it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <thread>

#include "account/backend_client.h"
#include "fake_service_fixture.h"

namespace tarvo {
namespace {

// A key and a certificate that vouches for itself, so no trusted root leads to it. The struct owns
// both until its destructor.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago for an hour, so the dates give no reason for a refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The certificate names the very address the client dials, which leaves missing trust as the
    // reason to refuse it. X509_add_ext adds a copy, so the extension is freed here.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, san, -1);
      X509_EXTENSION_free(san);
    }
    // Signed last, because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(Https, UntrustedCertificateIsRefused) {
  SelfSigned id;
  ASSERT_NE(id.key, nullptr);
  httplib::SSLServer server(id.cert, id.key);
  ASSERT_TRUE(server.is_valid());
  // Counted on the server's threads and read on the test's.
  std::atomic<int> served{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  {
    auto client = NewBackendClient("https://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(client);
    auto r = (*client)->ListServers("at-secret", "key");
    ASSERT_FALSE(r);
    // Status 0 means no HTTP answer came. The wrapped error must mention the certificate, or a
    // plain connection failure would pass too.
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(r.error().code, kClientFailure);
    ASSERT_TRUE(r.error().Unwrap());
    EXPECT_EQ(r.error().Unwrap()->code, kHttpTransport) << r.error().Unwrap()->message;
    EXPECT_NE(r.error().Unwrap()->message.find("certificate"), std::string::npos) << r.error().Unwrap()->message;
  }
  EXPECT_EQ(served.load(), 0);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tarvo
