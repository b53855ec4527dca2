// ACME Renewal Information (RFC 9773): the certificate identifier, the plain GET of a
// certificate's suggested renewal window, and the reading of the answer.
#pragma once

#include <string>
#include <string_view>

#include "acme/sender.h"
#include "acme/wire.h"
#include "core/result.h"
#include "core/time.h"
#include "crypto/certificate.h"
#include "net/http_client.h"

namespace quillon::acme {

// The bounds of the time until the next look at a certificate's renewal information: an answer's
// Retry-After is kept inside them, and a missing or unreadable one counts as the default.
inline constexpr std::chrono::hours kRenewalInfoMinRetry{1};
inline constexpr std::chrono::hours kRenewalInfoMaxRetry{24};
inline constexpr std::chrono::hours kRenewalInfoDefaultRetry{6};

// base64url(keyIdentifier of the Authority Key Identifier) "." base64url(serial number's DER
// content octets), both unpadded. A certificate without that extension or serial has none:
// "certificate has no authority key identifier".
core::Result<std::string> CertificateId(const crypto::Certificate& leaf);

// Plain GET (not signed) of <renewalInfo>/<cert_id>; the response as it came. Without a
// renewalInfo URL: "renewalInfo[get/post]: server does not advertise a renewal info endpoint";
// empty id: "renewalInfo[get]: 'certID' cannot be empty".
core::Result<net::HttpResponse> GetRenewalInfo(const Doer& doer, const Directory& directory,
                                               const std::string& cert_id);

struct RenewalInfo {
  core::Time window_start;
  core::Time window_end;
  std::string explanation_url;    // empty when the answer has none
  core::Duration retry_after{0};  // already kept inside the bounds above
};

// Reads a renewal-information answer: "suggestedWindow" with "start" and "end" in RFC 3339 (the
// end after the start), the optional "explanationURL", and Retry-After (seconds or an HTTP date)
// counted from `now`.
core::Result<RenewalInfo> ParseRenewalInfo(const net::HttpResponse& response, core::Time now);

// The time from `now` until the moment named by a Retry-After text, inside the bounds above.
core::Duration RenewalRetryAfter(std::string_view header, core::Time now);

// "2025-01-02T04:00:00Z", "2025-01-02T12:00:00.5+08:00": an RFC 3339 date and time with offset.
core::Result<core::Time> ParseRfc3339(std::string_view text);

}  // namespace quillon::acme
