/*
 * Converts the ACME resources to JSON for sending or storing and fills them back from JSON, mostly
 * in pairs of to_json and from_json. The overloads nest: writing a Directory goes through the one
 * for Meta, an Authorization through the one for Challenge, a RegistrationResource through the one
 * for Account. Member names are spelled separately on the writing and the reading side, so a
 * rename has to touch both. CsrMessage and RevocationMessage are only written.
 */
#include "acme/wire.h"

#include "acme/json_read.h"

namespace quillon::acme {

using detail::ReadMember;

std::string AuthzDomain(const Authorization& authz) {
  // RFC 8555 gives a wildcard authorization the base domain as its identifier, so without the
  // prefix example.org and *.example.org would share one name. With wildcard set, the value
  // example.org comes out as "*.example.org"; the identifier itself is not changed.
  return authz.wildcard ? "*." + authz.identifier.value : authz.identifier.value;
}

core::RecordFields ToRecordFields(const Identifier& identifier) {
  return {"acme.Identifier", {{"Type", identifier.type}, {"Value", identifier.value}}};
}

void to_json(core::Json& j, const Meta& v) {
  j = core::Json{{"termsOfService", v.terms_of_service},
                 {"website", v.website},
                 {"caaIdentities", v.caa_identities},
                 {"externalAccountRequired", v.external_account_required},
                 {"profiles", v.profiles}};
}

void from_json(const core::Json& j, Meta& v) {
  ReadMember(j, "termsOfService", v.terms_of_service);
  ReadMember(j, "website", v.website);
  ReadMember(j, "caaIdentities", v.caa_identities);
  ReadMember(j, "externalAccountRequired", v.external_account_required);
  ReadMember(j, "profiles", v.profiles);
}

void to_json(core::Json& j, const Directory& v) {
  j = core::Json{{"newNonce", v.new_nonce_url},
                 {"newAccount", v.new_account_url},
                 {"newOrder", v.new_order_url},
                 {"newAuthz", v.new_authz_url},
                 {"revokeCert", v.revoke_cert_url},
                 {"keyChange", v.key_change_url},
                 {"meta", v.meta},
                 {"renewalInfo", v.renewal_info}};
}

void from_json(const core::Json& j, Directory& v) {
  ReadMember(j, "newNonce", v.new_nonce_url);
  ReadMember(j, "newAccount", v.new_account_url);
  ReadMember(j, "newOrder", v.new_order_url);
  ReadMember(j, "newAuthz", v.new_authz_url);
  ReadMember(j, "revokeCert", v.revoke_cert_url);
  ReadMember(j, "keyChange", v.key_change_url);
  ReadMember(j, "meta", v.meta);
  ReadMember(j, "renewalInfo", v.renewal_info);
}

void to_json(core::Json& j, const Account& v) {
  // Starting from object() makes an account with nothing set come out as {} rather than null; each
  // member below is then added when it holds something.
  j = core::Json::object();
  if (!v.status.empty()) j["status"] = v.status;
  if (!v.contact.empty()) j["contact"] = v.contact;
  if (v.terms_of_service_agreed) j["termsOfServiceAgreed"] = true;
  if (!v.orders.empty()) j["orders"] = v.orders;
  if (v.only_return_existing) j["onlyReturnExisting"] = true;
  if (!v.external_account_binding.is_null()) {
    j["externalAccountBinding"] = v.external_account_binding;
  }
}

void from_json(const core::Json& j, Account& v) {
  ReadMember(j, "status", v.status);
  ReadMember(j, "contact", v.contact);
  ReadMember(j, "termsOfServiceAgreed", v.terms_of_service_agreed);
  ReadMember(j, "orders", v.orders);
  ReadMember(j, "onlyReturnExisting", v.only_return_existing);
  // The binding is copied as raw JSON whatever its type. When the member is absent the field keeps
  // what it had, null in a fresh Account, and to_json then leaves it out again.
  if (j.is_object() && j.contains("externalAccountBinding")) {
    v.external_account_binding = j.at("externalAccountBinding");
  }
}

void to_json(core::Json& j, const Order& v) {
  j = core::Json::object();
  if (!v.status.empty()) j["status"] = v.status;
  if (!v.expires.empty()) j["expires"] = v.expires;
  // Written even when the list is empty, as []; a new order with just identifiers set yields that
  // single member.
  j["identifiers"] = v.identifiers;
  if (!v.profile.empty()) j["profile"] = v.profile;
  if (!v.not_before.empty()) j["notBefore"] = v.not_before;
  if (!v.not_after.empty()) j["notAfter"] = v.not_after;
  if (v.error) j["error"] = *v.error;
  if (!v.authorizations.empty()) j["authorizations"] = v.authorizations;
  if (!v.finalize.empty()) j["finalize"] = v.finalize;
  if (!v.certificate.empty()) j["certificate"] = v.certificate;
  if (!v.replaces.empty()) j["replaces"] = v.replaces;
}

void from_json(const core::Json& j, Order& v) {
  ReadMember(j, "status", v.status);
  ReadMember(j, "expires", v.expires);
  ReadMember(j, "identifiers", v.identifiers);
  ReadMember(j, "profile", v.profile);
  ReadMember(j, "notBefore", v.not_before);
  ReadMember(j, "notAfter", v.not_after);
  ReadMember(j, "error", v.error);
  ReadMember(j, "authorizations", v.authorizations);
  ReadMember(j, "finalize", v.finalize);
  ReadMember(j, "certificate", v.certificate);
  ReadMember(j, "replaces", v.replaces);
}

void to_json(core::Json& j, const Challenge& v) {
  // These three, like token and keyAuthorization below, go out even when empty; validated and
  // error appear when they have content.
  j = core::Json{{"type", v.type}, {"url", v.url}, {"status", v.status}};
  if (!v.validated.empty()) j["validated"] = v.validated;
  if (v.error) j["error"] = *v.error;
  j["token"] = v.token;
  j["keyAuthorization"] = v.key_authorization;
}

void from_json(const core::Json& j, Challenge& v) {
  ReadMember(j, "type", v.type);
  ReadMember(j, "url", v.url);
  ReadMember(j, "status", v.status);
  ReadMember(j, "validated", v.validated);
  ReadMember(j, "error", v.error);
  ReadMember(j, "token", v.token);
  ReadMember(j, "keyAuthorization", v.key_authorization);
}

void to_json(core::Json& j, const Authorization& v) {
  j = core::Json{{"status", v.status}};
  if (!v.expires.empty()) j["expires"] = v.expires;
  j["identifier"] = v.identifier;
  if (!v.challenges.empty()) j["challenges"] = v.challenges;
  if (v.wildcard) j["wildcard"] = true;
}

void from_json(const core::Json& j, Authorization& v) {
  ReadMember(j, "status", v.status);
  ReadMember(j, "expires", v.expires);
  ReadMember(j, "identifier", v.identifier);
  ReadMember(j, "challenges", v.challenges);
  ReadMember(j, "wildcard", v.wildcard);
}

// A braced list whose elements are all pairs starting with a string becomes an object, so even
// this single pair gives {"csr": "..."} and not an array.
void to_json(core::Json& j, const CsrMessage& v) { j = core::Json{{"csr", v.csr}}; }

void to_json(core::Json& j, const RevocationMessage& v) {
  j = core::Json{{"certificate", v.certificate}};
  // This tests whether a reason was given, not its value: reason 0 yields "reason": 0, while an
  // unset one adds no member.
  if (v.reason) j["reason"] = *v.reason;
}

void to_json(core::Json& j, const RegistrationResource& v) {
  // The body goes through the Account overload, so a blank account is written as {} and its unset
  // fields are absent from the stored text.
  j = core::Json{{"body", v.body}};
  if (!v.uri.empty()) j["uri"] = v.uri;
}

void from_json(const core::Json& j, RegistrationResource& v) {
  ReadMember(j, "body", v.body);
  ReadMember(j, "uri", v.uri);
}

}  // namespace quillon::acme
