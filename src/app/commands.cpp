#include "app/commands.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "app/listings.h"
#include "cert/cert.h"
#include "core/console.h"
#include "core/format.h"
#include "core/redact.h"
#include "log/logger.h"

namespace quillon::app {
namespace {

using core::PrintGreen;
using core::PrintRed;
using core::PrintYellow;

constexpr char kApplySkipped[] = "ID为 %d 的证书未添加申请配置, 已跳过";
constexpr char kDeploySkipped[] = "ID为 %d 的证书未添加部署配置, 已跳过";

// An error as the console shows it: tokens in the URLs it quotes are masked.
std::string Shown(const core::Error& error) { return core::RedactUrlsInText(error.Message()); }

std::string Column(const storage::Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? "" : storage::ValueText(it->second);
}

// Walks all records in listing order with one run log for the batch, until a record ends the
// program.
ProgramEnd ForEachRecord(
    const std::function<ProgramEnd(log::Logger*, const storage::Row&)>& visit) {
  auto list =
      cert::GetList(1, 10000, {"id", "token", "apply_provider_config", "deploy_provider_config"});
  if (!list) {
    PrintRed("查询证书失败, " + Shown(list.error()));
    return std::nullopt;
  }
  auto logger = log::Logger::NewLogger(log::kRunLogFile);
  for (const auto& row : list->rows) {
    if (auto end = visit(logger ? &*logger : nullptr, row)) return end;
  }
  return std::nullopt;
}

ProgramEnd Skip(log::Logger* logger, const char* format, const storage::Row& row) {
  int64_t id = 0;
  if (const auto it = row.find("id"); it != row.end()) {
    if (const auto* value = std::get_if<int64_t>(&it->second)) id = *value;
  }
  const std::string text = core::Sprintf(format, id);
  PrintYellow(text);
  if (logger != nullptr) logger->Info(text);
  return std::nullopt;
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
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void CommandAdd() {
  const std::string token = PrintTokenInput();
  auto added = cert::AddCert(token);
  if (!added) {
    PrintRed("添加证书失败, " + Shown(added.error()));
    return;
  }
  PrintSelf(*added);
}

void CommandShow(const std::string& id_or_token) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(Shown(found.error()));
    return;
  }
  PrintDetail(*found);
}

void CommandDelete(const std::string& id_or_token) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(Shown(found.error()));
    return;
  }
  if (auto deleted = cert::DelCert(found->token); !deleted) {
    PrintRed(Shown(deleted.error()));
    return;
  }
  PrintGreen("删除证书成功");
}

ProgramEnd CommandApply(const std::string& token, const ApplyOptions& options) {
  auto issued = Apply(token, options);
  if (!issued) {
    if (auto end = EndOf(issued.error())) return end;
    PrintRed("申请证书失败, " + Shown(issued.error()));
  } else if (*issued) {
    PrintGreen("申请证书成功");
  } else {
    PrintYellow("证书未更新");
  }
  return std::nullopt;
}

ProgramEnd CommandDeploy(const std::string& token, bool reset) {
  if (auto deployed = Deploy(token, reset); !deployed) {
    if (auto end = EndOf(deployed.error())) return end;
    PrintRed("部署证书失败, " + Shown(deployed.error()));
    return std::nullopt;
  }
  PrintGreen("部署证书成功");
  return std::nullopt;
}

ProgramEnd CommandRenew(const std::string& token, const std::string& proxy) {
  auto issued = Apply(token, ApplyOptions{.reset = false, .force = false, .proxy = proxy});
  if (!issued) {
    if (auto end = EndOf(issued.error())) return end;
    PrintRed("申请证书失败, " + Shown(issued.error()));
    return std::nullopt;
  }
  if (!*issued && !RedeployAfterFailure(token)) {
    PrintYellow("证书未更新");
    return std::nullopt;
  }
  if (auto deployed = Deploy(token, false); !deployed) {
    if (auto end = EndOf(deployed.error())) return end;
    PrintRed("部署证书失败, " + Shown(deployed.error()));
    return std::nullopt;
  }
  PrintGreen("续签证书成功");
  return std::nullopt;
}

ProgramEnd CommandApplyAll(const ApplyOptions& options) {
  return ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "apply_provider_config").empty()) return Skip(logger, kApplySkipped, row);
    return CommandApply(Column(row, "token"), options);
  });
}

ProgramEnd CommandDeployAll(bool reset) {
  return ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "deploy_provider_config").empty()) return Skip(logger, kDeploySkipped, row);
    return CommandDeploy(Column(row, "token"), reset);
  });
}

ProgramEnd CommandRenewAll(const std::string& proxy) {
  return ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "apply_provider_config").empty()) return Skip(logger, kApplySkipped, row);
    if (Column(row, "deploy_provider_config").empty()) return Skip(logger, kDeploySkipped, row);
    return CommandRenew(Column(row, "token"), proxy);
  });
}

}  // namespace quillon::app
