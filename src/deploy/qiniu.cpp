#include "deploy/qiniu.h"

#include "cloud/qiniu/client.h"
#include "core/format.h"
#include "net/url.h"

namespace quillon::deploy {
namespace qiniu {

core::Result<core::Json> RequestQiniu(const TargetConfig& config, std::string_view path,
                                      const core::Json& body, std::string_view method) {
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto text = ReadAccessText(*provider_id);
  if (!text) return core::Fail(kErrAccessConfig);
  auto access = DecodeAccessConfig(*text);
  if (!access) return core::Fail(access.error());

  auto client = cloud::qiniu::Client::New({.endpoint = cloud::qiniu::ApiEndpoint(),
                                           .access_key = access->Get("access_key"),
                                           .secret_key = access->Get("access_secret")});
  if (!client) return core::Fail(client.error());
  return client->Call(method, "/" + std::string(path), body);
}

core::Result<std::string> UploadQiniuCert(const TargetConfig& config) {
  const auto it = config.find("certificate");
  const core::Json certificate = it != config.end() ? *it : core::Json();
  const auto key = TextMember(certificate, "key");
  if (!key) return core::Fail(kErrCertificateKey);
  const auto cert = TextMember(certificate, "cert");
  if (!cert) return core::Fail(kErrCertificateCert);

  // Proof: the new certificate's certID.
  auto answer = RequestQiniu(config, "sslcert", {{"pri", *key}, {"ca", *cert}}, "POST");
  if (!answer) return core::Fail(answer.error());
  auto cert_id = TextMember(*answer, "certID");
  // An id-less answer would only make the next call fail with a less telling text.
  if (!cert_id || cert_id->empty()) {
    return core::Fail("qiniu: the certificate upload answered without a certID");
  }
  return std::move(*cert_id);
}

core::Status CheckBinding(const core::Json& answer) {
  const auto code = answer.find("code");
  const bool refused_code =
      code != answer.end() && (!code->is_number() || code->get<double>() != 200);
  const auto error = TextMember(answer, "error");
  const bool refused_text = error && !error->empty() && *error != "success";
  if (refused_code || refused_text) {
    return core::Fail(core::Sprintf("qiniu: %s", ShownAnswer(answer)));
  }
  return {};
}

}  // namespace qiniu

namespace {

// The checks both targets make before uploading: the certificate object and the domain. The
// domain becomes a path segment, so it must be one: not empty and not "." or "..".
core::Result<std::string> ReadQiniuDomain(const TargetConfig& config) {
  const auto it = config.find("certificate");
  if (it == config.end() || !it->is_object()) return core::Fail(kErrCertificateMissing);
  auto domain = TextMember(config, "domain");
  if (!domain || domain->empty() || *domain == "." || *domain == "..") {
    return core::Fail("参数错误：domain");
  }
  return std::move(*domain);
}

}  // namespace

core::Status DeployQiniuCdn(TargetConfig& config) {
  auto domain = ReadQiniuDomain(config);
  if (!domain) return core::Fail(domain.error());
  auto cert_id = qiniu::UploadQiniuCert(config);
  if (!cert_id) return core::Fail(cert_id.error());
  const std::string path = "domain/" + net::PathEscape(*domain) + "/sslize";
  // Proof: a 2xx answer (the client's check) that names no refusal (CheckBinding). The upload
  // before it has proved itself by its certID.
  auto answer = qiniu::RequestQiniu(config, path, {{"certid", *cert_id}}, "PUT");
  if (!answer) return core::Fail(answer.error());
  return qiniu::CheckBinding(*answer);
}

core::Status DeployQiniuOss(TargetConfig& config) {
  auto domain = ReadQiniuDomain(config);
  if (!domain) return core::Fail(domain.error());
  auto cert_id = qiniu::UploadQiniuCert(config);
  if (!cert_id) return core::Fail(cert_id.error());
  auto answer =
      qiniu::RequestQiniu(config, "cert/bind", {{"certid", *cert_id}, {"domain", *domain}}, "POST");
  if (!answer) return core::Fail(answer.error());
  return qiniu::CheckBinding(*answer);  // proof as for the CDN binding
}

}  // namespace quillon::deploy
