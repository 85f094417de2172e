#pragma once
// A throw-away self-signed certificate for the test servers that speak HTTPS.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace quillmere::testing {

// An EC key and a certificate valid for a week, for the given DNS names plus
// localhost and 127.0.0.1. Owns both.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  explicit SelfSigned(const std::vector<std::string>& dns_names);
  ~SelfSigned();
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;

  // The certificate in PEM form, for a client that is to trust it.
  std::string certificate_pem() const;
};

}  // namespace quillmere::testing
