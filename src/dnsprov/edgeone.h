// Tencent Cloud EdgeOne (provider key "edgeone"): publishes the DNS-01 record in an EdgeOne site
// through the API 3.0 (service "teo", version 2022-09-01) and deletes exactly that record again,
// by the ID the service returned (record-ID book).
#pragma once

#include <memory>
#include <string>

#include "cloud/tencent/client.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"

namespace quillon::dnsprov::edgeone {

struct Config {
  Settings settings{};  // "EDGEONE_" variables; the HTTP timeout bounds each API call
  std::string secret_id{};
  std::string secret_key{};
  std::string region{};  // empty: the DNS record calls need none
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::tencent::Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Creates the record (custom-aware) under its full name and keeps its ID for the token.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the record Present created for the token; a token without one fails before any
  // request.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The ZoneId of the site whose name is the zone of `fqdn`.
  core::Result<std::string> HostedZone(const std::string& fqdn) const;

  Config config_;
  cloud::tencent::Client client_;
  RecordBook book_;
};

// Fails on a missing config, missing credentials or an unusable endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::edgeone
