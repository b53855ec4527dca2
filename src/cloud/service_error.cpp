#include "cloud/service_error.h"

#include <utility>

#include "core/format.h"

namespace quillon::cloud {

core::Error Refusal(std::string_view context, long status, std::string code, std::string message,
                    std::string request_id) {
  ServiceError detail;
  detail.status = status;
  detail.code = std::move(code);
  detail.message = std::move(message);
  detail.request_id = std::move(request_id);
  std::string text = core::Sprintf("[status code %d] %s: %s (RequestId: %s)", detail.status,
                                   detail.code, detail.message, detail.request_id);
  if (!context.empty()) text = std::string(context) + ": " + text;
  return core::Error::Typed(std::move(text), std::move(detail));
}

}  // namespace quillon::cloud
