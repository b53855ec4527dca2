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
// "返回值解析失败: %v，%s" (not a JSON object; error and the answer cut short), "请求出错: %s"
// (status false, with msg). Each caller then checks the member that proves its own success.
// The signature and the hash of the API key it is made from are registered as secrets.
core::Result<core::Json> RequestBt(Form form, std::string_view method, std::string_view provider_id,
                                   std::string_view path);

// The panel's refusal: "请求出错: %s" with msg (cut short) when status is false.
core::Status CheckRefusal(const core::Json& answer);

// Proof of an operation whose answer carries no result: status must be the boolean true.
// A panel that answers {} or a page of its own has not confirmed anything.
core::Status ProvenByStatus(const core::Json& answer);

// The ssl_hash of a certificate store answer: "证书上传失败: ssl_hash 不存在" without a non-empty
// text there.
core::Result<std::string> ReadSslHash(const core::Json& answer);

// The id of the first site named `site_name` in a get_data_list answer ("data" array).
core::Result<int64_t> FindSiteId(const core::Json& answer, std::string_view site_name);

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
