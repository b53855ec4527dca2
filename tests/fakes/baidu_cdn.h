// A loopback stand-in for the Baidu AI Cloud CDN certificate API (PutCert, PUT
// /v2/{domain}/certificates) behind the signed front of bce_front.h: it checks the body as the
// service documents it (HTTPS switch, certificate name pattern, both PEM texts), keeps every
// upload for read-back and answers {"certId"}; refusals in the service's
// {"requestId","code","message"} shape.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/bce_front.h"

namespace quillon::fakes {

class BaiduCdnServer {
 public:
  struct Options {
    std::string access_key_id = "bce-cdn-test-ak";
    std::string secret_access_key = "bce-cdn-test-sk";
  };
  struct Upload {
    std::string domain;
    std::string https_enable;
    std::string cert_name;
    std::string server_data;   // the certificate chain as received
    std::string private_data;  // the private key as received
    std::string cert_id;
  };
  using Call = BceServer::Call;

  explicit BaiduCdnServer(Options options);
  ~BaiduCdnServer();
  BaiduCdnServer(const BaiduCdnServer&) = delete;
  BaiduCdnServer& operator=(const BaiduCdnServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_BAIDU_CDN.
  std::string Url() const;

  // A CDN domain of the account.
  void AddDomain(const std::string& name);

  std::vector<Upload> Uploads() const;
  std::vector<Call> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  BceServer server_;
};

}  // namespace quillon::fakes
