// Shared by the targets that read a vendor's answer: one secret registered for masking by value,
// and the property every failure text keeps (bounded whatever the answer's size, the secret not
// shown).
#pragma once

#include <string>
#include <string_view>

#include "check.h"
#include "core/error.h"
#include "core/secret_values.h"

namespace quillon::fuzz {

// Starts with a letter no escape ends in: a quoted "\xff" before "uzz-..." must not read as the
// secret.
inline constexpr std::string_view kAnswerSecret = "Qz7-fuzz-secret-value";

// Registers kAnswerSecret once per process.
inline void RegisterAnswerSecret() {
  static const bool registered = [] {
    core::RegisterSecret(kAnswerSecret);
    return true;
  }();
  (void)registered;
}

inline void CheckFailureText(const core::Error& error) {
  const std::string& text = error.Message();
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.size() < 4096);
  FUZZ_CHECK(text.find(kAnswerSecret) == std::string::npos);
}

}  // namespace quillon::fuzz
