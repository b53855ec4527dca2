/*
 * Keeps uploaded certificates and their domain bindings in memory, so a test can drive a client
 * and then read back what it stored. Every request enters through Handle, which checks the
 * signature first, then the content type and JSON body, and only then picks a route. An upload
 * yields an id, and both binding routes accept only an id issued that way, for a domain registered
 * beforehand with AddCdnDomain or AddBucketDomain. The read accessors take mutex_ and return
 * copies, so a result stays valid while more requests arrive.
 */
#include "fakes/qiniu.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Refusal(int code, const std::string& error) { return {{"code", code}, {"error", error}}; }

// The QBox sign of a request as received: path and query, a line feed, and a form body.
std::string ExpectedToken(const std::string& access_key, const std::string& secret_key,
                          const httplib::Request& req) {
  std::string data = req.target + "\n";
  // Only a form body is signed. For a JSON request the signed data is just the target and the line
  // feed, e.g. "/sslcert\n".
  if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
    data += req.body;
  }
  std::string sign = Base64Encode(HmacSha1Bytes(secret_key, data));
  // Turns standard Base64 into the URL-safe alphabet; a signature left with '+' or '/' would not
  // compare equal to the client's. Padding stays.
  std::replace(sign.begin(), sign.end(), '+', '-');
  std::replace(sign.begin(), sign.end(), '/', '_');
  return "QBox " + access_key + ":" + sign;
}

// 0 when the key belongs to the first certificate of the chain, else the service's error code.
int CheckPair(const std::string& pri, const std::string& ca) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size())), BIO_free);
  // Reads just the first PEM certificate in the text, so the leaf has to come before its
  // intermediates.
  const std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(pri.data(), static_cast<int>(pri.size())), BIO_free);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // Must come before the pair check, which needs both objects. 400325 means that one of the two
  // did not parse, 400324 that both parsed but do not belong together.
  if (!cert || !key) return 400325;
  return X509_check_private_key(cert.get(), key.get()) == 1 ? 0 : 400324;
}

// A missing member and one of the wrong type give the same fallback instead of an exception. The
// contains test has to precede the lookup, because operator[] on a const object requires the key
// to exist.
std::string Text(const Json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string()
             ? body[key].get<std::string>()
             : "";
}

}  // namespace

QiniuServer::QiniuServer(Options options) : RestStandIn(nullptr), options_(std::move(options)) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// The handler uses members of this class, which are destroyed before the base destructor runs, so
// serving has to end here.
QiniuServer::~QiniuServer() { Stop(); }

void QiniuServer::AddCdnDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  cdn_domains_.push_back(domain);
}

void QiniuServer::AddBucketDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  bucket_domains_.push_back(domain);
}

std::vector<QiniuServer::Certificate> QiniuServer::Certificates() const {
  std::lock_guard lock(mutex_);
  return certificates_;
}

std::map<std::string, std::string> QiniuServer::DomainCertificates() const {
  std::lock_guard lock(mutex_);
  return domain_certificates_;
}

int QiniuServer::BadTokens() const {
  std::lock_guard lock(mutex_);
  return bad_tokens_;
}

void QiniuServer::Handle(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Reqid", "qiniu-req-" + std::to_string(next_id_));
  if (req.get_header_value("Authorization") !=
      ExpectedToken(options_.access_key, options_.secret_key, req)) {
    ++bad_tokens_;
    return Reply(res, 401, {{"error", "bad token"}});
  }
  if (req.get_header_value("Content-Type") != "application/json") {
    return Reply(res, 415, Refusal(415, "unsupported content type"));
  }
  // With exceptions turned off, malformed text becomes a discarded value, which is not an object
  // and so gets the same 400 as an array or a number.
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return Reply(res, 400, Refusal(400, "invalid json body"));
  const auto known_certificate = [&](const std::string& id) {
    return std::any_of(certificates_.begin(), certificates_.end(),
                       [&](const Certificate& c) { return c.id == id; });
  };
  const std::string path = std::string(PathOf(req.target));

  if (req.method == "POST" && path == "/sslcert") {
    const std::string pri = Text(body, "pri"), ca = Text(body, "ca");
    if (const int code = CheckPair(pri, ca); code == 400325) {
      return Reply(res, 400, Refusal(code, "https证书解析失败"));
    } else if (code != 0) {
      return Reply(res, 400, Refusal(code, "证书和私钥不匹配"));
    }
    // The first upload gets "5f1001", since next_id_ starts at 1. Uploading the same pair again
    // stores a second entry under a new id.
    Certificate certificate{"5f" + std::to_string(1000 + next_id_++), pri, ca};
    certificates_.push_back(certificate);
    return Reply(res, 200, {{"certID", certificate.id}});
  }

  const auto segments = Segments(path, "/domain/");
  if (req.method == "PUT" && segments.size() == 2 && segments[1] == "sslize") {
    if (std::find(cdn_domains_.begin(), cdn_domains_.end(), segments[0]) == cdn_domains_.end()) {
      return Reply(res, 404, Refusal(404, "no such domain"));
    }
    const std::string id = Text(body, "certid");
    if (!known_certificate(id)) return Reply(res, 400, Refusal(400, "no such certificate"));
    // Overwrites an earlier binding, so a renewal leaves just the newest id for the domain.
    domain_certificates_[segments[0]] = id;
    return Reply(res, 200, {{"code", 200}, {"error", ""}});
  }

  if (req.method == "POST" && path == "/cert/bind") {
    const std::string domain = Text(body, "domain"), id = Text(body, "certid");
    if (std::find(bucket_domains_.begin(), bucket_domains_.end(), domain) ==
        bucket_domains_.end()) {
      // 612 is sent both as the HTTP status and as the code in the body, unlike the 404 of the CDN
      // route.
      return Reply(res, 612, Refusal(612, "no such domain"));
    }
    if (!known_certificate(id)) return Reply(res, 400, Refusal(400, "no such certificate"));
    domain_certificates_[domain] = id;
    return Reply(res, 200, {{"code", 200}, {"error", ""}});
  }
  return Reply(res, 404, Refusal(404, "not found"));
}

}  // namespace quillon::fakes
