// The Alibaba Cloud OSS target ("aliyun-oss"): binds a custom domain (CNAME) of a bucket with the
// certificate, replacing the certificate the domain had.
#pragma once

#include <string_view>

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace oss {

// What OSS answered to the binding (POST /?cname&comp=add). Proof of success: a 2xx status with
// the x-oss-request-id header OSS puts on every answer, and no <Error> document; a 2xx answer
// without them (a page of another server, a proxy's) fails with MissingProof's text. A refusal
// (an XML <Error>) is a cloud::ServiceError: "PutBucketCname: [status code 403] <Code>: <Message>
// (RequestId: <id>)"; any other answer is quoted cut short. `request_id` is the header's value.
core::Status ReadCnameAnswer(long status, std::string_view request_id, std::string_view body);

}  // namespace oss

// The certificate object, provider_id and credential record first; then "region" (its endpoint:
// the default one when empty), "domain", "bucket", key and cert. Certificate and key are sent as
// stored. The client's and the service's errors are returned unchanged.
core::Status DeployOss(TargetConfig& config);

}  // namespace quillon::deploy
