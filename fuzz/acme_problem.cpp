// Error responses of an ACME server: the body is decoded as a problem document and classified
// (bad nonce, already replaced, rate limited) whatever it holds.
#include <string>

#include "acme/problem.h"
#include "acme/sender.h"
#include "check.h"
#include "core/json.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  const auto body = core::ParseJson(fuzz::AsText(data, size));
  for (const long status : {400L, 409L, 429L, 500L}) {
    net::HttpResponse response{.status = status, .body = std::string(fuzz::AsText(data, size))};
    response.headers.Add("Retry-After", "120");
    const core::Error error = acme::ResponseError(response, "POST", "https://acme.test/new-order");
    FUZZ_CHECK(!error.Message().empty());
    if (const auto* problem = error.Find<acme::ProblemDetails>()) {
      FUZZ_CHECK(problem->status != 0);
      // An integral status the server sent is the status classified, never another one.
      if (body && body->is_object()) {
        const auto sent = body->find("status");
        if (sent != body->end() && sent->is_number_unsigned()) {
          const uint64_t value = sent->get<uint64_t>();
          FUZZ_CHECK(value == 0 || static_cast<uint64_t>(problem->status) == value);
        } else if (sent != body->end() && sent->is_number_integer()) {
          const int64_t value = sent->get<int64_t>();
          FUZZ_CHECK(value == 0 || problem->status == value);
        }
      }
      FUZZ_CHECK(problem->Text() == error.Message());
      if (const auto* limited = error.Find<acme::RateLimitedError>()) {
        FUZZ_CHECK(limited->retry_after == "120");
      }
    }
  }
  return 0;
}
