// The SafeLine WAF targets, over the WAF's open API: "safeline-panel" uploads the certificate and
// makes it the management interface's; "safeline-site" replaces the certificate of a protected
// application found by name, or uploads one for the operator to attach when it has none.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"
#include "log/logger.h"

namespace quillon::deploy {

namespace safeline {

// Sends `body` as JSON to `path` under the WAF address of the credential record `provider_id`
// (url, api_token, ignore_ssl), with the token in X-SLCE-API-TOKEN. Errors: the credential
// lookup's and the URL's unchanged, "请求雷池WAF失败: %v" (transport), "返回值解析失败: %v" (not a
// JSON object), "请求出错: %s" (a msg that is not empty), and an answer without msg (CheckAnswer).
core::Result<core::Json> RequestSafeLineWaf(const core::Json& body, std::string_view method,
                                            std::string_view provider_id, std::string_view path);

// Proof of every WAF answer: msg is present and empty (or null). A non-empty msg is the WAF's
// refusal, "请求出错: %s"; an answer without msg ({} or another server's) confirms nothing.
core::Status CheckAnswer(const core::Json& answer);

// The array at data.data of a site search answer.
core::Result<core::Json> SiteList(const core::Json& answer);

// The certificate id of an api/open/cert answer: data as a whole number other than 0.
core::Result<int64_t> ReadCertId(const core::Json& answer);

// The applications found by the WAF's search for `site_name`: the array at data.data. An answer
// without that array fails.
core::Result<core::Json> GetSafeLineWafSiteList(int page, int page_size, std::string_view site_name,
                                                std::string_view provider_id);

// Uploads the pair as a manual certificate: a new one for `cert_id` 0, else in place of that one.
// The certificate's id.
core::Result<int64_t> UploadSafeLineCert(std::string_view key, std::string_view cert,
                                         std::string_view provider_id, int64_t cert_id);

}  // namespace safeline

// "safeline-panel": certificate, key, cert (C1) and provider_id (C2) are checked first.
core::Status DeploySafeLineWaf(TargetConfig& config);
// "safeline-site": as "safeline-panel", then siteName; progress goes to `logger` at DEBUG.
core::Status DeploySafeLineWafSite(TargetConfig& config, log::Logger& logger);

}  // namespace quillon::deploy
