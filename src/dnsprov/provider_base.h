// The base of every DNS provider built on Settings: Timeout() answers from the settings, so a
// provider class adds only Present and CleanUp.
//
//   class DNSProvider : public dnsprov::SettingsProvider {
//    public:
//     DNSProvider(Config config, Client client)
//         : SettingsProvider(config.settings), config_(std::move(config)), ... {}
//     core::Status Present(const std::string& domain, const std::string& token,
//                          const std::string& key_auth) override;
//     core::Status CleanUp(...) override;
//   };
#pragma once

#include <optional>

#include "acme/provider.h"
#include "dnsprov/settings.h"

namespace quillon::dnsprov {

class SettingsProvider : public acme::DnsProvider {
 public:
  explicit SettingsProvider(const Settings& settings)
      : timing_{settings.propagation_timeout, settings.polling_interval} {}

  // The settings' propagation timeout and polling interval.
  std::optional<acme::PropagationTiming> Timeout() const override { return timing_; }

 private:
  acme::PropagationTiming timing_;
};

}  // namespace quillon::dnsprov
