// The Baidu Cloud CDN target "baidu-cdn": uploads the certificate to one CDN domain (PutCert)
// and switches its HTTPS on.
#pragma once

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// Checks, in this order: certificate (an object), provider_id, the credential configuration
// (access_key, secret_key), domain, key, cert. The certificate is named "<domain>_quillon_<Unix
// time in ms>"; a refused upload fails with "修改域名证书失败: %v".
core::Status DeployBaiduCdn(TargetConfig& config);

}  // namespace quillon::deploy
