// The BT WAF target "btwaf-site": finds a protected website by name and switches it to HTTPS on
// port 443 with the certificate. Requests are JSON bodies signed like the BT panel's, with the
// signature in the headers waf_request_time and waf_request_token.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace btwaf {

// The waf_request_token: the BT panel's request_token for the same second and key.
std::string BfWafToken(std::string_view timestamp, std::string_view api_key);

// POSTs `body` as JSON to `path` under the WAF address of the credential record `provider_id`
// (url, api_key, ignore_ssl). Errors: the credential lookup's and the URL's unchanged,
// "请求BTWAF失败: %v" (transport), "返回值解析失败: %v" (not a JSON object), "请求出错: %s" (a code
// other than 0, with res). The token is registered as a secret.
core::Result<core::Json> RequestBtWaf(const core::Json& body, std::string_view method,
                                      std::string_view provider_id, std::string_view path);

// Proof of every WAF answer: code is the number 0. Another number (or a code of another type) is
// the WAF's refusal, "请求出错: %s" with res; no code at all confirms nothing.
core::Status CheckAnswer(const core::Json& answer);

// The array at res.list of a site-list answer (an empty array when the answer has none).
core::Json SiteList(const core::Json& answer);

// One page of the WAF's sites whose names match `site_name`: the array at res.list (an empty
// array when the answer has none).
core::Result<core::Json> GetBTWafSiteList(int page, int page_size, std::string_view site_name,
                                          std::string_view provider_id);

}  // namespace btwaf

// "btwaf-site": certificate, key, cert (C1), provider_id (C2) and siteName are checked first.
core::Status DeployBtWafSite(TargetConfig& config);

}  // namespace quillon::deploy
