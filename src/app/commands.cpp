/*
 * Runs the commands' work, prints how each one ended and counts orders in the RunReport.
 * CommandApply, CommandDeploy and CommandRenew handle one order; the batch forms pass a per-record
 * function to ForEachRecord, which calls them with the token of each configured record. A status
 * in ProgramEnd travels straight up through the walk to the caller, while an ordinary failure is
 * recorded by Failed and the batch goes on to the next record.
 */
#include "app/commands.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "app/json_listing.h"
#include "app/listings.h"
#include "cert/cert.h"
#include "core/console.h"
#include "core/format.h"
#include "core/redact.h"
#include "core/secret_values.h"
#include "log/logger.h"
#include "storage/renewal_info.h"

namespace quillon::app {
namespace {

using core::PrintGreen;
using core::PrintRed;
using core::PrintYellow;

constexpr char kApplySkipped[] = "ID为 %d 的证书未添加申请配置, 已跳过";
constexpr char kDeploySkipped[] = "ID为 %d 的证书未添加部署配置, 已跳过";
constexpr char kSummary[] = "完成: 成功 %d, 失败 %d, 跳过 %d";

// An error as the console shows it (and the failure notification sends it): tokens in the URLs
// it quotes and the run's secret values are masked.
std::string Shown(const core::Error& error) {
  // For an order's error this has to run before the order's SecretScope closes, since its secret
  // values are forgotten then.
  return core::MaskSecretValues(core::RedactUrlsInText(error.Message()));
}

std::string Column(const storage::Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? "" : storage::ValueText(it->second);
}

// Walks all records in listing order with one run log for the batch, until a record ends the
// program; a walk to the end closes with the summary on standard output and in the run log.
ProgramEnd ForEachRecord(
    const RunReport& report,
    const std::function<ProgramEnd(log::Logger*, const storage::Row&)>& visit) {
  // These columns are what the visitors and Skip read. A visitor that needs another must add it
  // here, because Column gives "" for a missing one without any error.
  auto list =
      cert::GetList(1, 10000, {"id", "token", "apply_provider_config", "deploy_provider_config"});
  if (!list) {
    PrintRed("查询证书失败, " + Shown(list.error()));
    return std::nullopt;
  }
  auto logger = log::Logger::NewLogger(log::kRunLogFile);
  for (const auto& row : list->rows) {
    // The run log is optional here: when it cannot be opened the batch still runs, and visitors
    // get a null pointer.
    if (auto end = visit(logger ? &*logger : nullptr, row)) return end;
  }
  // The visitors count into this same report through their captures, so the totals are current
  // once the loop ends.
  const std::string summary =
      core::Sprintf(kSummary, report.succeeded, report.failed, report.skipped);
  core::PrintLine(summary);
  if (logger) logger->Info(summary);
  return std::nullopt;
}

ProgramEnd Skip(log::Logger* logger, const char* format, const storage::Row& row,
                RunReport& report) {
  ++report.skipped;
  int64_t id = 0;
  if (const auto it = row.find("id"); it != row.end()) {
    if (const auto* value = std::get_if<int64_t>(&it->second)) id = *value;
  }
  const std::string text = core::Sprintf(format, id);
  PrintYellow(text);
  if (logger != nullptr) logger->Info(text);
  return std::nullopt;
}

// Counts a failed order; its id and domains are read back when the record can be found.
void Failed(RunReport& report, const std::string& token, const char* step,
            const core::Error& error) {
  // The error text is masked here because the failure list is read after the order's SecretScope
  // has closed. The token starts as the caller gave it, which may be an id: after "quillon apply
  // 7" it is "7" until the lookup replaces it with the record's own token.
  OrderFailure failure{.token = token, .step = step, .error = Shown(error)};
  if (auto found = cert::GetCert(token)) {
    failure.id = found->id;
    failure.token = found->token;
    failure.domains = found->domains;
  }
  ++report.failed;
  report.failures.push_back(std::move(failure));
}

// The status an error asks the program to end with, if it does.
ProgramEnd EndOf(const core::Error& error) {
  if (const auto* end = error.Find<ExitProgram>()) return end->status;
  return std::nullopt;
}

}  // namespace

std::string PrintTokenInput() {
  PrintYellow("请输入证书令牌:");
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  // getline strips only the newline, so a line ending in CRLF would otherwise leave "abc\r" as the
  // token.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void CommandAdd() {
  const core::SecretScope secrets;
  const std::string token = PrintTokenInput();
  auto added = cert::AddCert(token);
  if (!added) {
    PrintRed("添加证书失败, " + Shown(added.error()));
    return;
  }
  PrintSelf(*added);
}

void CommandShow(const std::string& id_or_token, bool json) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(Shown(found.error()));
    return;
  }
  if (json) {
    PrintDetailJson(*found);
  } else {
    PrintDetail(*found);
  }
}

void CommandDelete(const std::string& id_or_token) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(Shown(found.error()));
    return;
  }
  // Deletes by the stored token, since the argument may have been an id. The renewal windows go
  // only after the deletion succeeded, and a failure to drop them does not change the outcome
  // reported.
  if (auto deleted = cert::DelCert(found->token); !deleted) {
    PrintRed(Shown(deleted.error()));
    return;
  }
  (void)storage::DropRenewalWindows(found->token);  // its certificate is no longer stored
  PrintGreen("删除证书成功");
}

// Each order's secrets are masked while it runs and its outcome is printed, then forgotten.
ProgramEnd CommandApply(const std::string& token, const ApplyOptions& options, RunReport& report) {
  const core::SecretScope secrets;
  auto issued = Apply(token, options);
  // Three outcomes: an error, true for a newly issued certificate, and false when none was issued,
  // which counts as skipped.
  if (!issued) {
    // Checked before printing and counting: RunCommand adds one failure for a returned status, so
    // calling Failed as well would count the order twice.
    if (auto end = EndOf(issued.error())) return end;
    PrintRed("申请证书失败, " + Shown(issued.error()));
    Failed(report, token, "apply", issued.error());
  } else if (*issued) {
    PrintGreen("申请证书成功");
    ++report.succeeded;
  } else {
    PrintYellow("证书未更新");
    ++report.skipped;
  }
  return std::nullopt;
}

ProgramEnd CommandDeploy(const std::string& token, bool reset, RunReport& report) {
  const core::SecretScope secrets;
  if (auto deployed = Deploy(token, reset); !deployed) {
    if (auto end = EndOf(deployed.error())) return end;
    PrintRed("部署证书失败, " + Shown(deployed.error()));
    Failed(report, token, "deploy", deployed.error());
    return std::nullopt;
  }
  PrintGreen("部署证书成功");
  ++report.succeeded;
  return std::nullopt;
}

ProgramEnd CommandRenew(const std::string& token, const std::string& proxy, RunReport& report) {
  const core::SecretScope secrets;
  auto issued = Apply(token, ApplyOptions{.reset = false, .force = false, .proxy = proxy});
  if (!issued) {
    if (auto end = EndOf(issued.error())) return end;
    PrintRed("申请证书失败, " + Shown(issued.error()));
    Failed(report, token, "apply", issued.error());
    return std::nullopt;
  }
  // A fresh certificate goes straight to deployment and RedeployAfterFailure is not asked.
  // Otherwise its answer decides: true carries on to Deploy without a new certificate, false ends
  // the order as skipped.
  if (!*issued && !RedeployAfterFailure(token)) {
    PrintYellow("证书未更新");
    ++report.skipped;
    return std::nullopt;
  }
  if (auto deployed = Deploy(token, false); !deployed) {
    if (auto end = EndOf(deployed.error())) return end;
    PrintRed("部署证书失败, " + Shown(deployed.error()));
    Failed(report, token, "deploy", deployed.error());
    return std::nullopt;
  }
  PrintGreen("续签证书成功");
  ++report.succeeded;
  return std::nullopt;
}

ProgramEnd CommandApplyAll(const ApplyOptions& options, RunReport& report) {
  return ForEachRecord(report, [&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "apply_provider_config").empty()) {
      return Skip(logger, kApplySkipped, row, report);
    }
    return CommandApply(Column(row, "token"), options, report);
  });
}

ProgramEnd CommandDeployAll(bool reset, RunReport& report) {
  return ForEachRecord(report, [&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "deploy_provider_config").empty()) {
      return Skip(logger, kDeploySkipped, row, report);
    }
    return CommandDeploy(Column(row, "token"), reset, report);
  });
}

ProgramEnd CommandRenewAll(const std::string& proxy, RunReport& report) {
  return ForEachRecord(report, [&](log::Logger* logger, const storage::Row& row) {
    // The apply configuration is tested first; a record lacking both gets one message and one
    // skip.
    if (Column(row, "apply_provider_config").empty()) {
      return Skip(logger, kApplySkipped, row, report);
    }
    if (Column(row, "deploy_provider_config").empty()) {
      return Skip(logger, kDeploySkipped, row, report);
    }
    return CommandRenew(Column(row, "token"), proxy, report);
  });
}

}  // namespace quillon::app
