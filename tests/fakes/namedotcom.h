// A loopback stand-in for the name.com API v4: the account's domains (GET /v4/domains/{domain},
// 404 for a name the account does not hold, subdomains included), their records listed page by
// page (GET .../records?page=, "nextPage" while more follow), created (POST .../records, JSON
// only, TTL at least 300) and deleted (DELETE .../records/{id}), with HTTP basic authentication
// checked and errors as {"message","details"}. The records it holds are published into knot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class NameDotComServer : public RestStandIn {
 public:
  struct Options {
    std::string username = "quillon-user";
    std::string token = "namecom-api-token";
    Knot* knot = nullptr;
    int page_size = 1000;  // records per page
  };
  struct Record {
    std::string domain{};
    int64_t id = 0;
    std::string host{};  // relative, "" for the domain itself
    std::string type{};
    std::string answer{};
    int ttl = 300;
  };

  explicit NameDotComServer(Options options);
  ~NameDotComServer();

  void AddDomain(const std::string& domain);
  // A record already in the account (published like any other); its ID.
  int64_t AddRecord(Record record);

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  int64_t Keep(Record record);

  Options options_;
  std::vector<std::string> domains_;
  std::vector<Record> records_;
  int64_t next_id_ = 240001;
};

}  // namespace quillon::fakes
