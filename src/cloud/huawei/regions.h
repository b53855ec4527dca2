// Huawei Cloud regions and service endpoints. Regional services answer at a host per region
// (DNS: dns.<region>.myhuaweicloud.com); a region outside a service's list is refused before any
// request, so a typing error cannot send signed requests to a host of someone else's choosing.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::cloud::huawei {

// The regions the DNS API is published for. Public zones are global data: any of them serves.
std::span<const std::string_view> DnsRegions();

// Fails with "unknown region %q" when `region` is not one of `known`.
core::Status CheckRegion(std::span<const std::string_view> known, std::string_view region);

// The DNS API base URL (scheme, host and port; the caller adds the path):
// QUILLON_ENDPOINT_HUAWEI_DNS when set (for every region), else
// "https://dns.<region>.myhuaweicloud.com". The region is not checked here.
std::string DnsEndpoint(std::string_view region);

// The CDN API is a global service: "https://cdn.myhuaweicloud.com" serves the Chinese mainland
// region "cn-north-1" (and QUILLON_ENDPOINT_HUAWEI_CDN replaces it); any other region is refused
// with "unknown region %q".
core::Result<std::string> CdnEndpoint(std::string_view region);

// IAM, where global services look up the account's domain id:
// QUILLON_ENDPOINT_HUAWEI_IAM, else "https://iam.myhuaweicloud.com".
std::string IamEndpoint();

}  // namespace quillon::cloud::huawei
