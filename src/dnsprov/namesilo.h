// NameSilo (provider key "namesilo"): adds the challenge record (custom-aware) to the domain's DNS
// records and deletes the standard TXT record with the standard value again.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/namesilo_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::namesilo {

// NameSilo takes TTLs from one hour to thirty days.
constexpr int kMinTtl = 3600;
constexpr int kMaxTtl = 2592000;

struct Config {
  Settings settings{};  // "NAMESILO_" variables; no HTTP timeout (the client brings 10 s)
  std::string api_key{};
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

}  // namespace quillon::dnsprov::namesilo
