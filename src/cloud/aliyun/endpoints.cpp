/*
 * Turns product names, regions and bucket names into the addresses requests are sent to. Region
 * ids from the caller pass CheckRegionId before being formatted into a host name, and fixed hosts
 * cover the special cases. For OSS the work takes two steps: OssEndpointHost maps a region to a
 * host, then OssBucketBase joins that host with a checked bucket name or puts the bucket under the
 * override address.
 */
#include "cloud/aliyun/endpoints.h"

#include <algorithm>
#include <array>

#include "cloud/endpoint.h"
#include "core/env.h"
#include "core/format.h"

namespace quillon::cloud::aliyun {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsNameChar(char c) { return IsLowerAlnum(c) || c == '-'; }

// The finance and government regions, whose buckets are reached over the internal network only.
constexpr std::array<std::string_view, 4> kInternalOnlyRegions = {
    "cn-north-2-gov-1", "cn-beijing-finance-1", "cn-shanghai-finance-1", "cn-shenzhen-finance-1"};

constexpr char kOssDefaultHost[] = "oss-cn-hangzhou.aliyuncs.com";
constexpr char kOssHzjbpHost[] = "oss-cn-hzjbp-a-internal.aliyuncs.com";

}  // namespace

core::Status CheckRegionId(std::string_view region) {
  // The empty test is needed because std::all_of is true for an empty range.
  if (region.empty() || !std::all_of(region.begin(), region.end(), IsNameChar)) {
    return core::Fail(core::Sprintf("invalid region id %q", region));
  }
  return {};
}

std::string CdnEndpoint() {
  return core::ServiceEndpoint("ALIYUN_CDN", "https://cdn.aliyuncs.com");
}

std::string DcdnEndpoint() {
  return core::ServiceEndpoint("ALIYUN_DCDN", "https://dcdn.aliyuncs.com");
}

core::Result<std::string> EsaEndpoint(std::string_view region) {
  if (auto checked = CheckRegionId(region); !checked) return core::Fail(checked.error());
  return core::ServiceEndpoint("ALIYUN_ESA", core::Sprintf("https://esa.%s.aliyuncs.com", region));
}

core::Result<std::string> WafEndpoint(std::string_view region) {
  if (auto checked = CheckRegionId(region); !checked) return core::Fail(checked.error());
  return core::ServiceEndpoint("ALIYUN_WAF",
                               core::Sprintf("https://wafopenapi.%s.aliyuncs.com", region));
}

core::Result<std::string> OssEndpointHost(std::string_view region) {
  if (region.empty()) return std::string(kOssDefaultHost);
  // These ids must be caught before the general rule, which would turn "cn-hzjbp-b" into
  // "oss-cn-hzjbp-b.aliyuncs.com".
  if (region == "cn-hzjbp" || region == "cn-hzjbp-a" || region == "cn-hzjbp-b") {
    return std::string(kOssHzjbpHost);
  }
  if (auto checked = CheckRegionId(region); !checked) return core::Fail(checked.error());
  // "cn-shanghai-finance-1" gives "oss-cn-shanghai-finance-1-internal.aliyuncs.com", while
  // "cn-shanghai" gives "oss-cn-shanghai.aliyuncs.com".
  if (std::find(kInternalOnlyRegions.begin(), kInternalOnlyRegions.end(), region) !=
      kInternalOnlyRegions.end()) {
    return core::Sprintf("oss-%s-internal.aliyuncs.com", region);
  }
  return core::Sprintf("oss-%s.aliyuncs.com", region);
}

core::Status CheckBucketName(std::string_view bucket) {
  // The length test comes first so that front() and back() are not called on an empty view, which
  // would be undefined behaviour.
  if (bucket.size() < 3 || bucket.size() > 63 ||
      !std::all_of(bucket.begin(), bucket.end(), IsNameChar) || !IsLowerAlnum(bucket.front()) ||
      !IsLowerAlnum(bucket.back())) {
    return core::Fail(core::Sprintf(
        "invalid bucket name %q: 3 to 63 lower-case letters, digits and hyphens, beginning and "
        "ending with a letter or digit",
        bucket));
  }
  return {};
}

core::Result<std::string> OssBucketBase(std::string_view endpoint_host, std::string_view bucket) {
  // The name is checked before the override is read, so a bad bucket fails the same way with and
  // without one.
  if (auto checked = CheckBucketName(bucket); !checked) return core::Fail(checked.error());
  const std::string override_url = core::GetEnv("QUILLON_ENDPOINT_ALIYUN_OSS");
  if (override_url.empty()) return core::Sprintf("https://%s.%s", bucket, endpoint_host);
  auto endpoint = ParseEndpoint(override_url);
  if (!endpoint) return core::Fail(endpoint.error());
  // With an override, endpoint_host plays no part in the result.
  return endpoint->base + "/" + std::string(bucket);
}

}  // namespace quillon::cloud::aliyun
