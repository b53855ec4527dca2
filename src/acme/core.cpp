/*
 * Sends signed requests to one ACME server and owns what they need: sender, directory, nonce pool
 * and signer. Core::New fetches the directory before constructing, so a Core has its account and
 * order URLs from the start. RetrievablePost repeats SignedPost with growing waits, and each
 * attempt feeds the nonce of its answer back into the pool for later signatures.
 */
#include "acme/core.h"

#include "acme/log.h"
#include "acme/wait.h"

namespace quillon::acme {

core::Result<Directory> GetDirectory(const Doer& doer, const std::string& ca_dir_url) {
  Directory directory;
  if (auto response = doer.Get(ca_dir_url, directory); !response) {
    return core::Fail(core::Errorf("get directory at '%s': %w", ca_dir_url, response.error()));
  }
  // Only the account and order URLs are required; other directory entries may be empty.
  if (directory.new_account_url.empty())
    return core::Fail("directory missing new registration URL");
  if (directory.new_order_url.empty()) return core::Fail("directory missing new order URL");
  return directory;
}

// Members are initialized in declaration order: nonces_ uses doer_ and directory_, and jws_ uses
// nonces_. Reordering them in the class would hand out members that are not constructed yet.
Core::Core(Doer doer, Directory directory, std::string kid, crypto::PrivateKey key)
    : doer_(std::move(doer)),
      directory_(std::move(directory)),
      nonces_(doer_, directory_.new_nonce_url),
      jws_(std::move(key), std::move(kid), nonces_) {}

core::Result<std::unique_ptr<Core>> Core::New(std::shared_ptr<const net::HttpClient> client,
                                              std::string user_agent, const std::string& ca_dir_url,
                                              std::string kid, crypto::PrivateKey key) {
  Doer doer(std::move(client), std::move(user_agent));
  // The acme:: prefix is needed because the plain name would find the member GetDirectory, which
  // takes no arguments.
  auto directory = acme::GetDirectory(doer, ca_dir_url);
  if (!directory) return core::Fail(directory.error());
  return std::unique_ptr<Core>(
      new Core(std::move(doer), std::move(*directory), std::move(kid), std::move(key)));
}

core::Result<net::HttpResponse> Core::RetrievablePost(const std::string& url,
                                                      std::string_view payload,
                                                      net::HttpResponse* received,
                                                      const net::HttpClient* client) {
  // Before randomization the waits are 200, 300 and 450 ms and so on; a factor of 0.5 puts the
  // first between 100 and 300 ms.
  const BackOff backoff{
      .initial_interval = std::chrono::milliseconds(200),
      .multiplier = 1.5,
      .randomization = 0.5,
      .max_interval = std::chrono::seconds(5),
      .max_elapsed = std::chrono::seconds(20),
  };
  std::optional<net::HttpResponse> last;
  auto status = Retry(
      [&]() -> core::Status {
        // Every attempt signs again, because the signature covers the nonce and a rejected nonce
        // cannot be reused.
        auto response = SignedPost(url, payload, received, client);
        if (response) {
          last = std::move(*response);
          return {};
        }
        if (response.error().Has<NonceError>()) return core::Fail(response.error());
        // Permanent ends the retries, so only nonce errors lead to another attempt.
        return core::Fail(Permanent(response.error()));
      },
      backoff,
      [](const core::Error& error, core::Duration) {
        LogInfo(core::Sprintf("retry due to: %v", error));
      });
  if (!status) return core::Fail(status.error());
  // Retry succeeds only after an attempt has stored its response, so last holds a value here.
  return std::move(*last);
}

core::Result<net::HttpResponse> Core::SignedPost(const std::string& url, std::string_view payload,
                                                 net::HttpResponse* received,
                                                 const net::HttpClient* client) {
  auto signed_content = jws_.SignContent(url, payload);
  if (!signed_content) {
    return core::Fail(core::Errorf("failed to post JWS message: %w", signed_content.error()));
  }
  // Kept apart from response, which holds only an error when the server answers with a problem.
  net::HttpResponse arrived;
  auto response =
      doer_.Post(url, signed_content->Serialize(), "application/jose+json", &arrived, client);
  // Whatever the status, the answer's nonce is good for the next request.
  if (auto nonce = GetNonceFromResponse(&arrived); nonce) nonces_.Push(std::move(*nonce));
  // Status 0 means that no answer arrived, so received keeps the one from an earlier attempt. The
  // move must come after the nonce has been read from arrived.
  if (received != nullptr && arrived.status != 0) *received = std::move(arrived);
  return response;
}

core::Result<std::string> Core::SignEabContent(const std::string& new_account_url,
                                               const std::string& eab_kid,
                                               std::string_view mac_key) {
  auto jws = jws_.SignEabContent(new_account_url, eab_kid, mac_key);
  if (!jws) return core::Fail(jws.error());
  return jws->Serialize();
}

}  // namespace quillon::acme
