// Custom-record tokens ("?name=...&type=...&value=...") arrive from the certificate service and
// name the DNS record a DNS-01 provider publishes.
#include <cstdlib>
#include <string_view>

#include "acme/dns01_record.h"
#include "check.h"
#include "core/ascii.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // A standard token follows CNAMEs through the resolver; the fuzzer must stay off the network.
  setenv("VELA_DISABLE_CNAME_SUPPORT", "true", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view token = quillon::fuzz::AsText(data, size);
  auto info = quillon::acme::GetChallengeInfoCustom("example.org", token, "token.thumbprint");
  if (!info) {
    FUZZ_CHECK(!info.error().Message().empty());
    return 0;
  }
  // Whatever the token says, the record stays inside the domain being validated.
  FUZZ_CHECK(info->fqdn.ends_with(".example.org."));
  FUZZ_CHECK(!info->type.empty());
  FUZZ_CHECK(!info->value.empty());
  if (token.starts_with('?')) {
    FUZZ_CHECK(info->effective_fqdn == info->fqdn);
    // Only the two kinds of validation record, named by plain labels.
    FUZZ_CHECK(quillon::core::EqualFold(info->type, "TXT") ||
               quillon::core::EqualFold(info->type, "CNAME"));
    FUZZ_CHECK(info->fqdn.find_first_of(" /\\*;\"'\n") == std::string::npos);
    FUZZ_CHECK(info->fqdn.find("..") == std::string::npos);
  }
  return 0;
}
