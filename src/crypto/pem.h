// PEM blocks: "-----BEGIN <type>-----", base64 of DER bytes, "-----END <type>-----".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::crypto {

struct PemBlock {
  std::string type;   // the label, for example "CERTIFICATE" or "EC PRIVATE KEY"
  std::string bytes;  // the decoded DER bytes
};

// The first well-formed block of `text`, whatever its label; text around blocks and malformed
// blocks before it are skipped. Header lines ("Proc-Type: ...") inside the block are skipped.
std::optional<PemBlock> FirstPemBlock(std::string_view text);

// Like FirstPemBlock, and drops from `text` everything up to the end of the block found (all of
// it when there is none), so that repeated calls walk the blocks in order.
std::optional<PemBlock> NextPemBlock(std::string_view& text);

// The PEM form of `der`: base64 in lines of 64 characters, ending with a newline.
std::string EncodePem(std::string_view type, std::string_view der);

}  // namespace quillon::crypto
