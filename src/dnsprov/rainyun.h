// Rainyun (provider key "rainyun"): adds the standard challenge record to the domain's records
// through the Rainyun API and deletes it again by the ID the record list gives.
#pragma once

#include <memory>
#include <string>

#include "acme/dns01_record.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/rainyun_client.h"

namespace quillon::dnsprov::rainyun {

struct Config {
  Settings settings{};  // "RAINYUN_" variables
  std::string api_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the first listed record whose host begins the challenge name and whose value is the
  // challenge value.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The account's domain holding the record and the record's host inside it.
  struct Target {
    int64_t domain_id = 0;
    std::string host;
  };
  core::Result<Target> TargetOf(const std::string& domain, const acme::ChallengeInfo& info) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::rainyun
