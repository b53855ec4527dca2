// Access tokens from the Microsoft identity platform for an application that signs in with its
// own secret (the OAuth 2.0 client-credentials grant, v2.0 token endpoint). A token is asked for
// one scope ("<resource>/.default") and reused until shortly before it expires.
//
//   auto credential = azure::ClientSecretCredential::New(
//       {.tenant_id = t, .client_id = c, .client_secret = s}, azure::Cloud::kPublic, send);
//   auto token = (*credential)->Token(azure::ArmScope(azure::Cloud::kPublic));
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/azure/clouds.h"
#include "cloud/azure/sender.h"
#include "core/result.h"

namespace quillon::cloud::azure {

// Anything that hands out bearer tokens for Azure APIs.
class TokenCredential {
 public:
  virtual ~TokenCredential() = default;
  // A bearer token for `scope` that is still good for a while.
  virtual core::Result<std::string> Token(const std::string& scope) const = 0;
};

struct ClientSecret {
  std::string tenant_id{};  // the directory: its GUID or one of its domain names
  std::string client_id{};  // the application (client) ID
  std::string client_secret{};
};

class ClientSecretCredential : public TokenCredential {
 public:
  // Fails when a field is empty or the tenant ID holds anything but letters, digits, "-" and "."
  // (it becomes part of the token URL).
  static core::Result<std::shared_ptr<ClientSecretCredential>> New(ClientSecret secret, Cloud cloud,
                                                                   Sender send);

  // The cached token while more of its lifetime is left than a tenth of it or five minutes,
  // whichever is less; otherwise a new one from the cloud's authority. The authority's refusal is a
  // ServiceError (cloud/service_error.h): "client credentials: [status code 401] invalid_client:
  // AADSTS...".
  core::Result<std::string> Token(const std::string& scope) const override;

  ClientSecretCredential(ClientSecret secret, std::string token_url, Sender send)
      : secret_(std::move(secret)), token_url_(std::move(token_url)), send_(std::move(send)) {}

 private:
  struct Cached {
    std::string token;
    std::chrono::steady_clock::time_point renew_at;
  };

  core::Result<Cached> Request(const std::string& scope) const;

  ClientSecret secret_;
  std::string token_url_;
  Sender send_;
  // Held across a token request, so that concurrent callers wait for one answer.
  mutable std::mutex mutex_;
  mutable std::map<std::string, Cached> cache_;  // by scope
};

}  // namespace quillon::cloud::azure
