// The BT DNS provider (provider key "btdomain"): publishes the standard DNS-01 TXT record in the
// BT domain DNS service through its signed JSON API. Every request carries X-Account-ID,
// X-Access-Key, X-Timestamp and X-Signature, the HMAC-SHA256 (hex) of account, time, method, path
// and the exact body, one per line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "dnsprov/provider_base.h"

namespace quillon::dnsprov::btdomain {

// The production API address, used when neither BTDOMAIN_BASE_URL nor the configuration's
// base_url names one.
inline constexpr char kDefaultBaseUrl[] = "https://dmp.bt.cn";

struct Config {
  Settings settings{};  // "BTDOMAIN_" variables; TTL is carried, not sent
  std::string account_id{};
  std::string access_key{};
  std::string secret_key{};
  std::string base_url{};  // trailing "/" characters are ignored
};

// The settings and BTDOMAIN_BASE_URL (else kDefaultBaseUrl).
Config NewDefaultConfig();

struct Signature {
  std::string timestamp{};  // Unix seconds, decimal
  std::string signature{};  // 64 lower-case hex digits
};

// HMAC-SHA256 with the secret key over "<account>\n<timestamp>\n<METHOD>\n<path>\n<body>".
std::string Sign(std::string_view account_id, std::string_view secret_key,
                 std::string_view timestamp, std::string_view method, std::string_view path,
                 std::string_view body);

struct DomainId {
  int64_t id = 0;  // 0: the account does not hold the domain
  int64_t type = 0;
};

class DNSProvider : public SettingsProvider {
 public:
  explicit DNSProvider(Config config)
      : SettingsProvider(config.settings), config_(std::move(config)) {
    RegisterCredentials({config_.access_key, config_.secret_key});
  }

  // Creates the standard TXT record; a zone the account does not hold is left alone (success).
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;
  // Deletes the first TXT record with the record's name and value.
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override;

  // Signed with the current time.
  Signature GenerateSignature(std::string_view method, std::string_view path,
                              std::string_view body) const;
  // POST/GET `path` (beginning with "/") with `data` as its JSON body (none when null). Fails
  // with the transport or decoding error as it is, or "API 请求失败: %v" with the answer's msg
  // when its status is not true.
  core::Result<core::Json> MakeRequest(std::string_view method, std::string_view path,
                                       const core::Json& data) const;
  // The account's ID and kind of `domain` (one trailing dot ignored) from the first page of at
  // most 100 domains; {0, 0} when it is not there. A listing that fails, or an answer without
  // its rows (data.data) or without the row's local_id, is an error: it proves nothing.
  core::Result<DomainId> GetDomainId(std::string_view domain) const;

 private:
  struct Target {
    std::string name;   // the record's name relative to the zone
    std::string value;  // the challenge value
    DomainId domain;
  };
  core::Result<Target> Locate(const std::string& domain, const std::string& key_auth) const;

  Config config_;
};

}  // namespace quillon::dnsprov::btdomain
