// A loopback stand-in for the Bunny DNS API: the account's zones listed page by page (GET
// /dnszone?page=&perPage=, each zone with its records), records added (PUT
// /dnszone/{id}/records, numeric types) and deleted (DELETE /dnszone/{id}/records/{recordId}),
// with the "AccessKey" header checked and errors as {"ErrorKey","Field","Message"}. The TXT records
// it holds are published into knot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/rest_stand_in.h"

namespace quillon::fakes {

class BunnyServer : public RestStandIn {
 public:
  struct Options {
    std::string key = "bunny-access-key";
    Knot* knot = nullptr;
    int page_size = 1000;  // the most zones one page holds, whatever perPage asks
  };
  struct Record {
    std::string zone{};  // the zone's domain
    int64_t id = 0;
    int type = 3;        // 3 is TXT
    std::string name{};  // relative to the zone, "" for the zone itself
    std::string value{};
    int ttl = 300;
  };

  explicit BunnyServer(Options options);
  ~BunnyServer();

  // A zone of the account, with its ID.
  int64_t AddZone(const std::string& domain);
  // A record already in the zone (published like any other); its ID.
  int64_t AddRecord(Record record);

  std::vector<Record> Records() const;

 private:
  struct Zone {
    int64_t id;
    std::string domain;
  };
  void Handle(const httplib::Request& req, httplib::Response& res);
  void ListZones(const httplib::Request& req, httplib::Response& res);
  int64_t Keep(Record record);

  Options options_;
  std::vector<Zone> zones_;
  std::vector<Record> records_;
  int64_t next_id_ = 4100;
};

}  // namespace quillon::fakes
