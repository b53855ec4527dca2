// The pool of replay nonces: a stack under a mutex, refilled by HEAD newNonce when empty.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acme/sender.h"
#include "core/result.h"

namespace quillon::acme {

class NonceManager {
 public:
  NonceManager(const Doer& doer, std::string new_nonce_url)
      : doer_(doer), new_nonce_url_(std::move(new_nonce_url)) {}

  // The most recently pushed nonce, or a fresh one from HEAD newNonce when none is left.
  core::Result<std::string> Nonce();

  void Push(std::string nonce);
  std::optional<std::string> Pop();

 private:
  const Doer& doer_;
  std::string new_nonce_url_;
  std::mutex mutex_;
  std::vector<std::string> nonces_;
};

// The Replay-Nonce of a response: "nil response" without one, "server did not respond with a
// proper nonce header" when the header is empty.
core::Result<std::string> GetNonceFromResponse(const net::HttpResponse* response);

}  // namespace quillon::acme
