// Text forms of bytes: base64 (standard and URL-safe) and hex.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::crypto {

// URL-safe base64 without padding, as JOSE uses it.
std::string Base64UrlEncode(std::string_view bytes);

// Strict URL-safe base64: with `padded` false any '=' is refused, with `padded` true the text must
// carry exactly the padding its length calls for. White space and characters of the standard
// alphabet ('+', '/') are refused.
core::Result<std::string> Base64UrlDecode(std::string_view text, bool padded = false);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);

// Strict standard base64 with the padding its length calls for; white space is refused.
core::Result<std::string> Base64Decode(std::string_view text);

// Lower-case hex digits, two per byte.
std::string HexEncode(std::string_view bytes);

}  // namespace quillon::crypto
