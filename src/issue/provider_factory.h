// Turns one domain's provider configuration into its DNS-01 provider.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "acme/provider.h"
#include "core/result.h"
#include "core/time.h"
#include "net/http_client.h"

namespace quillon::issue {

// A domain's provider configuration: setting name to text.
using ProviderSettings = std::map<std::string, std::string>;

struct ProviderRequest {
  const ProviderSettings& settings;
  // The issuance HTTP client (set when a proxy is configured), else null.
  std::shared_ptr<const net::HttpClient> http_client;
  core::Duration propagation_timeout;

  // A setting's text; missing reads as empty.
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const { return settings.contains(name); }
};

// The provider for `key` ("不支持的 DNS Provider: %s" for a key without one). Every provider takes
// the propagation timeout of the request; its other settings keep the provider's defaults.
core::Result<std::shared_ptr<acme::DnsProvider>> GetDNSProvider(
    const std::string& key, const ProviderSettings& settings,
    std::shared_ptr<const net::HttpClient> http_client, core::Duration propagation_timeout);

}  // namespace quillon::issue
