// ACME resources as a server sends them (directory, account, order, authorization, challenge):
// decoded, written back and decoded again, which must give the same JSON.
#include <string>

#include "acme/sender.h"
#include "acme/wire.h"
#include "check.h"
#include "core/json.h"

namespace {

template <typename T>
void DecodeAndRoundTrip(std::string_view body) {
  using namespace quillon;
  T decoded{};
  if (!acme::DecodeJson(body, decoded)) return;
  core::Json written;
  to_json(written, decoded);
  const std::string text = core::ToJson(written);
  T again{};
  FUZZ_CHECK(acme::DecodeJson(text, again).has_value());
  core::Json rewritten;
  to_json(rewritten, again);
  FUZZ_CHECK(core::ToJson(rewritten) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::acme;
  const std::string_view body = quillon::fuzz::AsText(data, size);
  DecodeAndRoundTrip<Directory>(body);
  DecodeAndRoundTrip<Account>(body);
  DecodeAndRoundTrip<Order>(body);
  DecodeAndRoundTrip<Authorization>(body);
  DecodeAndRoundTrip<Challenge>(body);
  return 0;
}
