// The ACME request core: the sender, the nonce pool, the signer, the server's directory and the
// resource services, shared by everything that talks to one ACME server.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "acme/jws.h"
#include "acme/nonce.h"
#include "acme/sender.h"
#include "acme/services.h"
#include "acme/wire.h"
#include "core/json.h"
#include "core/result.h"
#include "crypto/private_key.h"
#include "net/http_client.h"

namespace quillon::acme {

// GET of the directory (not signed). "get directory at '%s': %w", "directory missing new
// registration URL", "directory missing new order URL".
core::Result<Directory> GetDirectory(const Doer& doer, const std::string& ca_dir_url);

class Core {
 public:
  // Fetches the directory (its errors end the creation) and wires the services. `kid` is the
  // account URL when the account is known, else empty.
  static core::Result<std::unique_ptr<Core>> New(std::shared_ptr<const net::HttpClient> client,
                                                 std::string user_agent,
                                                 const std::string& ca_dir_url, std::string kid,
                                                 crypto::PrivateKey key);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Signs `payload` (empty: POST-as-GET) and posts it, retrying with a fresh nonce while the
  // server answers badNonce: waits from 200 ms growing by 1.5 (+-50 %, at most 5 s), "retry due
  // to: %v" logged before each, giving up when a wait would end past 20 s. `received` gets the
  // last response that arrived, error or not; `client` replaces the shared client.
  core::Result<net::HttpResponse> RetrievablePost(const std::string& url, std::string_view payload,
                                                  net::HttpResponse* received = nullptr,
                                                  const net::HttpClient* client = nullptr);

  // One attempt: sign, post as application/jose+json, push the response's Replay-Nonce.
  core::Result<net::HttpResponse> SignedPost(const std::string& url, std::string_view payload,
                                             net::HttpResponse* received = nullptr,
                                             const net::HttpClient* client = nullptr);

  // Posts `request` as JSON and decodes the answer into `target`.
  template <typename T>
  core::Result<net::HttpResponse> Post(const std::string& url, const core::Json& request, T& target,
                                       net::HttpResponse* received = nullptr) {
    return Decoded(RetrievablePost(url, core::ToJson(request), received), target);
  }
  // Posts `request` as JSON; the answer's body is left to the caller.
  core::Result<net::HttpResponse> Post(const std::string& url, const core::Json& request,
                                       net::HttpResponse* received = nullptr) {
    return RetrievablePost(url, core::ToJson(request), received);
  }
  template <typename T>
  core::Result<net::HttpResponse> PostAsGet(const std::string& url, T& target) {
    return Decoded(RetrievablePost(url, ""), target);
  }

  // The bytes of an "externalAccountBinding" member.
  core::Result<std::string> SignEabContent(const std::string& new_account_url,
                                           const std::string& eab_kid, std::string_view mac_key);

  core::Result<std::string> GetKeyAuthorization(std::string_view token) const {
    return jws_.GetKeyAuthorization(token);
  }
  const Directory& GetDirectory() const { return directory_; }

  const Doer& doer() const { return doer_; }
  NonceManager& nonces() { return nonces_; }
  Jws& jws() { return jws_; }
  const std::shared_ptr<const net::HttpClient>& http_client() const { return doer_.client(); }

  AccountService& Accounts() { return accounts_; }
  AuthorizationService& Authorizations() { return authorizations_; }
  CertificateService& Certificates() { return certificates_; }
  ChallengeService& Challenges() { return challenges_; }
  OrderService& Orders() { return orders_; }

 private:
  Core(Doer doer, Directory directory, std::string kid, crypto::PrivateKey key);

  template <typename T>
  static core::Result<net::HttpResponse> Decoded(core::Result<net::HttpResponse> response,
                                                 T& target) {
    if (!response) return response;
    if (auto decoded = DecodeJson(response->body, target); !decoded) {
      return core::Fail(decoded.error());
    }
    return response;
  }

  Doer doer_;
  Directory directory_;
  NonceManager nonces_;
  Jws jws_;
  AccountService accounts_{*this};
  AuthorizationService authorizations_{*this};
  CertificateService certificates_{*this};
  ChallengeService challenges_{*this};
  OrderService orders_{*this};
};

}  // namespace quillon::acme
