// A loopback stand-in for the Rainyun API (base path /product/): the account's domain list, and
// the DNS records of a domain listed, added and deleted under /product/domain/{id}/dns, with the
// x-api-key header checked and answers in the {code, message, data} envelope. TXT records it
// holds are published into knot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class RainyunServer : public RestStandIn {
 public:
  struct Options {
    std::string api_key = "ry-api-key";
    Knot* knot = nullptr;
  };
  struct Record {
    int64_t record_id = 0;
    int64_t domain_id = 0;
    std::string host;  // relative to the domain
    int level = 0;
    std::string line;
    int ttl = 0;
    std::string type;
    std::string value;
  };

  explicit RainyunServer(Options options);
  ~RainyunServer();

  int64_t AddDomain(const std::string& domain);
  // A TXT record already in the account; its ID.
  int64_t AddTxtRecord(int64_t domain_id, const std::string& host, const std::string& value);

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void PublishRecord(const Record& record, bool add);

  Options options_;
  std::vector<std::pair<int64_t, std::string>> domains_;
  std::vector<Record> records_;
  int64_t next_id_ = 5100;
};

}  // namespace quillon::fakes
