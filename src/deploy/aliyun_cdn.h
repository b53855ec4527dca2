// The Alibaba Cloud edge targets: "aliyun-cdn" and "aliyun-dcdn" set the HTTPS certificate of an
// accelerated domain, "aliyun-esa" uploads the certificate to an ESA site. Each checks the
// certificate object, provider_id and the credential record (access_key_id, access_key_secret)
// first, then its own settings, then makes one signed API call.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// "aliyun-cdn": "domain", then key and cert (trimmed of surrounding white space before sending).
// The CDN client's and the service's errors are returned unchanged.
core::Status DeployAliCdn(TargetConfig& config);

// "aliyun-dcdn": cert, key, then "domain"; the service's refusal reads "部署证书到 DCDN 失败: ...".
core::Status DeployAliyunDcdn(TargetConfig& config);

// "site_id" of an ESA target: a number's integer part, or a text holding a decimal 64-bit integer.
core::Result<int64_t> ReadEsaSiteId(const TargetConfig& config);

// "aliyun-esa": "site_id" (replaced in `config` by the integer it holds), then cert and key; the
// service's refusal reads "上传证书到 ESA 失败: ...".
core::Status DeployAliyunESA(TargetConfig& config);

}  // namespace quillon::deploy
