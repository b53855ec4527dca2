// G-Core (provider key "gcore"): adds the standard challenge value to the TXT record set of its
// name through the G-Core DNS API, finding the zone by asking the service, not the DNS.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/gcore_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::gcore {

struct Config {
  Settings settings{};  // "GCORE_" variables
  std::string api_token{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Takes our value out of the TXT set at the name; the set goes only when nothing else is left.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The zone holding `fqdn`: the name itself, then each shorter suffix of two labels or more,
  // whichever the service knows first.
  core::Result<std::string> GuessZone(const std::string& fqdn) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::gcore
