// Hiding secrets in the URLs a text shows: tokens and keys travel in query parameters and in the
// user information of URLs that users configure (webhooks) and that error texts quote back.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace quillon::core {

// Which parameter names hold a secret, and what is shown in place of their values.
struct RedactRule {
  // A name holds a secret when it contains one of these words, in any letter case.
  std::span<const std::string_view> secret_words;
  std::string_view mask;
};

inline constexpr std::array<std::string_view, 6> kShownSecretWords = {"token",    "key",  "secret",
                                                                      "password", "sign", "auth"};

// The rule for everything the user sees: listings, statuses, console lines and the run log.
inline constexpr RedactRule kShownSecrets{kShownSecretWords, "******"};

bool IsSecretName(std::string_view name, const RedactRule& rule);

// "a=1&access_token=******": the values of secret names replaced, everything else byte for byte.
// Names are judged decoded, so "api%2Dkey" counts as "api-key".
std::string RedactQuery(std::string_view query, const RedactRule& rule);

// The URL with its query redacted and the password of its user information masked.
std::string RedactUrl(std::string_view url, const RedactRule& rule);

// `text` with every URL in it ("scheme://" up to a blank, a quote, "<", ">" or a backslash)
// redacted; the rest of the text stays as it is.
std::string RedactUrlsInText(std::string_view text, const RedactRule& rule = kShownSecrets);

}  // namespace quillon::core
