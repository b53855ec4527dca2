/*
 * Puts a certificate on an Alibaba Cloud CDN domain, a DCDN domain or an ESA site, with one deploy
 * function for each. All three read the AccessKey pair, build an RPC client for their endpoint and
 * API version, collect the PEM texts and settings from the config, and make a single call. The
 * first check that fails ends the deployment, so that call is not made until every setting has
 * been read. Success needs a proof in the answer: a RequestId for CDN and DCDN, a certificate id
 * for ESA.
 */
#include "deploy/aliyun_cdn.h"

#include <charconv>
#include <cmath>
#include <string>

#include "cloud/aliyun/endpoints.h"
#include "cloud/aliyun/rpc_client.h"
#include "core/ascii.h"
#include "core/format.h"
#include "deploy/aliyun_target.h"

namespace quillon::deploy {
namespace {

using cloud::aliyun::RpcClient;

constexpr char kCertMissing[] = "证书内容不存在或格式错误";
constexpr char kKeyMissing[] = "私钥内容不存在或格式错误";
constexpr char kSiteIdInvalid[] = "site_id 格式错误";
// ESA's certificates live in its international region.
constexpr char kEsaRegion[] = "ap-southeast-1";

core::Result<RpcClient> MakeClient(std::string endpoint, const char* version,
                                   const aliyun::AccessKey& key) {
  return RpcClient::New({.endpoint = std::move(endpoint),
                         .version = version,
                         .access_key_id = key.id,
                         .access_key_secret = key.secret,
                         .http = aliyun::ApiHttpClient()});
}

// A decimal signed 64-bit integer, nothing around it.
core::Result<int64_t> ParseInt64(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand and
  // remembered: "+42" gives 42.
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Range is tested first because from_chars reports it separately: 9223372036854775808, one above
  // the largest value, ends here and not as a syntax error.
  if (error == std::errc::result_out_of_range) {
    return core::Fail(core::Sprintf("parsing %q: value out of range", text));
  }
  // A minus after the removed plus is refused, as "+-5" would otherwise read as -5. The end check
  // refuses trailing characters: "12a" stops after 12, short of the end of the text.
  if (digits.empty() || (plus && digits.starts_with('-')) || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return core::Fail(core::Sprintf("parsing %q: invalid syntax", text));
  }
  return value;
}

// The id of an ESA SetCertificate answer: a number or a non-empty text.
core::Status EsaCertificateId(const core::Json& answer) {
  const auto id = answer.find("Id");
  // A numeric id passes whatever its value, 0 included, while null or any type other than number
  // and text is no proof.
  const bool given =
      id != answer.end() &&
      (id->is_number() || (id->is_string() && !id->get_ref<const std::string&>().empty()));
  if (!given) return core::Fail(MissingProof("Id", answer));
  return {};
}

}  // namespace

// The order of the checks decides which error is shown when several settings are missing: the
// domain comes before the key, and the key before the certificate.
core::Status DeployAliCdn(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  auto client = MakeClient(cloud::aliyun::CdnEndpoint(), "2018-05-10", *key);
  if (!client) return core::Fail(client.error());
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("参数错误：domain");
  auto pem_key = aliyun::CertificateText(config, "key", kErrCertificateKey);
  if (!pem_key) return core::Fail(pem_key.error());
  auto pem_cert = aliyun::CertificateText(config, "cert", kErrCertificateCert);
  if (!pem_cert) return core::Fail(pem_cert.error());

  // The PEM texts travel in the form body: a query string would be too long for them.
  // Proof: the answer is {RequestId} and nothing else, so the RequestId.
  auto set =
      client->Call("SetCdnDomainSSLCertificate", {{"DomainName", *domain}, {"SSLProtocol", "on"}},
                   {{"SSLPub", std::string(core::TrimSpace(*pem_cert))},
                    {"SSLPri", std::string(core::TrimSpace(*pem_key))}});
  if (!set) return core::Fail(set.error());
  return aliyun::RequireRequestId(*set);
}

// Unlike in DeployAliCdn, the PEM texts go out untrimmed, and failures of the client, the call and
// the proof get a prefix naming the step.
core::Status DeployAliyunDcdn(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  auto client = MakeClient(cloud::aliyun::DcdnEndpoint(), "2018-01-15", *key);
  if (!client) return core::Fail(core::Errorf("创建 DCDN 客户端失败: %w", client.error()));
  auto pem_cert = aliyun::CertificateText(config, "cert", kCertMissing);
  if (!pem_cert) return core::Fail(pem_cert.error());
  auto pem_key = aliyun::CertificateText(config, "key", kKeyMissing);
  if (!pem_key) return core::Fail(pem_key.error());
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("域名不存在或格式错误");

  // Proof: the answer is {RequestId} and nothing else, so the RequestId.
  auto set = client->Call("SetDcdnDomainSSLCertificate",
                          {{"DomainName", *domain}, {"SSLProtocol", "on"}, {"CertType", "upload"}},
                          {{"SSLPub", *pem_cert}, {"SSLPri", *pem_key}});
  if (!set) return core::Fail(core::Errorf("部署证书到 DCDN 失败: %w", set.error()));
  if (auto proven = aliyun::RequireRequestId(*set); !proven) {
    return core::Fail(core::Errorf("部署证书到 DCDN 失败: %w", proven.error()));
  }
  return {};
}

core::Result<int64_t> ReadEsaSiteId(const TargetConfig& config) {
  const auto it = config.is_object() ? config.find("site_id") : config.end();
  if (it == config.end()) return core::Fail(kSiteIdInvalid);
  // Unsigned is tested before integer because the JSON library counts unsigned numbers as integers
  // too. A value above INT64_MAX is refused, as the cast would turn it negative.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return core::Fail(kSiteIdInvalid);
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    // The fraction is dropped toward zero, so 12.9 gives 12 and -12.9 gives -12. The limit of
    // 9.2e18 lies just below 2^63, about 9.223e18, which keeps the cast defined; NaN and infinity
    // fail the finite test.
    const double whole = std::trunc(it->get<double>());
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.2e18) return core::Fail(kSiteIdInvalid);
    return static_cast<int64_t>(whole);
  }
  if (it->is_string()) {
    auto parsed = ParseInt64(it->get<std::string>());
    if (!parsed) return core::Fail(core::Errorf("site_id 格式错误: %w", parsed.error()));
    return *parsed;
  }
  return core::Fail(kSiteIdInvalid);
}

core::Status DeployAliyunESA(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  auto site_id = ReadEsaSiteId(config);
  if (!site_id) return core::Fail(site_id.error());
  // From here on the config holds the integer even if a later step fails: a site_id of "123" has
  // become 123.
  config["site_id"] = *site_id;
  auto endpoint = cloud::aliyun::EsaEndpoint(kEsaRegion);
  if (!endpoint) return core::Fail(core::Errorf("创建 ESA 客户端失败: %w", endpoint.error()));
  auto client = MakeClient(std::move(*endpoint), "2024-09-10", *key);
  if (!client) return core::Fail(core::Errorf("创建 ESA 客户端失败: %w", client.error()));
  auto pem_cert = aliyun::CertificateText(config, "cert", kCertMissing);
  if (!pem_cert) return core::Fail(pem_cert.error());
  auto pem_key = aliyun::CertificateText(config, "key", kKeyMissing);
  if (!pem_key) return core::Fail(pem_key.error());

  // ESA wants a name for an uploaded certificate; each upload gets its own.
  const std::string name = core::Sprintf("%d_quillon_%d", *site_id, aliyun::UnixMilliseconds());
  // The query stays empty and all values go in the form body. The name joins the site id and the
  // time: site 123 at 5000 ms gives 123_quillon_5000.
  auto set = client->Call("SetCertificate", {},
                          {{"SiteId", std::to_string(*site_id)},
                           {"Type", "upload"},
                           {"Name", name},
                           {"Certificate", *pem_cert},
                           {"PrivateKey", *pem_key}});
  if (!set) return core::Fail(core::Errorf("上传证书到 ESA 失败: %w", set.error()));
  // Proof: the id ESA gave the certificate ({Id, RequestId}).
  if (auto proven = EsaCertificateId(*set); !proven) {
    return core::Fail(core::Errorf("上传证书到 ESA 失败: %w", proven.error()));
  }
  return {};
}

}  // namespace quillon::deploy
