// The HTTP sender of the ACME client: every request carries the client's User-Agent, every
// response of status 400 or more becomes a problem error (typed where the protocol says so).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::acme {

inline constexpr char kProductToken[] = "keldan-acme/4.31.0";

// "<configured> keldan-acme/4.31.0 (release; <os>; <arch>)", trimmed of surrounding blanks.
std::string FormatUserAgent(std::string_view configured);

// Decodes a JSON body into `target` (types with a kTypeName and from_json). Failure:
// "failed to unmarshal %q to type %T: %w" with the raw body.
template <typename T>
core::Status DecodeJson(std::string_view body, T& target);

class Doer {
 public:
  Doer(std::shared_ptr<const net::HttpClient> client, std::string user_agent);

  // `received` (optional) gets every response that arrived, also one that became an error: the
  // callers need its Replay-Nonce and Location either way.
  core::Result<net::HttpResponse> Get(const std::string& url,
                                      net::HttpResponse* received = nullptr) const;
  core::Result<net::HttpResponse> Head(const std::string& url,
                                       net::HttpResponse* received = nullptr) const;
  // `client` (optional) replaces the shared client for this request, e.g. one with a body cap.
  core::Result<net::HttpResponse> Post(const std::string& url, std::string body,
                                       const std::string& content_type,
                                       net::HttpResponse* received = nullptr,
                                       const net::HttpClient* client = nullptr) const;

  template <typename T>
  core::Result<net::HttpResponse> Get(const std::string& url, T& target) const {
    auto response = Get(url);
    if (!response) return response;
    if (auto decoded = DecodeJson(response->body, target); !decoded) {
      return core::Fail(decoded.error());
    }
    return response;
  }

  const std::shared_ptr<const net::HttpClient>& client() const { return client_; }
  const std::string& user_agent() const { return user_agent_; }

 private:
  core::Result<net::HttpResponse> Do(const net::HttpClient& client, net::HttpRequest request,
                                     net::HttpResponse* received) const;

  std::shared_ptr<const net::HttpClient> client_;
  std::string user_agent_;  // the full header value
};

// "%d :: %s :: %s :: %w" etc.: the error for a response of status 400 or more.
core::Error ResponseError(const net::HttpResponse& response, std::string_view method,
                          std::string_view url);

namespace detail {
std::string JsonKindName(const core::Json& value);
}  // namespace detail

template <typename T>
core::Status DecodeJson(std::string_view body, T& target) {
  const auto fail = [&](const std::string& cause) {
    return core::Fail(core::Errorf("failed to unmarshal %q to type %s: %w", body,
                                   std::string("*") + T::kTypeName, core::Error(cause)));
  };
  auto parsed = core::ParseJson(body);
  if (!parsed) return fail(parsed.error().Message());
  if (!parsed->is_object() && !parsed->is_null()) {
    return fail("json: cannot unmarshal " + detail::JsonKindName(*parsed) + " into value of type " +
                T::kTypeName);
  }
  try {
    T decoded{};
    if (parsed->is_object()) from_json(*parsed, decoded);
    target = std::move(decoded);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return {};
}

}  // namespace quillon::acme
