/*
 * Signs an application in with its client secret and caches the access tokens it gets, one per
 * scope. New checks the fields and builds the token URL; Token answers from the cache or calls
 * Request, which posts the form and validates the answer. Token holds the mutex throughout, and
 * Request itself does not touch the cache. Failures are not cached, so the next call asks again.
 */
#include "cloud/azure/credential.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "core/format.h"
#include "core/json.h"
#include "core/secret_values.h"
#include "net/url.h"

namespace quillon::cloud::azure {
namespace {

constexpr std::string_view kContext = "client credentials";

// The tenant becomes a path segment of the token URL without escaping, so characters such as "/"
// or "?" would change which address is asked. The unsigned char parameter is needed because
// isalnum is undefined for negative values.
bool IsTenantId(std::string_view tenant) {
  return !tenant.empty() && std::all_of(tenant.begin(), tenant.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.';
  });
}

// "expires_in" as the v2.0 endpoint sends it (a number), or as a text as older endpoints do.
std::optional<int64_t> ExpiresIn(const core::Json& answer) {
  const auto it = answer.find("expires_in");
  if (it == answer.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    // stoll throws both for text that does not start with a number and for one too large; either
    // counts as no lifetime.
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::shared_ptr<ClientSecretCredential>> ClientSecretCredential::New(
    ClientSecret secret, Cloud cloud, Sender send) {
  if (secret.tenant_id.empty() || secret.client_id.empty() || secret.client_secret.empty()) {
    return core::Fail("tenant ID, client ID and client secret are all needed");
  }
  if (!IsTenantId(secret.tenant_id)) {
    return core::Fail(
        core::Sprintf("invalid tenant ID %q: only letters, digits, \"-\" and \".\" are allowed",
                      secret.tenant_id));
  }
  auto authority = ParseEndpoint(LoginEndpoint(cloud));
  if (!authority) return core::Fail(authority.error());
  std::string url = authority->base + "/" + secret.tenant_id + "/oauth2/v2.0/token";
  // make_shared needs the public constructor, which stores its arguments unchecked; the checks
  // above apply only to credentials made through New.
  return std::make_shared<ClientSecretCredential>(std::move(secret), std::move(url),
                                                  std::move(send));
}

core::Result<std::string> ClientSecretCredential::Token(const std::string& scope) const {
  std::lock_guard lock(mutex_);
  const auto cached = cache_.find(scope);
  // The steady clock keeps renewal right when the system time is changed.
  if (cached != cache_.end() && std::chrono::steady_clock::now() < cached->second.renew_at) {
    return cached->second.token;
  }
  auto fresh = Request(scope);
  if (!fresh) return core::Fail(fresh.error());
  cache_[scope] = *fresh;
  return fresh->token;
}

core::Result<ClientSecretCredential::Cached> ClientSecretCredential::Request(
    const std::string& scope) const {
  net::HttpRequest request{.method = "POST", .url = token_url_};
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = net::BuildQuery({{"client_id", secret_.client_id},
                                  {"scope", scope},
                                  {"client_secret", secret_.client_secret},
                                  {"grant_type", "client_credentials"}});
  // Taken before sending, so the time spent on the round trip counts against the token's life and
  // renewal errs on the early side.
  const auto asked = std::chrono::steady_clock::now();
  auto response = send_(request);
  if (!response) return core::Fail(core::Errorf("%s: %w", kContext, response.error()));

  auto answer = core::ParseJson(response->body);
  if (response->status != 200) {
    // Here "error" is a plain string code with its text in "error_description", unlike Resource
    // Manager's nested error object.
    if (answer && answer->is_object() && !core::JsonText(*answer, "error").empty()) {
      std::string request_id = core::JsonText(*answer, "trace_id");
      // The trace ID in the body is preferred; the header stands in when the body has none.
      if (request_id.empty()) request_id = response->headers.Get("x-ms-request-id");
      return core::Fail(Refusal(kContext, response->status, core::JsonText(*answer, "error"),
                                core::JsonText(*answer, "error_description"), request_id));
    }
    return core::Fail(core::Sprintf("%s: [status code %d] %s", kContext, response->status,
                                    core::AnswerExcerpt(response->body)));
  }
  if (!answer)
    return core::Fail(
        core::Errorf("%s: invalid response: %w", kContext, cloud::ParseFailure(answer.error())));
  const std::string token = answer->is_object() ? core::JsonText(*answer, "access_token") : "";
  const auto lifetime = answer->is_object() ? ExpiresIn(*answer) : std::nullopt;
  // A zero or negative lifetime is refused, as such a token would be due for renewal the moment it
  // was stored.
  if (token.empty() || !lifetime || *lifetime <= 0) {
    return core::Fail(
        core::Sprintf("%s: invalid response: no access token with a lifetime", kContext));
  }
  // The token opens the whole subscription: an answer that echoes it must not show it.
  core::RegisterSecret(token);
  // Renewed a little early, so that a token never runs out between lookup and use.
  const std::chrono::milliseconds life = std::chrono::seconds(*lifetime);
  // For 3600 s a tenth is 360 s, so the 300 s cap applies and renewal falls 3300 s after asking;
  // for 600 s it is 60 s early, at 540 s. Working in milliseconds keeps the tenth of a very short
  // life from rounding down to zero.
  const std::chrono::milliseconds early =
      std::min<std::chrono::milliseconds>(life / 10, std::chrono::minutes(5));
  return Cached{token, asked + life - early};
}

}  // namespace quillon::cloud::azure
