// corvane (provider key "corvane", shown as "NimbraDNS"): publishes the DNS-01 record through the
// service's query API and deletes it again by the ID the service returned.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/corvane_client.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"

namespace quillon::dnsprov::corvane {

struct Config {
  Settings settings{};  // "CORVANE_" variables
  std::string auth_user_id{};
  std::string api_key{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the record (custom-aware) and books its ID under the token.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the booked record; without a booking it fails before any request.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  Config config_;
  Client client_;
  RecordBook book_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::corvane
