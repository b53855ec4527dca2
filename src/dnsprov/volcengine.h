// Volcengine DNS (provider key "volcengine"): finds the zone by asking the service for each
// suffix of the record's name in turn, creates the record and keeps its ID by challenge token so
// that clean-up deletes exactly that record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/volcengine/client.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"

namespace quillon::dnsprov::volcengine {

struct Config {
  Settings settings{};  // "VOLC_" variables; the HTTP timeout bounds each API call
  std::string access_key{};
  std::string secret_key{};
  std::string region{};  // VOLC_REGION
  std::string host{};    // VOLC_HOST, else the OpenAPI gateway
  std::string scheme{};  // VOLC_SCHEME
};

Config NewDefaultConfig();

// One zone of ListZones.
struct Zone {
  int64_t zid = 0;
  std::string name{};
};

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::volcengine::Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Creates the record (custom-aware) and keeps its ID under `token`.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the record Present created for `token`; without one it fails before any request.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The zone of `fqdn`: the first suffix, from the full name down, with exactly one exact match.
  core::Result<Zone> FindZone(const std::string& fqdn) const;

  Config config_;
  cloud::volcengine::Client client_;
  RecordBook book_;
};

// Fails on a missing config, a missing key or an unusable scheme or host.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::volcengine
