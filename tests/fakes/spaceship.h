// A loopback stand-in for the Spaceship API (base path /api/v1/): a domain's DNS records saved
// (PUT with "items") and deleted (DELETE with a list of records) under
// /api/v1/dns/records/{domain}, with the X-Api-Key and X-Api-Secret headers checked, each record's
// data checked in the member its type uses ("value" for TXT, "cname" for CNAME), and errors as
// {"detail", "data":[{field, details}]}. The records it holds are published into knot.
#pragma once

#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class SpaceshipServer : public RestStandIn {
 public:
  struct Options {
    std::string key = "ss-api-key";
    std::string secret = "ss-api-secret";
    Knot* knot = nullptr;
  };
  struct Record {
    std::string domain;
    std::string type;
    std::string name;  // relative, "@" for the domain itself
    std::string value;
    int ttl = 0;
  };

  explicit SpaceshipServer(Options options);
  ~SpaceshipServer();

  void AddDomain(const std::string& domain);
  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::vector<std::string> domains_;
  std::vector<Record> records_;
};

}  // namespace quillon::fakes
