// Constellix (provider key "constellix"): keeps the standard challenge value, quoted with escapes,
// among the round-robin values of the one TXT record at its name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dnsprov/constellix_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::constellix {

struct Config {
  Settings settings{};  // "CONSTELLIX_" variables
  std::string api_key{};
  std::string secret_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Creates the TXT record, or adds the value to the record already at the name.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Takes the value out of the record, deleting the record when it was its only value.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  struct Target;
  core::Result<Target> TargetOf(const std::string& domain, const std::string& key_auth) const;
  // The one TXT record at the target's name as the service holds it, nullopt when there is none;
  // two or more are an error.
  core::Result<std::optional<Record>> RecordAt(const Target& target) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);
// The same with the client's retry rule replaced (tests wait without sleeping).
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config,
                                                                RetryPolicy retry);

}  // namespace quillon::dnsprov::constellix
