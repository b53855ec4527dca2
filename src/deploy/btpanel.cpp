/*
 * Installs a certificate through the BT panel's HTTP API. Each target first has ReadPanelTarget
 * check and read its configuration, then sends forms through RequestBt, which signs and posts them
 * and turns a refusal into an error. Most targets send the pair directly; the batch target stores
 * it first and then refers to it by ssl_hash, and the Windows target first looks up the site's id.
 * Deployed judges the last answer and accepts it only with status true.
 */
#include "deploy/btpanel.h"

#include <cmath>
#include <vector>

#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::deploy {
namespace btpanel {
namespace {

std::string Md5Hex(std::string_view text) { return crypto::HexEncode(crypto::Md5(text)); }

// Form is a sorted map, so fields "key" = B and "csr" = A become csr=A&key=B. Values must be
// escaped: a raw "&", "+" or "=" from a PEM text would be misread as form syntax.
std::string EncodeForm(const Form& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += net::QueryEscape(name) + "=" + net::QueryEscape(value);
  }
  return body;
}

}  // namespace

// The inner hash enters as its hex text, not as raw bytes, and follows the timestamp without a
// separator. The other form fields are not covered by the signature.
std::string GenerateSignature(std::string_view timestamp, std::string_view api_key) {
  return Md5Hex(std::string(timestamp) + Md5Hex(api_key));
}

core::Result<core::Json> RequestBt(Form form, std::string_view method, std::string_view provider_id,
                                   std::string_view path) {
  auto access = ReadAccessConfig(provider_id);
  if (!access) return core::Fail(access.error());
  // Read once for both fields: the token matches only the request_time it was made from, and a
  // second reading could fall in the next second.
  const std::string now = UnixSeconds();
  // Whoever holds the key's hash can sign requests: it is as secret as the key.
  core::RegisterSecret(Md5Hex(access->Get("api_key")));
  form["request_time"] = now;
  form["request_token"] = GenerateSignature(now, access->Get("api_key"));
  core::RegisterSecret(form["request_token"]);

  while (path.starts_with('/')) path.remove_prefix(1);  // the base address ends with "/"
  PanelRequest request{.method = std::string(method), .path = std::string(path)};
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = EncodeForm(form);
  auto response = CallPanel(*access, request);
  if (!response) {
    const core::Error& error = response.error();
    if (const auto* answer = error.Find<PanelBodyError>()) {
      return core::Fail(
          core::Sprintf("返回值解析失败: %v，%s", error, core::AnswerExcerpt(answer->body)));
    }
    if (error.Has<net::RequestError>()) return core::Fail(core::Errorf("请求BT失败: %v", error));
    return core::Fail(error);  // the panel address itself
  }
  // Only an explicit status false stops here. An answer without status goes on, because the site
  // list and the certificate store are proven by other members.
  if (auto refused = CheckRefusal(response->body); !refused) return core::Fail(refused.error());
  return std::move(response->body);
}

core::Status CheckRefusal(const core::Json& answer) {
  if (const auto status = answer.find("status");
      status != answer.end() && status->is_boolean() && !status->get<bool>()) {
    return core::Fail(core::Sprintf("请求出错: %s", MemberText(answer, "msg")));
  }
  return {};
}

// CheckRefusal runs first so that status false is reported with the panel's msg. The rest is
// missing proof: {} fails, and so does {"status": 1}, since a number is no boolean.
core::Status ProvenByStatus(const core::Json& answer) {
  if (auto refused = CheckRefusal(answer); !refused) return refused;
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_boolean() || !status->get<bool>()) {
    return core::Fail(MissingProof("status: true", answer));
  }
  return {};
}

core::Result<std::string> ReadSslHash(const core::Json& answer) {
  auto hash = TextMember(answer, "ssl_hash");
  if (!hash || hash->empty()) return core::Fail("证书上传失败: ssl_hash 不存在");
  return std::move(*hash);
}

core::Result<int64_t> FindSiteId(const core::Json& answer, std::string_view site_name) {
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) {
    return core::Fail("响应数据格式错误：data字段不存在或不是数组");
  }
  for (const auto& site : *data) {
    // An unusable entry is skipped instead of ending the search, so a later site of the same name
    // can still match.
    if (!site.is_object()) continue;
    const auto id = site.find("id");
    if (id == site.end() || !id->is_number()) continue;
    if (TextMember(site, "name") != site_name) continue;
    // Tested before is_number_integer, which is also true for unsigned values: an id above
    // INT64_MAX would not fit the result.
    if (id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX) continue;
    if (id->is_number_integer()) return id->get<int64_t>();
    // An id written as a floating-point number is cut toward zero, 12.0 giving 12. The bound
    // 9.2e18 lies just below 2^63 (about 9.22e18), so the cast stays in range.
    const double whole = std::trunc(id->get<double>());
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) continue;
    return static_cast<int64_t>(whole);
  }
  return core::Fail(core::Sprintf("未找到名称为%s的站点", site_name));
}

core::Result<std::string> UploadBt(std::string_view key, std::string_view cert,
                                   std::string_view provider_id) {
  auto answer = RequestBt({{"key", std::string(key)}, {"csr", std::string(cert)}}, "POST",
                          provider_id, "ssl/cert/save_cert");
  // The prefix is added here because ReadSslHash already puts it into its own error; DeployBtSite
  // therefore passes both on unchanged.
  if (!answer) return core::Fail(core::Errorf("证书上传失败: %v", answer.error()));
  return ReadSslHash(*answer);  // proof: the store's ssl_hash
}

core::Result<int64_t> BtPanelSiteId(std::string_view provider_id, std::string_view site_name) {
  auto answer = RequestBt({{"action", "getData"}, {"table", "sites"}, {"limit", "1000"}}, "POST",
                          provider_id, "datalist/get_data_list");
  if (!answer) return core::Fail(answer.error());
  return FindSiteId(*answer, site_name);  // proof: the "data" array with the named site
}

}  // namespace btpanel

namespace {

// The operations without a result of their own: proof is status true (ProvenByStatus).
core::Status Deployed(const core::Result<core::Json>& answer) {
  if (!answer) return core::Fail(core::Errorf("证书部署失败: %v", answer.error()));
  if (auto proven = btpanel::ProvenByStatus(*answer); !proven) {
    return core::Fail(core::Errorf("证书部署失败: %v", proven.error()));
  }
  return {};
}

// The certificate (key and chain) installed on one site by name through `path`.
core::Status DeployByName(TargetConfig& config, std::string_view path) {
  auto target = ReadPanelTarget(config, true);
  if (!target) return core::Fail(target.error());
  return Deployed(btpanel::RequestBt(
      {{"key", target->pair.key}, {"csr", target->pair.cert}, {"siteName", target->site_name}},
      "POST", target->provider_id, path));
}

}  // namespace

core::Status DeployBt(TargetConfig& config) {
  auto target = ReadPanelTarget(config, false);
  if (!target) return core::Fail(target.error());
  return Deployed(btpanel::RequestBt(
      {{"cert_type", "1"}, {"privateKey", target->pair.key}, {"certPem", target->pair.cert}},
      "POST", target->provider_id, "config?action=SetPanelSSL"));
}

core::Status DeployBtSite(TargetConfig& config) {
  auto target = ReadPanelTarget(config, true);
  if (!target) return core::Fail(target.error());
  auto hash = btpanel::UploadBt(target->pair.key, target->pair.cert, target->provider_id);
  if (!hash) return core::Fail(hash.error());

  // Every name gets the same stored certificate; names are taken as written, blanks included.
  core::Json batch = core::Json::array();
  std::string_view names = target->site_name;
  // For "a.com,b.com" the first pass takes "a.com" and drops six characters; the second finds no
  // comma, so substr(0, npos) takes "b.com" whole and the loop ends. A single name makes a batch
  // of one.
  for (;;) {
    const auto comma = names.find(',');
    batch.push_back({{"siteName", names.substr(0, comma)}, {"ssl_hash", *hash}});
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return Deployed(btpanel::RequestBt({{"BatchInfo", core::ToJson(batch)}}, "POST",
                                     target->provider_id, "ssl?action=SetBatchCertToSite"));
}

core::Status DeployBtSiteWin(TargetConfig& config) {
  auto target = ReadPanelTarget(config, true);
  if (!target) return core::Fail(target.error());
  // The install request addresses the site by id, so the name is resolved first; if that fails, no
  // certificate has been sent.
  auto site_id = btpanel::BtPanelSiteId(target->provider_id, target->site_name);
  if (!site_id) return core::Fail(site_id.error());
  return Deployed(btpanel::RequestBt({{"siteid", std::to_string(*site_id)},
                                      {"key", target->pair.key},
                                      {"cert", target->pair.cert},
                                      {"status", "true"}},
                                     "POST", target->provider_id, "site/set_site_ssl"));
}

core::Status DeployBtSingleSite(TargetConfig& config) {
  return DeployByName(config, "site?action=SetSSL");
}

core::Status DeployBtDockerSite(TargetConfig& config) {
  return DeployByName(config, "mod/docker/com/set_ssl");
}

}  // namespace quillon::deploy
