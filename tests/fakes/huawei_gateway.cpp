#include "fakes/huawei_gateway.h"

#include <algorithm>
#include <map>
#include <vector>

#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this check guesses: "Incorrect IAM authentication
// information: verify aksk signature fail" with APIGW.0301 is the documented answer to a wrong
// signature; the texts for an unknown key, a stale or missing X-Sdk-Date and an unsigned Host are
// modelled on it, same code and status 401. The accepted clock skew of X-Sdk-Date: 15 minutes
// either way.

namespace quillon::fakes {
namespace {

// The canonical URI of a path as received: each segment decoded and encoded again, with a
// trailing "/".
std::string CanonicalUri(std::string_view path) {
  std::string uri;
  for (const std::string& segment : Split(path, '/')) uri += Rfc3986(PercentDecode(segment)) + "/";
  if (!uri.starts_with('/')) uri.insert(uri.begin(), '/');
  return uri;
}

}  // namespace

HuaweiRefusal HuaweiGatewayRefusal(const std::string& reason) {
  return {401, "APIGW.0301", "Incorrect IAM authentication information: " + reason};
}

std::optional<HuaweiRefusal> CheckHuaweiSignature(const httplib::Request& req,
                                                  const std::string& access_key,
                                                  const std::string& secret_key) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string algorithm = "SDK-HMAC-SHA256 ";
  if (!auth.starts_with(algorithm)) {
    return HuaweiGatewayRefusal("Authorization header not found");
  }
  // "Access=<ak>, SignedHeaders=<a;b>, Signature=<hex>"
  std::map<std::string, std::string> parts;
  for (const std::string& item : Split(std::string_view(auth).substr(algorithm.size()), ',')) {
    const std::string field = Trimmed(item);
    const auto eq = field.find('=');
    if (eq != std::string::npos) parts[field.substr(0, eq)] = field.substr(eq + 1);
  }
  if (parts["Access"] != access_key) return HuaweiGatewayRefusal("ak not found");

  const std::vector<std::string> signed_names = Split(parts["SignedHeaders"], ';');
  const auto is_signed = [&](const std::string& name) {
    return std::find(signed_names.begin(), signed_names.end(), name) != signed_names.end();
  };
  if (!req.has_header("X-Sdk-Date") || !is_signed("x-sdk-date")) {
    return HuaweiGatewayRefusal("x-sdk-date not signed");
  }
  if (!is_signed("host")) return HuaweiGatewayRefusal("host not signed");
  const int64_t date = ParseUtc(req.get_header_value("X-Sdk-Date"), "%Y%m%dT%H%M%SZ");
  if (date < 0 || std::llabs(date - NowSeconds()) > 15 * 60) {
    return HuaweiGatewayRefusal("request time expired");
  }

  const std::string canonical_query = CanonicalQueryOf(req.target);
  std::string header_lines;
  for (const std::string& name : signed_names) {
    header_lines += name + ":" + Trimmed(req.get_header_value(name.c_str())) + "\n";
  }
  const std::string payload = req.get_header_value("X-Sdk-Content-Sha256") == "UNSIGNED-PAYLOAD"
                                  ? "UNSIGNED-PAYLOAD"
                                  : Sha256Hex(req.body);
  const std::string canonical = req.method + "\n" + CanonicalUri(PathOf(req.target)) + "\n" +
                                canonical_query + "\n" + header_lines + "\n" +
                                parts["SignedHeaders"] + "\n" + payload;
  const std::string to_sign =
      "SDK-HMAC-SHA256\n" + req.get_header_value("X-Sdk-Date") + "\n" + Sha256Hex(canonical);
  if (parts["Signature"] != HmacSha256Hex(secret_key, to_sign)) {
    return HuaweiGatewayRefusal("verify aksk signature fail");
  }
  return std::nullopt;
}

}  // namespace quillon::fakes
