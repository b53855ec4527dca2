#include "fakes/loopback_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

namespace quillon::testing {
namespace {

// These deleters let unique_ptr release OpenSSL objects with their own free functions, also when
// Check throws halfway.
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The context names both certificates because some values are computed from them: "hash" from the
// public key of cert, "keyid:always" from the key identifier of issuer. The public key must
// therefore be set before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  const int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ext is freed here in either case, before Check can throw.
  X509_EXTENSION_free(ext);
  Check(ok == 1, "X509_add_ext");
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (a CA of its own
// when null). Valid from an hour ago for a day.
CertPtr NewCert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // X.509 versions count from zero: 2 means v3, which extensions require.
  Check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // Clearing the top bit keeps the serial within 16 octets, since DER would otherwise put a zero
  // octet in front. A first byte of 0xC3 becomes 0x43.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  // A chain is built by matching this name with the subject of the issuer. With no issuer the
  // certificate names itself and becomes self-signed.
  Check(X509_set_issuer_name(cert.get(),
                             issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The leaf's authority key identifier is read from the issuer's subject key identifier, so the
  // CA must already carry that extension when a leaf is made.
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  return cert;
}

// The data pointer belongs to the BIO, so the bytes are copied into the string before the BIO is
// freed on return.
std::string ToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string ToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written unencrypted.
  Check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads straight from the string's memory without copying, so pem must outlive it; a
// temporary would leave it dangling.
BioPtr MemBio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Check(bio != nullptr, "BIO_new_mem_buf");
  return bio;
}

}  // namespace

TestPki MakeTestPki(const std::vector<std::string>& dns_names,
                    const std::vector<std::string>& ip_addresses) {
  const KeyPtr ca_key = NewKey();
  const CertPtr ca = NewCert(ca_key.get(), "quillon test CA", nullptr);
  Check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "X509_sign CA");

  const KeyPtr leaf_key = NewKey();
  // At least one of the two lists must have an entry, as front() on an empty vector is undefined.
  const std::string common_name = !dns_names.empty() ? dns_names.front() : ip_addresses.front();
  const CertPtr leaf = NewCert(leaf_key.get(), common_name, ca.get());
  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) AddExtension(leaf.get(), ca.get(), NID_subject_alt_name, san);
  // Signing comes last because the signature covers the extensions; one added later would
  // invalidate it. The leaf is signed with the CA's key, not its own.
  Check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "X509_sign leaf");

  return TestPki{ToPem(ca.get()), ToPem(ca_key.get()), ToPem(leaf.get()), ToPem(leaf_key.get())};
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const TestPki& pki) : tls_(true) {
  const BioPtr cert_bio = MemBio(pki.leaf_cert_pem);
  const CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  const BioPtr key_bio = MemBio(pki.leaf_key_pem);
  const KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr && key != nullptr, "reading the leaf certificate and key");
  // The server context takes its own references.
  auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  Check(server->is_valid(), "httplib::SSLServer");
  server_ = std::move(server);
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  // Binding happens before the thread starts, so port_ and Url() are valid once Start returns.
  // Until then port_ is -1.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("loopback server: did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Does nothing before Start or after an earlier Stop, so a test may stop the server itself and the
// destructor can call this again.
void LoopbackServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

}  // namespace quillon::testing
