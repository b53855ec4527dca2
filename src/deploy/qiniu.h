// The Qiniu targets: "qiniu-cdn" uploads the certificate and switches HTTPS on for one CDN
// domain with it, "qiniu-oss" uploads it and binds it to one bucket domain. Both speak Qiniu's
// management API with the QBox token of the credential record's access_key and access_secret.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace qiniu {

// One authorised JSON request to the management API path `path` (without the leading "/") with
// the credentials of the record named by "provider_id": the answer's JSON object. Errors:
// "参数错误：provider_id", "api配置错误" when the record cannot be read, the decoder's, and the
// client's (transport, refusal) unchanged.
core::Result<core::Json> RequestQiniu(const TargetConfig& config, std::string_view path,
                                      const core::Json& body, std::string_view method);

// Checks key and cert of "certificate" and uploads them: the certificate id Qiniu gives them.
core::Result<std::string> UploadQiniuCert(const TargetConfig& config);

// A binding answer ({"code":200,"error":""} as the service words it): a code other than 200 or an
// error text other than "" and "success" is a refusal, "qiniu: <the answer, cut short>". The
// service documents no result, so an answer that names nothing passes.
core::Status CheckBinding(const core::Json& answer);

}  // namespace qiniu

core::Status DeployQiniuCdn(TargetConfig& config);
core::Status DeployQiniuOss(TargetConfig& config);

}  // namespace quillon::deploy
