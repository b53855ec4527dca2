// One HTTP request described by the user as text: URL, method, header lines and a data text with
// __placeholders__. Used by the webhook deployment target and the webhook DNS provider.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quillon::net {

// Header names in canonical form ("content-type" -> "Content-Type"), each with its values.
using WebhookHeaders = std::map<std::string, std::vector<std::string>>;

struct WebhookConfig {
  // Every member has an initializer so designated initializers may leave any of them out.
  std::string url{};
  std::string data{};     // JSON text
  std::string method{};   // GET or POST in any case; empty means POST
  std::string headers{};  // "Name: value" lines
  bool ignore_ssl = false;

  // Sends the request; a final status below 400 is success.
  core::Status Send() const;
  core::Result<WebhookHeaders> ParseHeaders(std::string_view text) const;
};

// Reads a configuration's url, data, method, headers (texts) and ignore_ssl (net/ignore_ssl.h).
WebhookConfig WebhookConfigFromJson(const core::Json& object);

// Replaces every __name__ whose name is a key of `vars` by the value escaped for use inside a
// double-quoted JSON string; other placeholders stay. A match takes the longest name that still
// ends in two underscores.
core::Result<std::string> ReplaceJSONPlaceholders(std::string_view json_text,
                                                  const std::map<std::string, std::string>& vars);

// "content-TYPE" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);

}  // namespace quillon::net
