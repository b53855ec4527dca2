// A loopback stand-in for DogeCloud's CDN certificate API: list (/cdn/cert/list.json), upload
// (/cdn/cert/upload.json) and bind (/cdn/cert/bind.json), all POST. Every call must carry
// "TOKEN <AccessKey>:<sign>", the hex HMAC-SHA1 of the path, a line feed and the body, recomputed
// here from the request as received. Answers are {"code", "msg", "data"}, code 200 on success.
// Uploads are kept for read-back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class DogeCloudServer : public RestStandIn {
 public:
  struct Options {
    std::string access_key = "doge-access-key";
    std::string secret_key = "doge-secret-key";
  };
  struct Certificate {
    int64_t id = 0;
    std::string note;
    std::string cert;  // as uploaded
    std::string key;
  };

  DogeCloudServer() : DogeCloudServer(Options{}) {}
  explicit DogeCloudServer(Options options);
  ~DogeCloudServer();

  void AddDomain(const std::string& domain);
  // A certificate the account already holds; its id.
  int64_t AddCertificate(const std::string& note);
  // `answer` instead of the service's own for calls to `path`.
  void SetAnswer(const std::string& path, const nlohmann::json& answer);

  std::vector<Certificate> Certificates() const;
  // The certificate bound to each domain.
  std::map<std::string, int64_t> Bindings() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::vector<std::string> domains_;
  std::vector<Certificate> certificates_;
  std::map<std::string, int64_t> bindings_;
  std::map<std::string, nlohmann::json> answers_;
  int64_t next_id_ = 8001;
};

}  // namespace quillon::fakes
