// The webhook DNS provider: announces the DNS-01 record to a user's HTTP endpoint (action
// "present") and asks for its removal ("cleanup"); the endpoint publishes the record itself.
#pragma once

#include <string>

#include "dnsprov/provider_base.h"
#include "net/webhook.h"

namespace quillon::dnsprov::webhook {

struct Config {
  Settings settings;
  net::WebhookConfig webhook;
};

class DNSProvider : public SettingsProvider {
 public:
  explicit DNSProvider(Config config)
      : SettingsProvider(config.settings),
        config_(std::move(config)),
        data_template_(config_.webhook.data) {}

  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  core::Status Send(const std::string& action, const std::string& domain, const std::string& token,
                    const std::string& key_auth);

  Config config_;
  std::string data_template_;  // the body before substitution, restored before every request
};

}  // namespace quillon::dnsprov::webhook
