/*
 * Builds error values from a service's reply so that what reaches the error text has first passed
 * through core::AnswerExcerpt, for refusals and for JSON parse failures alike.
 */
#include "cloud/service_error.h"

#include <utility>

#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::cloud {

core::Error Refusal(std::string_view context, long status, std::string code, std::string message,
                    std::string request_id) {
  ServiceError detail;
  detail.status = status;
  // The service's own words may echo the request: excerpts only, secrets masked.
  detail.code = core::AnswerExcerpt(code);
  detail.message = core::AnswerExcerpt(message);
  detail.request_id = core::AnswerExcerpt(request_id);
  // The text is formatted from the shortened fields, so they must be filled first, and detail may
  // be moved into the error only afterwards.
  std::string text = core::Sprintf("[status code %d] %s: %s (RequestId: %s)", detail.status,
                                   detail.code, detail.message, detail.request_id);
  if (!context.empty()) text = std::string(context) + ": " + text;
  return core::Error::Typed(std::move(text), std::move(detail));
}

core::Error ParseFailure(const core::Error& parse_error) {
  return core::Error(core::AnswerExcerpt(parse_error.Message()));
}

}  // namespace quillon::cloud
