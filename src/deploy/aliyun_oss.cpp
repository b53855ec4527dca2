#include "deploy/aliyun_oss.h"

#include <string>

#include "cloud/aliyun/endpoints.h"
#include "cloud/aliyun/oss_client.h"
#include "deploy/aliyun_target.h"

namespace quillon::deploy {

core::Status DeployOss(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  const auto region = TextMember(config, "region");
  if (!region) return core::Fail("参数错误：region");
  auto host = cloud::aliyun::OssEndpointHost(*region);
  if (!host) return core::Fail(host.error());
  auto client = cloud::aliyun::OssClient::New({.endpoint_host = std::move(*host),
                                               .access_key_id = key->id,
                                               .access_key_secret = key->secret,
                                               .http = aliyun::ApiHttpClient()});
  if (!client) return core::Fail(client.error());
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("参数错误：domain");
  const auto bucket = TextMember(config, "bucket");
  if (!bucket) return core::Fail("参数错误：bucket");
  auto pem_key = aliyun::CertificateText(config, "key", kErrCertificateKey);
  if (!pem_key) return core::Fail(pem_key.error());
  auto pem_cert = aliyun::CertificateText(config, "cert", kErrCertificateCert);
  if (!pem_cert) return core::Fail(pem_cert.error());

  auto bound = client->PutBucketCname(
      *bucket, *domain,
      {.certificate = std::move(*pem_cert), .private_key = std::move(*pem_key), .force = true});
  if (!bound) return core::Fail(bound.error());
  return {};
}

}  // namespace quillon::deploy
