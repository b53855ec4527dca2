#include "deploy/safeline.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/format.h"
#include "net/url.h"

namespace quillon::deploy {
namespace {

// A JSON number's integer part; nullopt for any other value or one beyond 64 bits.
std::optional<int64_t> WholeNumber(const core::Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<int64_t>();
  }
  if (!value.is_number_float()) return std::nullopt;
  const double whole = std::trunc(value.get<double>());
  if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(whole);
}

}  // namespace

namespace safeline {

core::Result<core::Json> RequestSafeLineWaf(const core::Json& body, std::string_view method,
                                            std::string_view provider_id, std::string_view path) {
  auto access = ReadAccessConfig(provider_id);
  if (!access) return core::Fail(access.error());
  while (path.starts_with('/')) path.remove_prefix(1);  // the base address ends with "/"
  PanelRequest request{.method = std::string(method), .path = std::string(path)};
  request.headers = {{"X-SLCE-API-TOKEN", access->Get("api_token")},
                     {"Content-Type", "application/json"}};
  request.body = core::ToJson(body);
  auto response = CallPanel(*access, request);
  if (!response) {
    return core::Fail(
        WordPanelFailure(response.error(), "请求雷池WAF失败: %v", "返回值解析失败: %v"));
  }
  if (auto checked = CheckAnswer(response->body); !checked) return core::Fail(checked.error());
  return std::move(response->body);
}

core::Status CheckAnswer(const core::Json& answer) {
  // The WAF leaves msg empty (or null) on success; a msg of another kind is no success.
  const auto msg = answer.find("msg");
  if (msg == answer.end()) return core::Fail(MissingProof("msg", answer));
  const bool empty_text = msg->is_string() && msg->get_ref<const std::string&>().empty();
  if (!msg->is_null() && !empty_text) {
    return core::Fail(core::Sprintf("请求出错: %s", MemberText(answer, "msg")));
  }
  return {};
}

core::Result<core::Json> SiteList(const core::Json& answer) {
  const auto data = answer.find("data");
  if (data != answer.end() && data->is_object()) {
    const auto list = data->find("data");
    if (list != data->end() && list->is_array()) return *list;
  }
  return core::Fail("data.data");
}

core::Result<int64_t> ReadCertId(const core::Json& answer) {
  const auto data = answer.find("data");
  const auto id = data == answer.end() ? std::nullopt : WholeNumber(*data);
  // An id of 0 would be booked as "no certificate yet".
  if (!id || *id == 0) {
    return core::Fail(core::Sprintf("返回的证书ID无效: %s", MemberText(answer, "data")));
  }
  return *id;
}

core::Result<core::Json> GetSafeLineWafSiteList(int page, int page_size, std::string_view site_name,
                                                std::string_view provider_id) {
  const std::string path =
      "api/open/site?" + net::BuildQuery({{"page", std::to_string(page)},
                                          {"page_size", std::to_string(page_size)},
                                          {"site", std::string(site_name)}});
  auto answer = RequestSafeLineWaf(core::Json::object(), "GET", provider_id, path);
  if (!answer) return core::Fail(answer.error());
  return SiteList(*answer);  // proof: the data.data array
}

core::Result<int64_t> UploadSafeLineCert(std::string_view key, std::string_view cert,
                                         std::string_view provider_id, int64_t cert_id) {
  core::Json body = {{"type", 2}, {"manual", {{"crt", cert}, {"key", key}}}};
  if (cert_id != 0) body["id"] = cert_id;
  auto answer = RequestSafeLineWaf(body, "POST", provider_id, "api/open/cert");
  if (!answer) return core::Fail(answer.error());
  return ReadCertId(*answer);  // proof: the certificate id in data
}

}  // namespace safeline

core::Status DeploySafeLineWaf(TargetConfig& config) {
  auto target = ReadPanelTarget(config, false);
  if (!target) return core::Fail(target.error());
  auto cert_id =
      safeline::UploadSafeLineCert(target->pair.key, target->pair.cert, target->provider_id, 0);
  if (!cert_id) return core::Fail(core::Errorf("证书部署失败: %v", cert_id.error()));
  // Proof: msg present and empty (RequestSafeLineWaf's check); the answer has no result beyond it.
  auto set = safeline::RequestSafeLineWaf({{"cert_id", *cert_id}}, "PUT", target->provider_id,
                                          "api/open/system");
  if (!set) return core::Fail(core::Errorf("证书部署失败: %v", set.error()));
  return {};
}

core::Status DeploySafeLineWafSite(TargetConfig& config, log::Logger& logger) {
  auto target = ReadPanelTarget(config, true);
  if (!target) return core::Fail(target.error());
  const std::string& name = target->site_name;

  auto apps = safeline::GetSafeLineWafSiteList(1, 100, name, target->provider_id);
  // A WAF that ran out of time is reported as such, not as a missing site.
  if (!apps && IsPanelTimeout(apps.error())) return core::Fail(apps.error());
  if (!apps) return core::Fail(core::Sprintf("雷池WAF找不到网站名称：%s", name));
  const core::Json* app = nullptr;
  for (const auto& candidate : *apps) {
    if (TextMember(candidate, "comment") == name) app = &candidate;  // the last match wins
  }
  if (app == nullptr) return core::Fail(core::Sprintf("雷池WAF 找不到应用名称：%s", name));

  // An application without a certificate may also leave cert_id out or null.
  int64_t cert_id = 0;
  if (const auto it = app->find("cert_id"); it != app->end() && !it->is_null()) {
    const auto number = WholeNumber(*it);
    if (!number) {
      return core::Fail(core::Sprintf("网站%s的证书ID无效：%s", name, MemberText(*app, "cert_id")));
    }
    cert_id = *number;
  }

  if (cert_id != 0) {
    logger.Debug(core::Sprintf("网站已启用SSL 证书ID：%d 更新证书中...", cert_id));
  } else {
    logger.Debug(core::Sprintf("网站%s未启用SSL,上传证书中...", name));
  }
  auto uploaded = safeline::UploadSafeLineCert(target->pair.key, target->pair.cert,
                                               target->provider_id, cert_id);
  if (!uploaded) {
    return core::Fail(core::Sprintf("网站%s上传证书失败...：%s", name, uploaded.error().Message()));
  }
  // A replaced certificate is in use at once; a new one waits for the operator to attach it.
  if (cert_id == 0) {
    logger.Debug(core::Sprintf("网站%s上传成功 证书ID：%d 请手动添加至网站中", name, *uploaded));
  }
  return {};
}

}  // namespace quillon::deploy
