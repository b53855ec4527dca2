// The "lecdn" target: logs in to the user's LeCDN server, finds the certificate by its
// fingerprint name (or uploads it under that name) and enables it on one domain of one site.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

namespace lecdn {

// The connection state of one run.
struct LecdnConfig {
  std::string base_url;  // the configured url; API paths are appended to it as they are
  std::string token;     // from the login, empty before it
  std::string username;
  std::string password;
  bool ignore_ssl = false;
};

// One JSON request (`body` is sent also with GET, null as "null"), with the session token as
// bearer and cookie when there is one. Directly, on a fresh connection, within the panel time
// limits. Errors: the transport's unchanged, "请求失败，状态码：%d" for a status other than 200,
// "解析响应失败: %v, 响应内容: %s" for an answer that is not a JSON object (quoted cut short).
core::Result<core::Json> RequestLecdn(std::string_view url, std::string_view method,
                                      std::string_view token, const core::Json& body,
                                      bool ignore_ssl);

// Proof of a call whose answer has no result of its own: the envelope's code is the number 200.
// Without one, MissingProof's text; another code, "code <code>: <message>".
core::Result<core::Json> CheckCode(core::Json answer);

}  // namespace lecdn

core::Status DeployLeCDN(TargetConfig& config);

}  // namespace quillon::deploy
