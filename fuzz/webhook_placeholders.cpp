// The data text of a webhook is a JSON template with __name__ placeholders; the values put in
// (record names, tokens, PEM texts) must keep a valid template valid.
#include <map>
#include <string>

#include "check.h"
#include "core/json.h"
#include "net/webhook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  // Printable values only: control characters are written as \xNN on purpose, which JSON lacks.
  static const std::map<std::string, std::string> kVars = {
      {"domain", "_acme-challenge.example.org."},
      {"token", "a__b\"c\\d"},
      {"keyAuth", "</script>&<"},
      {"action", "例子 ünïcode"},
      {"key", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"},
      {"cert", ""},
  };
  const std::string_view text = fuzz::AsText(data, size);
  auto replaced = net::ReplaceJSONPlaceholders(text, kVars);
  FUZZ_CHECK(replaced.has_value());
  if (text.find("__") == std::string_view::npos) FUZZ_CHECK(*replaced == text);
  if (core::ParseJson(text)) FUZZ_CHECK(core::ParseJson(*replaced).has_value());
  return 0;
}
