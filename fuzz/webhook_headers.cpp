// The header lines a user types for a webhook ("Name: value" per line).
#include <string>

#include "check.h"
#include "net/webhook.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::net;
  const WebhookConfig config{};
  auto headers = config.ParseHeaders(quillon::fuzz::AsText(data, size));
  if (!headers) {
    FUZZ_CHECK(!headers.error().Message().empty());
    return 0;
  }
  for (const auto& [name, values] : *headers) {
    FUZZ_CHECK(!name.empty() && name == CanonicalHeaderName(name));
    FUZZ_CHECK(name.find_first_of(":\n") == std::string::npos);
    FUZZ_CHECK(!IsBlank(name.front()) && !IsBlank(name.back()));
    FUZZ_CHECK(!values.empty());
    for (const std::string& value : values) {
      FUZZ_CHECK(!value.empty() && value.find('\n') == std::string::npos);
      FUZZ_CHECK(!IsBlank(value.front()) && !IsBlank(value.back()));
    }
  }
  return 0;
}
