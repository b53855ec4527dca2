// Loopback stand-ins for Alibaba Cloud CDN (2018-05-10, SetCdnDomainSSLCertificate) and DCDN
// (2018-01-15, SetDcdnDomainSSLCertificate) behind the signed RPC front of aliyun_rpc.h. They keep
// the accelerated domains of the account and the HTTPS certificate last set on each.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/aliyun_rpc.h"

namespace quillon::fakes {

class AliyunCdnServer {
 public:
  enum class Product { kCdn, kDcdn };
  struct Options {
    Product product = Product::kCdn;
    std::string access_key_id = "LTAI-cdn-test-id";
    std::string access_key_secret = "cdn-test-secret";
  };
  // A domain's HTTPS settings as the last accepted call left them.
  struct Https {
    std::string protocol;   // SSLProtocol
    std::string cert_type;  // CertType ("upload" when not given)
    std::string pub;        // SSLPub
    std::string pri;        // SSLPri
  };
  using Call = AliyunRpcServer::Call;
  using Refusal = AliyunRpcServer::Refusal;

  explicit AliyunCdnServer(Options options);
  ~AliyunCdnServer();
  AliyunCdnServer(const AliyunCdnServer&) = delete;
  AliyunCdnServer& operator=(const AliyunCdnServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_ALIYUN_CDN or _DCDN.
  std::string Url() const;
  void AddDomain(const std::string& domain);
  // Accelerated domains that have had a certificate set.
  std::map<std::string, Https> Certificates() const;
  std::vector<Call> Calls() const;
  void RefuseNext(Refusal refusal);

 private:
  struct State;
  std::unique_ptr<State> state_;
  AliyunRpcServer server_;
};

}  // namespace quillon::fakes
