/*
 * Replaces the certificate of a domain behind WAF by reading the domain's settings, uploading the
 * certificate and writing the settings back with the new certificate's id. DeployAliyunWaf runs
 * the steps in order: the instance id feeds the three later calls, and the description and the
 * certificate id meet in the update. assignDomain converts the description into the request's
 * form, since the two differ in ports, backends and headers. A setting that it neither lists nor
 * converts is not sent back, so a new one has to be added there.
 */
#include "deploy/aliyun_waf.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "cloud/aliyun/endpoints.h"
#include "core/format.h"

namespace quillon::deploy {
namespace {

using core::Json;

constexpr char kVersion[] = "2021-10-01";

// The settings that are copied as they stand.
constexpr std::initializer_list<const char*> kListenSettings = {
    "CipherSuite", "CustomCiphers", "EnableTLSv3", "ExclusiveIp",
    "FocusHttps",  "Http2Enabled",  "IPv6Enabled", "ProtectionResource",
    "TLSVersion",  "XffHeaderMode", "XffHeaders"};
// Backends, BackupBackends and RequestHeaders are not listed because assignDomain reshapes them;
// the ports are kept out of the Listen settings for the same reason.
constexpr std::initializer_list<const char*> kRedirectSettings = {
    "ConnectTimeout",   "FocusHttpBackend", "Keepalive",    "KeepaliveRequests",
    "KeepaliveTimeout", "Loadbalance",      "ReadTimeout",  "Retry",
    "SniEnabled",       "SniHost",          "WriteTimeout", "XffProto"};

// The member when it is present and not null.
const Json* Present(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The request's object `name`, made when it is missing.
Json& ObjectIn(Json& request, const char* name) {
  // Indexing creates a missing member as null, which the next line turns into an object. An object
  // already there keeps its members.
  Json& object = request[name];
  if (!object.is_object()) object = Json::object();
  return object;
}

// A port as the request types it: a 32-bit integer, from the 64-bit one of the description.
Json NarrowPort(const Json& port) {
  // A non-number becomes null and keeps its place in the list, since CopyList pushes one result
  // for every element.
  if (!port.is_number()) return nullptr;
  int64_t wide = 0;
  if (port.is_number_unsigned()) {
    wide = static_cast<int64_t>(port.get<uint64_t>());
  } else if (port.is_number_integer()) {
    wide = port.get<int64_t>();
  } else {
    // A port stored as a floating-point number loses its fraction: 443.0 gives 443.
    wide = static_cast<int64_t>(std::trunc(port.get<double>()));
  }
  return static_cast<int32_t>(wide);
}

// Each element of the list `name` through `convert`, position for position.
template <typename Convert>
void CopyList(const Json& from, Json& to, const char* name, Convert convert) {
  const Json* list = Present(from, name);
  // A missing or mistyped list leaves the request's member as it was, while an empty list is
  // copied as an empty one.
  if (list == nullptr || !list->is_array()) return;
  Json copied = Json::array();
  for (const Json& element : *list) copied.push_back(convert(element));
  to[name] = std::move(copied);
}

void CopySettings(const Json& from, Json& to, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Null is skipped, but false, 0 and empty text are copied, so a setting that is switched off
    // is sent as off.
    if (const Json* value = Present(from, name)) to[name] = *value;
  }
}

}  // namespace

// What the request already holds stays unless a copied setting has the same name. A request with
// Listen {"CertId": "new"} and a description with Listen {"CertId": "old", "HttpsPorts": [443]}
// give {"CertId": "new", "HttpsPorts": [443]}, because CertId is not among the copied settings.
// Adding it there would put the old certificate back.
Json assignDomain(const Json& description, Json request) {
  if (!request.is_object()) request = Json::object();
  if (const Json* listen = Present(description, "Listen"); listen && listen->is_object()) {
    Json& to = ObjectIn(request, "Listen");
    CopySettings(*listen, to, kListenSettings);
    CopyList(*listen, to, "HttpPorts", NarrowPort);
    CopyList(*listen, to, "HttpsPorts", NarrowPort);
  }
  if (const Json* redirect = Present(description, "Redirect"); redirect && redirect->is_object()) {
    Json& to = ObjectIn(request, "Redirect");
    CopySettings(*redirect, to, kRedirectSettings);
    // The description lists backends as {"Backend": "1.2.3.4"}; the request wants the texts.
    const auto backend_text = [](const Json& backend) -> Json {
      const Json* text = Present(backend, "Backend");
      return text == nullptr ? Json(nullptr) : *text;
    };
    CopyList(*redirect, to, "Backends", backend_text);
    CopyList(*redirect, to, "BackupBackends", backend_text);
    CopyList(*redirect, to, "RequestHeaders", [](const Json& header) -> Json {
      // Of each header only Key and Value are kept; an entry that is not an object becomes null.
      if (!header.is_object()) return nullptr;
      Json entry = Json::object();
      CopySettings(header, entry, {"Key", "Value"});
      return entry;
    });
  }
  return request;
}

core::Result<AliyunWafClient> AliyunWafClient::New(const aliyun::AccessKey& key,
                                                   std::string region) {
  // The endpoint is looked up before the region is moved into the client, whose later calls send
  // it as RegionId.
  auto endpoint = cloud::aliyun::WafEndpoint(region);
  if (!endpoint) return core::Fail(endpoint.error());
  auto client = cloud::aliyun::RpcClient::New({.endpoint = std::move(*endpoint),
                                               .version = kVersion,
                                               .access_key_id = key.id,
                                               .access_key_secret = key.secret,
                                               .http = aliyun::ApiHttpClient()});
  if (!client) return core::Fail(client.error());
  return AliyunWafClient(std::move(*client), std::move(region));
}

core::Result<std::string> AliyunWafClient::IGetInstanceId() const {
  auto answer = client_.Call("DescribeInstance", {{"RegionId", region_}});
  if (!answer) return core::Fail(answer.error());
  auto id = TextMember(*answer, "InstanceId");
  // The later calls all need the instance id, so an answer without one ends here, with a text
  // asking whether a WAF instance has been created.
  if (!id || id->empty()) return core::Fail("未找到WAF实例ID，请检查是否已创建WAF实例");
  return std::move(*id);
}

core::Result<Json> AliyunWafClient::IDescribeDomainDetail(std::string_view instance_id,
                                                          std::string_view domain) const {
  auto answer = client_.Call("DescribeDomainDetail", {{"InstanceId", std::string(instance_id)},
                                                      {"Domain", std::string(domain)},
                                                      {"RegionId", region_}});
  if (!answer) return answer;
  // Proof: the domain's Listen settings. Without them the update would write the domain back
  // without its ports.
  const auto listen = answer->find("Listen");
  if (listen == answer->end() || !listen->is_object()) {
    return core::Fail(MissingProof("Listen", *answer));
  }
  return answer;
}

core::Result<std::string> AliyunWafClient::ICreateCerts(std::string_view name,
                                                        std::string_view certificate,
                                                        std::string_view key,
                                                        std::string_view instance_id) const {
  const cloud::aliyun::ApiCall call{
      .action = "CreateCerts", .version = kVersion, .method = "POST", .pathname = "/"};
  auto answer = client_.CallApi(call, {{"CertName", std::string(name)},
                                       {"CertContent", std::string(certificate)},
                                       {"CertKey", std::string(key)},
                                       {"InstanceId", std::string(instance_id)}});
  if (!answer) return core::Fail(answer.error());
  auto id = TextMember(*answer, "CertIdentifier");
  // Without this id the update would have nothing to put in Listen as CertId, so a missing or
  // empty one fails here.
  if (!id || id->empty()) {
    return core::Fail(core::Sprintf("CreateCerts: the answer carries no CertIdentifier: %s",
                                    ShownAnswer(*answer)));
  }
  return std::move(*id);
}

core::Status AliyunWafClient::IUpdateDomain(const Json& description, std::string_view instance_id,
                                            std::string_view cert_id) const {
  // The request starts with the new id alone, which also makes sure that Listen exists when it is
  // read below.
  Json request = {{"Listen", {{"CertId", cert_id}}}};
  request = assignDomain(description, std::move(request));
  cloud::Params params = {{"InstanceId", std::string(instance_id)}, {"RegionId", region_}};
  if (auto domain = TextMember(description, "Domain")) params.emplace_back("Domain", *domain);
  // The call takes flat text parameters, so the nested objects travel as JSON text.
  params.emplace_back("Listen", core::ToJson(request["Listen"]));
  // Redirect is there only when the description held it as an object. Indexing without this test
  // would create a null member and send it.
  if (request.contains("Redirect")) {
    params.emplace_back("Redirect", core::ToJson(request["Redirect"]));
  }
  // Proof: the answer's RequestId (its DomainInfo only repeats the domain).
  auto answer = client_.Call("ModifyDomain", params);
  if (!answer) return core::Fail(answer.error());
  return aliyun::RequireRequestId(*answer);
}

core::Status DeployAliyunWaf(TargetConfig& config) {
  auto key = aliyun::ReadAccessKey(config);
  if (!key) return core::Fail(key.error());
  auto region = TextMember(config, "region");
  if (!region) return core::Fail("参数错误：region");
  auto client = AliyunWafClient::New(*key, std::move(*region));
  if (!client) return core::Fail(client.error());
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("参数错误：domain");
  auto pem_key = aliyun::CertificateText(config, "key", kErrCertificateKey);
  if (!pem_key) return core::Fail(pem_key.error());
  auto pem_cert = aliyun::CertificateText(config, "cert", kErrCertificateCert);
  if (!pem_cert) return core::Fail(pem_cert.error());

  // All settings have been checked by now, so a mistake in the config is reported before WAF is
  // called.
  auto instance_id = client->IGetInstanceId();
  if (!instance_id) return core::Fail(core::Errorf("获取地区实例ID失败: %v", instance_id.error()));
  // The description is read before the upload, so a domain that cannot be read leaves no new
  // certificate behind.
  auto description = client->IDescribeDomainDetail(*instance_id, *domain);
  if (!description) {
    return core::Fail(core::Errorf("获取域名配置详情失败: %v", description.error()));
  }
  // The time tells the uploads of one domain apart: example.com at 5000 ms gives
  // example.com_quillon_5000.
  const std::string name = core::Sprintf("%s_quillon_%d", *domain, aliyun::UnixMilliseconds());
  auto cert_id = client->ICreateCerts(name, *pem_cert, *pem_key, *instance_id);
  if (!cert_id) return core::Fail(core::Errorf("创建证书失败: %v", cert_id.error()));
  auto updated = client->IUpdateDomain(*description, *instance_id, *cert_id);
  if (!updated) return core::Fail(core::Errorf("更新证书失败: %v", updated.error()));
  return {};
}

}  // namespace quillon::deploy
