// When the issuing authority asks for a stored certificate to be renewed: ACME Renewal Information
// (RFC 9773) through the order's directory, with the window kept in table renewal_info until the
// answer's Retry-After has passed.
#pragma once

#include <string>
#include <string_view>

#include "core/time.h"
#include "log/logger.h"

namespace quillon::issue {

// Limit of each request of the check (the directory, the renewal information).
inline constexpr std::chrono::seconds kRenewalInfoTimeout{10};

struct RenewalQuery {
  std::string token;          // the order
  std::string domains;        // for the log lines
  std::string cert_pem;       // the stored certificate chain (leaf first)
  std::string directory_url;  // the order's ACME directory
  std::string proxy;          // as for issuance; empty: the environment's
};

// True when the authority's suggested window says that the stored certificate is due now: the
// moment chosen uniformly inside the window (kept until the window changes) has come, and at once
// when the window has ended. Before the stored next look no request is made. A directory without
// renewalInfo, a failed or late answer (kRenewalInfoTimeout) or a certificate without identifier
// is one WARN line in the run log and counts as not due.
bool RenewalWindowOpen(const RenewalQuery& query, core::Time now, log::Logger& logger);

// The RFC 9773 identifier of the leaf of `cert_pem`, for the "replaces" of its renewal; empty
// when it has none.
std::string ReplacesCertId(std::string_view cert_pem);

}  // namespace quillon::issue
