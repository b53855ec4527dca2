// Renewal-information answers of an ACME server (RFC 9773): the first line is the Retry-After
// header, the rest the body. Whatever they hold, an accepted answer has a window that ends after
// it starts and a next look between one hour and one day away.
#include "acme/renewal_info.h"

#include <string>

#include "check.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  const std::string_view text = fuzz::AsText(data, size);
  const auto newline = text.find('\n');
  const std::string_view retry_after = text.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  const core::Time now = core::Time::Utc(core::SysNanos(std::chrono::seconds(1767225600)));
  net::HttpResponse response{.status = 200, .body = std::string(body)};
  response.headers.Add("Retry-After", std::string(retry_after));
  if (auto info = acme::ParseRenewalInfo(response, now)) {
    FUZZ_CHECK(info->window_start < info->window_end);
    FUZZ_CHECK(info->retry_after >= acme::kRenewalInfoMinRetry);
    FUZZ_CHECK(info->retry_after <= acme::kRenewalInfoMaxRetry);
  }
  if (auto at = acme::ParseRfc3339(retry_after)) FUZZ_CHECK(!at->String().empty());
  return 0;
}
