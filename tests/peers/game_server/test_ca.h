// TestCa: a throw-away certificate authority and one server certificate
// for the loopback fake servers, made at run time (nothing is committed).
// The server certificate names 127.0.0.1, ::1 and localhost.
//
//   auto ca = TestCa::Make();           // keys are P-256, valid for a day
//   ca->TrustInThisProcess();           // SSL_CERT_FILE=<dir>/ca.pem
//   FakeGameServer::Start({.transport = FakeTransport::Tls, .ca = &*ca});
//
// The files live in a private temporary folder removed with the object.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tarvo::fake {

inline constexpr std::string_view kTestCaOpenSsl = "test_ca.openssl";

class TestCa {
 public:
  static Result<TestCa> Make();

  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;
  ~TestCa();

  const std::string& CaCertPem() const { return ca_pem_; }
  const std::string& ServerCertPem() const { return server_cert_pem_; }
  const std::string& ServerKeyPem() const { return server_key_pem_; }
  // Path of a file holding CaCertPem().
  const std::string& CaFile() const { return ca_file_; }

  // Sets SSL_CERT_FILE to CaFile() for this process and clears SSL_CERT_DIR,
  // so the dialer trusts this CA and nothing else. Call before starting
  // threads that dial.
  void TrustInThisProcess() const;

 private:
  TestCa() = default;
  std::string dir_;
  std::string ca_file_;
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace tarvo::fake
