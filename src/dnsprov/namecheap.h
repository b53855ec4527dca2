// Namecheap (provider key "namecheap"): publishes the standard DNS-01 TXT record by rewriting the
// domain's host list through the Namecheap XML API (getHosts, then setHosts with every host read
// plus the record). No DNS lookup: the domain is split at its public suffix.
#pragma once

#include <memory>
#include <string>

#include "dnsprov/namecheap_client.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::namecheap {

struct Config {
  Settings settings{};     // "NAMECHEAP_" variables
  bool debug = false;      // NAMECHEAP_DEBUG: logs the client address and the host lists
  std::string base_url{};  // the API (production, or the sandbox with NAMECHEAP_SANDBOX)
  std::string api_user{};
  std::string api_key{};
  // Looked up through the IP echo service at construction when empty.
  std::string client_ip{};
};

Config NewDefaultConfig();

class DNSProvider : public SettingsProvider {
 public:
  DNSProvider(Config config, Client client)
      : SettingsProvider(config.settings), config_(std::move(config)), client_(std::move(client)) {}

  // Adds the TXT record "_acme-challenge.<host>" to the domain's host list.
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Writes the host list back without that TXT record; writes nothing when it is not there.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

 private:
  Config config_;
  Client client_;
};

// The settings' HTTP client with the proxy Namecheap's variables choose for `url`, when the
// client takes its proxy from the environment at all.
std::shared_ptr<const net::HttpClient> WithProxyFor(std::shared_ptr<const net::HttpClient> http,
                                                    const std::string& url);

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);

}  // namespace quillon::dnsprov::namecheap
