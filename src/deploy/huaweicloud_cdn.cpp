/*
 * Puts the configured certificate on one Huawei Cloud CDN domain and prints the service's answer
 * with the private key masked. The settings are checked first, then IAM is asked for the account's
 * domain id, and only after that is the CDN client built, because it is given that id. One options
 * value and one HTTP client serve both steps. The update counts as done only when the answer holds
 * an https object.
 */
#include "deploy/huaweicloud_cdn.h"

#include <chrono>
#include <memory>

#include "cloud/huawei/client.h"
#include "cloud/huawei/iam.h"
#include "cloud/huawei/regions.h"
#include "core/console.h"
#include "core/format.h"
#include "core/time.h"

namespace quillon::deploy {
namespace {

using namespace std::chrono_literals;

// CDN is served for the whole account from the Chinese mainland region.
constexpr char kRegion[] = "cn-north-1";

}  // namespace

namespace huaweicloud_cdn {

// The answer is taken by value, so masking changes this function's own copy. The key is replaced
// only where it is present: {"https":{"private_key":"abc"}} is shown with "******", while an
// answer without that member does not gain one.
std::string ResponseLine(core::Json answer) {
  const auto https = answer.find("https");
  if (https != answer.end() && https->is_object() && https->contains("private_key")) {
    (*https)["private_key"] = "******";
  }
  return "UpdateDomainMultiCertificatesResponse " + core::ToJson(answer);
}

}  // namespace huaweicloud_cdn

core::Status DeployHwCdn(TargetConfig& config) {
  if (auto checked = CheckCertificateObject(config); !checked) return checked;
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  auto domain = RequiredText(config, "domain");
  if (!domain) return core::Fail(domain.error());
  auto pair = ReadCertificate(config);
  if (!pair) return core::Fail(pair.error());
  auto access = ReadAccessConfig(*provider_id);
  if (!access) return core::Fail(access.error());

  const std::string access_key = access->Get("access_key");
  const std::string secret_key = access->Get("secret_key");
  // Tested before IAM is asked, so an incomplete credential record fails without a signed request.
  if (access_key.empty() || secret_key.empty()) {
    return core::Fail("authentication credentials cannot be nil");
  }
  auto endpoint = cloud::huawei::CdnEndpoint(kRegion);
  if (!endpoint) return core::Fail(core::Errorf("failed to get region: %v", endpoint.error()));
  const auto http =
      std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 120s});
  // Global services want the account's domain id with AK/SK requests: IAM knows it.
  cloud::huawei::ClientOptions options{.endpoint = cloud::huawei::IamEndpoint(),
                                       .access_key = access_key,
                                       .secret_key = secret_key,
                                       .http = http};
  auto domain_id = cloud::huawei::LookUpDomainId(options);
  if (!domain_id) {
    return core::Fail(core::Errorf("failed to build CDN client: %v", domain_id.error()));
  }
  // From here the options describe the CDN service instead of IAM. This has to follow the lookup,
  // which needs the IAM address; the key pair and the HTTP client stay as they were.
  options.endpoint = std::move(*endpoint);
  options.domain_id = std::move(*domain_id);
  auto client = cloud::huawei::Client::New(std::move(options));
  if (!client) return core::Fail(core::Errorf("failed to build CDN client: %v", client.error()));

  // The name carries the time of the run, so it does not identify the certificate.
  const std::string name = core::Sprintf("Kestrova(%v)", core::Time::Now());
  const core::Json body = {{"https",
                            {{"domain_name", *domain},
                             {"https_switch", 1},
                             {"cert_name", name},
                             {"certificate", pair->cert},
                             {"private_key", pair->key}}}};
  // Proof: the service echoes the domain's new https settings ({"https": {...}}).
  auto answer = client->Call({.operation = "UpdateDomainMultiCertificates",
                              .method = "PUT",
                              .path = "/v1.0/cdn/domains/config-https-info",
                              .body = body});
  if (!answer) {
    return core::Fail(
        core::Errorf("failed to update domain multi certificates: %v", answer.error()));
  }
  // A call without an error is not enough: an answer of {} or one whose https is null fails here,
  // before the success line is printed.
  if (const auto https = answer->find("https"); https == answer->end() || !https->is_object()) {
    return core::Fail(core::Errorf("failed to update domain multi certificates: %v",
                                   MissingProof("https", *answer)));
  }
  core::PrintLine(huaweicloud_cdn::ResponseLine(std::move(*answer)));
  return {};
}

}  // namespace quillon::deploy
