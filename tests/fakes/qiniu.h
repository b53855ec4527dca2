// A loopback stand-in for Qiniu's management API: certificate upload (POST /sslcert), HTTPS on a
// CDN domain (PUT /domain/<name>/sslize) and a certificate bound to a bucket domain
// (POST /cert/bind). Every call must carry "QBox <AK>:<sign>", recomputed here from the path,
// query, content type and body as received; uploads are parsed and the key matched to the
// certificate as the service does. Refusals are {"code": ..., "error": ...} with the status.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class QiniuServer : public RestStandIn {
 public:
  struct Options {
    std::string access_key = "qiniu-access-key";
    std::string secret_key = "qiniu-secret-key";
  };
  struct Certificate {
    std::string id;
    std::string pri;  // as uploaded
    std::string ca;
  };

  QiniuServer() : QiniuServer(Options{}) {}
  explicit QiniuServer(Options options);
  ~QiniuServer();

  void AddCdnDomain(const std::string& domain);
  void AddBucketDomain(const std::string& domain);

  std::vector<Certificate> Certificates() const;
  // The certificate id each domain was last given (CDN and bucket domains alike).
  std::map<std::string, std::string> DomainCertificates() const;
  // Calls whose QBox token did not match.
  int BadTokens() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::vector<std::string> cdn_domains_;
  std::vector<std::string> bucket_domains_;
  std::vector<Certificate> certificates_;
  std::map<std::string, std::string> domain_certificates_;
  int bad_tokens_ = 0;
  int next_id_ = 1;
};

}  // namespace quillon::fakes
