/*
 * Puts a certificate on one website of a BT WAF in two signed JSON requests. DeployBtWafSite reads
 * its target, asks for the site list, picks the site_id whose name matches, and sends the change
 * for that id. Both requests pass through RequestBtWaf, which signs them, posts them and lets an
 * answer through only if CheckAnswer finds code 0, so its callers need not test the code again.
 */
#include "deploy/btwaf.h"

#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::deploy {
namespace btwaf {
namespace {

std::string Md5Hex(std::string_view text) { return crypto::HexEncode(crypto::Md5(text)); }

}  // namespace

std::string BfWafToken(std::string_view timestamp, std::string_view api_key) {
  return Md5Hex(std::string(timestamp) + Md5Hex(api_key));
}

core::Result<core::Json> RequestBtWaf(const core::Json& body, std::string_view method,
                                      std::string_view provider_id, std::string_view path) {
  auto access = ReadAccessConfig(provider_id);
  if (!access) return core::Fail(access.error());
  // The same reading goes into the token and into waf_request_time; the two must agree for the
  // signature to match.
  const std::string now = UnixSeconds();
  const std::string token = BfWafToken(now, access->Get("api_key"));
  core::RegisterSecret(token);
  core::RegisterSecret(Md5Hex(access->Get("api_key")));
  while (path.starts_with('/')) path.remove_prefix(1);  // the base address ends with "/"
  PanelRequest request{.method = std::string(method), .path = std::string(path)};
  request.headers = {{"waf_request_time", now},
                     {"waf_request_token", token},
                     {"Content-Type", "application/json"}};
  request.body = core::ToJson(body);
  auto response = CallPanel(*access, request);
  if (!response) {
    return core::Fail(
        WordPanelFailure(response.error(), "请求BTWAF失败: %v", "返回值解析失败: %v"));
  }
  if (auto checked = CheckAnswer(response->body); !checked) return core::Fail(checked.error());
  return std::move(response->body);
}

core::Status CheckAnswer(const core::Json& answer) {
  const auto code = answer.find("code");
  // A null code counts as missing and not as a refusal. Of the others, 0 and 0.0 pass, while the
  // text "0" is refused because it is no number.
  if (code == answer.end() || code->is_null()) return core::Fail(MissingProof("code", answer));
  // A code that is no number is no success either.
  if (!code->is_number() || code->get<double>() != 0) {
    return core::Fail(core::Sprintf("请求出错: %s", MemberText(answer, "res")));
  }
  return {};
}

// An answer without a list is not an error here: it gives an empty array, which DeployBtWafSite
// then reports as a site that was not found.
core::Json SiteList(const core::Json& answer) {
  const auto res = answer.find("res");
  if (res == answer.end() || !res->is_object()) return core::Json::array();
  const auto list = res->find("list");
  if (list == res->end() || !list->is_array()) return core::Json::array();
  return *list;
}

core::Result<core::Json> GetBTWafSiteList(int page, int page_size, std::string_view site_name,
                                          std::string_view provider_id) {
  auto answer = RequestBtWaf({{"p", page}, {"p_size", page_size}, {"site_name", site_name}}, "POST",
                             provider_id, "api/wafmastersite/get_site_list");
  if (!answer) return core::Fail(answer.error());
  return SiteList(*answer);
}

}  // namespace btwaf

core::Status DeployBtWafSite(TargetConfig& config) {
  auto target = ReadPanelTarget(config, true);
  if (!target) return core::Fail(target.error());

  // Asks for page 1 with a page size of 100; no further page is requested.
  auto sites = btwaf::GetBTWafSiteList(1, 100, target->site_name, target->provider_id);
  // A WAF that ran out of time is reported as such, not as a missing site.
  if (!sites && IsPanelTimeout(sites.error())) return core::Fail(sites.error());
  std::string site_id;
  // Any other lookup error leaves site_id empty and ends in the not-found message below.
  if (sites) {
    for (const auto& site : *sites) {
      if (TextMember(site, "site_name") != target->site_name) continue;
      if (auto id = TextMember(site, "site_id")) site_id = std::move(*id);  // the last match wins
    }
  }
  if (site_id.empty()) {
    return core::Fail(core::Sprintf("宝塔WAF找不到网站名称：%s", target->site_name));
  }

  const core::Json body = {
      {"site_id", site_id},
      {"types", "openCert"},
      {"server",
       {{"listen_ssl_port", core::Json::array({"443"})},
        {"ssl",
         {{"full_chain", target->pair.cert}, {"private_key", target->pair.key}, {"is_ssl", 1}}}}}};
  // Proof: code 0 (RequestBtWaf's check); the answer has no result beyond it.
  auto modified =
      btwaf::RequestBtWaf(body, "POST", target->provider_id, "api/wafmastersite/modify_site");
  if (!modified) return core::Fail(core::Errorf("证书部署失败: %v", modified.error()));
  return {};
}

}  // namespace quillon::deploy
