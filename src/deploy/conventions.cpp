/*
 * Reads certificate, credential and site settings out of a target's JSON configuration and carries
 * out HTTP requests to panels. ReadProviderId yields the id with which ReadAccessConfig loads the
 * credential record, and the resulting AccessConfig supplies the url and ignore_ssl to CallPanel.
 * CallPanel reduces the url to a base address, reads the time limits, sends one request and
 * decodes the answer. Its exchange failures carry a typed payload, PanelBodyError or
 * net::RequestError, which WordPanelFailure and IsPanelTimeout look up to tell the cases apart.
 * The code here keeps no state of its own between calls; its lasting effect is the registration of
 * secrets for masking.
 */
#include "deploy/conventions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "core/redact.h"
#include "core/secret_values.h"
#include "deploy/time_limits.h"
#include "net/http_client.h"
#include "net/ignore_ssl.h"
#include "net/url.h"
#include "storage/access.h"

namespace quillon::deploy {

std::optional<std::string> TextMember(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string MemberText(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end()) return "";
  return core::AnswerExcerpt(it->is_string() ? it->get<std::string>() : core::ToJson(*it));
}

std::string ShownAnswer(const core::Json& answer) {
  return core::AnswerExcerpt(core::ToJson(answer));
}

core::Error MissingProof(std::string_view what, const core::Json& answer) {
  return core::Error(core::Sprintf("返回值缺少%s，无法确认成功: %s", what, ShownAnswer(answer)));
}

// The result points into `object`, so it must not be used after that object is changed or
// destroyed.
const core::Json* FoldMember(const core::Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (const auto it = object.find(name); it != object.end()) return &*it;
  // Folds ASCII letters only, by the distance of 32 between 'A' (65) and 'a' (97); other bytes,
  // such as those of UTF-8 text, must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& [key, value] : object.items()) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return &value;
    }
  }
  return nullptr;
}

core::Result<CertificatePair> ReadCertificate(const TargetConfig& config,
                                              const CertificateErrors& errors) {
  const auto it = config.is_object() ? config.find("certificate") : config.end();
  if (it == config.end() || !it->is_object()) return core::Fail(errors.missing);
  // The key is checked before the certificate, so a configuration lacking both reports errors.key.
  // An empty text passes here; a target that cannot use one has to refuse it itself.
  auto key = TextMember(*it, "key");
  if (!key) return core::Fail(errors.key);
  auto cert = TextMember(*it, "cert");
  if (!cert) return core::Fail(errors.cert);
  return CertificatePair{std::move(*key), std::move(*cert)};
}

core::Status CheckCertificateObject(const TargetConfig& config) {
  const auto it = config.is_object() ? config.find("certificate") : config.end();
  if (it == config.end() || !it->is_object()) return core::Fail(kErrCertificateMissing);
  return {};
}

core::Result<std::string> RequiredText(const TargetConfig& config, std::string_view key) {
  auto text = TextMember(config, key);
  if (!text) return core::Fail("参数错误：" + std::string(key));
  return std::move(*text);
}

std::string IntegerText(const core::Json& number) {
  // Unsigned values are taken first so that an id above 9223372036854775807 is printed in full
  // instead of being squeezed through int64_t.
  if (number.is_number_unsigned()) return std::to_string(number.get<uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<int64_t>());
  // Truncation goes towards zero: 12.9 becomes "12" and -3.7 becomes "-3". The bound stays just
  // below 2^63 (about 9.223e18), beyond which the cast to int64_t would be undefined; larger
  // values are printed from the double itself. The cast also turns a negative zero, as left by
  // -0.5, into "0".
  const double whole = std::trunc(number.get<double>());
  if (std::fabs(whole) < 9.2e18) return std::to_string(static_cast<int64_t>(whole));
  return core::Sprintf("%.0f", whole);
}

core::Result<std::string> ReadProviderId(const TargetConfig& config) {
  const auto it = config.is_object() ? config.find("provider_id") : config.end();
  if (it == config.end()) return core::Fail(kErrProviderId);
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return IntegerText(*it);
  return core::Fail(kErrProviderId);
}

// The first failing check decides the error, so the order of certificate, provider_id and siteName
// is part of what callers see. Without `with_site` a siteName in the configuration is ignored and
// site_name stays empty.
core::Result<PanelTarget> ReadPanelTarget(const TargetConfig& config, bool with_site) {
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  PanelTarget target{std::move(*pair), std::move(*provider_id), ""};
  if (with_site) {
    auto site = TextMember(config, "siteName");
    if (!site) return core::Fail("参数错误：siteName");
    target.site_name = std::move(*site);
  }
  return target;
}

std::string AccessConfig::Get(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

bool AccessConfig::IgnoreSsl() const { return net::IgnoreSslText(Get("ignore_ssl")); }

core::Result<std::string> ReadAccessText(std::string_view provider_id) {
  auto row = storage::GetAccess(provider_id);
  if (!row) return core::Fail(row.error());
  const auto it = row->find("config");
  if (it == row->end()) return core::Fail(kErrAccessConfig);
  const auto* text = std::get_if<std::string>(&it->second);
  if (text == nullptr) return core::Fail(kErrAccessConfig);
  // Registered before the text is handed out, so the values are already masked if decoding fails
  // later and its error is shown.
  RegisterAccessSecrets(*text);
  return *text;
}

void RegisterAccessSecrets(std::string_view json_text) {
  auto decoded = core::ParseJson(json_text);
  // A text that does not decode is passed over silently here, because DecodeAccessConfig parses
  // the same text again and reports the error.
  if (!decoded || !decoded->is_object()) return;
  for (const auto& [name, value] : decoded->items()) {
    if (value.is_string() && core::IsSecretName(name, core::kShownSecrets)) {
      core::RegisterSecret(value.get_ref<const std::string&>());
    }
  }
}

core::Result<AccessConfig> DecodeAccessConfig(std::string_view json_text) {
  auto decoded = core::ParseJson(json_text);
  if (!decoded) return core::Fail(decoded.error());
  if (!decoded->is_object()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into an object of texts", decoded->type_name()));
  }
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : decoded->items()) {
    if (value.is_null()) {
      // A null key is still stored, so Has answers true for it and false for an absent one, while
      // Get returns the empty text for both.
      values[key] = "";
    } else if (value.is_string()) {
      values[key] = value.get<std::string>();
    } else {
      return core::Fail(core::Sprintf("json: cannot unmarshal %s into a text for key %q",
                                      value.type_name(), key));
    }
  }
  return AccessConfig(std::move(values));
}

core::Result<AccessConfig> ReadAccessConfig(std::string_view provider_id) {
  auto text = ReadAccessText(provider_id);
  if (!text) return core::Fail(text.error());
  return DecodeAccessConfig(*text);
}

core::Result<std::string> PanelBaseUrl(std::string_view url) {
  auto parsed = net::ParseUrl(url);
  if (!parsed) return core::Fail(parsed.error());
  std::string host = parsed->host;
  // A colon in the bare host marks an IPv6 address, which needs brackets in a URL: host "::1" with
  // port "8888" gives "[::1]:8888". This test has to come before the port is appended, since the
  // port brings a colon of its own.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  if (!parsed->port.empty()) host += ":" + parsed->port;
  return parsed->scheme + "://" + host + "/";
}

namespace {

// The transport failure of a request that ran out of time, reworded to say which limit it hit.
core::Error TimeLimitError(const core::Error& error, const net::RequestError& detail,
                           const PanelLimits& limits, std::chrono::steady_clock::duration took) {
  // Both limits run from the start; a failure well before the overall limit was the connect one.
  const bool connecting =
      limits.connect < limits.overall && took < (limits.connect + limits.overall) / 2;
  // With the default limits of 30 and 300 seconds the dividing line is 165: a timeout after 31
  // seconds is put down to the connection, one after 300 to the missing answer. When panel_timeout
  // is 20, ReadPanelLimits lowers the connect limit to 20 as well, the two can't be told apart,
  // and the overall limit is named.
  const std::string reason =
      connecting ? core::Sprintf("the panel did not accept the connection within %v",
                                 core::Duration(limits.connect))
                 : core::Sprintf("the panel did not answer within %v (panel_timeout)",
                                 core::Duration(limits.overall));
  return core::Error::Wrap(core::Sprintf("%s %q: %s", detail.op, detail.url, reason), error);
}

}  // namespace

core::Result<PanelLimits> ReadPanelLimits() {
  PanelLimits limits;
  auto overall = ReadSecondsLimit("QUILLON_PANEL_TIMEOUT", "panel_timeout", limits.overall);
  if (!overall) return core::Fail(overall.error());
  limits.overall = *overall;
  // An overall limit shorter than the connect default pulls the latter down: 10 seconds overall
  // makes both 10.
  limits.connect = std::min(limits.connect, limits.overall);
  return limits;
}

core::Result<PanelResponse> CallPanel(std::string_view url, bool ignore_ssl,
                                      const PanelRequest& request) {
  // The address and the limits are settled before the client exists, so a bad url or time setting
  // fails without any network traffic.
  auto base = PanelBaseUrl(url);
  if (!base) return core::Fail(base.error());
  const auto limits = ReadPanelLimits();
  if (!limits) return core::Fail(limits.error());
  // Panels sit on the operator's own network: never through the environment's proxy.
  const net::HttpClient client(net::HttpClientOptions{
      .proxy = std::string(),
      .verify_tls = !ignore_ssl,
      .timeout = limits->overall,
      .connect_timeout = limits->connect,
  });
  net::HttpRequest http{.method = request.method, .url = *base + request.path};
  http.headers.emplace_back("User-Agent", kBrowserUserAgent);
  // The caller's headers are appended after the User-Agent and do not replace it, so a second
  // User-Agent passed here would be added to the list.
  for (const auto& header : request.headers) http.headers.push_back(header);
  http.body = request.body;
  // Taken right before the request, since TimeLimitError compares the elapsed time with limits
  // that start there. The steady clock keeps a change of the system time out of that measurement.
  const auto started = std::chrono::steady_clock::now();
  auto response = client.Do(http);
  if (!response) {
    const auto* detail = response.error().Find<net::RequestError>();
    if (detail == nullptr || !detail->timeout) return core::Fail(response.error());
    return core::Fail(TimeLimitError(response.error(), *detail, *limits,
                                     std::chrono::steady_clock::now() - started));
  }
  // Filled before parsing so that both failures below, invalid JSON and JSON that is no object,
  // carry the status and the raw answer.
  PanelBodyError detail;
  detail.status = response->status;
  detail.body = response->body;
  auto body = core::ParseJson(response->body);
  if (!body) return core::Fail(body.error().With(detail));
  if (!body->is_object()) {
    return core::Fail(
        core::Error(core::Sprintf("json: cannot unmarshal %s into an object", body->type_name()))
            .With(detail));
  }
  // The HTTP status is passed on unjudged: an answer with status 500 and a JSON object as body
  // counts as a success here, so callers must look at status or body themselves.
  return PanelResponse{response->status, std::move(*body)};
}

core::Result<PanelResponse> CallPanel(const AccessConfig& access, const PanelRequest& request) {
  return CallPanel(access.Get("url"), access.IgnoreSsl(), request);
}

core::Error WordPanelFailure(const core::Error& error, std::string_view transport,
                             std::string_view undecodable) {
  // Both formats receive the whole error, and wrapping keeps its payload, so IsPanelTimeout still
  // works on the reworded error.
  if (error.Has<PanelBodyError>()) {
    return core::Error::Wrap(core::Sprintf(undecodable, error), error);
  }
  if (error.Has<net::RequestError>()) {
    return core::Error::Wrap(core::Sprintf(transport, error), error);
  }
  return error;
}

bool IsPanelTimeout(const core::Error& error) {
  const auto* detail = error.Find<net::RequestError>();
  return detail != nullptr && detail->timeout;
}

std::string UnixSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace quillon::deploy
