/*
 * Publishes and withdraws the DNS-01 value in a G-Core zone. Present and CleanUp each derive the
 * record name and value anew from the domain and key authorization, look up the zone with
 * GuessZone and hand the change to the client. Nothing is remembered between the two calls, so
 * CleanUp finds its record by value and ignores the token.
 */
#include "dnsprov/gcore.h"

#include <optional>
#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::gcore {
namespace {

constexpr std::string_view kPrefix = "gcore: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("gcore")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_token});
  if (config->api_token.empty()) {
    return core::Fail(std::string(kPrefix) + "incomplete credentials provided");
  }
  return std::make_shared<DNSProvider>(*config,
                                       Client(config->api_token, config->settings.http_client));
}

core::Result<std::string> DNSProvider::GuessZone(const std::string& fqdn) const {
  std::optional<core::Error> last_error;
  const std::string name = UnFqdn(fqdn);
  std::string_view candidate = name;
  while (candidate.find('.') != std::string_view::npos) {
    auto zone = client_.GetZone(candidate);
    if (zone) return zone->name;
    // Overwritten on each round, so the final message carries the answer for the shortest name
    // tried.
    last_error = zone.error();
    candidate.remove_prefix(candidate.find('.') + 1);
  }
  // Reached without an error only when the name has no dot and no request was made.
  if (!last_error) return core::Fail(core::Sprintf("zone %q not found", fqdn));
  return core::Fail(core::Errorf("zone %q not found: %w", fqdn, *last_error));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = GuessZone(info.effective_fqdn);
  if (!zone) return core::Fail(WithPrefix(kPrefix, zone.error()));
  if (auto added =
          client_.AddTxtRRSet(*zone, UnFqdn(info.effective_fqdn), info.value, config_.settings.ttl);
      !added) {
    return core::Fail(core::Errorf("%sadd txt record: %w", kPrefix, added.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = GuessZone(info.effective_fqdn);
  if (!zone) return core::Fail(WithPrefix(kPrefix, zone.error()));
  // Only our value: the user's TXT records at the name, or another challenge's, stay.
  if (auto deleted = client_.RemoveFromTxtRRSet(*zone, UnFqdn(info.effective_fqdn), info.value);
      !deleted) {
    return core::Fail(core::Errorf("%sremove txt record: %w", kPrefix, deleted.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::gcore
