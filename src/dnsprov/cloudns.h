// ClouDNS (provider key "cloudns"): publishes the DNS-01 record through the ClouDNS API and waits
// until the service reports every name server of the zone updated.
#pragma once

#include <memory>
#include <string>

#include "acme/dns01_record.h"
#include "dnsprov/cloudns_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::cloudns {

struct Config {
  Settings settings{};  // "CLOUDNS_" variables
  std::string auth_id{};
  std::string auth_password{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the record (custom-aware, TTL rounded to one ClouDNS allows), then waits for the name
  // servers' sync.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Removes the records of the record's host, type and value; the other values stay.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  struct Target {
    std::string zone;  // without trailing dot
    std::string host;  // relative to the zone
    acme::ChallengeInfo record;
  };
  core::Result<Target> TargetOf(const std::string& domain, const std::string& token,
                                const std::string& key_auth) const;
  core::Status WaitForNameservers(const std::string& domain, const std::string& zone) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::cloudns
