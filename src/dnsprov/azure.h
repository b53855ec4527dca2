// Azure DNS (provider key "azure"): publishes the standard DNS-01 TXT record in the record set of
// its name through Azure Resource Manager. The zones the credential may reach are found once, at
// construction, with a Resource Graph query; each zone is then addressed by its subscription,
// resource group and name. Other TXT records at the name stay: Present adds its value to the set,
// CleanUp takes only that value out again and deletes the set once nothing else is left in it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cloud/azure/arm_client.h"
#include "cloud/azure/clouds.h"
#include "cloud/azure/dns_record_sets.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::azure {

struct Config {
  // "AZURE_" variables; the HTTP client, when set, replaces the 5 s default client.
  Settings settings{};
  std::string zone_name{};  // AZURE_ZONE_NAME: the zone to use instead of asking DNS
  cloud::azure::Cloud environment = cloud::azure::Cloud::kPublic;
  std::string client_id{};
  std::string client_secret{};
  std::string tenant_id{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::azure::ArmClient arm,
              std::map<std::string, cloud::azure::ZoneRef> zones)
      : SettingsProvider(config.settings),
        config_(std::move(config)),
        arm_(std::move(arm)),
        zones_(std::move(zones)) {}

  // Adds the challenge value to the TXT record set at the record's name (creating the set), with
  // the configured TTL; the records already in the set are kept as they are.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Takes the challenge value out of that set: writes back what else it holds, or deletes the set
  // when nothing else is left. A set or value that is gone already is no error.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  struct Target {
    cloud::azure::ZoneRef zone;
    std::string name;  // relative to the zone
  };
  // The discovered zone that holds `fqdn` and the record's name in it.
  core::Result<Target> Locate(const std::string& fqdn) const;

  Config config_;
  cloud::azure::ArmClient arm_;
  std::map<std::string, cloud::azure::ZoneRef> zones_;  // by lower-case zone name, no final dot
};

// Fails on a missing config, when no credential can be made (from the config's three fields,
// else AZURE_TENANT_ID, AZURE_CLIENT_ID and AZURE_CLIENT_SECRET), and when zone discovery fails
// or finds one zone name twice.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::azure
