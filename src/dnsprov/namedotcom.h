// The registrar DNS service keyed "namedotcom" (name.com API v4): creates the challenge record
// (custom-aware) in the account's domain and deletes it again by its name, type and value.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/namedotcom_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::acme {
struct ChallengeInfo;
}

namespace quillon::dnsprov::namedotcom {

struct Config {
  Settings settings{};  // "NAMECOM_" variables; TTL at least 300
  std::string username{};
  std::string api_token{};
  std::string server{};  // the API address; the service's own when empty
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes, over every page of the domain's records, those with the record's name, type and
  // value: another record at that name stays.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  // The account's domain for the record: asked by the order's domain (or by the CNAME target the
  // record moved to); when the account does not hold that name, by each parent name above the
  // public suffix in turn.
  core::Result<Domain> DomainOf(const acme::ChallengeInfo& info, const std::string& domain) const;

  Config config_;
  Client client_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::namedotcom
