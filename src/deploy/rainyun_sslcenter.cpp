#include "deploy/rainyun_sslcenter.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "cloud/endpoint.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "net/http_client.h"
#include "net/url.h"
#include "storage/access.h"

namespace quillon::deploy {
namespace {

// The same production host as the rainyun DNS provider; both follow QUILLON_ENDPOINT_RAINYUN.
constexpr char kProduction[] = "https://api.v2.rainyun.com";
constexpr int64_t kSuccess = 200;

// The answer's "code": a JSON number's integer part or a text holding a decimal integer.
std::optional<int64_t> AnswerCode(const core::Json& answer) {
  const auto code = answer.find("code");
  if (code == answer.end()) return std::nullopt;
  if (code->is_number_integer()) return code->get<int64_t>();
  if (code->is_number_float()) {
    const double whole = std::trunc(code->get<double>());
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(whole);
  }
  if (!code->is_string()) return std::nullopt;
  const std::string& text = code->get_ref<const std::string&>();
  int64_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// The credential record's config as text, a non-text column counting as empty.
core::Result<AccessConfig> ReadRainyunAccess(const std::string& provider_id) {
  auto row = storage::GetAccess(provider_id);
  if (!row) return core::Fail(row.error());
  std::string text;
  if (const auto it = row->find("config"); it != row->end()) {
    if (const auto* value = std::get_if<std::string>(&it->second)) text = *value;
  }
  RegisterAccessSecrets(text);
  return DecodeAccessConfig(text);
}

}  // namespace

namespace rainyun {

core::Result<std::string> RequestRainyunApi(std::string_view path, std::string_view api_key,
                                            std::string_view method, const core::Json& body) {
  auto endpoint = cloud::ParseEndpoint(core::ServiceEndpoint("RAINYUN", kProduction));
  if (!endpoint) return core::Fail(core::Errorf("build request: %w", endpoint.error()));
  net::HttpRequest request{.method = std::string(method),
                           .url = endpoint->base + std::string(path)};
  if (!body.is_null()) request.body = core::ToJson(body);
  request.headers = {{"X-Api-Key", std::string(api_key)}};

  const net::HttpClient client(net::HttpClientOptions{
      .timeout = kCallLimit,
      .max_response_bytes = kMaxAnswerBytes,
  });
  auto response = client.Do(request);
  if (!response) {
    // The client stops reading at the cap; what it had read is no answer worth decoding.
    const auto* detail = response.error().Find<net::RequestError>();
    if (detail != nullptr && detail->too_large) {
      return core::Fail(core::Errorf("read body: %w", response.error()));
    }
    return core::Fail(core::Errorf("http get error: %w", response.error()));
  }
  return std::move(response->body);
}

}  // namespace rainyun

core::Status DeployRainyunSSLCenter(TargetConfig& config) {
  const auto certificate = config.find("certificate");
  if (certificate == config.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto access = ReadRainyunAccess(*provider_id);
  if (!access) return core::Fail(access.error());

  const auto cert_id = TextMember(config, "cert_id");
  // The id becomes a path segment, so it must be one.
  if (!cert_id || cert_id->empty() || *cert_id == "." || *cert_id == "..") {
    return core::Fail("参数错误：cert_id");
  }
  if (!TextMember(*certificate, "key")) return core::Fail(kErrCertificateKey);
  if (!TextMember(*certificate, "cert")) return core::Fail(kErrCertificateCert);

  auto text = rainyun::RequestRainyunApi("/product/sslcenter/" + net::PathEscape(*cert_id),
                                         access->Get("api_key"), "PUT", *certificate);
  if (!text) return core::Fail(text.error());
  auto answer = core::ParseJson(*text);
  if (!answer) return core::Fail(core::Errorf("decode answer: %w", answer.error()));
  if (!answer->is_object()) {
    return core::Fail(core::Sprintf("decode answer: %s", core::AnswerExcerpt(*text)));
  }
  // Proof: code 200 (a number or a text holding one). An answer without a code is no refusal
  // with a message either: it confirms nothing.
  const auto code = AnswerCode(*answer);
  if (code == kSuccess) return {};
  if (!code && !answer->contains("message")) return core::Fail(MissingProof("code", *answer));
  return core::Fail(MemberText(*answer, "message"));
}

}  // namespace quillon::deploy
