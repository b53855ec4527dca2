/*
 * Publishes and removes DNS-01 TXT values in Azure DNS by reading the whole record set at a name,
 * changing its list in memory and writing the set back. NewDNSProviderConfig comes first: it
 * builds the credential and the ARM client over one shared transport, then fills the zone map,
 * stopping at the first failure. Present and CleanUp both let Locate pick the zone from that map
 * before they touch the set. The map is not refreshed, so a zone added later is found only by a
 * newly built provider.
 */
#include "dnsprov/azure.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "cloud/azure/credential.h"
#include "cloud/azure/resource_graph.h"
#include "core/ascii.h"
#include "core/format.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/record_value.h"
#include "dnsprov/rest_client.h"

namespace quillon::dnsprov::azure {
namespace {

using namespace std::chrono_literals;
namespace az = cloud::azure;

constexpr std::string_view kPrefix = "azuredns: ";
constexpr core::Duration kDefaultClientTimeout = 5s;

// Every DNS zone the credential can see, with the subscription and resource group it lives in.
constexpr char kZoneQuery[] =
    "\nresources\n"
    "| where type =~ \"microsoft.network/dnszones\"\n"
    "| project subscriptionId, resourceGroup, name";

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

// DiscoverZones stores under this key and Locate searches with it, so "Example.COM." and
// "example.com" meet at one entry. Keying either side another way would make known zones look
// missing.
std::string ZoneKey(std::string_view zone) { return core::AsciiLower(UnFqdn(zone)); }

// The configuration's client secret when it has all three parts, else the environment's.
core::Result<az::ClientSecret> PickClientSecret(const Config& config) {
  // All or nothing: with two of the three fields set, the whole configuration is passed over, so a
  // configured tenant is never paired with a secret from the environment.
  if (!config.tenant_id.empty() && !config.client_id.empty() && !config.client_secret.empty()) {
    return az::ClientSecret{config.tenant_id, config.client_id, config.client_secret};
  }
  const ProviderDefaults& row = *FindProviderDefaults("azure");
  az::ClientSecret from_env{ReadVariable(row, "TENANT_ID"), ReadVariable(row, "CLIENT_ID"),
                            ReadVariable(row, "CLIENT_SECRET")};
  if (!from_env.tenant_id.empty() && !from_env.client_id.empty() &&
      !from_env.client_secret.empty()) {
    return from_env;
  }
  return core::Fail(
      "no client secret: set tenant_id, client_id and client_secret in the provider "
      "configuration, or AZURE_TENANT_ID, AZURE_CLIENT_ID and AZURE_CLIENT_SECRET (managed "
      "identities and developer-tool sign-ins are not used)");
}

core::Result<std::shared_ptr<az::ClientSecretCredential>> NewCredential(const Config& config,
                                                                        const az::Sender& send) {
  auto secret = PickClientSecret(config);
  if (!secret) return core::Fail(secret.error());
  return az::ClientSecretCredential::New(std::move(*secret), config.environment, send);
}

// One incomplete row or repeated name fails the whole discovery. A query that yields no rows gives
// an empty map, which is no error here; Locate then fails for every name.
core::Result<std::map<std::string, az::ZoneRef>> DiscoverZones(const az::ArmClient& arm) {
  auto rows = az::QueryResources(arm, kZoneQuery);
  if (!rows) return core::Fail(rows.error());
  std::map<std::string, az::ZoneRef> zones;
  for (const core::Json& row : *rows) {
    az::ZoneRef zone{core::JsonText(row, "subscriptionId"), core::JsonText(row, "resourceGroup"),
                     UnFqdn(core::JsonText(row, "name"))};
    if (zone.subscription_id.empty() || zone.resource_group.empty() || zone.name.empty()) {
      return core::Fail(core::Sprintf(
          "a zone row lacks its subscription, resource group or name: %s", core::ToJson(row)));
    }
    const std::string key = ZoneKey(zone.name);
    // Azure lets two resource groups hold a zone of the same name. The map has room for one, and
    // emplace would silently keep the first, so records could land in the wrong zone.
    if (zones.contains(key)) {
      return core::Fail(core::Sprintf("found duplicate dns zone \"%s\"", zone.name));
    }
    zones.emplace(key, std::move(zone));
  }
  return zones;
}

}  // namespace

Config NewDefaultConfig() {
  Config config{.settings = LoadSettings("azure")};
  config.zone_name = config.settings.ExtraText("AZURE_ZONE_NAME");
  return config;
}

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->client_id, config->client_secret});
  std::shared_ptr<const Transport> transport =
      NewTransport(HttpClientOr(config->settings.http_client, kDefaultClientTimeout));
  // Each copy of the sender owns a share of the transport, so it stays alive after this function
  // returns; a capture by reference would dangle.
  az::Sender send = [transport](const net::HttpRequest& request) { return transport->Do(request); };

  auto credential = NewCredential(*config, send);
  if (!credential) {
    return core::Fail(
        core::Errorf("%sUnable to retrieve valid credentials: %w", kPrefix, credential.error()));
  }
  auto arm = az::ArmClient::New(config->environment, std::move(*credential), send);
  if (!arm) return core::Fail(core::Errorf("%sclient build: %w", kPrefix, arm.error()));

  auto zones = DiscoverZones(*arm);
  if (!zones) {
    return core::Fail(core::Errorf("%sdiscover DNS zones: %w", kPrefix, zones.error()));
  }
  return std::make_shared<DNSProvider>(*config, std::move(*arm), std::move(*zones));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& /*token*/,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = Locate(info.effective_fqdn);
  if (!target) return core::Fail(Prefixed(target.error()));
  auto existing = az::GetTxtRecordSet(arm_, target->zone, target->name);
  // A failed read must end the call. Taken for a missing set, it would start from an empty one,
  // and the write below would replace the values already there.
  if (!existing) return core::Fail(Prefixed(existing.error()));

  az::TxtRecordSet set = existing->value_or(az::TxtRecordSet{});
  // The TTL belongs to the whole set, so values already there get it too.
  set.ttl = config_.settings.ttl;
  // A TXT record is a list of strings, and ours is a list of one. The search compares whole lists,
  // so {"ab", "c"} does not count as {"abc"}.
  const std::vector<std::string> ours{info.value};
  // With {"a"} in the set, adding "b" writes {"a"} and {"b"}; adding "a" again leaves one copy.
  if (std::find(set.records.begin(), set.records.end(), ours) == set.records.end()) {
    set.records.push_back(ours);
  }
  if (auto put = az::PutTxtRecordSet(arm_, target->zone, target->name, set); !put) {
    return core::Fail(Prefixed(put.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& /*token*/,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = Locate(info.effective_fqdn);
  if (!target) return core::Fail(Prefixed(target.error()));
  auto existing = az::GetTxtRecordSet(arm_, target->zone, target->name);
  if (!existing) return core::Fail(Prefixed(existing.error()));
  if (!existing->has_value()) return {};

  // Another challenge for the same name may still be waiting for its value: only ours goes.
  az::TxtRecordSet set = std::move(**existing);
  // Equal copies all go at once; when none was there, nothing is written to Azure.
  if (std::erase(set.records, std::vector<std::string>{info.value}) == 0) return {};
  const core::Status changed = set.records.empty()
                                   ? az::DeleteTxtRecordSet(arm_, target->zone, target->name)
                                   : az::PutTxtRecordSet(arm_, target->zone, target->name, set);
  if (!changed) return core::Fail(Prefixed(changed.error()));
  return {};
}

core::Result<DNSProvider::Target> DNSProvider::Locate(const std::string& fqdn) const {
  std::string zone = config_.zone_name;
  if (zone.empty()) {
    auto found = acme::FindZoneByFqdn(fqdn);
    if (!found) {
      return core::Fail(core::Errorf("could not find zone for %s: %w", fqdn, found.error()));
    }
    zone = *found;
  }
  if (UnFqdn(zone).empty()) return core::Fail("empty zone name");
  // Only the exact zone counts: if DNS gives "sub.example.com" and discovery found just
  // "example.com", the call fails and the parent is not tried.
  const auto it = zones_.find(ZoneKey(zone));
  if (it == zones_.end()) {
    return core::Fail(core::Sprintf("could not find zone (from discovery): %s", UnFqdn(zone)));
  }
  auto name = acme::ExtractSubDomain(fqdn, zone);
  if (!name) return core::Fail(name.error());
  return Target{it->second, std::move(*name)};
}

}  // namespace quillon::dnsprov::azure
