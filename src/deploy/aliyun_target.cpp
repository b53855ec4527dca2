/*
 * Reads the credentials and PEM texts out of a target's config, and supplies the answer check, the
 * clock and the HTTP client used around the API calls.
 */
#include "deploy/aliyun_target.h"

#include <chrono>

namespace quillon::deploy::aliyun {

core::Result<AccessKey> ReadAccessKey(const TargetConfig& config) {
  // A config that is not an object is treated like one without a certificate and gets the same
  // error.
  const auto certificate = config.is_object() ? config.find("certificate") : config.end();
  if (certificate == config.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());
  return AccessKey{access->Get("access_key_id"), access->Get("access_key_secret")};
}

// The caller supplies the error text, which is returned alike when the certificate or the named
// text in it is missing.
core::Result<std::string> CertificateText(const TargetConfig& config, const char* name,
                                          const char* error) {
  const auto certificate = config.is_object() ? config.find("certificate") : config.end();
  if (certificate == config.end()) return core::Fail(error);
  auto text = TextMember(*certificate, name);
  if (!text) return core::Fail(error);
  return std::move(*text);
}

core::Status RequireRequestId(const core::Json& answer) {
  const auto id = TextMember(answer, "RequestId");
  if (!id || id->empty()) return core::Fail(MissingProof("RequestId", answer));
  return {};
}

int64_t UnixMilliseconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Each call builds a new client, so callers share no client through this function.
std::shared_ptr<const net::HttpClient> ApiHttpClient() {
  return std::make_shared<const net::HttpClient>(net::HttpClientOptions{
      .timeout = std::chrono::seconds(60),
      .connect_timeout = std::chrono::seconds(10),
  });
}

}  // namespace quillon::deploy::aliyun
