// Tencent Cloud DNSPod (provider key "tencentcloud"): publishes the DNS-01 record through the
// DNSPod API 3.0 (service "dnspod", version 2021-03-23) on the default resolution line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acme/dns01_record.h"
#include "cloud/tencent/client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::tencentcloud {

struct Config {
  Settings settings{};  // "TENCENTCLOUD_" variables; the HTTP timeout bounds each API call
  std::string secret_id{};
  std::string secret_key{};
  std::string region{};  // empty: DNSPod needs none
};

Config NewDefaultConfig();

// One row of DescribeDomainList.
struct Domain {
  core::Json id{};  // DomainId, handed back as the service wrote it
  std::string name{};
  std::string punycode{};
};

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::tencent::Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Creates the record (custom-aware) on the line "默认".
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the records of the record's name, type and value on the line "默认"; the other values
  // of that name and type stay.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The challenge record (custom-aware), its hosted zone and its name relative to that zone.
  struct Target {
    acme::ChallengeInfo record;
    Domain zone;
    std::string name;
  };
  core::Result<Target> Locate(const std::string& domain, const std::string& token,
                              const std::string& key_auth) const;
  // The account's domain that holds `fqdn`, matched by name or Punycode.
  core::Result<Domain> HostedZone(const std::string& fqdn) const;

  Config config_;
  cloud::tencent::Client client_;
};

// Fails on a missing config, missing credentials or an unusable endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::tencentcloud
