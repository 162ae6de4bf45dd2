#pragma once

#include <string>

namespace ovex::testing {

// A throw-away P-256 key and a self-signed CA certificate for 127.0.0.1 and
// localhost, for the fakes that serve https. Both are kept as PEM text and as
// files in a private temporary directory, which goes away with the object; the
// certificate file is what a client trusts as its CA file.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  std::string directory_;
  std::string cert_pem_, key_pem_;
  std::string cert_file_, key_file_;
};

}  // namespace ovex::testing
