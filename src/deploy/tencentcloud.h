// The Tencent Cloud targets "tencentcloud-cdn", "tencentcloud-teo", "tencentcloud-waf" and
// "tencentcloud-cos": the certificate is uploaded to Tencent Cloud's SSL certificate service
// (API 3.0 "ssl", 2019-12-05), which is then asked to deploy it to instances of the product the
// dispatcher names in "resource_type". Each run uploads again; an upload stays in the service even
// when its deployment fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud/tencent/client.h"
#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace tencentcloud {

// Uploads the pair (each without surrounding white space, Repeatable false) and returns the
// certificate's id. The service's refusal is returned unchanged (a cloud::tencent::ServiceError);
// other failures read "上传证书失败: %v".
core::Result<std::string> UploadToTX(const cloud::tencent::Client& client, std::string_view key,
                                     std::string_view cert);

// The instance ids of a deployment to `resource_type`, built from the target configuration:
// "cdn", "teo", "waf": the names of "domain" (split at every comma, each trimmed); "cos":
// "<region>|<bucket>|<domain>". Fails with "参数错误：domain" or "参数错误：bucket".
core::Result<std::vector<std::string>> InstanceIds(const TargetConfig& config,
                                                   std::string_view resource_type,
                                                   std::string_view region);

}  // namespace tencentcloud

// The four keys above, told apart by "resource_type". Checks first, in this order: certificate,
// key, cert (C1), provider_id (C2), the credential record (C3, "secret_id" and "secret_key").
core::Status DeployToTX(TargetConfig& config);

}  // namespace quillon::deploy
