/*
 * Binds a custom domain and its certificate to an OSS bucket with one signed request.
 * PutBucketCname finds the bucket's address, renders the XML body, signs the request, sends it and
 * judges the answer, leaving failed statuses to OssRefusal. The order matters: the body must be
 * final before its MD5 is taken, and the signed headers must be complete before the signature is
 * computed.
 */
#include "cloud/aliyun/oss_client.h"

#include <chrono>
#include <pugixml.hpp>
#include <sstream>

#include "cloud/aliyun/endpoints.h"
#include "cloud/aliyun/oss_signature.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {
namespace {

void AddText(pugi::xml_node parent, const char* name, std::string_view text) {
  // The copy into a std::string supplies the terminating NUL that set() needs and a string_view
  // does not promise. Characters such as & and < are escaped later, when pugixml saves the
  // document.
  parent.append_child(name).text().set(std::string(text).c_str());
}

}  // namespace

core::Error OssRefusal(std::string_view action, long status, std::string_view body,
                       std::string_view request_id_header) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(body.data(), body.size());
  const pugi::xml_node error = doc.child("Error");
  // Both tests are needed: pugixml can keep a partial tree after a parse error, so an Error node
  // alone does not show that the body was well-formed.
  if (parsed && error) {
    std::string request_id = error.child_value("RequestId");
    if (request_id.empty()) request_id = std::string(request_id_header);
    return Refusal(action, status, error.child_value("Code"), error.child_value("Message"),
                   request_id);
  }
  return core::Error(
      core::Sprintf("%s: [status code %d] %s", action, status, core::AnswerExcerpt(body)));
}

std::string BucketCnameXml(std::string_view domain, const CnameCertificate& certificate) {
  pugi::xml_document doc;
  pugi::xml_node cname = doc.append_child("BucketCnameConfiguration").append_child("Cname");
  AddText(cname, "Domain", domain);
  pugi::xml_node config = cname.append_child("CertificateConfiguration");
  AddText(config, "Certificate", certificate.certificate);
  AddText(config, "PrivateKey", certificate.private_key);
  AddText(config, "Force", certificate.force ? "true" : "false");
  std::ostringstream out;
  // Raw format adds no indentation or line breaks between the elements.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

core::Result<OssClient> OssClient::New(OssClientOptions options) {
  if (options.endpoint_host.empty()) return core::Fail("oss: endpoint is empty");
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{});
  }
  return OssClient(std::move(options));
}

core::Status OssClient::PutBucketCname(std::string_view bucket, std::string_view domain,
                                       const CnameCertificate& certificate) const {
  constexpr std::string_view kAction = "PutBucketCname";
  auto base = OssBucketBase(options_.endpoint_host, bucket);
  if (!base) return core::Fail(base.error());

  const std::string body = BucketCnameXml(domain, certificate);
  // The object stays empty for a bucket operation, so for bucket "my-bucket" the signed resource
  // becomes "/my-bucket/?cname&comp=add".
  OssV1Request signed_part{.method = "POST", .bucket = std::string(bucket)};
  // These pairs must match the query written out in the request URL below; a sub-resource present
  // in one place and not in the other would make the signature fail.
  signed_part.query = {{"cname", ""}, {"comp", "add"}};
  signed_part.headers = {
      {"Content-MD5", crypto::Base64Encode(crypto::Md5(body))},
      {"Content-Type", "application/xml"},
      {"Date", HttpDate(std::chrono::system_clock::now())},
  };
  // The token has to join the headers before signing, because x-oss-* headers are part of the
  // signed text.
  if (!options_.security_token.empty()) {
    signed_part.headers.emplace_back("x-oss-security-token", options_.security_token);
  }

  net::HttpRequest request{.method = "POST", .url = *base + "/?cname&comp=add"};
  // The same header values are signed and sent, so Date is taken once and not read again.
  // Authorization is added to the request alone, since it cannot be part of what it signs.
  request.headers = signed_part.headers;
  const std::string authorization =
      OssV1Authorization(options_.access_key_id, options_.access_key_secret, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  request.headers.emplace_back("Authorization", authorization);
  request.body = body;

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(core::Errorf("%s: %w", kAction, response.error()));
  const std::string request_id = response->headers.Get("x-oss-request-id");
  if (response->status < 200 || response->status >= 300) {
    return core::Fail(OssRefusal(kAction, response->status, response->body, request_id));
  }
  // Proof: a 2xx answer of OSS, which names its request in x-oss-request-id (the answer to
  // PutBucketCname has no body).
  if (request_id.empty()) {
    return core::Fail(core::Sprintf("%s: invalid response: no x-oss-request-id with %s", kAction,
                                    core::AnswerExcerpt(response->body)));
  }
  return {};
}

}  // namespace quillon::cloud::aliyun
