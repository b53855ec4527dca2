/*
 * Enables a certificate on one domain of a site on a LeCDN server. The settings are checked first;
 * then Login fills in the session token that the later requests pass on. The certificate is looked
 * up by a name made from its fingerprint and uploaded only when the lookup gives no id. That id
 * and the domain's id from the site's list go into a final PUT. Login, upload and domain list
 * prove themselves by the data they must return, the PUT by the code in its answer.
 */
#include "deploy/lecdn.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/certificate.h"
#include "crypto/encoding.h"
#include "net/http_client.h"

namespace quillon::deploy {
namespace lecdn {

core::Result<core::Json> RequestLecdn(std::string_view url, std::string_view method,
                                      std::string_view token, const core::Json& body,
                                      bool ignore_ssl) {
  // A LeCDN server is the user's own, like a panel: reached directly and held to the same limits,
  // so that one that never answers does not hold up the run.
  const auto limits = ReadPanelLimits();
  // Unreadable limits end the call before a client exists; there is no fallback to a default time.
  if (!limits) return core::Fail(limits.error());
  const net::HttpClient client(net::HttpClientOptions{
      .proxy = std::string(),
      .verify_tls = !ignore_ssl,
      .timeout = limits->overall,
      .connect_timeout = limits->connect,
  });
  net::HttpRequest request{.method = std::string(method), .url = std::string(url)};
  request.headers.emplace_back("Content-Type", "application/json");
  // The same token goes out twice, as bearer and as cookie. Login passes an empty one, so its
  // request carries neither header.
  if (!token.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    request.headers.emplace_back("Cookie", "LeCDN-Client=" + std::string(token));
  }
  request.body = core::ToJson(body);

  auto response = client.Do(request);
  if (!response) return core::Fail(response.error());
  // Only 200 passes; 201 or 204 is reported as a failure too. The body is not parsed in that case,
  // so the message holds just the status.
  if (response->status != 200) {
    return core::Fail(core::Sprintf("请求失败，状态码：%d", response->status));
  }
  auto answer = core::ParseJson(response->body);
  // Valid JSON of another kind is turned into an error here, so that it takes the same path as
  // text that does not parse. A body of [1] thus ends in the message below with its excerpt, and
  // callers can use find() on the result without checking its type.
  if (answer && !answer->is_object()) {
    answer =
        core::Fail(core::Sprintf("json: cannot unmarshal %s into an object", answer->type_name()));
  }
  if (!answer) {
    return core::Fail(core::Sprintf("解析响应失败: %v, 响应内容: %s", answer.error(),
                                    core::AnswerExcerpt(response->body)));
  }
  return std::move(*answer);
}

// The code is compared as a double, so 200 and 200.0 both pass, while the text "200" counts as no
// code at all. The checked answer is handed back, which lets a caller assign the outcome over its
// own result.
core::Result<core::Json> CheckCode(core::Json answer) {
  const auto code = answer.find("code");
  if (code == answer.end() || !code->is_number()) return core::Fail(MissingProof("code", answer));
  if (code->get<double>() != 200) {
    return core::Fail(
        core::Sprintf("code %s: %s", ShownAnswer(*code), MemberText(answer, "message")));
  }
  return answer;
}

}  // namespace lecdn

namespace {

using lecdn::LecdnConfig;
using lecdn::RequestLecdn;

// A JSON value as the messages that quote an answer or an entry show it.
std::string Shown(const core::Json& value) { return ShownAnswer(value); }

// A JSON number's integer part; nullopt for another value or one beyond 64 bits.
std::optional<int64_t> IntegerPart(const core::Json& value) {
  // Unsigned values are tested before the conversion, since one above INT64_MAX would otherwise
  // come out as a different, negative id.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<int64_t>();
  }
  if (!value.is_number_float()) return std::nullopt;
  const double whole = std::trunc(value.get<double>());
  // The bound lies just under 2^63 (about 9.223e18), beyond which the cast below would be
  // undefined; NaN and infinity are refused for the same reason. Otherwise the fraction is dropped
  // towards zero: 12.9 gives 12 and -12.9 gives -12.
  if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(whole);
}

// "site_id": a number's integer part, or a text holding a decimal integer.
std::optional<int64_t> ReadSiteId(const TargetConfig& config) {
  const auto it = config.find("site_id");
  if (it == config.end()) return std::nullopt;
  if (it->is_number()) return IntegerPart(*it);
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  int64_t id = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, id);
  // The whole text must be the number: "42" and "-42" are read, while "42a", " 42", "+42" and a
  // value beyond 64 bits give nullopt.
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return id;
}

// Has to run before the other requests, as it sets the token they send. The session is changed
// only on success; on each error path the token stays as it was.
core::Status Login(LecdnConfig& session) {
  const core::Json body = {{"username", session.username}, {"password", session.password}};
  auto answer =
      RequestLecdn(session.base_url + "/prod-api/login", "POST", "", body, session.ignore_ssl);
  if (!answer) return core::Fail(core::Errorf("登录失败: %v", answer.error()));
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) {
    return core::Fail(core::Sprintf("登录响应格式错误: %v", Shown(*answer)));
  }
  auto token = TextMember(*data, "token");
  if (!token) return core::Fail(core::Sprintf("登录响应中未找到 token: %v", Shown(*answer)));
  // Registered before the move below, which leaves the local text without a dependable value.
  core::RegisterSecret(*token);  // the session's credential
  session.token = std::move(*token);
  return {};
}

// The id of the certificate listed under `name` (the last one wins); nullopt when there is none
// or the list cannot be read, in which case the certificate is uploaded again.
std::optional<int64_t> FindCertificate(const LecdnConfig& session, const std::string& name) {
  // One request asks for up to 9999 entries and no further page is read.
  auto answer = RequestLecdn(
      session.base_url + "/prod-api/certificate?current_page=1&total=9999&page_size=9999", "GET",
      session.token, nullptr, session.ignore_ssl);
  if (!answer) return std::nullopt;
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return std::nullopt;
  const auto items = data->find("items");
  if (items == data->end() || !items->is_array()) return std::nullopt;
  std::optional<int64_t> found;
  for (const core::Json& item : *items) {
    // An entry that is not an object makes the whole list count as unreadable, even if a match was
    // already found. An object with another name, or with the right name but no usable id, is
    // merely skipped.
    if (!item.is_object()) return std::nullopt;
    // A missing name is nullopt, which never equals the wanted text, so such an entry is passed
    // over.
    if (TextMember(item, "name") != name) continue;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_number()) continue;
    if (const auto value = IntegerPart(*id)) found = value;
  }
  return found;
}

// Key and certificate travel Base64-encoded inside the JSON. The new certificate's id must come
// back as a number in data.id, because the final PUT refers to the certificate by that id; without
// it the upload counts as failed.
core::Result<int64_t> UploadCertificate(const LecdnConfig& session, const CertificatePair& pair,
                                        const std::string& name) {
  const core::Json body = {{"ssl_key", crypto::Base64Encode(pair.key)},
                           {"ssl_pem", crypto::Base64Encode(pair.cert)},
                           {"type", "upload"},
                           {"auto_renewal", false},
                           {"name", name}};
  auto answer = RequestLecdn(session.base_url + "/prod-api/certificate", "POST", session.token,
                             body, session.ignore_ssl);
  if (!answer) return core::Fail(core::Errorf("上传证书失败: %v", answer.error()));
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) {
    return core::Fail(core::Sprintf("上传证书响应格式错误: %v", Shown(*answer)));
  }
  const auto id = data->find("id");
  // The end iterator must not be dereferenced, so a missing id becomes nullopt here and shares the
  // error below with an id of the wrong type.
  const auto value = id != data->end() ? IntegerPart(*id) : std::nullopt;
  if (!value) return core::Fail(core::Sprintf("上传证书响应中未找到 id: %v", Shown(*answer)));
  return *value;
}

// The site's domains by name; a later entry of the same name replaces an earlier one.
core::Result<std::map<std::string, int64_t>> SiteDomains(const LecdnConfig& session,
                                                         int64_t site_id) {
  auto answer =
      RequestLecdn(core::Sprintf("%s/prod-api/site/%d/domain_name", session.base_url, site_id),
                   "GET", session.token, nullptr, session.ignore_ssl);
  if (!answer) return core::Fail(core::Errorf("获取域名列表失败: %v", answer.error()));
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_array()) {
    return core::Fail(core::Sprintf("获取域名列表响应格式错误: %v", Shown(*answer)));
  }
  std::map<std::string, int64_t> domains;
  for (const core::Json& entry : *data) {
    // Unlike the certificate lookup, which can fall back to an upload, this list has no
    // substitute. One malformed entry therefore fails the whole call, even when it is not the
    // domain being deployed.
    if (!entry.is_object())
      return core::Fail(core::Sprintf("域名列表项格式错误: %v", Shown(entry)));
    auto name = TextMember(entry, "domain_name");
    if (!name) {
      return core::Fail(core::Sprintf("域名列表项中未找到 domain_name: %v", Shown(entry)));
    }
    const auto id = entry.find("id");
    const auto value = id != entry.end() ? IntegerPart(*id) : std::nullopt;
    if (!value) return core::Fail(core::Sprintf("域名列表项中未找到 id: %v", Shown(entry)));
    domains[std::move(*name)] = *value;
  }
  return domains;
}

}  // namespace

// Runs the deployment in order, returning at the first failure. The certificate texts and the
// fingerprint are checked before provider_id, domain and site_id, so when several settings are
// wrong the certificate's message is the one reported. No request is sent to the LeCDN server
// until all of them have passed.
core::Status DeployLeCDN(TargetConfig& config) {
  const auto certificate = config.find("certificate");
  if (certificate == config.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  auto cert = TextMember(*certificate, "cert");
  if (!cert) return core::Fail(kErrCertificateCert);
  auto key = TextMember(*certificate, "key");
  if (!key) return core::Fail(kErrCertificateKey);
  const CertificatePair pair{std::move(*key), std::move(*cert)};

  auto fingerprint = crypto::GetSHA256(pair.cert);
  if (!fingerprint) return core::Fail(core::Errorf("获取证书名称失败: %v", fingerprint.error()));
  // The name depends only on the certificate, so a repeated run with the same one looks for the
  // same name and can reuse the earlier upload. Changing the prefix would make certificates
  // already stored under it go unfound.
  const std::string name = "Kestrova-" + *fingerprint;

  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  const auto domain = TextMember(config, "domain");
  if (!domain || domain->empty()) return core::Fail("参数错误：domain");
  const auto site_id = ReadSiteId(config);
  if (!site_id) return core::Fail("参数错误：site_id");

  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());
  LecdnConfig session{.base_url = access->Get("url"),
                      .token = "",
                      .username = access->Get("username"),
                      .password = access->Get("password"),
                      .ignore_ssl = access->IgnoreSsl()};

  if (auto logged_in = Login(session); !logged_in) {
    return core::Fail(core::Errorf("登录 LeCDN 失败: %v", logged_in.error()));
  }

  // An empty result covers both "not listed" and "list not readable"; either way the upload
  // supplies the id, so cert_id holds a value from here on.
  auto cert_id = FindCertificate(session, name);
  if (!cert_id) {
    auto uploaded = UploadCertificate(session, pair, name);
    if (!uploaded) return core::Fail(core::Errorf("上传证书失败: %v", uploaded.error()));
    cert_id = *uploaded;
  }

  // The domain is resolved after the certificate, so an upload made above remains on the server if
  // this step fails, and a later run can find it by name.
  auto domains = SiteDomains(session, *site_id);
  if (!domains) return core::Fail(core::Errorf("获取域名列表失败: %v", domains.error()));
  const auto domain_id = domains->find(*domain);
  if (domain_id == domains->end()) return core::Fail(core::Sprintf("未找到域名 %s 的 ID", *domain));

  const core::Json body = {{"certificate_enable", true},
                           {"certificate_id", *cert_id},
                           {"domain_name_id", domain_id->second}};
  auto enabled = RequestLecdn(
      core::Sprintf("%s/prod-api/site/%d/domain_name/certificate", session.base_url, *site_id),
      "PUT", session.token, body, session.ignore_ssl);
  // Proof: the envelope's code 200 (the answer carries no result of its own).
  if (enabled) enabled = lecdn::CheckCode(*enabled);
  // The cause is wrapped twice, so the message starts with "部署证书到域名失败: 部署证书失败: " followed by the
  // transport's error or CheckCode's text.
  if (!enabled) {
    const core::Error failed = core::Errorf("部署证书失败: %v", enabled.error());
    return core::Fail(core::Errorf("部署证书到域名失败: %v", failed));
  }
  return {};
}

}  // namespace quillon::deploy
