#include "deploy/tencentcloud.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/ascii.h"
#include "core/format.h"
#include "net/http_client.h"

namespace quillon::deploy {
namespace {

namespace tc = cloud::tencent;

constexpr char kService[] = "ssl";
constexpr char kApiVersion[] = "2019-12-05";
constexpr char kDefaultRegion[] = "ap-beijing";
constexpr std::chrono::seconds kRequestLimit{60};

bool KnownResourceType(std::string_view type) {
  return type == "cdn" || type == "teo" || type == "waf" || type == "cos";
}

// A failed call in this step's words: the service's refusal as it is, an answer without its
// Response part as "<step>: 响应为空", anything else (transport, time-out) as "<step>: %v".
core::Error StepFailure(std::string_view step, const core::Error& error) {
  if (error.Find<tc::ServiceError>() != nullptr) return error;
  if (error.Find<tc::EmptyResponse>() != nullptr)
    return core::Error(core::Sprintf("%s: 响应为空", step));
  return core::Errorf("%s: %v", step, error);
}

// An integer member of an answer; nullopt when absent or of another type.
std::optional<int64_t> IntegerMember(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

namespace tencentcloud {

core::Result<std::string> UploadToTX(const tc::Client& client, std::string_view key,
                                     std::string_view cert) {
  const core::Json request = {{"CertificatePublicKey", core::TrimSpace(cert)},
                              {"CertificatePrivateKey", core::TrimSpace(key)},
                              {"Repeatable", false}};
  // Proof: the certificate's id (CertificateId, or RepeatCertId for one the account holds).
  auto answer = client.Call("UploadCertificate", request);
  if (!answer) return core::Fail(StepFailure("上传证书失败", answer.error()));
  // With Repeatable false a certificate the account already holds is answered with the id of
  // that one in RepeatCertId.
  for (const char* field : {"CertificateId", "RepeatCertId"}) {
    auto id = TextMember(*answer, field);
    if (id && !id->empty()) return std::move(*id);
  }
  return core::Fail("上传证书失败: 响应中没有证书ID");
}

core::Result<std::vector<std::string>> InstanceIds(const TargetConfig& config,
                                                   std::string_view resource_type,
                                                   std::string_view region) {
  const auto domain = TextMember(config, "domain");
  if (!domain) return core::Fail("参数错误：domain");
  if (resource_type == "cos") {
    const auto bucket = TextMember(config, "bucket");
    if (!bucket) return core::Fail("参数错误：bucket");
    return std::vector<std::string>{core::Sprintf("%s|%s|%s", region, *bucket, *domain)};
  }
  std::vector<std::string> ids;
  std::string_view names = core::TrimSpace(*domain);
  for (;;) {
    const auto comma = names.find(',');
    ids.emplace_back(core::TrimSpace(names.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace tencentcloud

core::Status DeployToTX(TargetConfig& config) {
  auto target = ReadPanelTarget(config, false);
  if (!target) return core::Fail(target.error());
  auto access = ReadAccessConfig(target->provider_id);
  if (!access) return core::Fail(access.error());
  const std::string resource_type = TextMember(config, "resource_type").value_or("");
  if (!KnownResourceType(resource_type)) return core::Fail("参数错误：resource_type");

  const std::string region = TextMember(config, "region").value_or(kDefaultRegion);
  auto client = tc::Client::New(
      {.endpoint = tc::SslEndpoint(),
       .service = kService,
       .version = kApiVersion,
       .region = region,
       .language = "zh-CN",
       .secret_id = access->Get("secret_id"),
       .secret_key = access->Get("secret_key"),
       .http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{
           .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit)})});
  if (!client) return core::Fail(client.error());

  auto certificate_id = tencentcloud::UploadToTX(*client, target->pair.key, target->pair.cert);
  if (!certificate_id) return core::Fail(certificate_id.error());

  auto instances = tencentcloud::InstanceIds(config, resource_type, region);
  if (!instances) return core::Fail(instances.error());
  // Proof: DeployStatus 1 (a deployment task was created).
  auto answer = client->Call("DeployCertificateInstance", {{"CertificateId", *certificate_id},
                                                           {"InstanceIdList", *instances},
                                                           {"ResourceType", resource_type}});
  if (!answer) return core::Fail(StepFailure("部署证书失败", answer.error()));

  const auto status = IntegerMember(*answer, "DeployStatus");
  if (!status) {
    return core::Fail(
        core::Sprintf("部署证书失败: 响应中没有DeployStatus: %s", ShownAnswer(*answer)));
  }
  if (*status == 1) return {};
  // The service starts no new task while one for this certificate is still running.
  return core::Fail(
      core::Sprintf("腾讯云当前存在部署中的任务，未创建新的部署任务，部署中的任务ID为：%s",
                    MemberText(*answer, "DeployRecordId")));
}

}  // namespace quillon::deploy
