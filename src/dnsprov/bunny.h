// Bunny DNS (provider key "bunny"): writes the standard TXT record into the account's zone that
// holds the challenge name, found in Bunny's own zone list.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/bunny_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::bunny {

struct Config {
  Settings settings{};  // "BUNNY_" variables; TTL at least 60
  std::string api_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the record that Present added: the TXT record of the name holding the challenge
  // value, so a record of someone else's at that name stays.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  struct Target;
  // The zone the record goes into and the record's name in it: of the account's zones named like
  // the record's name or a parent of it (never a public suffix such as "co.uk"), the longest.
  core::Result<Target> TargetOf(const std::string& fqdn) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::bunny
