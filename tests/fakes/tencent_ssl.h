// A loopback stand-in for Tencent Cloud's SSL certificate service (API 3.0 "ssl", version
// 2019-12-05): UploadCertificate and DeployCertificateInstance behind the signed front of
// tencent_api.h, answered in the service's JSON shapes. An upload must hold a PEM certificate and
// the private key that belongs to it; with Repeatable false a certificate already held is answered
// with its id. Uploads and deployments are kept so that a test can read them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/tencent_api.h"

namespace quillon::fakes {

// Url() is the endpoint for QUILLON_ENDPOINT_TENCENT_SSL; the calls it saw (with their region)
// come with the signed front.
class TencentSslServer : public TencentApiServer {
 public:
  struct Options {
    std::string secret_id = "AKID-ssl-test-id";
    std::string secret_key = "ssl-test-secret";
  };

  struct Certificate {
    std::string id;
    std::string public_key;   // CertificatePublicKey as received
    std::string private_key;  // CertificatePrivateKey as received
  };
  struct Deployment {
    int64_t record_id = 0;
    std::string certificate_id;
    std::vector<std::string> instance_ids;
    std::string resource_type;
  };

  TencentSslServer();
  explicit TencentSslServer(Options options);
  ~TencentSslServer() override;
  TencentSslServer(const TencentSslServer&) = delete;
  TencentSslServer& operator=(const TencentSslServer&) = delete;

  std::vector<Certificate> Certificates() const;
  std::vector<Deployment> Deployments() const;

  // From now on the service declines new deployments as it does while one is still running:
  // DeployStatus 0 and that task's DeployRecordId.
  void SetRunningTask(int64_t record_id);
  // `answer` to `action` in place of the service's own, once the request passed its checks.
  void SetAnswer(const std::string& action, Answer answer);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::fakes
