// A loopback stand-in for the GoDaddy Domains API v1: the record set of one name and type under
// /v1/domains/{domain}/records/{type}/{name}, read (GET), replaced (PUT) and deleted (DELETE),
// with the "sso-key" header checked and errors in GoDaddy's {code, message, fields} shape.
// The sets it holds are published into knot.
#pragma once

#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class GoDaddyServer : public RestStandIn {
 public:
  struct Options {
    std::string key = "gd-api-key";
    std::string secret = "gd-api-secret";
    Knot* knot = nullptr;
  };
  struct Record {
    std::string domain;
    std::string type;
    std::string name;  // relative to the domain, "@" for the domain itself
    std::string data;
    int ttl = 600;
  };

  explicit GoDaddyServer(Options options);
  ~GoDaddyServer();

  void AddDomain(const std::string& domain);
  // A record already in the account (published like any other).
  void AddRecord(const Record& record);
  // PUTs are refused with a 422 naming the field, from now on.
  void RefuseWrites();

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::vector<std::string> domains_;
  std::vector<Record> records_;
  bool refuse_writes_ = false;
};

}  // namespace quillon::fakes
