// The Volcengine targets: "volcengine-cdn" adds the certificate to the certificate centre and
// deploys it to one CDN domain (BatchDeployCert); "volcengine-dcdn" adds it the same way and binds
// it to one DCDN domain (CreateCertBind). A certificate the centre already holds is not added
// twice: its existing id is used.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// Checks, in this order: certificate (an object), provider_id, region, the credential
// configuration (access_key, secret_key), the clients, domain, key, cert. The upload's and the
// deployment's failures carry their prefix twice ("上传证书失败: 上传证书失败: ...", "部署证书失败:
// 部署证书失败: ..."): the step and the target each add it.
core::Status DeployVolcEngineCdn(TargetConfig& config);
core::Status DeployVolcEngineDCdn(TargetConfig& config);

namespace volcengine_cdn {

// The refusal code of AddCertificate for a certificate the centre already holds.
inline constexpr char kDuplicated[] = "InvalidParameter.Certificate.Duplicated";

// The first "cert-<32 hex digits>" in a duplicate refusal's message; empty when there is none.
std::string DuplicateCertId(std::string_view message);

}  // namespace volcengine_cdn

}  // namespace quillon::deploy
