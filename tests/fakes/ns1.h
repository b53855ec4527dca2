// A loopback stand-in for the NS1 API v1: zones (GET /v1/zones/{zone}) and the record of one name
// and type at /v1/zones/{zone}/{domain}/{type}: read (GET), created (PUT, refused when it
// exists), updated (POST, the answers replaced) and deleted with all its answers (DELETE), with
// the "X-NSONE-Key" header checked and errors as {"message"}. Every answer it holds is published
// into knot.
#pragma once

#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class Ns1Server : public RestStandIn {
 public:
  struct Options {
    std::string key = "ns1-api-key";
    Knot* knot = nullptr;
  };
  struct Record {
    std::string zone{};
    std::string domain{};  // the full name, without trailing dot
    std::string type{};
    int ttl = 3600;
    std::vector<std::string> answers{};  // the one field of each answer (TXT text, CNAME target)
  };

  explicit Ns1Server(Options options);
  ~Ns1Server();

  void AddZone(const std::string& zone);
  // A record already in the zone (published like any other).
  void AddRecord(const Record& record);

  std::vector<Record> Records() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void PublishAll(const Record& record, bool add);

  Options options_;
  std::vector<std::string> zones_;
  std::vector<Record> records_;
};

}  // namespace quillon::fakes
