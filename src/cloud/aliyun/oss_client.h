// A thin OSS client for the one bucket operation the deployment needs: binding a custom domain
// (CNAME) to a bucket together with its certificate, signed with the OSS version 1 signature.
//
//   auto host = aliyun::OssEndpointHost("cn-shanghai");
//   auto client = aliyun::OssClient::New({.endpoint_host = *host, .access_key_id = id,
//                                         .access_key_secret = secret});
//   client->PutBucketCname("my-bucket", "static.example.com",
//                          {.certificate = pem_chain, .private_key = pem_key});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/service_error.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::aliyun {

struct OssClientOptions {
  std::string endpoint_host{};  // OssEndpointHost's answer for the bucket's region
  std::string access_key_id{};
  std::string access_key_secret{};
  std::string security_token{};  // STS credentials only
  // Sends the requests; null: a client with the environment's proxy settings and no time limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// The certificate part of a CNAME binding: PEM texts sent as given.
struct CnameCertificate {
  std::string certificate{};
  std::string private_key{};
  bool force = true;  // replace whatever certificate the domain has
};

// <BucketCnameConfiguration><Cname><Domain>...</Domain><CertificateConfiguration><Certificate>
// ...</Certificate><PrivateKey>...</PrivateKey><Force>true</Force></CertificateConfiguration>
// </Cname></BucketCnameConfiguration>, texts escaped for XML.
std::string BucketCnameXml(std::string_view domain, const CnameCertificate& certificate);

class OssClient {
 public:
  // Fails when the endpoint host is empty.
  static core::Result<OssClient> New(OssClientOptions options);

  // POST /?cname&comp=add on the bucket. The service's refusal (an XML <Error>) is a
  // cloud::ServiceError: "PutBucketCname: [status code 403] <Code>: <Message> (RequestId: <id>)".
  // A bucket name OSS would not accept fails before any request.
  core::Status PutBucketCname(std::string_view bucket, std::string_view domain,
                              const CnameCertificate& certificate) const;

 private:
  explicit OssClient(OssClientOptions options) : options_(std::move(options)) {}

  OssClientOptions options_;
};

// The error of a failed answer to `action`: the XML <Error> as a ServiceError (its RequestId, else
// the x-oss-request-id header), any other body as an excerpt. Pure, so that it can be fuzzed.
core::Error OssRefusal(std::string_view action, long status, std::string_view body,
                       std::string_view request_id_header);

}  // namespace quillon::cloud::aliyun
