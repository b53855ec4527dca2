// A loopback stand-in for the Alibaba Cloud WAF OpenAPI (2021-10-01) behind the signed RPC front
// of aliyun_rpc.h: the WAF instance of its region, protected domains with their descriptions, the
// certificate store (CreateCerts) and ModifyDomain, which replaces a domain's whole Listen and
// Redirect configuration as the service does.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/aliyun_rpc.h"

namespace quillon::fakes {

class AliyunWafServer {
 public:
  struct Options {
    std::string region = "cn-hangzhou";  // the region this endpoint serves
    std::string access_key_id = "LTAI-waf-test-id";
    std::string access_key_secret = "waf-test-secret";
  };
  struct Cert {
    std::string identifier;  // CertIdentifier, "<n>-<region>"
    std::string name;
    std::string content;  // CertContent
    std::string key;      // CertKey
    std::string instance_id;
  };
  // One accepted ModifyDomain: its parameters, Listen and Redirect decoded.
  struct Modification {
    std::string domain;
    nlohmann::json listen;
    nlohmann::json redirect;
  };
  using Call = AliyunRpcServer::Call;

  explicit AliyunWafServer(Options options);
  ~AliyunWafServer();
  AliyunWafServer(const AliyunWafServer&) = delete;
  AliyunWafServer& operator=(const AliyunWafServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_ALIYUN_WAF.
  std::string Url() const;
  // The region's WAF 3.0 instance; without one, DescribeInstance answers no InstanceId.
  void SetInstance(const std::string& instance_id);
  // A protected domain; `description` is what DescribeDomainDetail answers besides Domain.
  void AddDomain(const std::string& domain, nlohmann::json description);
  nlohmann::json Description(const std::string& domain) const;
  std::vector<Cert> Certs() const;
  std::vector<Modification> Modifications() const;
  std::vector<Call> Calls() const;
  // Names of the actions called, in order.
  std::vector<std::string> Actions() const;
  // The next call of `action` is answered with `answer` instead.
  void AnswerNext(const std::string& action, AliyunRpcServer::Answer answer);

 private:
  struct State;
  std::unique_ptr<State> state_;
  AliyunRpcServer server_;
};

}  // namespace quillon::fakes
