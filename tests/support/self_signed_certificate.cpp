/*
 * Makes a P-256 key and an X.509 certificate signed with that same key, turns both into PEM text
 * through memory BIOs, then writes the text to files in a fresh directory. The constructor does
 * all of this in that order and reports the failures it checks for as std::runtime_error. The
 * destructor removes the directory, so the file paths are good only while the object lives.
 */
#include "self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace ovex::testing {

namespace {

// Copies the text out, since the pointer refers to the BIO's own buffer, which goes away with
// BIO_free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // X.509 counts versions from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  // A fresh serial each time, so clients that cache certificates never mix two.
  ASN1_INTEGER_set(X509_get_serialNumber(cert),
                   static_cast<long>(randombytes_random() & 0x7fffffff));
  // Valid from an hour ago until 24 hours from now, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    // X509_add_ext stores a copy, so this one is freed on each round.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and extensions, so it has to come after the last of them is
  // set.
  X509_sign(cert, key, EVP_sha256());

  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  cert_pem_ = bio_text(cert_bio);
  key_pem_ = bio_text(key_bio);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);

  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/ovex-fake-tls-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  cert_file_ = directory_ + "/cert.pem";
  key_file_ = directory_ + "/key.pem";
  write_file(cert_file_, cert_pem_);
  write_file(key_file_, key_pem_);
}

SelfSignedCertificate::~SelfSignedCertificate() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ovex::testing
