// The ACME resources as they travel (RFC 8555), with the JSON member names of the protocol.
// Members marked "omitempty" are left out of requests when empty or false.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acme/problem.h"
#include "core/format.h"
#include "core/json.h"

namespace quillon::acme {

inline constexpr char kDns01[] = "dns-01";
inline constexpr char kHttp01[] = "http-01";
inline constexpr char kTlsAlpn01[] = "tls-alpn-01";

inline constexpr char kStatusValid[] = "valid";
inline constexpr char kStatusInvalid[] = "invalid";
inline constexpr char kStatusPending[] = "pending";
inline constexpr char kStatusProcessing[] = "processing";
inline constexpr char kStatusDeactivated[] = "deactivated";

struct Meta {
  std::string terms_of_service{};
  std::string website{};
  std::vector<std::string> caa_identities{};
  bool external_account_required = false;
  std::map<std::string, std::string> profiles{};
};

struct Directory {
  static constexpr char kTypeName[] = "acme.Directory";
  std::string new_nonce_url{};
  std::string new_account_url{};
  std::string new_order_url{};
  std::string new_authz_url{};
  std::string revoke_cert_url{};
  std::string key_change_url{};
  Meta meta{};
  std::string renewal_info{};
};

struct Account {
  static constexpr char kTypeName[] = "acme.Account";
  std::string status{};                   // omitempty
  std::vector<std::string> contact{};     // omitempty
  bool terms_of_service_agreed = false;   // omitempty
  std::string orders{};                   // omitempty
  bool only_return_existing = false;      // omitempty
  core::Json external_account_binding{};  // raw JSON; omitted when null
};

struct Order {
  static constexpr char kTypeName[] = "acme.Order";
  std::string status{};
  std::string expires{};
  std::vector<Identifier> identifiers{};  // always sent
  std::string profile{};
  std::string not_before{};
  std::string not_after{};
  std::optional<ProblemDetails> error{};
  std::vector<std::string> authorizations{};
  std::string finalize{};
  std::string certificate{};
  std::string replaces{};
};

struct Challenge {
  static constexpr char kTypeName[] = "acme.Challenge";
  std::string type{};
  std::string url{};
  std::string status{};
  std::string validated{};  // RFC 3339 text; omitted when empty
  std::optional<ProblemDetails> error{};
  std::string token{};
  std::string key_authorization{};
};

struct Authorization {
  static constexpr char kTypeName[] = "acme.Authorization";
  std::string status{};   // always sent
  std::string expires{};  // RFC 3339 text; omitted when empty
  Identifier identifier{};
  std::vector<Challenge> challenges{};  // omitempty
  bool wildcard = false;                // omitempty
};

struct CsrMessage {
  std::string csr{};  // DER in unpadded base64url
};

struct RevocationMessage {
  std::string certificate{};
  std::optional<unsigned> reason{};  // sent whenever set, 0 (unspecified) included
};

// An account with its URL (the Location of the response).
struct ExtendedAccount {
  Account account{};
  std::string location{};
};

struct ExtendedOrder {
  Order order{};
  std::string location{};
};

struct ExtendedChallenge {
  Challenge challenge{};
  std::string retry_after{};        // the Retry-After header text
  std::string authorization_url{};  // the Link header with rel="up"
};

struct RawCertificate {
  std::string cert{};    // PEM: the leaf, or leaf and chain when bundled
  std::string issuer{};  // PEM: the issuer chain
};

// The account as the account store keeps it: {"body": Account, "uri": account URL}.
struct RegistrationResource {
  Account body{};
  std::string uri{};
};

// The domain as log lines and failure maps name an authorization: "*." in front for wildcards.
std::string AuthzDomain(const Authorization& authz);

// "{Type:dns Value:example.org}" for %+v, "{dns example.org}" for %v.
core::RecordFields ToRecordFields(const Identifier& identifier);

void to_json(core::Json& j, const Meta& v);
void from_json(const core::Json& j, Meta& v);
void to_json(core::Json& j, const Directory& v);
void from_json(const core::Json& j, Directory& v);
void to_json(core::Json& j, const Account& v);
void from_json(const core::Json& j, Account& v);
void to_json(core::Json& j, const Order& v);
void from_json(const core::Json& j, Order& v);
void to_json(core::Json& j, const Challenge& v);
void from_json(const core::Json& j, Challenge& v);
void to_json(core::Json& j, const Authorization& v);
void from_json(const core::Json& j, Authorization& v);
void to_json(core::Json& j, const CsrMessage& v);
void to_json(core::Json& j, const RevocationMessage& v);
void to_json(core::Json& j, const RegistrationResource& v);
void from_json(const core::Json& j, RegistrationResource& v);

}  // namespace quillon::acme
