// The 1Panel targets: "1panel" replaces the certificate of the panel's own HTTPS service,
// "1panel-site" the certificate of one website, keeping the site's other HTTPS settings. Both
// speak the panel's JSON API of either generation (v1 or v2) through Request1panel.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace onepanel {

// The 1Panel-Token: lower-case hex MD5 of "1panel", the API key and the timestamp.
std::string GenerateToken(std::string_view timestamp, std::string_view api_key);

// Sends `body` (a JSON object, also with GET) to `path` (without the "api/v1/" or "api/v2/"
// prefix; a leading "/" is dropped) under the panel of the credential record `provider_id` (url,
// api_key, version, ignore_ssl). On v2 the body gets "ssl": "Enable" and settings paths move
// under "core/". Errors: the credential lookup's and the URL's unchanged, "不支持的部署类型",
// "不支持的1Panel版本: %s", "请求1panel失败: %v" (transport), "解析返回值失败: %v", and
// "请求失败: %s" / "请求失败" for a code other than 200 (CheckAnswer). The token is registered as
// a secret.
core::Result<core::Json> Request1panel(core::Json body, std::string_view method,
                                       std::string_view provider_id, std::string_view path);

// Proof of every panel answer: code is the number 200. Otherwise "请求失败: %s" with message (cut
// short) when it is a text, else "请求失败".
core::Status CheckAnswer(const core::Json& answer);

// The website's HTTPS settings that are written back as they were read.
struct SiteHttps {
  core::Json protocols;
  std::string algorithm;
  bool hsts = false;
  std::string http_config;
};

// The settings in the "data" object of the site query's answer; "获取网站参数失败: <field>" for
// the first one missing or of the wrong type.
core::Result<SiteHttps> ReadSiteHttps(const core::Json& answer);

}  // namespace onepanel

// "1panel": certificate, provider_id, key, cert are checked first, in this order.
core::Status Deploy1panel(TargetConfig& config);
// "1panel-site": as "1panel", with site_id (a text) checked after provider_id.
core::Status Deploy1panelSite(TargetConfig& config);

}  // namespace quillon::deploy
