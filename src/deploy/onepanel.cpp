/*
 * Installs a certificate in a 1Panel server, either for the panel itself or for one website. Both
 * targets go through Request1panel, which reads the credential record, signs the request, picks
 * the API generation's path and lets only answers with code 200 through. The panel target sends a
 * single update. The website target first reads the site's HTTPS settings and sends them back with
 * the new certificate, so that the update keeps them.
 */
#include "deploy/onepanel.h"

#include <charconv>
#include <cstdint>

#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "net/url.h"

namespace quillon::deploy {
namespace onepanel {

// The order of the three parts is fixed: for key "k" and time "100" the MD5 is taken over
// "1panelk100". The timestamp passed here must be the very text sent in the 1Panel-Timestamp
// header, or the token does not belong to the request.
std::string GenerateToken(std::string_view timestamp, std::string_view api_key) {
  return crypto::HexEncode(crypto::Md5("1panel" + std::string(api_key) + std::string(timestamp)));
}

// The body is taken by value because the second API generation changes it. The credential record
// is read anew on each call, so the website target's two requests each get their own timestamp and
// token.
core::Result<core::Json> Request1panel(core::Json body, std::string_view method,
                                       std::string_view provider_id, std::string_view path) {
  auto access = ReadAccessConfig(provider_id);
  if (!access) return core::Fail(access.error());
  const std::string now = UnixSeconds();
  const std::string token = GenerateToken(now, access->Get("api_key"));
  core::RegisterSecret(token);
  if (path.empty() || !body.is_object()) return core::Fail("不支持的部署类型");
  // One leading slash is dropped, because the prefixes added below already end in one.
  if (path.starts_with('/')) path.remove_prefix(1);

  std::string address_path;
  const std::string version = access->Get("version");
  // A record without a version is treated as the first generation.
  if (version.empty() || version == "1" || version == "v1") {
    address_path = "api/v1/" + std::string(path);
  } else if (version == "2" || version == "v2") {
    // The second generation wants the capitalised switch and keeps its settings under "core/".
    body["ssl"] = "Enable";
    // Only the whole first segment counts: "settings/ssl/update" becomes
    // "api/v2/core/settings/ssl/update", while "websites/7/https" becomes
    // "api/v2/websites/7/https".
    const bool settings = path.substr(0, path.find('/')) == "settings";
    address_path = "api/v2/" + std::string(settings ? "core/" : "") + std::string(path);
  } else {
    return core::Fail(core::Sprintf("不支持的1Panel版本: %s", version));
  }

  PanelRequest request{.method = std::string(method), .path = std::move(address_path)};
  request.headers = {
      {"Content-Type", "application/json"}, {"1Panel-Timestamp", now}, {"1Panel-Token", token}};
  request.body = core::ToJson(body);
  auto response = CallPanel(*access, request);
  if (!response) {
    return core::Fail(
        WordPanelFailure(response.error(), "请求1panel失败: %v", "解析返回值失败: %v"));
  }
  if (auto checked = CheckAnswer(response->body); !checked) return core::Fail(checked.error());
  return std::move(response->body);
}

// The code must be a JSON number equal to 200. The panel's message is added only when there is a
// numeric code other than 200 and message is a text; a missing code gives the bare error even if a
// message came with it.
core::Status CheckAnswer(const core::Json& answer) {
  const auto code = answer.find("code");
  if (code != answer.end() && code->is_number() && code->get<double>() == 200) return {};
  if (code == answer.end() || !code->is_number()) return core::Fail("请求失败");
  if (TextMember(answer, "message")) {
    return core::Fail(core::Sprintf("请求失败: %s", MemberText(answer, "message")));
  }
  return core::Fail("请求失败");
}

// Collects the settings that the website update has to send back. Only the protocol list has a
// default, used when it is missing or null; any other member that is absent or of the wrong type
// fails the call, so the site's settings are not overwritten with guesses.
core::Result<SiteHttps> ReadSiteHttps(const core::Json& answer) {
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return core::Fail("获取网站参数失败: data");
  SiteHttps site;
  const auto protocols = data->find("SSLProtocol");
  if (protocols == data->end() || protocols->is_null()) {
    site.protocols = core::Json::array({"TLSv1.3", "TLSv1.2", "TLSv1.1", "TLSv1"});
  } else if (protocols->is_array()) {
    site.protocols = *protocols;
  } else {
    return core::Fail("获取网站参数失败: data.SSLProtocol");
  }
  auto algorithm = TextMember(*data, "algorithm");
  if (!algorithm) return core::Fail("获取网站参数失败: data.algorithm");
  site.algorithm = std::move(*algorithm);
  const auto hsts = data->find("hsts");
  if (hsts == data->end() || !hsts->is_boolean()) return core::Fail("获取网站参数失败: data.hsts");
  site.hsts = hsts->get<bool>();
  auto http_config = TextMember(*data, "httpConfig");
  if (!http_config) return core::Fail("获取网站参数失败: data.httpConfig");
  site.http_config = std::move(*http_config);
  return site;
}

}  // namespace onepanel

namespace {

// The website id as the panel's JSON wants it: decimal digits with an optional sign.
core::Result<int64_t> SiteIdNumber(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so one plus is removed first. "+7" gives 7,
  // whereas "+-7" keeps its plus and is refused.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  int64_t value = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value);
  if (error == std::errc() && end == last) return value;
  // An overlong number is told apart from other text by the end position: twenty nines are out of
  // range, but the same digits followed by "x" are not a decimal integer.
  if (error == std::errc::result_out_of_range && end == last) {
    return core::Fail(core::Sprintf("site_id %q is out of range", text));
  }
  return core::Fail(core::Sprintf("site_id %q is not a decimal integer", text));
}

// The 1Panel targets check the certificate object before provider_id and its texts after.
bool HasCertificateObject(const TargetConfig& config) {
  const auto it = config.find("certificate");
  return it != config.end() && it->is_object();
}

}  // namespace

core::Status Deploy1panel(TargetConfig& config) {
  if (!HasCertificateObject(config)) return core::Fail(kErrCertificateMissing);
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());

  const core::Json body = {
      {"cert", pair->cert}, {"key", pair->key}, {"ssl", "enable"}, {"sslType", "import-paste"}};
  // Proof: code 200 (Request1panel's check); the answer has no result beyond it.
  auto answer = onepanel::Request1panel(body, "POST", *provider_id, "settings/ssl/update");
  if (!answer) return core::Fail(core::Errorf("证书部署失败: %v", answer.error()));
  return {};
}

core::Status Deploy1panelSite(TargetConfig& config) {
  if (!HasCertificateObject(config)) return core::Fail(kErrCertificateMissing);
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  const auto site_id = TextMember(config, "site_id");
  if (!site_id) return core::Fail("参数错误：site_id");
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());

  const std::string path = "websites/" + net::PathEscape(*site_id) + "/https";
  // The GET sends an empty object as its body. It comes before the update since the new settings
  // are built from its answer.
  auto answer = onepanel::Request1panel(core::Json::object(), "GET", *provider_id, path);
  if (!answer) return core::Fail(core::Errorf("获取网站参数失败: %v", answer.error()));
  // The path uses the configured text, the JSON body needs a number. The conversion comes after
  // the GET, so a panel error is reported ahead of a malformed id.
  auto website_id = SiteIdNumber(*site_id);
  if (!website_id) return core::Fail(core::Errorf("获取网站参数失败: %v", website_id.error()));
  auto site = onepanel::ReadSiteHttps(*answer);  // proof: code 200 and the data object
  if (!site) return core::Fail(site.error());

  // Protocols, algorithm and hsts are passed on as read; an empty httpConfig is replaced by
  // "HTTPToHTTPS". HTTPS is switched on even if the site had it off.
  const core::Json body = {
      {"SSLProtocol", site->protocols},
      {"algorithm", site->algorithm},
      {"certificate", pair->cert},
      {"privateKey", pair->key},
      {"enable", true},
      {"hsts", site->hsts},
      {"httpConfig", site->http_config.empty() ? "HTTPToHTTPS" : site->http_config},
      {"importType", "paste"},
      {"type", "manual"},
      {"websiteId", *website_id},
  };
  // Proof: code 200 (Request1panel's check); the answer has no result beyond it.
  auto updated = onepanel::Request1panel(body, "POST", *provider_id, path);
  if (!updated) return core::Fail(updated.error());
  return {};
}

}  // namespace quillon::deploy
