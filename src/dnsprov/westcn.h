// west.cn (provider key "westcn"): publishes the standard DNS-01 TXT record through the west.cn
// API v2 and deletes it again by the ID the service returned.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"
#include "dnsprov/westcn_client.h"

namespace quillon::dnsprov::westcn {

struct Config {
  Settings settings{};  // "WESTCN_" variables
  std::string username{};
  std::string password{};  // the API password of the account
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the standard TXT record and books its ID under the token.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the booked record.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  Config config_;
  Client client_;
  RecordBook book_;
};

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::westcn
