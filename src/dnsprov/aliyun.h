// Alibaba Cloud DNS (provider key "aliyun"): publishes the DNS-01 record through the Alidns API
// (version 2015-01-09). The family's pattern for providers on a vendor API client: the client in
// cloud/<vendor>/ signs and sends, this file makes only the Alidns calls it needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/aliyun/rpc_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::aliyun {

struct Config {
  Settings settings{};       // "ALICLOUD_" variables; the HTTP timeout bounds each API call
  std::string api_key{};     // access key ID
  std::string secret_key{};  // access key secret
  // The Alidns central endpoint serves every region; the region is kept for the record's sake.
  std::string region_id = "cn-hangzhou";
};

Config NewDefaultConfig();

// One row of DescribeDomains.
struct Domain {
  std::string id{};
  std::string name{};
  std::string puny_code{};
};

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::aliyun::RpcClient client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the record (custom-aware); a duplicate of an existing record counts as success.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the records of the zone with the record's name, type and value; the user's other
  // records of that name and type stay.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The account's domain that holds `fqdn`: its DomainName, matched by name or Punycode.
  core::Result<std::string> HostedZone(const std::string& fqdn) const;
  core::Result<std::vector<Domain>> DescribeAllDomains() const;

  Config config_;
  cloud::aliyun::RpcClient client_;
};

// Fails on a missing config, missing credentials or an unusable endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::aliyun
