/*
 * Publishes and removes ACME challenge records through the name.com client. Present and CleanUp
 * both derive the challenge afresh and use DomainOf to find which domain of the account holds the
 * name. No record id is kept between the two calls: CleanUp finds the record again by reading the
 * domain's record pages and comparing contents. Failures come back as errors under the provider's
 * prefix.
 */
#include "dnsprov/namedotcom.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/ascii.h"
#include "core/format.h"
#include "dnsprov/public_suffix.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::namedotcom {
namespace {

constexpr std::string_view kPrefix = "namedotcom: ";

// Tells "the account has no such domain" from every other failure. An error without an ApiError
// payload counts as a real failure, so it ends the search in DomainOf.
bool NotHeld(const core::Error& error) {
  const auto* api = error.Find<ApiError>();
  return api != nullptr && api->status == 404;
}

// The record Present made: a CNAME target may come back with or without its final dot.
bool IsOurs(const Record& record, const acme::ChallengeInfo& info) {
  if (!core::EqualFold(record.fqdn, info.effective_fqdn) || record.type != info.type) return false;
  if (info.type == "CNAME") return core::EqualFold(UnFqdn(record.answer), UnFqdn(info.value));
  // Other values are compared exactly, because a TXT challenge value is a base64url digest in
  // which case matters.
  return record.answer == info.value;
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("namedotcom")}; }

// Checks the settings without calling the service; the first failing check decides the error.
core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_token});
  if (config->username.empty()) return core::Fail(std::string(kPrefix) + "username is required");
  if (config->api_token.empty()) return core::Fail(std::string(kPrefix) + "API token is required");
  if (auto ttl = CheckMinTtl("namedotcom", config->settings.ttl); !ttl) {
    return core::Fail(ttl.error());
  }
  return std::make_shared<DNSProvider>(
      *config,
      Client(config->username, config->api_token, config->settings.http_client, config->server));
}

core::Result<Domain> DNSProvider::DomainOf(const acme::ChallengeInfo& info,
                                           const std::string& domain) const {
  // Equal names mean the challenge was not redirected by a CNAME, so the order's domain is asked
  // for first. Otherwise the record lives under the CNAME target, and that name is used without
  // its final dot.
  const std::string name = info.fqdn == info.effective_fqdn ? domain : UnFqdn(info.effective_fqdn);
  auto held = client_.GetDomain(name);
  // Only a 404 leads on to the parents. A refused login or a network failure is returned at once,
  // since trying further names would hide its cause.
  if (held || !NotHeld(held.error())) return held;
  for (const std::string& parent : NamesAbovePublicSuffix(name)) {
    if (parent == name) continue;
    auto parent_held = client_.GetDomain(parent);
    if (parent_held || !NotHeld(parent_held.error())) return parent_held;
  }
  // Every candidate gave 404; the answer for the name first asked is the one reported.
  return held;
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto held = DomainOf(*info, domain);
  if (!held) return core::Fail(core::Errorf("%sAPI call failed: %w", kPrefix, held.error()));
  auto host = acme::ExtractSubDomain(info->effective_fqdn, held->domain_name);
  if (!host) return core::Fail(WithPrefix(kPrefix, host.error()));
  const Record record{.domain_name = held->domain_name,
                      .host = *host,
                      .type = info->type,
                      .answer = info->value,
                      .ttl = config_.settings.ttl};
  // Proof: the created record with its id.
  auto created = client_.CreateRecord(held->domain_name, record);
  if (!created) return core::Fail(core::Errorf("%sAPI call failed: %w", kPrefix, created.error()));
  // A successful status alone is not enough: without a positive id the answer does not show that a
  // record exists.
  if (created->id <= 0) {
    return core::Fail(core::Sprintf("%sAPI call failed: the answer names no record id", kPrefix));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto held = DomainOf(*info, domain);
  if (!held) return core::Fail(WithPrefix(kPrefix, held.error()));
  // Matches are gathered from all pages before anything is deleted, because deleting during the
  // walk could shift unread records onto pages already passed.
  std::vector<Record> ours;
  // Pages count from 1, and 0 ends the loop. On page 2, a next page of 3 continues, while 2 or 1
  // is turned into 0.
  for (int page = 1; page != 0;) {
    auto listed = client_.ListRecords(held->domain_name, page);
    if (!listed) return core::Fail(WithPrefix(kPrefix, listed.error()));
    for (Record& record : listed->records) {
      if (IsOurs(record, *info)) ours.push_back(std::move(record));
    }
    // A next page that does not move forward ends the walk, so a confused answer cannot loop.
    page = listed->next_page > page ? listed->next_page : 0;
  }
  // The first failed deletion stops the loop and leaves the remaining matches in place. When
  // nothing matched, the loop does not run and CleanUp succeeds.
  for (const Record& record : ours) {
    if (auto deleted = client_.DeleteRecord(held->domain_name, record.id); !deleted) {
      return core::Fail(WithPrefix(kPrefix, deleted.error()));
    }
  }
  return {};
}

}  // namespace quillon::dnsprov::namedotcom
