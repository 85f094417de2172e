/*
 * Builds a test server's identity in the constructor: a P-256 key and a certificate signed with
 * that same key. The subject doubles as the issuer, and signing comes last because the signature
 * covers the fields set before it. certificate_pem then writes the certificate out as text, and
 * the destructor frees both OpenSSL objects.
 */
#include "self_signed.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quillmere::testing {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it fills both roles here.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("Cannot build a certificate extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

}  // namespace

SelfSigned::SelfSigned(const std::vector<std::string>& dns_names) {
  key = EVP_EC_gen("prime256v1");
  if (!key) throw std::runtime_error("Cannot generate the test server key");
  cert = X509_new();
  // The version field counts from zero: 2 means v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  const std::string common_name = dns_names.empty() ? "localhost" : dns_names.front();
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  std::string san;
  for (const std::string& dns : dns_names) san += "DNS:" + dns + ",";
  san += "DNS:localhost,IP:127.0.0.1";
  add_extension(cert, NID_subject_alt_name, san.c_str());
  if (X509_sign(cert, key, EVP_sha256()) == 0) {
    throw std::runtime_error("Cannot sign the test server certificate");
  }
}

SelfSigned::~SelfSigned() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::string SelfSigned::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

}  // namespace quillmere::testing
