/*
 * Publishes and removes the DNS-01 record through the corvane client. Present splits the challenge
 * name into zone and host, adds the record and books the returned ID under the token. CleanUp
 * deletes by that ID alone, so it has to run on the same provider object after a successful
 * Present.
 */
#include "dnsprov/corvane.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::corvane {
namespace {

constexpr std::string_view kPrefix = "corvane: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("corvane")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Registered before Client::New, which rejects empty credentials, so the key is known before any
  // client error is built.
  RegisterCredentials({config->api_key});
  auto client = Client::New(config->auth_user_id, config->api_key, config->settings.http_client);
  if (!client) return core::Fail(WithPrefix(kPrefix, client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto zone = acme::FindZoneByFqdn(info->effective_fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", kPrefix, domain, zone.error()));
  }
  auto host = acme::ExtractSubDomain(info->effective_fqdn, *zone);
  if (!host) return core::Fail(WithPrefix(kPrefix, host.error()));
  auto id = client_.AddRecord(UnFqdn(*zone), *host, info->type, info->value, config_.settings.ttl);
  if (!id) return core::Fail(core::Errorf("%sadd record: %w", kPrefix, id.error()));
  // AddRecord turns an empty ID into an error, so a booking never holds a blank one.
  book_.Put(token, std::move(*id));
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  const auto id = book_.Get(token);
  if (!id) {
    // The record is derived again just to name it in the message; the deletion itself needs no
    // domain.
    const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
    return core::Fail(
        core::Sprintf("%sunknown record ID for '%s' '%s'", kPrefix, info.effective_fqdn, token));
  }
  if (auto deleted = client_.DeleteRecord(*id); !deleted) {
    return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
  }
  // A failed delete returns above and keeps the booking, so CleanUp can be repeated with the same
  // token.
  book_.Remove(token);
  return {};
}

}  // namespace quillon::dnsprov::corvane
