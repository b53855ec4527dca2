// NS1 (provider key "ns1"): adds the challenge record (custom-aware) as one more answer of the
// record at its name and type, creating the record when there is none, and takes the standard
// TXT answer out again.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/ns1_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::ns1 {

struct Config {
  Settings settings{};  // "NS1_" variables
  std::string api_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Removes the standard TXT answer from the record at the standard name: the other answers are
  // written back, and the record is deleted only when nothing else is left.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The zone (without trailing dot) holding `fqdn`, found by DNS and read from NS1.
  core::Result<std::string> ZoneOf(const std::string& fqdn) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::ns1
