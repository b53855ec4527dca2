// Huawei Cloud DNS (provider key "huaweicloud"): publishes the DNS-01 record as a record set
// through the DNS API v2. Huawei keeps all values of a name and type in one record set, so a
// challenge at a name that already has a set is added to that set, and the set it wrote is
// deleted as a whole afterwards. A change takes effect once the set leaves its "PENDING_" status,
// which Present waits out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acme/dns01_record.h"
#include "cloud/huawei/client.h"
#include "core/json.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"

namespace quillon::dnsprov::huaweicloud {

struct Config {
  Settings settings{};  // "HUAWEICLOUD_" variables; the HTTP timeout bounds each API request
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string region{};  // the factory sets "cn-north-1"
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::huawei::Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the value (custom-aware; quoted with escapes unless CNAME) to the existing set of that
  // name and type, or creates the set; books the set's ID under the token and waits until the
  // set is no longer pending.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Removes our value from the booked record set, deleting the set only when nothing else is left
  // in it; the zone is that of the record Present wrote (custom-aware).
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The ID of the account's public zone that holds `fqdn`.
  core::Result<std::string> ZoneId(const std::string& fqdn) const;
  // Every row under `key` of a paged listing at `path`.
  core::Result<std::vector<core::Json>> ListAll(const std::string& operation,
                                                const std::string& path, const std::string& key,
                                                const cloud::Params& filters) const;
  // The ID of the set that now holds the value: the existing set of that name and type, updated,
  // or a new one.
  core::Result<std::string> AddToRecordSet(const std::string& zone_id,
                                           const acme::ChallengeInfo& record) const;
  // Takes our value out of the set: the set goes when nothing else is left in it, otherwise it
  // keeps every other value.
  core::Status RemoveFromRecordSet(const std::string& zone_id, const std::string& set_id,
                                   const acme::ChallengeInfo& record) const;
  // Polls the set until its status no longer begins with "PENDING_".
  core::Status WaitForSync(const std::string& domain, const std::string& zone_id,
                           const std::string& set_id) const;

  Config config_;
  cloud::huawei::Client client_;
  RecordBook book_;
};

// Fails on a missing config, missing credentials or region, an unknown region or an unusable
// endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::huaweicloud
