/*
 * Hands out replay nonces for signing, reusing pushed ones before asking the server for another.
 * Pop removes what it returns, so a pushed nonce is handed out once.
 */
#include "acme/nonce.h"

namespace quillon::acme {

core::Result<std::string> NonceManager::Nonce() {
  if (auto nonce = Pop()) return *nonce;
  // The mutex is free again by now, so other threads can push and pop during the request.
  auto response = doer_.Head(new_nonce_url_);
  if (!response) {
    return core::Fail(core::Errorf("failed to get nonce from HTTP HEAD: %w", response.error()));
  }
  // Goes straight to the caller and never enters the pool.
  return GetNonceFromResponse(&*response);
}

void NonceManager::Push(std::string nonce) {
  std::lock_guard lock(mutex_);
  nonces_.push_back(std::move(nonce));
}

std::optional<std::string> NonceManager::Pop() {
  std::lock_guard lock(mutex_);
  if (nonces_.empty()) return std::nullopt;
  std::string nonce = std::move(nonces_.back());
  nonces_.pop_back();
  return nonce;
}

core::Result<std::string> GetNonceFromResponse(const net::HttpResponse* response) {
  if (response == nullptr) return core::Fail("nil response");
  std::string nonce = response->headers.Get("Replay-Nonce");
  if (nonce.empty()) return core::Fail("server did not respond with a proper nonce header");
  return nonce;
}

}  // namespace quillon::acme
