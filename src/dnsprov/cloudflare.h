// Cloudflare (provider key "cloudflare"): publishes the DNS-01 record through the Cloudflare API
// v4. The pattern for providers on a hand-written REST client: the client (cloudflare_client.h)
// holds the calls, this file the zone lookup, the record-ID book and the provider contract.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "dnsprov/cloudflare_client.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"

namespace quillon::dnsprov::cloudflare {

struct Config {
  Settings settings{};  // "CLOUDFLARE_" variables, else "CF_"; TTL at least 120
  std::string auth_email{};
  std::string auth_key{};
  std::string auth_token{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Creates the record (custom-aware; TXT content in double quotes, CNAME as is) and books its
  // ID under the token.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the booked record. A failed deletion is only logged.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The zone (with trailing dot) of `fqdn` and its ID; `domain` names the failure.
  core::Result<std::string> ZoneIdOf(const std::string& domain, const std::string& fqdn);
  // The ID of `zone` (with trailing dot), asked once per provider.
  core::Result<std::string> ZoneIdByName(const std::string& zone);

  Config config_;
  Client client_;
  RecordBook book_;
  std::shared_mutex zones_mutex_;
  std::map<std::string, std::string, std::less<>> zone_ids_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::cloudflare
