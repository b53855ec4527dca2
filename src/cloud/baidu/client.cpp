#include "cloud/baidu/client.h"

#include <chrono>
#include <utility>

#include "cloud/baidu/signature.h"
#include "cloud/endpoint.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::baidu {
namespace {

using namespace std::chrono_literals;

constexpr char kDnsProduction[] = "https://dns.baidubce.com";
constexpr char kCdnProduction[] = "https://cdn.baidubce.com";

core::Status CheckPath(std::string_view path) {
  if (!path.starts_with('/')) return core::Fail(core::Sprintf("invalid request path %q", path));
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return core::Fail(core::Sprintf("invalid request path %q", path));
    }
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
  }
}

core::Error RefusalOf(long status, const core::Json& body) {
  return Refusal("", status, core::JsonText(body, "code"), core::JsonText(body, "message"),
                 core::JsonText(body, "requestId"));
}

}  // namespace

std::string DnsEndpoint() { return core::ServiceEndpoint("BAIDU_DNS", kDnsProduction); }

std::string CdnEndpoint() { return core::ServiceEndpoint("BAIDU_CDN", kCdnProduction); }

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 60s});
  }
  return Client(std::move(options), std::move(*endpoint));
}

core::Result<core::Json> Client::Call(std::string_view method, std::string_view path,
                                      const Params& query, const core::Json& body) const {
  if (auto checked = CheckPath(path); !checked) return core::Fail(checked.error());
  const std::string payload = body.is_null() ? "" : core::ToJson(body);
  const std::string timestamp = IsoUtcSeconds(std::chrono::system_clock::now());
  SignedRequest signed_part{
      .method = std::string(method), .path = std::string(path), .query = query};
  signed_part.headers = {{"host", endpoint_.host},
                         {"x-bce-date", timestamp},
                         {"x-bce-content-sha256", crypto::HexEncode(crypto::Sha256(payload))}};
  if (!payload.empty()) signed_part.headers.emplace_back("content-type", "application/json");
  for (const auto& header : signed_part.headers) signed_part.signed_headers.push_back(header.first);

  net::HttpRequest request{.method = std::string(method),
                           .url = endpoint_.base + PercentEncode(path, /*keep_slash=*/true)};
  const std::string canonical_query = CanonicalQuery(query);
  if (!canonical_query.empty()) request.url += "?" + canonical_query;
  request.headers = signed_part.headers;
  request.headers.emplace_back("accept", "application/json");
  request.headers.emplace_back(
      "authorization", Authorization(options_.access_key_id, options_.secret_access_key, timestamp,
                                     kDefaultExpirationSeconds, signed_part));
  request.body = payload;

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(response.error());
  const bool ok = response->status >= 200 && response->status < 300;
  if (ok && core::TrimSpace(response->body).empty()) return core::Json::object();
  auto json = core::ParseJson(response->body);
  if (!ok && json && json->is_object() && json->contains("code")) {
    return core::Fail(RefusalOf(response->status, *json));
  }
  if (!ok) {
    return core::Fail(core::Sprintf("[status code %d] %s", response->status,
                                    std::string(core::TrimSpace(response->body))));
  }
  if (!json) return core::Fail(core::Errorf("invalid response: %w", json.error()));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("invalid response: %s", response->body));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::baidu
