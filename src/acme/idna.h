// Domain names in their ASCII (Punycode) form.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::acme {

// ASCII labels stay as they are ("*" and IP addresses included); every other label becomes its
// "xn--" form. The error names libidn2's reason.
core::Result<std::string> ToAsciiDomain(std::string_view domain);

}  // namespace quillon::acme
