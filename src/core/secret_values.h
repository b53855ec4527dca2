// Masking secrets by value: the credentials of the configurations in use, the certificate's private
// key, and the tokens and signatures computed for a request are registered while the run works;
// every text shown or stored (console, run log, status columns, error excerpts) passes through
// MaskSecretValues, so a service that echoes a request cannot put one of them on display.
// Masking by name (core/redact.h) stays; this catches what names cannot.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::core {

inline constexpr std::string_view kSecretMask = "******";

// Values shorter than this are not masked by value: a two-letter password would otherwise blank
// out every occurrence of two common letters. Masking by name still covers them.
inline constexpr std::size_t kMinSecretLength = 6;

// Registers a value for the rest of the process, with the forms a service may echo it in
// (JSON-escaped, percent-encoded). A PEM block is registered line by line as well, so an
// echo that rewraps or escapes the key is still caught. Thread-safe.
void RegisterSecret(std::string_view value);

// The text with every registered value (and form) replaced by "******".
std::string MaskSecretValues(std::string_view text);

// Error texts quote at most this much of a service's answer.
inline constexpr std::size_t kAnswerExcerptLimit = 512;

// The answer masked by value, then cut to at most `limit` bytes at a UTF-8 character boundary,
// with "…" appended when something was cut.
std::string AnswerExcerpt(std::string_view body, std::size_t limit = kAnswerExcerptLimit);

// Forgets every registered value (tests).
void ClearSecretsForTest();

}  // namespace quillon::core
