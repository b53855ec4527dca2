// A loopback stand-in for the G-Core DNS API (base path /dns): zones by name and record sets
// (RRsets) under /dns/v2/zones/{zone}/{name}/{type}, with "Authorization: APIKey <token>" checked
// and errors as {"error": "..."}. The TXT sets it holds are published into knot.
#pragma once

#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class GcoreServer : public RestStandIn {
 public:
  struct Options {
    std::string token = "gc-api-token";
    Knot* knot = nullptr;
  };
  struct RRSet {
    std::string zone;
    std::string name;  // the full name, without trailing dot
    std::string type;
    int ttl = 0;
    std::vector<std::string> contents;  // one text per resource record
  };

  explicit GcoreServer(Options options);
  ~GcoreServer();

  void AddZone(const std::string& name);
  // Deletions fail with a 500 and a plain-text body from now on.
  void FailDeletions();

  std::vector<RRSet> RRSets() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void PublishSet(const RRSet& set, bool add);

  Options options_;
  std::vector<std::string> zones_;
  std::vector<RRSet> sets_;
  bool fail_deletions_ = false;
};

}  // namespace quillon::fakes
