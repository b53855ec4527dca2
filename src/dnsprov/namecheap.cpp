/*
 * Adds and removes a DNS-01 TXT record by reading a domain's complete host list, changing it in
 * memory and writing it all back. Present and CleanUp derive the same name and value through
 * ChallengeOf, so nothing is stored between them and the token is ignored. Construction may itself
 * make a network request, to learn the client address that the API calls carry.
 */
#include "dnsprov/namecheap.h"

#include <algorithm>
#include <string_view>

#include "acme/dns01_record.h"
#include "acme/log.h"
#include "core/format.h"
#include "dnsprov/namecheap_proxy.h"
#include "dnsprov/public_suffix.h"

namespace quillon::dnsprov::namecheap {
namespace {

constexpr std::string_view kPrefix = "namecheap: ";

struct Challenge {
  DomainParts parts;
  std::string name;  // "_acme-challenge." + host
  std::string value;
};

core::Result<Challenge> ChallengeOf(const std::string& domain, const std::string& key_auth) {
  auto parts = SplitDomain(domain);
  if (!parts) return core::Fail(parts.error());
  // Built before `parts` is moved from in the return below. Host "www" gives
  // "_acme-challenge.www", a name relative to the registered domain.
  std::string name = "_acme-challenge." + parts->host;
  return Challenge{std::move(*parts), std::move(name),
                   acme::GetChallengeInfo(domain, key_auth).value};
}

}  // namespace

Config NewDefaultConfig() {
  // The settings come first because the debug and sandbox switches are read from them.
  Config config{.settings = LoadSettings("namecheap")};
  config.debug = config.settings.ExtraBool("NAMECHEAP_DEBUG");
  config.base_url = ApiUrl(config.settings.ExtraBool("NAMECHEAP_SANDBOX"));
  return config;
}

// Proxy choice depends on the URL, so the address lookup and the API each get a client of their
// own. A null `http` starts from default options.
std::shared_ptr<const net::HttpClient> WithProxyFor(std::shared_ptr<const net::HttpClient> http,
                                                    const std::string& url) {
  net::HttpClientOptions options = http ? http->options() : net::HttpClientOptions{};
  // A client with a proxy of its own (or with proxies switched off) keeps it.
  if (options.proxy) return http;
  options.proxy = ProxyFor(ProxySettingsFromEnvironment(), url);
  return std::make_shared<const net::HttpClient>(std::move(options));
}

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key});
  if (config->api_user.empty() || config->api_key.empty()) {
    return core::Fail(std::string(kPrefix) + "credentials missing");
  }
  // A copy, because the looked-up address is filled in below while the caller's config is const.
  Config ready = *config;
  if (ready.client_ip.empty()) {
    const std::string echo = IpEchoUrl();
    auto address =
        LookupClientIp(WithProxyFor(ready.settings.http_client, echo), echo, ready.debug);
    if (!address) return core::Fail(WithPrefix(kPrefix, address.error()));
    ready.client_ip = std::move(*address);
  }
  // The client takes its values from `ready` before the next statement moves it into the provider.
  Client client(ready.api_user, ready.api_key, ready.client_ip,
                WithProxyFor(ready.settings.http_client, ready.base_url), ready.base_url);
  return std::make_shared<DNSProvider>(std::move(ready), std::move(client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto challenge = ChallengeOf(domain, key_auth);
  if (!challenge) return core::Fail(WithPrefix(kPrefix, challenge.error()));
  auto list = client_.GetHosts(challenge->parts.sld, challenge->parts.tld);
  // A failed read has to stop here: writing a list without the existing hosts would erase them,
  // since setHosts replaces everything.
  if (!list) return core::Fail(WithPrefix(kPrefix, list.error()));
  list->hosts.push_back({.name = challenge->name,
                         .type = "TXT",
                         .address = challenge->value,
                         .mx_pref = "10",
                         .ttl = std::to_string(config_.settings.ttl)});
  // Logged before the write, so the list appears even when SetHosts fails. The precisions cut long
  // fields: a 43-character value fits into the 70 columns, a longer name is cut at 30.
  if (config_.debug) {
    for (const Host& host : list->hosts) {
      acme::LogPlain(core::Sprintf("%-5.5s %-30.30s %-6s %-70.70s", host.type, host.name, host.ttl,
                                   host.address));
    }
  }
  if (auto set = client_.SetHosts(challenge->parts.sld, challenge->parts.tld, *list); !set) {
    return core::Fail(WithPrefix(kPrefix, set.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto challenge = ChallengeOf(domain, key_auth);
  if (!challenge) return core::Fail(WithPrefix(kPrefix, challenge.error()));
  auto list = client_.GetHosts(challenge->parts.sld, challenge->parts.tld);
  if (!list) return core::Fail(WithPrefix(kPrefix, list.error()));
  // Only this challenge's record goes: another TXT record at the same name (a second client's
  // challenge, a verification record) stays in the list.
  const auto removed = std::erase_if(list->hosts, [&](const Host& host) {
    return host.name == challenge->name && host.type == "TXT" && host.address == challenge->value;
  });
  // Nothing matched, so the list is not rewritten and a repeated clean-up still succeeds.
  if (removed == 0) return {};
  if (auto set = client_.SetHosts(challenge->parts.sld, challenge->parts.tld, *list); !set) {
    return core::Fail(WithPrefix(kPrefix, set.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::namecheap
