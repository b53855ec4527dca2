// Message digests and HMACs, returning the raw digest bytes.
#pragma once

#include <string>
#include <string_view>

namespace quillon::crypto {

std::string Sha256(std::string_view data);
std::string Sha1(std::string_view data);
std::string Md5(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);

}  // namespace quillon::crypto
