// The Alibaba Cloud WAF target ("aliyun-waf"): creates a certificate in the WAF instance of a
// region and switches one protected domain to it. ModifyDomain replaces a domain's whole
// configuration, so the request carries every setting the domain's description holds, with only
// the certificate changed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cloud/aliyun/rpc_client.h"
#include "core/json.h"
#include "core/result.h"
#include "deploy/aliyun_target.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// The WAF API client with the region and key pair it was made with; every call uses that region.
class AliyunWafClient {
 public:
  // Fails for a region that is no region id; the endpoint follows from the region.
  static core::Result<AliyunWafClient> New(const aliyun::AccessKey& key, std::string region);

  const std::string& region() const { return region_; }

  // DescribeInstance: the region's WAF instance. No instance:
  // "未找到WAF实例ID，请检查是否已创建WAF实例".
  core::Result<std::string> IGetInstanceId() const;
  // DescribeDomainDetail: the whole description (Domain, Listen, Redirect, ...).
  core::Result<core::Json> IDescribeDomainDetail(std::string_view instance_id,
                                                 std::string_view domain) const;
  // CreateCerts, as a generic call with its parameters in the query: the new certificate's
  // CertIdentifier.
  core::Result<std::string> ICreateCerts(std::string_view name, std::string_view certificate,
                                         std::string_view key, std::string_view instance_id) const;
  // ModifyDomain with the description's settings and `cert_id` as the HTTPS certificate.
  core::Status IUpdateDomain(const core::Json& description, std::string_view instance_id,
                             std::string_view cert_id) const;

 private:
  AliyunWafClient(cloud::aliyun::RpcClient client, std::string region)
      : client_(std::move(client)), region_(std::move(region)) {}

  cloud::aliyun::RpcClient client_;
  std::string region_;
};

// Copies every setting that is present (not null) in a domain's description into a ModifyDomain
// request ({"Listen": {...}, "Redirect": {...}, ...}) and leaves the others unset: Listen's
// settings and port lists (each port narrowed to 32 bits, an absent one kept absent in its place),
// Redirect's settings, its backends as plain texts and its request headers as new entries.
// Listen's CertId stays as the request has it. A description that is no object changes nothing.
core::Json assignDomain(const core::Json& description, core::Json request);

// "aliyun-waf": the certificate object, provider_id and credential record, then "region", the
// client, "domain", key and cert; all before the first WAF call.
core::Status DeployAliyunWaf(TargetConfig& config);

}  // namespace quillon::deploy
