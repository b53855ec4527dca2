// A loopback stand-in for the Constellix DNS API v1: domain search and the TXT record calls under
// /v1/domains/..., each request's x-cns-security-token checked (API key, HMAC-SHA1 of the request
// time recomputed here, time within the window), JSON content type required, errors as
// {"errors":[...]}. Rate limiting can be switched on for a number of requests. Enabled values of
// the TXT records are published into knot without their quoting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class ConstellixServer : public RestStandIn {
 public:
  struct Options {
    std::string api_key = "cnsx-api-key";
    std::string secret_key = "cnsx-secret-key";
    // How far the token's time may lie from the stand-in's clock, either way.
    std::chrono::milliseconds window = std::chrono::minutes(5);
    Knot* knot = nullptr;
  };
  struct Value {
    std::string value;  // as the client wrote it (quoted)
    bool disable_flag = false;
  };
  struct Record {
    int64_t id = 0;
    int64_t domain_id = 0;
    std::string name;  // relative to the domain
    int ttl = 0;
    std::vector<Value> values;
  };

  explicit ConstellixServer(Options options);
  ~ConstellixServer();

  int64_t AddDomain(const std::string& name);
  // A record already in the account; two at one name are possible here (not through the API).
  int64_t AddRecord(int64_t domain_id, const std::string& name, std::vector<Value> values);
  // The next `count` requests answer `status` ({"errors":["Too many requests"]} for 429), with
  // "X-Ratelimit-Reset: <reset>" unless `reset` is empty.
  void FailNext(int count, int status, const std::string& reset);

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  // The token's failure, or "" when it is good.
  std::string CheckToken(const std::string& token) const;
  void PublishRecord(const Record& record, bool add);

  Options options_;
  std::vector<std::pair<int64_t, std::string>> domains_;
  std::vector<Record> records_;
  int64_t next_id_ = 81000;
  int fail_count_ = 0;
  int fail_status_ = 0;
  std::string fail_reset_;
};

}  // namespace quillon::fakes
