// A loopback stand-in for Alibaba Cloud ESA (2024-09-10) SetCertificate behind the signed RPC
// front of aliyun_rpc.h: it keeps the account's sites and the certificates uploaded to each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/aliyun_rpc.h"

namespace quillon::fakes {

class AliyunEsaServer {
 public:
  struct Options {
    std::string access_key_id = "LTAI-esa-test-id";
    std::string access_key_secret = "esa-test-secret";
  };
  struct Certificate {
    std::string id;
    std::string name;
    std::string certificate;
    std::string private_key;
  };
  using Call = AliyunRpcServer::Call;

  explicit AliyunEsaServer(Options options);
  ~AliyunEsaServer();
  AliyunEsaServer(const AliyunEsaServer&) = delete;
  AliyunEsaServer& operator=(const AliyunEsaServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_ALIYUN_ESA.
  std::string Url() const;
  void AddSite(int64_t site_id);
  // The certificates uploaded to each site, in order.
  std::map<int64_t, std::vector<Certificate>> Certificates() const;
  std::vector<Call> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  AliyunRpcServer server_;
};

}  // namespace quillon::fakes
