/*
 * Plays an ACME certificate authority on a loopback server, signing with OpenSSL keys made at
 * construction. Handle locks mutex_ for the whole request, records it, and answers unsigned
 * requests itself; POSTs go to HandleSigned, which checks the JWS, finds or creates the account
 * and lets the intercept replace the answer before Route serves the resource. The helpers on that
 * path use state_ without locking, while the public accessors lock and return copies. No challenge
 * is really probed: an authorization moves on when the client polls it after posting a challenge,
 * to the outcome options_ names.
 */
#include "fakes/acme_stub.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

#include "fakes/loopback_tls.h"

namespace quillon::testing {

using Json = nlohmann::json;

namespace {

// A shared_ptr does not carry its deleter in its type, so each Pkey has to be built with this one
// explicitly.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

// Turns a failed step into an exception that names the call, so that no half-made key or
// certificate is passed on.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("acme stub: ") + what);
}

// Collects six bits per character and emits a byte as soon as eight are there: "AQAB" has the
// indices 0, 16, 0, 1 and gives the bytes 01 00 01. Padding is refused, since '=' is not in the
// alphabet; empty input gives an empty string, not nullopt, which matters for requests without a
// payload.
std::optional<std::string> B64UrlDecode(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto index = kAlphabet.find(c);
    if (index == std::string::npos) return std::nullopt;
    // Old bits may run off the top of the buffer: at most 12 bits are pending here, and the mask
    // below picks the byte out of them.
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string B64UrlEncode(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  // The loop variable is unsigned because a negative char would be sign-extended and overwrite the
  // bits already collected.
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // The last group is filled with zero bits on the right and no '=' follows: 16 bytes are 128
  // bits, so 21 full characters and one more for the 2 bits left.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

// Gives 22 characters from 128 random bits; both nonces and challenge tokens come from here, and
// the base64url alphabet lets them stand in headers and URLs unescaped.
std::string RandomToken() {
  unsigned char bytes[16];
  Check(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
  return B64UrlEncode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Builds a public key from an RSA or EC JWK. The result is null for an unknown type or curve, for
// bad base64url and for values OpenSSL refuses, and the caller answers all of these with
// badPublicKey.
Pkey KeyFromJwk(const Json& jwk) {
  if (!jwk.is_object()) return nullptr;
  const std::string kty = jwk.value("kty", "");
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // These outlive the branches below because the parameter builder keeps pointers to the values it
  // is given until OSSL_PARAM_BLD_to_param copies them.
  std::string pub;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  const char* type = nullptr;
  if (kty == "EC") {
    const std::string crv = jwk.value("crv", "");
    auto x = B64UrlDecode(jwk.value("x", ""));
    auto y = B64UrlDecode(jwk.value("y", ""));
    // JWK and OpenSSL name the same curves differently; a curve outside these two leaves the group
    // null and the key is refused.
    const char* group = crv == "P-256" ? "prime256v1" : crv == "P-384" ? "secp384r1" : nullptr;
    if (!x || !y || group == nullptr) {
      OSSL_PARAM_BLD_free(bld);
      return nullptr;
    }
    // The leading 0x04 marks an uncompressed point, followed by X and Y; with the 32-byte
    // coordinates of P-256 that makes 65 bytes.
    pub = "\x04" + *x + *y;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    type = "EC";
  } else if (kty == "RSA") {
    auto nb = B64UrlDecode(jwk.value("n", ""));
    auto eb = B64UrlDecode(jwk.value("e", ""));
    if (!nb || !eb) {
      OSSL_PARAM_BLD_free(bld);
      return nullptr;
    }
    n = BN_bin2bn(reinterpret_cast<const unsigned char*>(nb->data()), static_cast<int>(nb->size()),
                  nullptr);
    e = BN_bin2bn(reinterpret_cast<const unsigned char*>(eb->data()), static_cast<int>(eb->size()),
                  nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    type = "RSA";
  } else {
    OSSL_PARAM_BLD_free(bld);
    return nullptr;
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // For an EC key both numbers are still null, which BN_free accepts.
  BN_free(n);
  BN_free(e);
  return Pkey(key, PkeyFree());
}

// Checks a JWS signature over `input`. The algorithm has to fit the key's type, and anything but
// RS256, ES256 and ES384 fails. The signature is taken by value because the EC branch rewrites it.
bool VerifySignature(EVP_PKEY* key, const std::string& alg, const std::string& input,
                     std::string signature) {
  const EVP_MD* md = alg == "ES384" ? EVP_sha384() : EVP_sha256();
  const bool is_ec = EVP_PKEY_is_a(key, "EC") == 1;
  if (alg == "RS256" && is_ec) return false;
  if ((alg == "ES256" || alg == "ES384") && !is_ec) return false;
  if (alg != "RS256" && alg != "ES256" && alg != "ES384") return false;
  if (is_ec) {
    // JWS carries R||S; OpenSSL verifies DER.
    const std::size_t half = signature.size() / 2;
    // The first half is R and the second S: 32 bytes each in the 64 bytes of an ES256 signature.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()),
                          static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data() + half),
                          static_cast<int>(half), nullptr);
    // The signature object takes over r and s here, so freeing it below frees them too; freeing
    // them separately would be a double free.
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free after
    // the copy.
    const int length = i2d_ECDSA_SIG(sig, &der);
    signature.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Compared with 1 and not just tested for non-zero, as OpenSSL may report an error with a
  // negative value.
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Pkey NewEcKey() {
  Pkey key(EVP_EC_gen("P-256"), PkeyFree());
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Adds one extension written in OpenSSL's configuration syntax. The context names the issuer and
// the subject, from which "hash" and "keyid" values are computed, so the subject's public key has
// to be set before. X509_add_ext stores a copy, and the extension made here is freed.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `name`, signed by `issuer_key` under `issuer` (itself when null),
// valid from `not_before` to `not_after` seconds from now. CAs carry a subject key identifier,
// certificates under an issuer the issuer's key identifier.
Cert MakeCert(EVP_PKEY* key, X509_NAME* subject, X509* issuer, EVP_PKEY* issuer_key, bool ca,
              long not_before = -3600, long not_after = 90L * 24 * 3600) {
  Cert cert(X509_new(), X509Free());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[12];
  Check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // Now and then a serial whose first bit is set: its DER form then starts with a zero byte.
  serial[0] = (serial[0] & 0x01) ? (serial[0] | 0x80) : (serial[0] & 0x7f);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  X509_set_subject_name(cert.get(), subject);
  // Without an issuer the subject is its own issuer, which together with signing by its own key
  // makes a root.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  AddExt(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // The identifier has to be in a CA before anything is issued under it: "keyid:always" on the
  // next line fails when the issuer has none, and RenewalId reads it too.
  if (ca) AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // The signature covers the whole content, so it comes last. A caller that adds another extension
  // afterwards has to sign again.
  Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Makes a root when `issuer` is null and `issuer_key` is the CA's own key, otherwise an
// intermediate. The certificate copies the name, so `subject` is freed here. Validity is
// MakeCert's default: from one hour ago to 90 days ahead.
Cert MakeCa(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key) {
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  Cert cert = MakeCert(key, subject, issuer, issuer_key, true);
  X509_NAME_free(subject);
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// Writes the private key unencrypted, as no cipher or passphrase is given.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// RFC 9773: base64url(keyIdentifier of the issuer) "." base64url(serial as DER integer content),
// from the issuer's subject key identifier and the leaf's serial as a number.
std::string RenewalId(X509* leaf, X509* issuer) {
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(issuer);
  Check(ski != nullptr, "issuer without subject key identifier");
  // A number has no leading zero bytes, so the one DER may need is put back below.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(leaf), nullptr);
  std::string serial(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(serial.data()));
  BN_free(bn);
  // DER integers are signed: a serial that starts with 0x87 needs a 00 in front to stay positive,
  // while one that starts with 0x45 is left alone. Zero has no bytes as a number and becomes a
  // single 00.
  if (serial.empty() || (static_cast<unsigned char>(serial[0]) & 0x80)) serial.insert(0, 1, '\0');
  return B64UrlEncode(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                                       static_cast<std::size_t>(ASN1_STRING_length(ski)))) +
         "." + B64UrlEncode(serial);
}

// Checks the form only, two non-empty base64url parts around a dot, not whether such a certificate
// was issued. A second dot fails in the decoder, since '.' is not in its alphabet.
bool IsRenewalId(const std::string& id) {
  const auto dot = id.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == id.size()) return false;
  return B64UrlDecode(id.substr(0, dot)) && B64UrlDecode(id.substr(dot + 1));
}

// Sorting makes the comparison with a CSR independent of the order of names; duplicates stay, so
// the counts have to agree as well.
std::vector<std::string> SortedIdentifierValues(const Json& identifiers) {
  std::vector<std::string> values;
  for (const auto& id : identifiers) values.push_back(id.value("value", ""));
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

// All that the server remembers, guarded by mutex_ once it runs. The entries refer to each other
// by id: an order lists its authorizations in authz_ids and, once finalized, names its chains in
// cert_id. Only nonces are ever removed.
struct AcmeStub::State {
  // The key identifies the account when it registers again; the url is what later requests send as
  // kid.
  struct Account {
    Pkey key;
    std::string url;
    Json body;
  };
  struct Challenge {
    // The status "processing" marks a challenge the client has posted to. A null error means there
    // is none to report.
    std::string type{}, token{}, status = "pending";
    Json error{};
  };
  // The value is kept without the "*." of a wildcard, which the flag records instead. Only a
  // started authorization can leave "pending" through polling.
  struct Authz {
    std::string value, type, status;
    bool wildcard = false;
    std::vector<Challenge> challenges;
    // With 2, the first two polls after the validation time still see "pending" and the third gets
    // the outcome.
    int pending_polls = 0;
    std::string outcome;  // applied when the pending polls are used up
    bool started = false;
    std::chrono::steady_clock::time_point started_at{};
  };
  struct Order {
    Json identifiers;
    std::vector<std::string> authz_ids;
    std::string status = "pending";
    std::string cert_id;
  };
  std::vector<std::string> nonces;
  std::vector<Request> requests;
  std::vector<Account> accounts;
  std::map<std::string, Authz> authzs;
  std::map<std::string, Order> orders;
  std::map<std::string, std::pair<std::string, std::string>> certs;  // default, alternate chain
  // One counter serves accounts, orders, authorizations and certificates: in a fresh stub the
  // first account is 1, an order for one name is 2, its authorization 3 and the certificate 4.
  int next_id = 1;
  std::string csr_common_name;
  std::vector<std::string> csr_names;
  Pkey root_key, intermediate_key, alternate_root_key;
  Cert root, intermediate, alternate_root, alternate_intermediate;
};

AcmeStub::AcmeStub() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.root_key = NewEcKey();
  s.intermediate_key = NewEcKey();
  s.alternate_root_key = NewEcKey();
  s.root = MakeCa(s.root_key.get(), kRootName, nullptr, s.root_key.get());
  s.intermediate =
      MakeCa(s.intermediate_key.get(), "Stub Intermediate", s.root.get(), s.root_key.get());
  s.alternate_root =
      MakeCa(s.alternate_root_key.get(), kAlternateRootName, nullptr, s.alternate_root_key.get());
  // The same intermediate key, cross-signed by the alternate root.
  s.alternate_intermediate = MakeCa(s.intermediate_key.get(), "Stub Intermediate",
                                    s.alternate_root.get(), s.alternate_root_key.get());

  // The server starts only after the keys and CAs exist, because a request can reach Handle as
  // soon as it listens.
  server_ = std::make_unique<LoopbackServer>();
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const Reply reply = Handle(req.method, req.path, req.body, req.get_header_value("User-Agent"));
    res.status = reply.status;
    // Added rather than assigned, so that several Link headers, such as "index" and "alternate",
    // all reach the client.
    for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
    res.set_content(reply.body, reply.content_type.c_str());
  };
  // httplib also sends HEAD requests to the Get handlers, which is how HEAD /nonce arrives in
  // Handle.
  server_->server().Get(".*", handler);
  server_->server().Post(".*", handler);
  server_->Start();
}

// The handler holds `this`, so the server stops before the members it uses are destroyed.
AcmeStub::~AcmeStub() { server_->Stop(); }

std::string AcmeStub::DirectoryUrl() const { return Url("/dir"); }
std::string AcmeStub::Url(const std::string& path) const { return server_->Url(path); }

// The callback runs while Handle holds mutex_. It should work from the Request it is given and not
// call methods of the stub that lock again.
void AcmeStub::SetIntercept(std::function<std::optional<Reply>(const Request&)> intercept) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(intercept);
}

std::vector<AcmeStub::Request> AcmeStub::Requests() const {
  std::lock_guard lock(mutex_);
  return state_->requests;
}

// Takes no lock of its own because Requests() does; the filter then works on that copy.
std::vector<AcmeStub::Request> AcmeStub::RequestsTo(const std::string& path_prefix) const {
  std::vector<Request> found;
  for (auto& request : Requests()) {
    if (request.path.starts_with(path_prefix)) found.push_back(request);
  }
  return found;
}

std::string AcmeStub::LastCsrCommonName() const {
  std::lock_guard lock(mutex_);
  return state_->csr_common_name;
}

std::vector<std::string> AcmeStub::LastCsrNames() const {
  std::lock_guard lock(mutex_);
  return state_->csr_names;
}

// Issues a leaf with a new key outside any order, valid for exactly the given period, even one
// already past. `names` must not be empty, as the first becomes the common name. The certificate
// is not stored, so it has no /cert/ URL.
AcmeStub::Issued AcmeStub::IssueDirect(const std::vector<std::string>& names,
                                       std::chrono::system_clock::time_point not_before,
                                       std::chrono::system_clock::time_point not_after) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  // MakeCert counts in seconds from now, negative for the past: ten days ago becomes -864000.
  const auto offset = [&](std::chrono::system_clock::time_point at) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(at - now).count());
  };
  Pkey key = NewEcKey();
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1,
                             0);
  Cert leaf =
      MakeCert(key.get(), subject, state_->intermediate.get(), state_->intermediate_key.get(),
               false, offset(not_before), offset(not_after));
  X509_NAME_free(subject);
  std::string san;
  for (const auto& name : names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  AddExt(leaf.get(), state_->intermediate.get(), NID_subject_alt_name, san.c_str());
  // MakeCert has already signed, and the names added since then would make that signature wrong.
  Check(X509_sign(leaf.get(), state_->intermediate_key.get(), EVP_sha256()) > 0, "X509_sign");
  return {KeyPem(key.get()),
          Pem(leaf.get()) + Pem(state_->intermediate.get()) + Pem(state_->root.get()),
          RenewalId(leaf.get(), state_->intermediate.get())};
}

// Gives one entry for each recorded new-order request, "" where no certificate was named. Refused
// requests count too: an order repeated after badNonce appears twice, because the payload is
// recorded before the nonce is checked.
std::vector<std::string> AcmeStub::ReplacesSent() const {
  std::vector<std::string> sent;
  for (const auto& request : RequestsTo("/new-order")) {
    const Json payload = Json::parse(request.payload, nullptr, false);
    sent.push_back(payload.is_object() ? payload.value("replaces", "") : "");
  }
  return sent;
}

// The caller holds mutex_. The nonce stays valid until a signed request uses it.
std::string AcmeStub::NewNonce() {
  std::string nonce = RandomToken();
  state_->nonces.push_back(nonce);
  return nonce;
}

// Takes the short type, such as "badNonce", and puts the ACME error URN in front of it.
AcmeStub::Reply AcmeStub::Problem(int status, const std::string& type, const std::string& detail) {
  Reply reply;
  reply.status = status;
  reply.content_type = "application/problem+json";
  reply.body =
      Json{{"type", "urn:ietf:params:acme:error:" + type}, {"detail", detail}, {"status", status}}
          .dump();
  return reply;
}

AcmeStub::Reply AcmeStub::Handle(const std::string& method, const std::string& path,
                                 const std::string& body, const std::string& user_agent) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so refused requests are seen by the tests as well. The header,
  // payload and account are filled in by HandleSigned as far as it gets.
  state_->requests.push_back({.method = method,
                              .path = path,
                              .user_agent = user_agent,
                              .at = std::chrono::steady_clock::now()});
  // The reference holds for the whole call, as nothing else can append to the vector while the
  // lock is held.
  Request& request = state_->requests.back();
  Reply reply;
  if (method == "POST") {
    reply = HandleSigned(request, body);
  } else if (path == "/dir") {
    Json dir = {{"newNonce", Url("/nonce")},       {"newAccount", Url("/new-account")},
                {"newOrder", Url("/new-order")},   {"revokeCert", Url("/revoke")},
                {"keyChange", Url("/key-change")}, {"meta", {{"termsOfService", Url("/terms")}}}};
    if (options_.renewal_info) {
      dir["renewalInfo"] =
          options_.renewal_info_url.empty() ? Url("/renewal-info") : options_.renewal_info_url;
    }
    reply.body = dir.dump();
  } else if (path == "/nonce") {
    // ACME answers HEAD on this resource with 200 and GET with 204; the nonce itself is added at
    // the end, as for other replies.
    reply.status = method == "HEAD" ? 200 : 204;
  } else if (path.starts_with("/renewal-info/")) {
    const std::string id = path.substr(14);
    if (!IsRenewalId(id)) {
      reply = Problem(400, "malformed", "not a certificate identifier");
    } else {
      const auto known = options_.renewal_windows.find(id);
      // A window set for this very certificate goes before the general one.
      const auto& [start, end] =
          known != options_.renewal_windows.end() ? known->second : options_.renewal_window;
      Json info = {{"suggestedWindow", {{"start", start}, {"end", end}}}};
      if (!options_.explanation_url.empty()) info["explanationURL"] = options_.explanation_url;
      reply.body = info.dump();
      if (!options_.renewal_retry_after.empty()) {
        reply.headers.emplace_back("Retry-After", options_.renewal_retry_after);
      }
    }
  } else {
    reply = Problem(405, "malformed", "only POST-as-GET here");
  }
  // Set after the branches, so error replies and those of the intercept carry a nonce too, and a
  // client refused with badNonce can retry at once.
  reply.headers.emplace_back("Replay-Nonce", NewNonce());
  reply.headers.emplace_back("Link", "<" + DirectoryUrl() + ">;rel=\"index\"");
  return reply;
}

// Checks a POST in a fixed order: form, nonce, url, key, signature. It then settles the account,
// because Route expects account_url to name a known one, except for a revocation signed with a
// jwk.
AcmeStub::Reply AcmeStub::HandleSigned(Request& request, const std::string& body) {
  // Parsing without exceptions gives a discarded value for bad JSON, which fails the is_object
  // test below.
  Json jws = Json::parse(body, nullptr, false);
  if (!jws.is_object() || !jws.contains("protected") || !jws.contains("signature")) {
    return Problem(400, "malformed", "not a flattened JWS");
  }
  const std::string protected_b64 = jws.value("protected", "");
  const std::string payload_b64 = jws.value("payload", "");
  auto header_text = B64UrlDecode(protected_b64);
  auto payload = B64UrlDecode(payload_b64);
  auto signature = B64UrlDecode(jws.value("signature", ""));
  if (!header_text || !payload || !signature) return Problem(400, "malformed", "bad base64url");
  // Stored before the checks, so a test can look at the header and payload of a refused request
  // too.
  request.header = Json::parse(*header_text, nullptr, false);
  request.payload = *payload;

  const std::string nonce = request.header.value("nonce", "");
  const auto known = std::find(state_->nonces.begin(), state_->nonces.end(), nonce);
  if (known == state_->nonces.end() || options_.reject_all_nonces) {
    return Problem(400, "badNonce", "JWS has an invalid anti-replay nonce: " + nonce);
  }
  // Spent before the url, key and signature are looked at: a request refused for one of those
  // needs a new nonce as well.
  state_->nonces.erase(known);  // each nonce is good once
  if (request.header.value("url", "") != Url(request.path)) {
    return Problem(401, "unauthorized", "JWS header parameter 'url' incorrect");
  }

  Pkey key;
  const bool with_jwk = request.header.contains("jwk");
  // The two flags are equal when both members are present or both are missing, and either is an
  // error.
  if (with_jwk == request.header.contains("kid")) {
    return Problem(400, "malformed", "exactly one of jwk and kid is allowed");
  }
  if (with_jwk) {
    // Besides registration, a revocation may be signed with a bare key instead of an account.
    if (request.path != "/new-account" && request.path != "/revoke") {
      return Problem(400, "malformed", "jwk is only for newAccount");
    }
    key = KeyFromJwk(request.header["jwk"]);
    if (!key) return Problem(400, "badPublicKey", "unusable jwk");
  } else {
    request.account_url = request.header.value("kid", "");
    for (const auto& account : state_->accounts) {
      if (account.url == request.account_url) key = account.key;
    }
    if (!key) return Problem(400, "accountDoesNotExist", "unknown kid");
  }
  // The signature covers the two base64url texts as they were received, not their decoded content.
  if (!VerifySignature(key.get(), request.header.value("alg", ""),
                       protected_b64 + "." + payload_b64, *signature)) {
    return Problem(400, "malformed", "JWS verification error");
  }

  if (request.path == "/new-account") {
    // A known key gets its existing account back, whether or not the client sent
    // onlyReturnExisting. This returns here because Route would answer 201, as for a new account.
    for (const auto& account : state_->accounts) {
      if (EVP_PKEY_eq(account.key.get(), key.get()) == 1) {
        request.account_url = account.url;
        Reply reply = options_.conflict_on_existing
                          ? Problem(409, "malformed", "account already exists")
                          : Reply{.status = 200, .body = account.body.dump()};
        reply.headers.emplace_back("Location", account.url);
        // This branch never reaches the common intercept call below, so it makes its own.
        if (intercept_) {
          if (auto replaced = intercept_(request)) return *replaced;
        }
        return reply;
      }
    }
    const Json payload_json = Json::parse(request.payload, nullptr, false);
    if (payload_json.is_object() && payload_json.value("onlyReturnExisting", false)) {
      return Problem(400, "accountDoesNotExist", "no account for this key");
    }
    State::Account account{key, Url("/acct/" + std::to_string(state_->next_id++)),
                           Json{{"status", "valid"}}};
    if (payload_json.is_object() && payload_json.contains("contact")) {
      account.body["contact"] = payload_json["contact"];
    }
    request.account_url = account.url;
    // Stored before the intercept runs: when that replaces the reply, the account exists all the
    // same, and the next registration with this key finds it.
    state_->accounts.push_back(account);
  }

  if (intercept_) {
    if (auto replaced = intercept_(request)) return *replaced;
  }
  return Route(request);
}

// Serves a request whose signature has been checked; the caller holds mutex_.
AcmeStub::Reply AcmeStub::Route(const Request& request) {
  State& s = *state_;
  const std::string& path = request.path;
  // An empty payload is a POST-as-GET and becomes null, while "{}" is an object. The is_object
  // tests below tell reading from acting by this.
  const Json payload =
      request.payload.empty() ? Json() : Json::parse(request.payload, nullptr, false);

  const auto authz_json = [&](const std::string& id) {
    const State::Authz& a = s.authzs.at(id);
    Json challenges = Json::array();
    for (const auto& c : a.challenges) {
      Json cj = {{"type", c.type},
                 {"url", Url("/chall/" + id + "/" + c.type)},
                 {"status", c.status},
                 {"token", c.token}};
      if (!c.error.is_null()) cj["error"] = c.error;
      challenges.push_back(cj);
    }
    Json j = {{"status", a.status},
              {"identifier", {{"type", a.type}, {"value", a.value}}},
              {"challenges", challenges},
              {"expires", "2030-01-01T00:00:00Z"}};
    if (a.wildcard) j["wildcard"] = true;
    return j;
  };
  const auto order_json = [&](const std::string& id) {
    const State::Order& o = s.orders.at(id);
    Json authz_urls = Json::array();
    for (const auto& a : o.authz_ids) authz_urls.push_back(Url("/authz/" + a));
    Json j = {{"status", o.status},
              {"expires", "2030-01-01T00:00:00Z"},
              {"identifiers", o.identifiers},
              {"authorizations", authz_urls},
              {"finalize", Url("/order/" + id + "/finalize")}};
    // The certificate URL appears only in a valid order, as cert_id is empty until finalization.
    if (o.status == "valid") j["certificate"] = Url("/cert/" + o.cert_id);
    return j;
  };

  if (path == "/new-account") {
    for (const auto& account : s.accounts) {
      if (account.url == request.account_url) {
        return Reply{
            .status = 201, .body = account.body.dump(), .headers = {{"Location", account.url}}};
      }
    }
  }
  if (path == "/new-order") {
    if (!payload.is_object() || !payload.contains("identifiers")) {
      return Problem(400, "malformed", "no identifiers");
    }
    // The refusal applies only to orders that name a predecessor, so a client that retries without
    // "replaces" gets its order.
    if (payload.contains("replaces") && options_.refuse_replaces == "alreadyReplaced") {
      return Problem(409, "alreadyReplaced", "the certificate has been replaced already");
    }
    if (payload.contains("replaces") && options_.refuse_replaces == "malformed") {
      return Problem(400, "malformed", "replaces names a certificate this account cannot replace");
    }
    const std::string order_id = std::to_string(s.next_id++);
    State::Order order;
    order.identifiers = payload["identifiers"];
    for (const auto& identifier : order.identifiers) {
      State::Authz authz;
      authz.type = identifier.value("type", "");
      authz.value = identifier.value("value", "");
      // For "*.example.test" the authorization shows example.test with the wildcard flag, while
      // the order keeps the identifier as sent.
      if (authz.value.starts_with("*.")) {
        authz.wildcard = true;
        authz.value = authz.value.substr(2);
      }
      // Options are looked up by the name as ordered, so "*.example.test" and "example.test" can
      // be given different outcomes.
      const std::string named = identifier.value("value", "");
      authz.status =
          options_.authz_status.contains(named) ? options_.authz_status.at(named) : "pending";
      authz.outcome = options_.outcome.contains(named) ? options_.outcome.at(named) : "valid";
      authz.pending_polls = options_.pending_polls;
      // A wildcard can only be proved through DNS, so no other challenge is offered for it.
      const std::vector<std::string> types =
          authz.wildcard ? std::vector<std::string>{"dns-01"}
                         : std::vector<std::string>{"http-01", "dns-01", "tls-alpn-01"};
      for (const auto& type : types) {
        // A token set for the name is shared by all its challenges; otherwise each gets its own
        // random one.
        const auto given = options_.tokens.find(named);
        authz.challenges.push_back(
            {.type = type,
             .token = given != options_.tokens.end() ? given->second : RandomToken()});
      }
      const std::string authz_id = std::to_string(s.next_id++);
      s.authzs[authz_id] = authz;
      order.authz_ids.push_back(authz_id);
    }
    s.orders[order_id] = order;
    Reply reply{.status = 201, .body = order_json(order_id).dump()};
    reply.headers.emplace_back("Location", Url("/order/" + order_id));
    return reply;
  }
  if (path.starts_with("/order/")) {
    std::string id = path.substr(7);
    const bool finalize = id.ends_with("/finalize");
    // Cuts the nine characters of "/finalize": "/order/2/finalize" leaves the id "2".
    if (finalize) id = id.substr(0, id.size() - 9);
    if (!s.orders.contains(id)) return Problem(404, "malformed", "no such order");
    State::Order& order = s.orders[id];
    if (!finalize) return Reply{.body = order_json(id).dump()};
    for (const auto& authz_id : order.authz_ids) {
      if (s.authzs[authz_id].status != "valid") {
        return Problem(403, "orderNotReady", "authorizations are not valid");
      }
    }
    // A missing csr decodes to an empty string and is then refused by the DER parse.
    auto der = B64UrlDecode(payload.is_object() ? payload.value("csr", "") : "");
    if (!der) return Problem(400, "badCSR", "csr is not base64url");
    // d2i_X509_REQ moves the pointer it is given, so it gets one of its own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der->size()));
    // The CSR's own signature shows that the client holds the private key for the public key to be
    // certified.
    if (req == nullptr || X509_REQ_verify(req, X509_REQ_get0_pubkey(req)) != 1) {
      X509_REQ_free(req);
      return Problem(400, "badCSR", "CSR does not verify");
    }
    char cn[256] = {};
    s.csr_common_name.clear();
    // The result is negative when the subject has no common name, and the recorded one then stays
    // empty.
    if (X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn) >=
        0) {
      s.csr_common_name = cn;
    }
    s.csr_names.clear();
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    auto* names =
        static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
    // `names` is null when the CSR has no subject alternative names; the list then stays empty and
    // differs from any order that has identifiers.
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DNS) {
        s.csr_names.emplace_back(
            reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
            static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
      } else if (name->type == GEN_IPADD) {
        char text[64] = {};
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        if (ASN1_STRING_length(ip) == 4) {
          const unsigned char* b = ASN1_STRING_get0_data(ip);
          snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        }
        s.csr_names.emplace_back(text);
      }
    }
    // Sorts a copy, so that LastCsrNames still reports the order the client used.
    auto csr_sorted = s.csr_names;
    std::sort(csr_sorted.begin(), csr_sorted.end());
    if (csr_sorted != SortedIdentifierValues(order.identifiers)) {
      GENERAL_NAMES_free(names);
      sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
      X509_REQ_free(req);
      return Problem(400, "badCSR", "CSR names differ from the order");
    }
    Cert leaf = MakeCert(X509_REQ_get0_pubkey(req), X509_REQ_get_subject_name(req),
                         s.intermediate.get(), s.intermediate_key.get(), false, -3600,
                         static_cast<long>(options_.leaf_days) * 24 * 3600);
    X509_add1_ext_i2d(leaf.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    // Signs again because the names were added after MakeCert had signed.
    X509_sign(leaf.get(), s.intermediate_key.get(), EVP_sha256());
    GENERAL_NAMES_free(names);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    X509_REQ_free(req);

    order.cert_id = std::to_string(s.next_id++);
    // Line feeds after the last certificate make the download longer without changing the chain.
    const std::string padding(options_.certificate_padding, '\n');
    // The same leaf fits both chains, because the two intermediates share one key and one name and
    // differ only in who signed them.
    s.certs[order.cert_id] = {
        Pem(leaf.get()) + Pem(s.intermediate.get()) + Pem(s.root.get()) + padding,
        Pem(leaf.get()) + Pem(s.alternate_intermediate.get()) + Pem(s.alternate_root.get())};
    order.status = "valid";
    // The stored order is valid already. When the answer is turned into "processing", the client's
    // next look at the order finds it valid with its certificate URL.
    Json answer = order_json(id);
    if (!options_.finalize_valid) {
      answer["status"] = "processing";
      answer.erase("certificate");
    }
    return Reply{.body = answer.dump(), .headers = {{"Location", Url("/order/" + id)}}};
  }
  if (path.starts_with("/authz/")) {
    const std::string id = path.substr(7);
    if (!s.authzs.contains(id)) return Problem(404, "malformed", "no such authorization");
    // Polling drives the state: nothing changes until a challenge was posted and the validation
    // time has passed, and then only when the client asks again.
    State::Authz& authz = s.authzs[id];
    if (payload.is_object() && payload.value("status", "") == "deactivated") {
      authz.status = "deactivated";
    } else if (authz.started && authz.status == "pending" &&
               std::chrono::steady_clock::now() - authz.started_at >= options_.validation_time) {
      if (authz.pending_polls > 0) {
        --authz.pending_polls;
      } else {
        // An outcome of exactly "invalid" also puts an error on the challenge; a longer one with
        // that beginning fails without an error. Other outcomes become the status as they are.
        const bool invalid = authz.outcome.starts_with("invalid");
        authz.status = invalid ? "invalid" : authz.outcome;
        for (auto& c : authz.challenges) {
          // Only a challenge the client posted to takes part in the result; the others stay
          // "pending".
          if (!c.status.empty() && c.status == "processing") {
            c.status = invalid ? "invalid" : authz.outcome == "valid" ? "valid" : c.status;
            if (authz.outcome == "invalid") {
              c.error = {{"type", "urn:ietf:params:acme:error:unauthorized"},
                         {"detail", "stub refused the key authorization"},
                         {"status", 403}};
            }
          }
        }
      }
    }
    return Reply{.body = authz_json(id).dump()};
  }
  if (path.starts_with("/chall/")) {
    const std::string rest = path.substr(7);
    // "/chall/3/dns-01" splits into the authorization 3 and the type dns-01.
    const std::string id = rest.substr(0, rest.find('/'));
    const std::string type = rest.substr(rest.find('/') + 1);
    if (!s.authzs.contains(id)) return Problem(404, "malformed", "no such challenge");
    State::Authz& authz = s.authzs[id];
    for (auto& c : authz.challenges) {
      if (c.type != type) continue;
      if (payload.is_object()) {
        // The clock starts with the first post; posting again does not prolong the wait.
        if (!authz.started) authz.started_at = std::chrono::steady_clock::now();
        authz.started = true;
        c.status = "processing";
      }
      // The post that starts validation is answered with "pending", although "processing" is
      // stored and shown when the challenge or its authorization is read.
      Json cj = {{"type", c.type},
                 {"url", Url(path)},
                 {"status", payload.is_object() ? "pending" : c.status},
                 {"token", c.token}};
      Reply reply{.body = cj.dump()};
      reply.headers.emplace_back("Link", "<" + Url("/authz/" + id) + ">;rel=\"up\"");
      if (!options_.retry_after.empty())
        reply.headers.emplace_back("Retry-After", options_.retry_after);
      return reply;
    }
    return Problem(404, "malformed", "no such challenge");
  }
  if (path.starts_with("/cert/")) {
    std::string id = path.substr(6);
    const bool alternate = id.ends_with("/alt");
    // "/cert/4/alt" is the second chain of certificate 4; the suffix goes before the lookup
    // because both chains are stored under one id.
    if (alternate) id = id.substr(0, id.size() - 4);
    if (!s.certs.contains(id)) return Problem(404, "malformed", "no such certificate");
    Reply reply{.body = alternate ? s.certs[id].second : s.certs[id].first,
                .content_type = "application/pem-certificate-chain"};
    // Only the default chain links to the alternate, so a client that follows the links comes to
    // an end.
    if (!alternate && options_.alternate_chain) {
      reply.headers.emplace_back("Link", "<" + Url("/cert/" + id + "/alt") + ">;rel=\"alternate\"");
    }
    return reply;
  }
  // Accepts the revocation without changing any state; a test sees it in the recorded requests.
  if (path == "/revoke") return Reply{};
  if (path.starts_with("/acct/")) {
    for (const auto& account : s.accounts) {
      if (account.url == Url(path)) return Reply{.body = account.body.dump()};
    }
  }
  return Problem(404, "malformed", "unknown resource " + path);
}

}  // namespace quillon::testing
