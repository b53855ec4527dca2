/*
 * Picks the base URL and signing region from the prefix of the region name, then lets
 * ServiceEndpoint replace the URL alone. The endpoint functions do not validate the region, so
 * CheckRegion has to be called first.
 */
#include "cloud/aws/endpoints.h"

#include "core/env.h"
#include "core/format.h"

namespace quillon::cloud::aws {
namespace {

bool InChina(std::string_view region) { return region.starts_with("cn-"); }

}  // namespace

core::Status CheckRegion(std::string_view region) {
  for (const char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return core::Fail(core::Sprintf("invalid region %q", region));
    }
  }
  return {};
}

ApiEndpoint Route53Endpoint(std::string_view region) {
  ApiEndpoint endpoint{"https://route53.amazonaws.com", "us-east-1"};
  if (InChina(region)) endpoint = {"https://route53.amazonaws.com.cn", "cn-northwest-1"};
  if (region.starts_with("us-gov-")) {
    endpoint = {"https://route53.us-gov.amazonaws.com", "us-gov-west-1"};
  }
  endpoint.url = core::ServiceEndpoint("ROUTE53", endpoint.url);
  return endpoint;
}

ApiEndpoint StsEndpoint(std::string_view region) {
  ApiEndpoint endpoint{"https://sts.amazonaws.com", "us-east-1"};
  if (!region.empty()) {
    // The region goes into the host name unencoded: "cn-north-1" gives
    // sts.cn-north-1.amazonaws.com.cn, signed for "cn-north-1" itself.
    endpoint = {
        core::Sprintf("https://sts.%s.amazonaws.com%s", region, InChina(region) ? ".cn" : ""),
        std::string(region)};
  }
  endpoint.url = core::ServiceEndpoint("STS", endpoint.url);
  return endpoint;
}

}  // namespace quillon::cloud::aws
