/*
 * Plays the PutBucketCname operation: one POST route authenticates the request, checks its body
 * and stores the binding under bucket and domain. Each request that reaches the route is logged
 * first, and the refuse lambda later writes its error code into that log entry. The checks run
 * from credentials to date, signature, digest, bucket, operation and XML, and the first failure
 * ends the request. One mutex guards the buckets, bindings and log shared by the handler and the
 * accessors. A bucket must be registered with AddBucket before a binding to it can succeed.
 */
#include "fakes/aliyun_oss.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <pugixml.hpp>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

struct Refusal {
  int status;
  std::string code;
  std::string message;
  std::string extra{};  // further elements of <Error>, as OSS adds for signature failures
};

// Every started group of 3 bytes gives 4 characters, so a 16-byte MD5 takes 24 and a 20-byte SHA-1
// takes 28. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
std::string Base64(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  return out;
}

std::string Md5Base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  return Base64(digest, size);
}

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return Base64(out, size);
}

std::string RequestId() {
  static std::atomic<int> counter{0};
  return "65F2A8C0E1B2C3D4E5F6" + std::to_string(1000 + counter++);
}

// The sub-resources a bucket's CNAME operations sign; other query parameters are not signed.
bool IsSigned(const std::string& name) {
  static const std::set<std::string> kSigned = {"acl", "cname", "comp", "resourceGroup",
                                                "security-token"};
  return kSigned.contains(name);
}

// The string to sign of the request as received.
std::string StringToSign(const httplib::Request& req, const std::string& bucket) {
  // Names are lowercased and the pairs sorted, so neither the case nor the order in which the
  // client sent its headers affects the signature.
  std::vector<std::pair<std::string, std::string>> oss_headers;
  for (const auto& [name, value] : req.headers) {
    const std::string lower = core::AsciiLower(name);
    if (lower.starts_with("x-oss-")) oss_headers.emplace_back(lower, Trimmed(value));
  }
  std::sort(oss_headers.begin(), oss_headers.end());
  auto params = ParsePairs(QueryOf(req.target), false);
  std::erase_if(params, [](const auto& param) { return !IsSigned(param.first); });
  std::sort(params.begin(), params.end());
  // For bucket "b" and the query "comp=add&cname" this yields "/b/?cname&comp=add": sorted, with a
  // parameter of empty value written as its bare name.
  std::string resource = "/" + bucket + "/";
  for (std::size_t i = 0; i < params.size(); ++i) {
    resource += (i == 0 ? "?" : "&") + params[i].first;
    if (!params[i].second.empty()) resource += "=" + params[i].second;
  }
  // A header that was not sent still takes up its line, left empty, so the later fields keep their
  // places.
  std::string text = req.method + "\n" + req.get_header_value("Content-MD5") + "\n" +
                     req.get_header_value("Content-Type") + "\n" + req.get_header_value("Date") +
                     "\n";
  for (const auto& [name, value] : oss_headers) text += name + ":" + value + "\n";
  return text + resource;
}

// pugixml returns an empty string for a missing child and also for a null node, so callers can
// read through elements that are absent.
std::string Child(const pugi::xml_node& node, const char* name) { return node.child_value(name); }

}  // namespace

AliyunOssServer::AliyunOssServer(Options options) : options_(std::move(options)) {
  // The pattern takes a single path segment with its closing slash, and the captured segment is
  // the bucket name. The lock is held for the whole request.
  server_.server().Post(R"(/([^/]+)/)", [this](const httplib::Request& req,
                                               httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string bucket = req.matches[1];
    // Logged before any check, with an empty error code that means accepted unless refuse fills it
    // in. The last entry stays this request's own because the mutex is held throughout.
    requests_.push_back(
        {req.method, req.target, req.get_header_value("Content-Type"), req.body, ""});
    const auto refuse = [&](const Refusal& refusal) {
      requests_.back().error_code = refusal.code;
      const std::string id = RequestId();
      res.status = refusal.status;
      res.set_header("x-oss-request-id", id);
      res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" +
                          refusal.code + "</Code>\n  <Message>" + refusal.message +
                          "</Message>\n  <RequestId>" + id + "</RequestId>\n  <HostId>" + bucket +
                          ".oss-cn-hangzhou.aliyuncs.com</HostId>\n" + refusal.extra + "</Error>\n",
                      "application/xml");
    };

    // Authorization: OSS <AccessKeyId>:<Signature>
    const std::string auth = req.get_header_value("Authorization");
    // The split is at the last colon, since a Base64 signature cannot contain one.
    const auto colon = auth.rfind(':');
    if (!auth.starts_with("OSS ") || colon == std::string::npos) {
      return refuse({403, "AccessDenied", "Authorization header is invalid."});
    }
    if (auth.substr(4, colon - 4) != options_.access_key_id) {
      return refuse({403, "InvalidAccessKeyId",
                     "The OSS Access Key Id you provided does not "
                     "exist in our records."});
    }
    const int64_t date = ParseUtc(req.get_header_value("Date"), "%a, %d %b %Y %H:%M:%S GMT");
    // A negative result counts as an unusable date. The allowed gap is 900 seconds either way,
    // with exactly 900 still accepted.
    if (date < 0 || std::llabs(date - NowSeconds()) > 15 * 60) {
      return refuse({403, "RequestTimeTooSkewed",
                     "The difference between the request time and the current time is too "
                     "large."});
    }
    const std::string string_to_sign = StringToSign(req, bucket);
    if (auth.substr(colon + 1) != HmacSha1Base64(options_.access_key_secret, string_to_sign)) {
      return refuse({403, "SignatureDoesNotMatch",
                     "The request signature we calculated does not match the signature you "
                     "provided. Check your key and signing method.",
                     "  <StringToSign>" + string_to_sign + "</StringToSign>\n"});
    }
    // The signature covers only the Content-MD5 header, so this comparison is what ties the body
    // itself to the signature.
    if (req.get_header_value("Content-MD5") != Md5Base64(req.body)) {
      return refuse({400, "InvalidDigest", "The Content-MD5 you specified is not valid."});
    }
    if (!buckets_.contains(bucket)) {
      return refuse({404, "NoSuchBucket", "The specified bucket does not exist."});
    }
    const auto query = ParsePairs(QueryOf(req.target), false);
    // Both pairs must be present exactly, in either order; further query parameters do not matter.
    const bool cname_add =
        std::count(query.begin(), query.end(), std::pair<std::string, std::string>("cname", "")) &&
        std::count(query.begin(), query.end(), std::pair<std::string, std::string>("comp", "add"));
    if (!cname_add) return refuse({400, "InvalidArgument", "Only PutBucketCname is served."});

    pugi::xml_document doc;
    // A body that fails to parse gives a null node, so it ends in the same MalformedXML refusal as
    // a missing Cname or Domain.
    const pugi::xml_node cname = doc.load_buffer(req.body.data(), req.body.size())
                                     ? doc.child("BucketCnameConfiguration").child("Cname")
                                     : pugi::xml_node();
    const std::string domain = Child(cname, "Domain");
    if (!cname || domain.empty()) {
      return refuse({400, "MalformedXML", "The XML you provided was not well-formed."});
    }
    const pugi::xml_node config = cname.child("CertificateConfiguration");
    Binding binding{Child(config, "Certificate"), Child(config, "PrivateKey"),
                    Child(config, "Force")};
    // Indexing creates the bucket's map at once, so Cnames can list a bucket with no domains after
    // a refusal below.
    auto& bound = cnames_[bucket];
    const auto existing = bound.find(domain);
    // A stored certificate is replaced only when Force is exactly "true" or some PreviousCertId is
    // given; the id's value is not compared with anything.
    if (existing != bound.end() && !existing->second.certificate.empty() &&
        binding.force != "true" && Child(config, "PreviousCertId").empty()) {
      return refuse({409, "CertificateConflict",
                     "The domain has a certificate: give PreviousCertId or Force."});
    }
    // Without a CertificateConfiguration the domain is bound with no certificate. Once the element
    // is present, both halves are required, so a domain that has a certificate cannot lose it
    // through a later request.
    if (config && (binding.certificate.empty() || binding.private_key.empty())) {
      return refuse({400, "InvalidCertificate", "Certificate and PrivateKey are both needed."});
    }
    bound[domain] = binding;
    res.set_header("x-oss-request-id", RequestId());
    res.status = 200;
  });
  server_.Start();
}

// Stops the server while the members its handler reaches through this still exist.
AliyunOssServer::~AliyunOssServer() { server_.Stop(); }

std::string AliyunOssServer::Url() const { return server_.Url(""); }

void AliyunOssServer::AddBucket(const std::string& bucket) {
  std::lock_guard lock(mutex_);
  buckets_.insert(bucket);
}

std::map<std::string, std::map<std::string, AliyunOssServer::Binding>> AliyunOssServer::Cnames()
    const {
  std::lock_guard lock(mutex_);
  return cnames_;
}

std::vector<AliyunOssServer::Request> AliyunOssServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quillon::fakes
