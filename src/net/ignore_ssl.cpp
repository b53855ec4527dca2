/*
 * IgnoreSslMember looks the member up and hands it to IgnoreSslOn, which passes texts on to
 * IgnoreSslText; whatever none of them recognises ends as false.
 */
#include "net/ignore_ssl.h"

namespace quillon::net {

// The match is exact: "TRUE" gives false.
bool IgnoreSslText(std::string_view text) { return text == "1" || text == "true"; }

bool IgnoreSslOn(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() == 1;
  if (value.is_number_float()) return value.get<double>() == 1.0;
  if (value.is_string()) return IgnoreSslText(value.get_ref<const std::string&>());
  return false;
}

bool IgnoreSslMember(const core::Json& object) {
  if (!object.is_object()) return false;
  const auto it = object.find("ignore_ssl");
  return it != object.end() && IgnoreSslOn(*it);
}

}  // namespace quillon::net
