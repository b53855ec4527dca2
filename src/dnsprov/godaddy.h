// GoDaddy (provider key "godaddy"): writes the challenge record into the record set of its name
// and type through the GoDaddy Domains API, which only replaces or deletes whole sets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dnsprov/godaddy_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::godaddy {

struct Config {
  Settings settings{};  // "GODADDY_" variables; TTL at least 600
  std::string api_key{};
  std::string api_secret{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the record (custom-aware) to the set of its name and type, keeping the others.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Takes the record's value out of that set: the rest is written back, or the set deleted when
  // nothing else is left.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  struct Target;
  // The record and the set it goes into; a failed read of the set is `get_failure` (prefix, type,
  // cause).
  core::Result<Target> TargetOf(const std::string& domain, const std::string& token,
                                const std::string& key_auth, std::string_view get_failure) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::godaddy
