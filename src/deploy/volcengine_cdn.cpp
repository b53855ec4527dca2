/*
 * Uploads a certificate to Volcengine's certificate centre through the CDN API, then attaches the
 * resulting id to one domain, through CDN or DCDN as a flag chooses. Both public entry points run
 * the same sequence: configuration checks, clients, upload, deployment. The id is the only value
 * the upload hands to the deployment, whether it was newly issued or taken out of a duplicate
 * refusal. A failure at any step ends the run with that step's error.
 */
#include "deploy/volcengine_cdn.h"

#include <optional>
#include <regex>

#include "cloud/volcengine/client.h"
#include "core/console.h"
#include "core/format.h"

namespace quillon::deploy {
namespace volcengine_cdn {

std::string DuplicateCertId(std::string_view message) {
  static const std::regex id("cert-[a-f0-9]{32}");
  // The match holds iterators into `message`, not a copy; str() below copies the characters out,
  // so the returned id does not depend on the caller's text.
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(message.begin(), message.end(), match, id)) return "";
  return match.str();
}

}  // namespace volcengine_cdn

namespace {

using cloud::volcengine::Client;

struct Service {
  const char* name;     // of the credential scope
  const char* version;  // of the API
  // A function rather than a text: it is called when a client is built, not when the constants
  // below are initialised.
  std::string (*endpoint)();
  const char* client_error;  // wraps a failed client
};

const Service kCdn{"cdn", "2021-03-01", &cloud::volcengine::CdnEndpoint,
                   "创建火山引擎CDN客户端失败: %w"};
const Service kDcdn{"dcdn", "2021-04-01", &cloud::volcengine::DcdnEndpoint,
                    "创建火山引擎DCDN客户端失败: %w"};

core::Result<Client> NewClient(const Service& service, const std::string& region,
                               const AccessConfig& access) {
  auto client = Client::New({.endpoint = service.endpoint(),
                             .region = region,
                             .service = service.name,
                             .version = service.version,
                             .access_key_id = access.Get("access_key"),
                             .secret_access_key = access.Get("secret_key"),
                             .headers = {{"Accept", "application/json"}}});
  if (client) return client;
  // The cause is wrapped in two layers, the general text inside the service's own:
  // "创建火山引擎CDN客户端失败: 创建火山引擎客户端失败: ..." for CDN.
  return core::Fail(core::Errorf(service.client_error,
                                 core::Errorf("创建火山引擎客户端失败: %w", client.error())));
}

// AddCertificate to the certificate centre: the new certificate's id, or the id of the identical
// certificate the centre holds already.
core::Result<std::string> UploadCert(const Client& cdn, const CertificatePair& pair) {
  auto answer = cdn.Call("AddCertificate", {{"Certificate", pair.cert},
                                            {"PrivateKey", pair.key},
                                            {"Repeatable", false},
                                            {"Source", "volc_cert_center"}});
  if (answer) {
    std::string id = core::JsonText(*answer, "CertId");
    if (id.empty()) return core::Fail("上传证书失败: AddCertificate answered without a CertId");
    return id;
  }
  // A duplicate is recognised by the code of a typed service error, not by searching the text, so
  // a failure without such an error in it stays a failed upload.
  const auto* refusal = answer.error().Find<cloud::ServiceError>();
  if (refusal != nullptr && refusal->code == volcengine_cdn::kDuplicated) {
    // Without an id in the message there is nothing to deploy: that stays a failed upload.
    std::string id = volcengine_cdn::DuplicateCertId(refusal->message);
    if (!id.empty()) {
      core::PrintLine(core::Sprintf("相同证书已存在 certId:%s", id));
      return id;
    }
  }
  return core::Fail(core::Errorf("上传证书失败: %w", answer.error()));
}

// BatchDeployCert of the certificate to the CDN domain; the first result decides.
core::Status DeployToCdn(const Client& cdn, const std::string& cert_id, const std::string& domain) {
  auto answer = cdn.Call("BatchDeployCert", {{"CertId", cert_id}, {"Domain", domain}});
  if (!answer) return core::Fail(core::Errorf("部署证书失败: %w", answer.error()));
  const auto results = answer->find("DeployResult");
  // An answered call is not yet a deployment: without a filled DeployResult array nothing shows
  // what became of the domain. The check also keeps front() from being called on an empty array.
  if (results == answer->end() || !results->is_array() || results->empty()) {
    return core::Fail("部署证书失败: 火山引擎未返回部署结果");
  }
  const core::Json& first = results->front();
  if (core::JsonText(first, "Status") == "success") return {};
  return core::Fail(core::Sprintf("部署证书失败: %s", core::JsonText(first, "ErrorMsg")));
}

// CreateCertBind of the certificate to the DCDN domain.
core::Status BindToDcdn(const Client& dcdn, const std::string& cert_id, const std::string& domain) {
  auto answer = dcdn.Call("CreateCertBind",
                          {{"CertId", cert_id}, {"DomainNames", core::Json::array({domain})}});
  // No result list is read here, unlike in DeployToCdn: the call's own outcome decides.
  if (!answer) return core::Fail(core::Errorf("部署证书失败: %w", answer.error()));
  return {};
}

core::Status DeployVolcEngine(TargetConfig& config, bool dcdn) {
  if (auto checked = CheckCertificateObject(config); !checked) return checked;
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto region = RequiredText(config, "region");
  if (!region) return core::Fail(region.error());
  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());
  // The certificate centre is part of CDN: DCDN binds what CDN holds.
  auto cdn = NewClient(kCdn, *region, *access);
  if (!cdn) return core::Fail(cdn.error());
  // Empty for a CDN target; the same flag that fills it guards its dereference below.
  std::optional<Client> dcdn_client;
  if (dcdn) {
    auto made = NewClient(kDcdn, *region, *access);
    if (!made) return core::Fail(made.error());
    dcdn_client.emplace(std::move(*made));
  }
  // Read after the clients exist, so unusable client settings are reported before a missing
  // domain, yet before the upload, so that a failed check leaves no new certificate in the centre.
  auto domain = RequiredText(config, "domain");
  if (!domain) return core::Fail(domain.error());
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());

  auto cert_id = UploadCert(*cdn, *pair);
  if (!cert_id) return core::Fail(core::Errorf("上传证书失败: %w", cert_id.error()));
  // A failure here leaves the uploaded certificate in the centre. The next run with the same pair
  // can then meet the duplicate refusal and go on with the id found there.
  const auto deployed =
      dcdn ? BindToDcdn(*dcdn_client, *cert_id, *domain) : DeployToCdn(*cdn, *cert_id, *domain);
  if (!deployed) return core::Fail(core::Errorf("部署证书失败: %w", deployed.error()));
  return {};
}

}  // namespace

core::Status DeployVolcEngineCdn(TargetConfig& config) { return DeployVolcEngine(config, false); }

core::Status DeployVolcEngineDCdn(TargetConfig& config) { return DeployVolcEngine(config, true); }

}  // namespace quillon::deploy
