// A loopback stand-in for a LeCDN server's API under /prod-api/: login with user name and
// password for a session token, then, with that token as both bearer and "LeCDN-Client" cookie,
// the certificate list, certificate upload (key and chain in base64), a site's domain names and
// enabling a certificate on one of them. Answers are {"code", "message", "data"}; an unknown or
// missing session is HTTP 401. Uploads are kept decoded for read-back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_tls.h"
#include "fakes/raw_http.h"

namespace quillon::fakes {

class LecdnServer {
 public:
  struct Options {
    std::string username = "lecdn-admin";
    std::string password = "lecdn-password";
    std::optional<testing::TestPki> tls{};
  };
  struct Certificate {
    int64_t id = 0;
    std::string name;
    std::string key;  // decoded from ssl_key
    std::string pem;  // decoded from ssl_pem
  };
  struct Call {
    std::string method;
    std::string target;
    nlohmann::json body;  // decoded; discarded when it was no JSON
    bool authorized = false;
  };

  LecdnServer() : LecdnServer(Options{}) {}
  explicit LecdnServer(Options options);
  ~LecdnServer();
  LecdnServer(const LecdnServer&) = delete;
  LecdnServer& operator=(const LecdnServer&) = delete;

  std::string Url(const std::string& path = "") const;

  // A site with its domain names and their ids.
  void AddSite(int64_t site_id, std::vector<std::pair<std::string, int64_t>> domains);
  // A certificate the server already holds; its id.
  int64_t AddCertificate(const std::string& name);
  // The certificate list answers with this HTTP status (and no JSON) from now on.
  void FailCertificateList(int status);

  std::vector<Certificate> Certificates() const;
  // The certificate enabled on each domain name id.
  std::map<int64_t, int64_t> Enabled() const;
  std::vector<Call> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<RawHttpServer> server_;
};

}  // namespace quillon::fakes
