#include "cert/service_client.h"

#include <chrono>

#include "core/format.h"
#include "core/secret_values.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::cert::service {
namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
// An order is a few hundred bytes; a larger answer is refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 16 << 20;

}  // namespace

core::Result<core::Json> Client::Request(std::string_view method, std::string_view path,
                                         const std::optional<core::Json>& body) const {
  std::string url = base_url_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;

  net::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  if (body) request.body = core::ToJson(*body);
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("X-Quillon-Version", kClientVersion);

  net::HttpClientOptions options;
  options.timeout = kRequestTimeout;
  options.max_response_bytes = kMaxAnswerBytes;
  const net::HttpClient client(options);
  auto response = client.Do(request);
  if (!response) return core::Fail(response.error());

  auto decoded = core::ParseJson(response->body);
  if (!decoded) return core::Fail(decoded.error());
  if (!decoded->is_object()) {
    return core::Fail(core::Sprintf("json: cannot decode %s into an object", decoded->type_name()));
  }
  return std::move(*decoded);
}

core::Result<Cert> Client::DescribeCert() const {
  // The renewal token is the order's credential at the service: masked by value wherever an
  // answer or error text quotes it.
  core::RegisterSecret(token_);
  auto answer = Request("GET", "/DescribeRenewToken?renewToken=" + net::QueryEscape(token_), {});
  if (!answer) return core::Fail(answer.error());

  if (const auto error = answer->find("error"); error != answer->end() && !error->is_null()) {
    // The service's own text, as far as a short masked excerpt of it goes.
    if (!error->is_string()) return core::Fail(core::AnswerExcerpt(core::ToJson(*error)));
    if (!error->get<std::string>().empty()) {
      return core::Fail(core::AnswerExcerpt(error->get<std::string>()));
    }
  }
  const auto data = answer->find("Data");
  if (data == answer->end() || !data->is_object()) return core::Fail("Data 为空");

  Cert cert;
  cert.token = token_;
  for (const auto& [key, field] :
       {std::pair{"domains", &cert.domains}, std::pair{"acmeDirectory", &cert.acme_directory},
        std::pair{"expire", &cert.order_expire}}) {
    const auto it = data->find(key);
    if (it == data->end() || !it->is_string()) {
      return core::Fail(core::Sprintf("Data 缺少 %s", key));
    }
    *field = it->get<std::string>();
  }
  cert.order_status = kOrderOk;
  return cert;
}

}  // namespace quillon::cert::service
