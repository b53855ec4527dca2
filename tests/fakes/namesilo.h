// A loopback stand-in for the NameSilo API: GET /api/{operation} with version=1, type=xml and the
// account's key in the query; dnsListRecords, dnsAddRecord and dnsDeleteRecord on the account's
// domains, answered in NameSilo's XML with its reply codes (300 success, 110 invalid key, 200
// domain not in the account, 280 DNS modification refused). Records are listed by their full
// name. The TXT and CNAME records it holds are published into knot.
#pragma once

#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class NameSiloServer : public RestStandIn {
 public:
  struct Options {
    std::string key = "namesilo-api-key";
    Knot* knot = nullptr;
  };
  struct Record {
    std::string domain{};
    std::string id{};
    std::string type{};
    std::string host{};  // the full name, without trailing dot
    std::string value{};
    int ttl = 3603;
  };

  explicit NameSiloServer(Options options);
  ~NameSiloServer();

  void AddDomain(const std::string& domain);
  // A record already in the account (published like any other); its ID.
  std::string AddRecord(Record record);

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  std::string Keep(Record record);

  Options options_;
  std::vector<std::string> domains_;
  std::vector<Record> records_;
  int next_id_ = 1;
};

}  // namespace quillon::fakes
