// Loopback stand-ins for Huawei Cloud CDN v2's UpdateDomainMultiCertificates (PUT
// /v1.0/cdn/domains/config-https-info) and for the IAM call that global services need first,
// KeystoneListAuthDomains (GET /v3/auth/domains), each on its own port. Both check the
// SDK-HMAC-SHA256 signature as the gateway does (huawei_gateway.h); CDN also wants the account's
// domain id in a signed X-Domain-Id, checks the body's https part as the API reference describes
// it, keeps every update for read-back and answers the https part back without the key.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class HuaweiCdnServer {
 public:
  struct Options {
    std::string access_key = "HWCDNTESTACCESSKEY01";
    std::string secret_key = "huawei-cdn-test-secret";
    std::string domain_id = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";  // the account's
    bool list_domains = true;  // false: IAM lists no domain for the key
  };
  struct Update {
    std::string domain_name;
    int https_switch = 0;
    std::string cert_name;
    std::string certificate;  // as received
    std::string private_key;  // as received
  };
  // One request as the stand-in saw it, well signed or not.
  struct Call {
    std::string service;  // "cdn" or "iam"
    std::string method;
    std::string path;
    std::string domain_id;   // the X-Domain-Id header
    int status = 0;          // what the stand-in answered
    std::string error_code;  // empty on success
  };

  explicit HuaweiCdnServer(Options options);
  ~HuaweiCdnServer();
  HuaweiCdnServer(const HuaweiCdnServer&) = delete;
  HuaweiCdnServer& operator=(const HuaweiCdnServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_HUAWEI_CDN and QUILLON_ENDPOINT_HUAWEI_IAM.
  std::string CdnUrl() const;
  std::string IamUrl() const;

  // An accelerated domain of the account.
  void AddDomain(const std::string& name);

  std::vector<Update> Updates() const;
  std::vector<Call> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer cdn_;
  testing::LoopbackServer iam_;
};

}  // namespace quillon::fakes
