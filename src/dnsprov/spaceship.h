// Spaceship (provider key "spaceship"): saves the challenge record (custom-aware) in the domain's
// records through the Spaceship API and deletes the standard record by its content.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/provider_base.h"
#include "dnsprov/spaceship_client.h"

namespace quillon::dnsprov::spaceship {

struct Config {
  Settings settings{};  // "SPACESHIP_" variables
  std::string api_key{};
  std::string api_secret{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::spaceship
