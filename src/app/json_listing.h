// `list -json` and `show -json`: the records as JSON for scripts and monitoring. The tables of
// list and show are not touched.
#pragma once

#include <cstdint>
#include <string_view>

#include "cert/cert.h"
#include "core/json.h"

namespace quillon::app {

// The columns of one record that its JSON form shows.
struct OrderFacts {
  int64_t id = 0;
  std::string_view token, domains, order_expire, order_status, apply_status, deploy_status,
      start_time, end_time;
  bool has_apply_config = false;
  bool has_deploy_config = false;
};

// {"apply_status","days_left","deploy_status","domains","has_apply_config","has_deploy_config",
//  "id","not_after","not_before","order_expire","order_status","token"}: times in RFC 3339 (UTC),
// null when the record holds none; days_left whole days from `now`, null without a certificate.
core::Json OrderJson(const OrderFacts& facts, int64_t now);

// One JSON array of every record, in ascending id order, on one line.
void PrintListJson();

// The record's object plus "apply_config" and "deploy_config", masked as `show` masks them: the
// decoded configuration, "******" for one that does not decode, null for none.
void PrintDetailJson(const cert::Cert& record);

}  // namespace quillon::app
