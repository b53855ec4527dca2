// A cloud service's own refusal of a request (a 4xx/5xx answer with the vendor's code, message
// and request ID), kept inspectable in the error chain: error.Find<cloud::ServiceError>().
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillon::cloud {

struct ServiceError : core::ErrorDetail {
  long status = 0;
  std::string code{};
  std::string message{};
  std::string request_id{};
};

// "[status code 400] <code>: <message> (RequestId: <id>)", after "<context>: " when a context
// (such as the action) is given; the error carries a ServiceError with these fields.
core::Error Refusal(std::string_view context, long status, std::string code, std::string message,
                    std::string request_id);

// A JSON reader's failure as an error text may show: the reader quotes the token it stopped at,
// which can be most of the answer (an echo of the request among it), so only an excerpt of its
// message stays, masked (core::AnswerExcerpt).
core::Error ParseFailure(const core::Error& parse_error);

}  // namespace quillon::cloud
