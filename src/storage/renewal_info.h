// What the authorities said about renewing each stored certificate (ACME Renewal Information):
// table renewal_info, keyed by the certificate's identifier, with the suggested window, the moment
// chosen inside it and the time of the next look. Times are Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::storage {

struct RenewalWindowRow {
  std::string cert_id;
  std::string token;  // the order whose stored certificate it is
  int64_t window_start = 0;
  int64_t window_end = 0;
  int64_t chosen = 0;     // when the certificate is due inside the window
  int64_t next_look = 0;  // no request before this
  std::string explanation_url;
};

core::Result<std::optional<RenewalWindowRow>> LoadRenewalWindow(std::string_view cert_id);
core::Status SaveRenewalWindow(const RenewalWindowRow& row);
// Drops the rows of the order's earlier certificates: all of them when `kept_cert_id` is empty.
core::Status DropRenewalWindows(std::string_view token, std::string_view kept_cert_id = {});

}  // namespace quillon::storage
