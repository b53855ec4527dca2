// The resource services on one Core: accounts, orders, authorizations, challenges, certificates.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acme/wire.h"
#include "core/result.h"
#include "core/time.h"
#include "net/http_client.h"

namespace quillon::acme {

class Core;

// Largest certificate download accepted.
inline constexpr std::size_t kMaxCertificateBytes = 1 << 20;

class AccountService {
 public:
  explicit AccountService(Core& core) : core_(core) {}
  // Posts to newAccount. A Location in the answer becomes the signer's key id and the result's
  // location, also when the call failed (a 409 names the existing account that way).
  core::Result<ExtendedAccount> New(const Account& account);
  // The same with an external account binding. `encoded_mac_key` is base64url, unpadded or
  // padded.
  core::Result<ExtendedAccount> NewEab(const std::string& eab_kid,
                                       const std::string& encoded_mac_key, Account account);
  core::Result<Account> Get(const std::string& account_url);
  core::Result<Account> Update(const std::string& account_url, const Account& account);
  core::Status Deactivate(const std::string& account_url);

 private:
  Core& core_;
};

struct OrderOptions {
  std::optional<core::Time> not_before{};
  std::optional<core::Time> not_after{};
  std::string profile{};
  std::string replaces_cert_id{};  // sent only when the directory has renewalInfo
};

class OrderService {
 public:
  explicit OrderService(Core& core) : core_(core) {}
  core::Result<ExtendedOrder> New(const std::vector<std::string>& domains) {
    return NewWithOptions(domains, std::nullopt);
  }
  // One identifier per distinct domain ("ip" for addresses, else "dns"). An alreadyReplaced
  // answer is retried once without "replaces". The server must answer the identifiers sent.
  core::Result<ExtendedOrder> NewWithOptions(const std::vector<std::string>& domains,
                                             const std::optional<OrderOptions>& options);
  core::Result<ExtendedOrder> Get(const std::string& order_url);
  core::Result<ExtendedOrder> UpdateForCsr(const std::string& finalize_url,
                                           std::string_view csr_der);

 private:
  Core& core_;
};

class AuthorizationService {
 public:
  explicit AuthorizationService(Core& core) : core_(core) {}
  core::Result<Authorization> Get(const std::string& authz_url);
  core::Status Deactivate(const std::string& authz_url);

 private:
  Core& core_;
};

class ChallengeService {
 public:
  explicit ChallengeService(Core& core) : core_(core) {}
  // Posts "{}": asks the server to validate.
  core::Result<ExtendedChallenge> New(const std::string& challenge_url);
  core::Result<ExtendedChallenge> Get(const std::string& challenge_url);

 private:
  Core& core_;
};

class CertificateService {
 public:
  explicit CertificateService(Core& core) : core_(core) {}
  // The certificate and each alternate chain (Link rel="alternate"), default first, in header
  // order; the first failing download fails the call.
  core::Result<std::vector<std::pair<std::string, RawCertificate>>> GetAll(
      const std::string& cert_url, bool bundle);
  core::Result<RawCertificate> Get(const std::string& cert_url, bool bundle);
  core::Status Revoke(const RevocationMessage& message);
  // Plain GET of <renewalInfo>/<cert_id>; the response as it came.
  core::Result<net::HttpResponse> GetRenewalInfo(const std::string& cert_id);

 private:
  core::Result<std::pair<RawCertificate, net::Headers>> Download(const std::string& cert_url,
                                                                 bool bundle);
  const net::HttpClient& LimitedClient();

  Core& core_;
  std::once_flag limited_once_;
  std::unique_ptr<net::HttpClient> limited_;
};

// Leaf and issuer chain of a downloaded PEM body: the first PEM block and what follows it. With
// bundle the certificate keeps the whole body.
RawCertificate SplitCertificateChain(std::string_view body, bool bundle);

}  // namespace quillon::acme
