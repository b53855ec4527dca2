// What a deployment plugin prints on standard output: one JSON response, for "get_metadata" with
// the plugin's metadata in the strict or the hand-written form.
#include "check.h"
#include "deploy/plugin_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  using namespace quillon::deploy::plugin;
  auto response = DecodeResponse(fuzz::AsText(data, size));
  if (!response) {
    FUZZ_CHECK(!response.error().Message().empty());
    return 0;
  }
  (void)core::Sprintf("%+v", *response);
  // GetMetadata's order: the strict form first, the hand-written one when that fails.
  if (auto strict = DecodeStrict(response->result)) {
    (void)strict->name.empty();
  } else if (auto lenient = DecodeLenient(response->result)) {
    FUZZ_CHECK(!lenient->name.empty() && lenient->actions.size() == 1);
    FUZZ_CHECK(!lenient->actions.front().name.empty());
  }
  return 0;
}
