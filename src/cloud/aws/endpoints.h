// Where the AWS APIs are reached and which region their signatures name, by the configured
// region's partition (the commercial one, China "cn-", GovCloud "us-gov-"). Each base URL may be
// replaced by QUILLON_ENDPOINT_ROUTE53 or QUILLON_ENDPOINT_STS (scheme, host and port); the
// signing region stays that of the partition.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::cloud::aws {

struct ApiEndpoint {
  std::string url;             // scheme://host[:port]
  std::string signing_region;  // the region of the credential scope
};

// A region is lower-case letters, digits and "-" ("eu-west-1"): it becomes part of a host name,
// so anything else is refused ("invalid region %q"). "" (none) is accepted.
core::Status CheckRegion(std::string_view region);

// Route 53 is global: https://route53.amazonaws.com signed for us-east-1 (China:
// route53.amazonaws.com.cn, cn-northwest-1; GovCloud: route53.us-gov.amazonaws.com,
// us-gov-west-1).
ApiEndpoint Route53Endpoint(std::string_view region);

// STS in the region (https://sts.<region>.amazonaws.com, ".com.cn" in China), or the global
// https://sts.amazonaws.com signed for us-east-1 when no region is set.
ApiEndpoint StsEndpoint(std::string_view region);

}  // namespace quillon::cloud::aws
