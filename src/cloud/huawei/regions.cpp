/*
 * Holds the known DNS regions and builds the DNS, CDN and IAM base URLs, each through
 * core::ServiceEndpoint.
 */
#include "cloud/huawei/regions.h"

#include <algorithm>
#include <array>

#include "core/env.h"
#include "core/format.h"

namespace quillon::cloud::huawei {
namespace {

constexpr std::array<std::string_view, 10> kDnsRegions = {
    "af-south-1", "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "cn-east-2",
    "cn-east-3",  "cn-north-1",     "cn-north-4",     "cn-south-1",     "cn-southwest-2",
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> DnsRegions() { return kDnsRegions; }

core::Status CheckRegion(std::span<const std::string_view> known, std::string_view region) {
  // The match is exact: "CN-North-1" is refused.
  if (std::find(known.begin(), known.end(), region) == known.end()) {
    return core::Fail(core::Sprintf("unknown region %q", region));
  }
  return {};
}

// Puts `region` into the host name as given; CheckRegion with DnsRegions() tells whether it is
// known.
std::string DnsEndpoint(std::string_view region) {
  return core::ServiceEndpoint("HUAWEI_DNS",
                               core::Sprintf("https://dns.%s.myhuaweicloud.com", region));
}

// The region is only checked; it never becomes part of the URL.
core::Result<std::string> CdnEndpoint(std::string_view region) {
  constexpr std::array<std::string_view, 1> kCdnRegions = {"cn-north-1"};
  if (auto known = CheckRegion(kCdnRegions, region); !known) return core::Fail(known.error());
  return core::ServiceEndpoint("HUAWEI_CDN", "https://cdn.myhuaweicloud.com");
}

std::string IamEndpoint() {
  return core::ServiceEndpoint("HUAWEI_IAM", "https://iam.myhuaweicloud.com");
}

}  // namespace quillon::cloud::huawei
