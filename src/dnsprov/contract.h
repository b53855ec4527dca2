// Everything a DNS provider file needs besides its own API calls. The shape of a provider
// (names for a service "acmedns" with prefix "ACMEDNS_", a row in defaults_table.cpp):
//
//   // acmedns.h
//   namespace quillon::dnsprov::acmedns {
//   struct Config {
//     Settings settings;        // TTL, timeouts, HTTP client: LoadSettings("acmedns")
//     std::string api_key;      // credentials, filled by the factory
//   };
//   Config NewDefaultConfig();
//   class DNSProvider;          // : public SettingsProvider (Timeout() comes with it)
//   core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config);
//   }
//
//   // acmedns.cpp
//   constexpr std::string_view kPrefix = "acmedns: ";
//   Config NewDefaultConfig() { return {.settings = LoadSettings("acmedns")}; }
//   NewDNSProviderConfig(config):
//     if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
//     if (auto ttl = CheckMinTtl("acmedns", config->settings.ttl); !ttl) return ...;
//     if (config->api_key.empty()) return core::Fail(std::string(kPrefix) + "credentials missing");
//     ApiClient api(NewTransport(config->settings.http_client));   // debug dump included
//   Present(domain, token, key_auth):
//     auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);  // custom-aware
//     auto zone = acme::FindZoneByFqdn(record->effective_fqdn);
//     auto name = acme::ExtractSubDomain(record->effective_fqdn, *zone);
//     auto request = NewJsonRequest("POST", JoinUrl(base_, "records"), payload);
//     auto created = api_.SendAs<Created>(*request, rules);   // shared error kinds
//     book_.Put(token, created->id);                          // if CleanUp deletes by ID
//     every error leaves as WithPrefix(kPrefix, error)
#pragma once

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/env_readers.h"
#include "dnsprov/api_client.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/defaults_table.h"
#include "dnsprov/http_errors.h"
#include "dnsprov/json_request.h"
#include "dnsprov/provider_base.h"
#include "dnsprov/record_book.h"
#include "dnsprov/record_value.h"
#include "dnsprov/settings.h"
