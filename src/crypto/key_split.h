// Separating the private key from the certificates of one PEM bundle.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quillon::crypto {

// (key text, certificate text). Carriage returns are dropped; the lines from a "BEGIN ...
// PRIVATE" line through the matching "END ... PRIVATE" line form the key, every other line the
// certificates, in order. Both texts are trimmed of newlines at their ends. Without "PRIVATE"
// anywhere the key is empty and the whole text is the certificate text.
std::pair<std::string, std::string> SplitKeyAndCertificate(std::string_view content);

}  // namespace quillon::crypto
