// The BT panel targets: install the certificate through a BT panel's HTTP API, on the panel
// itself ("btpanel"), on websites by name ("btpanel-site", "btpanel-singlesite"), on a website of
// the Windows panel through its site id ("btpanel-site-win") or of the Docker module
// ("btpanel-dockersite"). Every call is a signed form POST made by RequestBt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace btpanel {

// Form fields by name: sent in ascending byte order of the names, values percent-encoded.
using Form = std::map<std::string, std::string>;

// The request_token: lower-case hex MD5 of the timestamp followed by the hex MD5 of the API key.
std::string GenerateSignature(std::string_view timestamp, std::string_view api_key);

// POSTs `form` plus request_time (now, C6) and request_token (replacing any given) to `path` under
// the panel address of the credential record `provider_id` (url, api_key, ignore_ssl). Errors:
// the credential lookup's and the URL's unchanged, "请求BT失败: %v" (transport),
// "返回值解析失败: %v，%s" (not a JSON object; error and raw answer), "请求出错: %s" (status false,
// with msg). An answer without a boolean status counts as success.
core::Result<core::Json> RequestBt(Form form, std::string_view method, std::string_view provider_id,
                                   std::string_view path);

// Stores the pair in the panel's certificate store; the store's ssl_hash.
core::Result<std::string> UploadBt(std::string_view key, std::string_view cert,
                                   std::string_view provider_id);

// The id of the first site named `site_name` among the first 1000 the panel lists.
core::Result<int64_t> BtPanelSiteId(std::string_view provider_id, std::string_view site_name);

}  // namespace btpanel

// Target operations of the dispatch table. Each checks certificate, key, cert (C1),
// provider_id (C2) and, for the site variants, siteName before its first request.
core::Status DeployBt(TargetConfig& config);
core::Status DeployBtSite(TargetConfig& config);  // siteName: names separated by ","
core::Status DeployBtSiteWin(TargetConfig& config);
core::Status DeployBtSingleSite(TargetConfig& config);
core::Status DeployBtDockerSite(TargetConfig& config);

}  // namespace quillon::deploy
