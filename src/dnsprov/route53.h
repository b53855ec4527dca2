// Amazon Route 53 (provider key "aws"): publishes the DNS-01 record in the record set of its name
// and type, next to whatever values the set already holds, and takes only that value out again.
// Every change is waited out until Route 53 reports it INSYNC on all its name servers (unless
// AWS_WAIT_FOR_RECORD_SETS_CHANGED is false).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "acme/dns01_record.h"
#include "cloud/aws/route53.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::route53 {

struct Config {
  Settings settings{};  // "AWS_" variables; no HTTP timeout of its own
  // Both or neither: without them the default chain (environment, shared files) is used.
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string region{};           // picks the partition and the STS endpoint; "" : the default
  std::string hosted_zone_id{};   // AWS_HOSTED_ZONE_ID: skips the zone lookup
  int max_retries = 5;            // AWS_MAX_RETRIES: attempts per API call
  std::string assume_role_arn{};  // AWS_ASSUME_ROLE_ARN
  std::string external_id{};      // AWS_EXTERNAL_ID
  bool private_zone = false;      // AWS_PRIVATE_ZONE: look up the private zone of the name
  bool wait_for_record_sets_changed = true;  // AWS_WAIT_FOR_RECORD_SETS_CHANGED
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, cloud::aws::Route53 client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // UPSERTs the record's set with the value added (custom-aware; TXT in double quotes, CNAME as
  // is) and waits for the change.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // UPSERTs the set without the value, or DELETEs it when the value was its last one.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // HostedZoneID when set, else the zone of `fqdn` by DNS and then by ListHostedZonesByName.
  core::Result<std::string> HostedZoneId(const std::string& fqdn) const;
  // The set of the record's name and type, listed from its name and type "TXT" on.
  core::Result<std::optional<cloud::aws::ResourceRecordSet>> ExistingSet(
      const std::string& zone_id, const acme::ChallengeInfo& record) const;
  // One change of one set, then the wait for it.
  core::Status Change(const std::string& zone_id, const std::string& action,
                      const cloud::aws::ResourceRecordSet& set) const;
  // Polls GetChange every polling interval until the change is INSYNC, at most the propagation
  // timeout, with the wait shown on a terminal under the set's name.
  core::Status WaitForInsync(const std::string& change_id, const std::string& name) const;

  Config config_;
  cloud::aws::Route53 client_;
};

// Fails on a missing config, one key without the other, no credentials anywhere, an invalid
// region or an unusable endpoint.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::route53
