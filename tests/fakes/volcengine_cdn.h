// Loopback stand-ins for Volcengine CDN (service "cdn", version 2021-03-01: AddCertificate,
// BatchDeployCert) and DCDN (service "dcdn", version 2021-04-01: CreateCertBind), each on its own
// port behind the signed front of volcengine_front.h and sharing one certificate centre. An
// identical certificate added again with Repeatable false is refused with
// InvalidParameter.Certificate.Duplicated and the existing id in the message. Every certificate,
// deployment and binding is kept for read-back.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/volcengine_front.h"

namespace quillon::fakes {

class VolcengineCdnServer {
 public:
  struct Options {
    std::string access_key_id = "AKLT-volc-cdn-test";
    std::string secret_access_key = "volc-cdn-test-secret";
    // false: the duplicate refusal's message leaves the existing certificate's id out.
    bool duplicate_names_id = true;
  };
  struct Certificate {
    std::string id;           // "cert-<32 hex>"
    std::string certificate;  // as received
    std::string private_key;  // as received
    std::string source;
  };
  struct Deployment {
    std::string cert_id;
    std::string domain;
  };
  using Call = VolcengineServer::Call;

  explicit VolcengineCdnServer(Options options);
  ~VolcengineCdnServer();
  VolcengineCdnServer(const VolcengineCdnServer&) = delete;
  VolcengineCdnServer& operator=(const VolcengineCdnServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_VOLCENGINE_CDN and _DCDN.
  std::string CdnUrl() const;
  std::string DcdnUrl() const;

  // Accelerated domains of the account, per service.
  void AddCdnDomain(const std::string& name);
  void AddDcdnDomain(const std::string& name);
  // From now on BatchDeployCert answers this DeployResult and deploys nothing.
  void AnswerDeployResult(nlohmann::json deploy_result);

  std::vector<Certificate> Certificates() const;
  std::vector<Deployment> Deployments() const;  // BatchDeployCert, one per domain
  std::vector<Deployment> Bindings() const;     // CreateCertBind, one per domain
  std::vector<Call> CdnCalls() const;
  std::vector<Call> DcdnCalls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  VolcengineServer cdn_;
  VolcengineServer dcdn_;
};

}  // namespace quillon::fakes
