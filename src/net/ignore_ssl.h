// The one reading of the "ignore_ssl" switch of every configuration (webhooks, panels, WAFs,
// CDNs): the boolean true, the number 1, the text "true" and the text "1" switch TLS certificate
// verification off; anything else (absent, empty, false, 0, "0", "10", "yes", ...) leaves it on.
#pragma once

#include <string_view>

#include "core/json.h"

namespace quillon::net {

// The switch as a text (configurations whose values are all texts).
bool IgnoreSslText(std::string_view text);
// The switch as any JSON value.
bool IgnoreSslOn(const core::Json& value);

// The member "ignore_ssl" of a configuration object; false when it is missing or `object` is no
// object.
bool IgnoreSslMember(const core::Json& object);

}  // namespace quillon::net
