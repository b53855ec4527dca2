// What every deployment target shares: reading the certificate and the credential record out of
// the target configuration, the ignore_ssl switch, hand-built requests to panels and WAFs, request
// timestamps and the common error texts. A target file adds only its own protocol on top.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quillon::deploy {

// The map handed to Deploy and on to a target: the stored provider configuration plus
// "provider_id" and "certificate" ({"key": PEM, "cert": PEM chain}). Always a JSON object.
using TargetConfig = core::Json;

inline constexpr char kErrCertificateMissing[] = "证书不存在";
inline constexpr char kErrCertificateKey[] = "证书错误：key";
inline constexpr char kErrCertificateCert[] = "证书错误：cert";
inline constexpr char kErrProviderId[] = "参数错误：provider_id";
inline constexpr char kErrAccessConfig[] = "api配置错误";

// Panels and WAFs are called as a browser would call them.
inline constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36";

// A member of a JSON object when it is a text; nullopt when absent or of another type.
std::optional<std::string> TextMember(const core::Json& object, std::string_view key);

// A member shown in a message: a text as it is, another value as its JSON, absent as "". What a
// remote party sent is quoted as core::AnswerExcerpt does: masked by value and cut short.
std::string MemberText(const core::Json& object, std::string_view key);

// A whole answer quoted in a message: its JSON, masked by value and cut short.
std::string ShownAnswer(const core::Json& answer);

// An answer that lacks the member proving success (or holds it with the wrong type or value):
// "返回值缺少<what>，无法确认成功: <the answer, cut short>".
core::Error MissingProof(std::string_view what, const core::Json& answer);

// A member of a JSON object decoded into a record: the exact spelling first, then the first key
// equal to `name` in any letter case. Null when there is none.
const core::Json* FoldMember(const core::Json& object, std::string_view name);

// C1. The PEM texts of "certificate". Some targets word the three failures differently.
struct CertificatePair {
  std::string key;   // PEM private key
  std::string cert;  // PEM certificate chain
};
struct CertificateErrors {
  std::string missing = kErrCertificateMissing;
  std::string key = kErrCertificateKey;
  std::string cert = kErrCertificateCert;
};
core::Result<CertificatePair> ReadCertificate(const TargetConfig& config,
                                              const CertificateErrors& errors = {});

// What the panel and WAF targets check first, in this order: C1, C2 and, for a site target,
// "siteName" (a text, else "参数错误：siteName").
struct PanelTarget {
  CertificatePair pair{};
  std::string provider_id{};
  std::string site_name{};  // empty for a panel itself
};
core::Result<PanelTarget> ReadPanelTarget(const TargetConfig& config, bool with_site);

// C1's first check alone, for targets that read the two texts later: "certificate" must be an
// object, else "证书不存在".
core::Status CheckCertificateObject(const TargetConfig& config);

// A text setting of the target configuration, else "参数错误：<key>".
core::Result<std::string> RequiredText(const TargetConfig& config, std::string_view key);

// A JSON number's integer part in decimal (the fraction dropped), as ids and ports are read.
std::string IntegerText(const core::Json& number);

// C2. "provider_id" as the credential record's id: a text as it is, a number's integer part in
// decimal; anything else fails with "参数错误：provider_id".
core::Result<std::string> ReadProviderId(const TargetConfig& config);

// C3. The credential configuration as texts: an absent key reads as the empty text.
class AccessConfig {
 public:
  AccessConfig() = default;
  explicit AccessConfig(std::map<std::string, std::string> values) : values_(std::move(values)) {}

  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const { return values_.contains(std::string(key)); }
  const std::map<std::string, std::string>& values() const { return values_; }

  // This configuration's "ignore_ssl", read as net/ignore_ssl.h reads it.
  bool IgnoreSsl() const;

 private:
  std::map<std::string, std::string> values_;
};

// The credential record's config column: GetAccess's error unchanged, "api配置错误" when the
// column is not text. The values of its secret-sounding keys are registered for masking by value
// (RegisterAccessSecrets).
core::Result<std::string> ReadAccessText(std::string_view provider_id);

// Registers with core::RegisterSecret every text value of a credential configuration whose name
// sounds secret (key, token, secret, password, ...), so that a service that echoes the request
// cannot put one on display. A text that is no JSON object registers nothing.
void RegisterAccessSecrets(std::string_view json_text);

// A JSON object of texts (null reads as the empty text); any other value is a decoding error.
core::Result<AccessConfig> DecodeAccessConfig(std::string_view json_text);

// ReadAccessText followed by DecodeAccessConfig.
core::Result<AccessConfig> ReadAccessConfig(std::string_view provider_id);

// C5. Scheme, "://", host (and port) and "/" of a panel's url; path and query are dropped.
core::Result<std::string> PanelBaseUrl(std::string_view url);

struct PanelRequest {
  std::string method = "POST";
  std::string path{};  // appended to the base address as it is
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct PanelResponse {
  long status = 0;
  core::Json body{};  // the whole body decoded as a JSON object
};

// Payload of CallPanel's failure when the exchange worked but the answer is not a JSON object:
// targets word that case themselves and some show the raw answer. A transport failure carries
// net::RequestError instead.
struct PanelBodyError : core::ErrorDetail {
  long status = 0;
  std::string body{};  // the answer as received
};

// How long a panel may take. A panel that accepts the connection and never answers would
// otherwise hold up "deploy all" and "renew all", and every order after it, for ever.
struct PanelLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds overall{300};
};

// QUILLON_PANEL_TIMEOUT, else the setting panel_timeout: the overall limit in whole seconds
// (1 to 86400); the connect limit never exceeds it. Neither set: the defaults. Another value is an
// error naming where it came from.
core::Result<PanelLimits> ReadPanelLimits();

// C5. One request on a fresh connection, closed afterwards: browser User-Agent, no proxy, TLS
// verification per `ignore_ssl`, the time limits of ReadPanelLimits. A body that is not a JSON
// object fails (with a PanelBodyError); running out of time fails with a text that names the
// address and the limit (and carries net::RequestError, as every transport failure does).
core::Result<PanelResponse> CallPanel(std::string_view url, bool ignore_ssl,
                                      const PanelRequest& request);
// The same with "url" and "ignore_ssl" of the credential configuration.
core::Result<PanelResponse> CallPanel(const AccessConfig& access, const PanelRequest& request);

// A CallPanel failure in a target's words: a failed exchange by `transport`, an answer that is
// not a JSON object by `undecodable` (each a format with one %v for the error); the credential and
// address errors unchanged. The cause stays reachable.
core::Error WordPanelFailure(const core::Error& error, std::string_view transport,
                             std::string_view undecodable);

// True when a panel request failed because the panel ran out of time.
bool IsPanelTimeout(const core::Error& error);

// C6. Unix time in whole seconds, in decimal.
std::string UnixSeconds();

}  // namespace quillon::deploy
