// Where the Alibaba Cloud products that take certificates are reached. Each production address
// has an override, QUILLON_ENDPOINT_ALIYUN_<PRODUCT> (scheme, host and port), for every region.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::cloud::aliyun {

// A region id as the products spell them ("cn-hangzhou", "ap-southeast-1"): lower-case letters,
// digits and hyphens. Anything else would change the host name it is put into.
core::Status CheckRegionId(std::string_view region);

// CDN 2018-05-10: the central host.
std::string CdnEndpoint();
// DCDN 2018-01-15: region cn-hangzhou, served by the central host.
std::string DcdnEndpoint();
// ESA 2024-09-10 in `region` ("https://esa.<region>.aliyuncs.com").
core::Result<std::string> EsaEndpoint(std::string_view region);
// WAF OpenAPI 2021-10-01 in `region` ("https://wafopenapi.<region>.aliyuncs.com").
core::Result<std::string> WafEndpoint(std::string_view region);

// The OSS endpoint host for a bucket's region: the default endpoint for an empty region, the
// internal endpoint of zone cn-hzjbp-a for the cn-hzjbp zones, the internal endpoint of the
// finance and government regions, the public endpoint of any other region.
core::Result<std::string> OssEndpointHost(std::string_view region);

// The address of a bucket's requests, without a trailing slash: "https://<bucket>.<endpoint
// host>" in production; with QUILLON_ENDPOINT_ALIYUN_OSS, "<override>/<bucket>" (path style), so
// one stand-in serves every bucket and region.
core::Result<std::string> OssBucketBase(std::string_view endpoint_host, std::string_view bucket);

// OSS bucket names: 3 to 63 lower-case letters, digits and hyphens, a letter or digit at each end.
core::Status CheckBucketName(std::string_view bucket);

}  // namespace quillon::cloud::aliyun
