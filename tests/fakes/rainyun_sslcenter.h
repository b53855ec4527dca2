// A loopback stand-in for Rainyun's SSL certificate centre: PUT /product/sslcenter/{id} with
// {"cert", "key"} replaces a stored certificate. Every call must carry the account's x-api-key;
// answers are {"code", "message"}. What was written is kept for read-back.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class RainyunSslCenterServer : public RestStandIn {
 public:
  struct Certificate {
    std::string cert;
    std::string key;
  };

  explicit RainyunSslCenterServer(std::string api_key = "ry-api-key");
  ~RainyunSslCenterServer();

  // A certificate the centre holds under `id`, empty until written.
  void AddCertificate(const std::string& id);
  // The answer to every update from now on, whatever it carries.
  void SetAnswer(const nlohmann::json& answer);

  std::map<std::string, Certificate> Certificates() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  std::string api_key_;
  std::map<std::string, Certificate> certificates_;
  std::optional<nlohmann::json> answer_;
};

}  // namespace quillon::fakes
