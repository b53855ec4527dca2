// Masking secrets by value: the credentials of the configurations in use, the certificate's private
// key, and the tokens and signatures computed for a request are registered while the run works;
// every text shown or stored (console, run log, status columns, error excerpts) passes through
// MaskSecretValues, so a service that echoes a request cannot put one of them on display.
// Masking by name (core/redact.h) stays; this catches what names cannot.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quillon::core {

inline constexpr std::string_view kSecretMask = "******";

// Values shorter than this are not masked by value: a two-letter password would otherwise blank
// out every occurrence of two common letters. Masking by name still covers them.
inline constexpr std::size_t kMinSecretLength = 6;

// Registers a value for the rest of the process, with the forms a service may echo it in
// (JSON-escaped, percent-encoded). A PEM block is registered line by line as well, so an
// echo that rewraps or escapes the key is still caught. Thread-safe.
void RegisterSecret(std::string_view value);

// Whether a configuration key names a credential: it contains "secret", "password" or "token",
// or ends in "key" (api_key, secret_key, access_key, the ssh target's key), in any letter case.
// "keyPath" and "access_key_id" do not.
bool IsCredentialName(std::string_view name);

// Registers the credentials of a provider or target configuration: the texts under credential
// names (at any depth), the values of credential header lines in "headers" texts, the password
// and secret-named query values of URLs, and the same inside a "data" text that holds JSON.
void RegisterConfigSecrets(const Json& config);

// Registers the value of one request header when its name speaks of a credential
// (Authorization, X-Api-Key, X-Auth-Token, Cookie, ...), with the part after an
// authentication scheme ("Bearer <token>") on its own.
void RegisterHeaderSecret(std::string_view name, std::string_view value);

// Registers the password of a URL's user information and the values of its secret-named query
// parameters (as written and decoded).
void RegisterUrlSecrets(std::string_view url);

// The text with every registered value (and form) replaced by "******".
std::string MaskSecretValues(std::string_view text);

// Error texts quote at most this much of a service's answer.
inline constexpr std::size_t kAnswerExcerptLimit = 512;

// The answer masked by value, then cut to at most `limit` bytes at a UTF-8 character boundary,
// with "…" appended when something was cut.
std::string AnswerExcerpt(std::string_view body, std::size_t limit = kAnswerExcerptLimit);

// Forgets, when it ends, every value first registered during its life, so that the secrets of
// one order of a batch over thousands do not pile up (and slow every masked line down). Values
// registered before it stay. Scopes nest; they belong to one thread.
class SecretScope {
 public:
  SecretScope();
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  std::size_t mark_;
};

// Forgets every registered value (tests).
void ClearSecretsForTest();

}  // namespace quillon::core
