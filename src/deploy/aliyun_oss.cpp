/*
 * Binds a custom domain to an OSS bucket together with its certificate, in one signed POST.
 * DeployOss checks the config and derives the endpoint host from the region, BindCname builds the
 * XML body, signs the request and sends it, and ReadCnameAnswer turns the HTTP answer into a
 * status. Failures of the exchange itself carry the action name, while config errors are returned
 * before anything is sent.
 */
#include "deploy/aliyun_oss.h"

#include <chrono>
#include <pugixml.hpp>
#include <string>

#include "cloud/aliyun/endpoints.h"
#include "cloud/aliyun/oss_client.h"
#include "cloud/aliyun/oss_signature.h"
#include "cloud/service_error.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "deploy/aliyun_target.h"

namespace quillon::deploy {
namespace {

constexpr std::string_view kAction = "PutBucketCname";

// POST /?cname&comp=add on the bucket, signed with the OSS version 1 signature; the answer as
// ReadCnameAnswer reads it.
core::Status BindCname(const aliyun::AccessKey& key, std::string_view endpoint_host,
                       std::string_view bucket, std::string_view domain,
                       const cloud::aliyun::CnameCertificate& certificate) {
  auto base = cloud::aliyun::OssBucketBase(endpoint_host, bucket);
  if (!base) return core::Fail(base.error());
  // Content-MD5 is computed from this text and the same text is sent, so it must not change in
  // between.
  const std::string body = cloud::aliyun::BucketCnameXml(domain, certificate);
  cloud::aliyun::OssV1Request signed_part{.method = "POST", .bucket = std::string(bucket)};
  // These parameters repeat the query of the URL below. The signature covers them, so the two must
  // change together.
  signed_part.query = {{"cname", ""}, {"comp", "add"}};
  signed_part.headers = {
      {"Content-MD5", crypto::Base64Encode(crypto::Md5(body))},
      {"Content-Type", "application/xml"},
      {"Date", cloud::aliyun::HttpDate(std::chrono::system_clock::now())},
  };
  net::HttpRequest request{.method = "POST", .url = *base + "/?cname&comp=add"};
  // Content-MD5, Content-Type and Date are sent exactly as signed; Authorization is added
  // afterwards because it is computed from them.
  request.headers = signed_part.headers;
  const std::string authorization =
      cloud::aliyun::OssV1Authorization(key.id, key.secret, signed_part);
  // Everything after the last colon is the signature, as Base64 contains no colon. It is
  // registered before the request goes out.
  core::RegisterSecret(authorization.substr(authorization.rfind(':') + 1));  // the signature
  request.headers.emplace_back("Authorization", authorization);
  request.body = body;

  auto response = aliyun::ApiHttpClient()->Do(request);
  if (!response) return core::Fail(core::Errorf("%s: %w", kAction, response.error()));
  return oss::ReadCnameAnswer(response->status, response->headers.Get("x-oss-request-id"),
                              response->body);
}

}  // namespace

namespace oss {

core::Status ReadCnameAnswer(long status, std::string_view request_id, std::string_view body) {
  pugi::xml_document doc;
  // A body that is empty or not XML is no failure in itself: the status and the request id then
  // decide, so a 204 with a request id succeeds.
  const bool xml = !body.empty() && doc.load_buffer(body.data(), body.size());
  const pugi::xml_node error = xml ? doc.child("Error") : pugi::xml_node();
  // An Error root element is a refusal under any status, so a 200 carrying one still fails. The id
  // inside the document is preferred, and the header's value fills in when that is empty.
  if (error) {
    std::string id = error.child_value("RequestId");
    if (id.empty()) id = std::string(request_id);
    return core::Fail(
        cloud::Refusal(kAction, status, core::AnswerExcerpt(error.child_value("Code")),
                       core::AnswerExcerpt(error.child_value("Message")), core::AnswerExcerpt(id)));
  }
  if (status < 200 || status >= 300) {
    return core::Fail(
        core::Sprintf("%s: [status code %d] %s", kAction, status, core::AnswerExcerpt(body)));
  }
  if (request_id.empty()) {
    return core::Fail(core::Sprintf("%s: 返回值缺少x-oss-request-id，无法确认成功: %s", kAction,
                                    core::AnswerExcerpt(body)));
  }
  return {};
}

}  // namespace oss

core::Status DeployOss(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  // The region is resolved to a host before the other settings are read, so a bad region is
  // reported ahead of a missing domain or bucket.
  const auto region = TextMember(config, "region");
  if (!region) return core::Fail("参数错误：region");
  auto host = cloud::aliyun::OssEndpointHost(*region);
  if (!host) return core::Fail(host.error());
  if (host->empty()) return core::Fail("oss: endpoint is empty");
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("参数错误：domain");
  const auto bucket = TextMember(config, "bucket");
  if (!bucket) return core::Fail("参数错误：bucket");
  auto pem_key = aliyun::CertificateText(config, "key", kErrCertificateKey);
  if (!pem_key) return core::Fail(pem_key.error());
  auto pem_cert = aliyun::CertificateText(config, "cert", kErrCertificateCert);
  if (!pem_cert) return core::Fail(pem_cert.error());

  // Proof: a 2xx answer with x-oss-request-id and no <Error> (oss::ReadCnameAnswer).
  return BindCname(
      *key, *host, *bucket, *domain,
      {.certificate = std::move(*pem_cert), .private_key = std::move(*pem_key), .force = true});
}

}  // namespace quillon::deploy
