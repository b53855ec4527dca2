#include "deploy/baidu_cdn.h"

#include <chrono>

#include "cloud/baidu/client.h"
#include "core/format.h"

namespace quillon::deploy {
namespace {

int64_t UnixMillis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// PutCert: the certificate becomes the domain's own and HTTPS is switched on; the new
// certificate's id.
core::Result<std::string> PutCert(const cloud::baidu::Client& client, const std::string& domain,
                                  const std::string& name, const CertificatePair& pair) {
  // The domain is one segment of the path: a "/" in it would address another resource.
  if (domain.find('/') != std::string::npos) {
    return core::Fail(core::Sprintf("invalid domain %q", domain));
  }
  const core::Json body = {
      {"httpsEnable", "ON"},
      {"certificate",
       {{"certName", name}, {"certServerData", pair.cert}, {"certPrivateData", pair.key}}}};
  // Proof: the id of the certificate now bound to the domain ({"certId": ...}).
  auto answer = client.Call("PUT", "/v2/" + domain + "/certificates", {}, body);
  if (!answer) return core::Fail(answer.error());
  auto cert_id = TextMember(*answer, "certId");
  if (!cert_id || cert_id->empty()) return core::Fail(MissingProof("certId", *answer));
  return std::move(*cert_id);
}

}  // namespace

core::Status DeployBaiduCdn(TargetConfig& config) {
  if (auto checked = CheckCertificateObject(config); !checked) return checked;
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());
  auto client = cloud::baidu::Client::New({.endpoint = cloud::baidu::CdnEndpoint(),
                                           .access_key_id = access->Get("access_key"),
                                           .secret_access_key = access->Get("secret_key")});
  if (!client) return core::Fail(client.error());
  auto domain = RequiredText(config, "domain");
  if (!domain) return core::Fail(domain.error());
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());

  const std::string name = core::Sprintf("%s_quillon_%d", *domain, UnixMillis());
  auto cert_id = PutCert(*client, *domain, name, *pair);
  if (!cert_id) return core::Fail(core::Errorf("修改域名证书失败: %v", cert_id.error()));
  return {};
}

}  // namespace quillon::deploy
