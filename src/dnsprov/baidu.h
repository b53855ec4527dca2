// Baidu Cloud DNS (provider key "baidu"): publishes the DNS-01 record through the BCE DNS API on
// the zone found by SOA lookup, and at clean-up deletes the first record of the zone with the
// challenge record's name, type and value.
#pragma once

#include <memory>
#include <string>

#include "cloud/baidu/client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::baidu {

struct Config {
  Settings settings{};  // "BAIDUCLOUD_" variables; no HTTP timeout of its own
  std::string access_key_id{};
  std::string secret_access_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::baidu::Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the record (custom-aware) with the description "vela".
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the first record of the zone, over every listing page, with the record's name, type
  // and value (custom-aware). The name counts too: a validation target shared by several
  // records (a CNAME to the authority's host) must not take another name's record with it.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The ID of the first record of `zone` with `name` (relative), `type` and `value`; "record not
  // found" when none.
  core::Result<std::string> FindRecordId(const std::string& zone, const std::string& name,
                                         const std::string& type, const std::string& value) const;

  Config config_;
  cloud::baidu::Client client_;
};

// Fails on a missing config, both keys missing or an unusable endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::baidu
