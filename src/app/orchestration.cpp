#include "app/orchestration.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/provider_line.h"
#include "app/setup.h"
#include "core/console.h"
#include "core/format.h"
#include "core/redact.h"
#include "core/secret_values.h"
#include "deploy/dispatcher.h"
#include "issue/driver.h"
#include "issue/renewal.h"
#include "log/logger.h"
#include "storage/access.h"
#include "storage/outcome_times.h"
#include "storage/renewal_info.h"
#include "storage/settings.h"

namespace quillon::app {
namespace {

constexpr int kSetupFailedStatus = 1;
// deploy_status of a failed deployment: this prefix, then ", " and the error.
constexpr std::string_view kDeployFailed = "部署失败";

core::Error EndProgram(core::Error cause) { return cause.With(ExitProgram(kSetupFailedStatus)); }

// Each operation has its own writer, closed when the operation ends: a batch over thousands of
// records must not hold a file descriptor per record.
core::Result<log::Logger> OpenRunLog() {
  auto logger = log::Logger::NewLogger(log::kRunLogFile);
  if (!logger) return core::Fail(core::Errorf("初始化日志文件失败, %w", logger.error()));
  return logger;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The time of the outcome just written into `column` ("apply_status", "deploy_status"), for the
// metrics file; lost like the status itself when the database fails.
void NoteOutcome(const std::string& token, std::string_view column) {
  (void)storage::NoteOutcomeTime(token, column.substr(0, column.find('_')),
                                 storage::NowUnixSeconds());
}

// Statuses quote error texts, which quote URLs and service answers: the tokens of URLs and the
// run's secret values are masked before the status is stored and `list` shows it.
void SaveStatus(const std::string& token, const char* column, const std::string& status) {
  storage::Row row{{column, core::MaskSecretValues(core::RedactUrlsInText(status))}};
  (void)cert::SaveCert(token, row);  // the outcome is returned anyway; a lost status is no worse
  NoteOutcome(token, column);
}

issue::RenewalQuery RenewalQueryOf(const cert::Cert& record, const std::string& proxy) {
  return {.token = record.token,
          .domains = record.domains,
          .cert_pem = record.cert,
          .directory_url = record.acme_directory,
          .proxy = proxy};
}

}  // namespace

core::Json IssuanceRequest(const cert::Cert& record, const std::string& proxy) {
  std::string domains = record.domains;
  std::replace(domains.begin(), domains.end(), ';', ',');
  core::Json request = {{"domains", domains},
                        {"email", record.token + "@" + kAccountMailDomain},
                        {"providerConfig", record.apply_provider_config},
                        {"ca", record.acme_directory},
                        {"proxy", proxy}};
  if (std::string servers = storage::EnvOrSetting("QUILLON_NAME_SERVERS", "name_server");
      !servers.empty()) {
    request["name_server"] = std::move(servers);
  }
  if (storage::EnvOrSetting("QUILLON_VALIDATE_ONE_BY_ONE", "validate_one_by_one") == "1") {
    request["validate_one_by_one"] = true;
  }
  return request;
}

core::Result<std::vector<core::Json>> GetDeployProviders(const cert::Cert& record) {
  auto decoded = core::ParseJson(record.deploy_provider_config);
  if (!decoded) return core::Fail(DecoderMessage(decoded.error()));
  if (!decoded->is_array()) {
    return core::Fail(core::Sprintf("部署配置必须是JSON数组, 不能是 %s", decoded->type_name()));
  }
  std::vector<core::Json> targets;
  for (auto& entry : *decoded) {
    if (!entry.is_object()) {
      return core::Fail(
          core::Sprintf("部署配置的每一项必须是JSON对象, 不能是 %s", entry.type_name()));
    }
    targets.push_back(std::move(entry));
  }
  return targets;
}

core::Json DeployTarget(const core::Json& entry, int64_t provider_id, const cert::Cert& record) {
  core::Json target = entry;
  target["provider_id"] = std::to_string(provider_id);
  target["certificate"] = {{"key", WithoutCarriageReturns(record.key)},
                           {"cert", WithoutCarriageReturns(record.cert)}};
  return target;
}

core::Result<bool> Apply(const std::string& token, const ApplyOptions& options) {
  auto record = cert::AddCert(token);
  if (!record) return core::Fail(record.error());
  auto logger = OpenRunLog();
  if (!logger) return core::Fail(logger.error());

  // A certificate replaced because it is due is named in the new order, which some authorities
  // count apart from their rate limits.
  std::string replaces;
  if (!options.force) {
    const core::Time now = core::Time::Now();
    const cert::Cert::Due due = record->DueByDates(now);
    // Not due by its dates: the authority may still ask for it early, unless it already lasts
    // to the order's end and a new one could last no longer.
    if (due == cert::Cert::Due::kTimeLeft &&
        (record->IsEnd() ||
         !issue::RenewalWindowOpen(RenewalQueryOf(*record, options.proxy), now, *logger))) {
      core::PrintYellow("证书有效期大于30天, 无需申请");
      return false;
    }
    if (due == cert::Cert::Due::kLastsToOrderEnd) {
      core::PrintYellow("证书有效期与订单有效期一致, 无需申请");
      return false;
    }
    replaces = issue::ReplacesCertId(record->cert);
  }
  if (record->apply_provider_config.empty() || options.reset) {
    if (auto set = SetApplyProvider(*record); !set) return core::Fail(EndProgram(set.error()));
  }

  logger->Info("开始申请证书");
  core::Json request = IssuanceRequest(*record, options.proxy);
  if (!replaces.empty()) request["replaces"] = replaces;
  auto issued = issue::Apply(request);
  if (!issued) {
    SaveStatus(record->token, "apply_status", "申请失败, " + issued.error().Message());
    logger->Error("申请证书失败, ", issued.error());
    return core::Fail(issued.error());
  }

  storage::Row row{{"key", std::move(issued->key)},
                   {"cert", std::move(issued->cert)},
                   {"start_time", storage::TimeValue(issued->start_time)},
                   {"end_time", storage::TimeValue(issued->end_time)},
                   {"apply_status", std::string("申请成功")}};
  (void)cert::SaveCert(record->token, row);
  NoteOutcome(record->token, "apply_status");
  (void)storage::DropRenewalWindows(record->token);  // the windows of the certificate replaced
  logger->Info("申请证书成功");
  return true;
}

core::Status Deploy(const std::string& token, bool reset) {
  auto record = cert::AddCert(token);
  if (!record) return core::Fail(record.error());
  auto logger = OpenRunLog();
  if (!logger) return core::Fail(logger.error());

  if (record->deploy_provider_config.empty() || reset) {
    if (auto set = SetDeployProvider(*record); !set) return core::Fail(EndProgram(set.error()));
  }
  logger->Info("开始部署证书");

  auto targets = GetDeployProviders(*record);
  if (!targets) {
    core::PrintRed("解析部署证书失败: " + targets.error().Message());
    return core::Fail(EndProgram(targets.error()));
  }

  // Every target's credentials are known before the first one runs: a service that echoes a
  // request cannot put them into a console line, the run log or the status.
  for (const core::Json& entry : *targets) core::RegisterConfigSecrets(entry);
  for (const core::Json& entry : *targets) {
    const std::string name = core::JsonText(entry, "provider");
    // Not checked: without a record the target runs with id 0 and reports the missing record.
    const int64_t access_id = storage::GetAccessID(core::ToJson(entry), name).value_or(0);
    const std::string access_text = std::to_string(access_id);
    core::Json target = DeployTarget(entry, access_id, *record);

    auto deployed = deploy::Deploy(target, *logger);
    (void)storage::DelAccess(access_text);  // the record lives only while its target runs
    if (!deployed) {
      SaveStatus(record->token, "deploy_status",
                 std::string(kDeployFailed) + ", " + deployed.error().Message());
      logger->Error(
          core::Sprintf("部署证书失败, provider: %s, err: %s", name, deployed.error().Message()));
      return core::Fail(deployed.error());
    }
    logger->Info(core::Sprintf("部署证书成功, provider: %s", name));
  }

  SaveStatus(record->token, "deploy_status", "部署成功");
  logger->Info("部署证书成功");
  return {};
}

bool RedeployAfterFailure(const std::string& id_or_token) {
  auto record = cert::GetCert(id_or_token);
  // Not due for issuance means valid for more than 30 days or lasting to the order's end; in the
  // latter case it may have expired with the order, and an expired certificate is not worth
  // sending again.
  if (!record || !record->deploy_status.starts_with(kDeployFailed) || !record->IsValid(0)) {
    return false;
  }
  constexpr char kNotice[] = "上次部署失败, 重新部署证书";
  core::PrintYellow(kNotice);
  if (auto logger = OpenRunLog()) logger->Info(kNotice);
  return true;
}

}  // namespace quillon::app
