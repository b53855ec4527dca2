// The Alibaba Cloud OSS target ("aliyun-oss"): binds a custom domain (CNAME) of a bucket with the
// certificate, replacing the certificate the domain had.
#pragma once

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// The certificate object, provider_id and credential record first; then "region" (its endpoint:
// the default one when empty), "domain", "bucket", key and cert. Certificate and key are sent as
// stored. The client's and the service's errors are returned unchanged.
core::Status DeployOss(TargetConfig& config);

}  // namespace quillon::deploy
