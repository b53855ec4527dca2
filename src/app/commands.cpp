#include "app/commands.h"

#include <cstdio>
#include <functional>
#include <iostream>

#include "app/listings.h"
#include "cert/cert.h"
#include "core/console.h"
#include "core/format.h"
#include "log/logger.h"

namespace quillon::app {
namespace {

using core::PrintGreen;
using core::PrintRed;
using core::PrintYellow;

constexpr char kApplySkipped[] = "ID为 %d 的证书未添加申请配置, 已跳过";
constexpr char kDeploySkipped[] = "ID为 %d 的证书未添加部署配置, 已跳过";

std::string Column(const storage::Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? "" : storage::ValueText(it->second);
}

// Walks all records in listing order with one run log for the batch.
void ForEachRecord(const std::function<void(log::Logger*, const storage::Row&)>& visit) {
  auto list =
      cert::GetList(1, 10000, {"id", "token", "apply_provider_config", "deploy_provider_config"});
  if (!list) {
    PrintRed("查询证书失败, " + list.error().Message());
    return;
  }
  auto logger = log::Logger::NewLogger(log::kRunLogFile);
  for (const auto& row : list->rows) visit(logger ? &*logger : nullptr, row);
}

void Skip(log::Logger* logger, const char* format, const storage::Row& row) {
  int64_t id = 0;
  if (const auto it = row.find("id"); it != row.end()) {
    if (const auto* value = std::get_if<int64_t>(&it->second)) id = *value;
  }
  const std::string text = core::Sprintf(format, id);
  PrintYellow(text);
  if (logger != nullptr) logger->Info(text);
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
    PrintRed("添加证书失败, " + added.error().Message());
    return;
  }
  PrintSelf(*added);
}

void CommandShow(const std::string& id_or_token) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(found.error().Message());
    return;
  }
  PrintDetail(*found);
}

void CommandDelete(const std::string& id_or_token) {
  auto found = cert::GetCert(id_or_token);
  if (!found) {
    PrintRed(found.error().Message());
    return;
  }
  if (auto deleted = cert::DelCert(found->token); !deleted) {
    PrintRed(deleted.error().Message());
    return;
  }
  PrintGreen("删除证书成功");
}

void CommandApply(const std::string& token, const ApplyOptions& options) {
  auto issued = Apply(token, options);
  if (!issued) {
    PrintRed("申请证书失败, " + issued.error().Message());
  } else if (*issued) {
    PrintGreen("申请证书成功");
  } else {
    PrintYellow("证书未更新");
  }
}

void CommandDeploy(const std::string& token, bool reset) {
  if (auto deployed = Deploy(token, reset); !deployed) {
    PrintRed("部署证书失败, " + deployed.error().Message());
    return;
  }
  PrintGreen("部署证书成功");
}

void CommandRenew(const std::string& token, const std::string& proxy) {
  auto issued = Apply(token, ApplyOptions{.reset = false, .force = false, .proxy = proxy});
  if (!issued) {
    PrintRed("申请证书失败, " + issued.error().Message());
    return;
  }
  if (!*issued) {
    PrintYellow("证书未更新");
    return;
  }
  if (auto deployed = Deploy(token, false); !deployed) {
    PrintRed("部署证书失败, " + deployed.error().Message());
    return;
  }
  PrintGreen("续签证书成功");
}

void CommandApplyAll(const ApplyOptions& options) {
  ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "apply_provider_config").empty()) return Skip(logger, kApplySkipped, row);
    CommandApply(Column(row, "token"), options);
  });
}

void CommandDeployAll(bool reset) {
  ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "deploy_provider_config").empty()) return Skip(logger, kDeploySkipped, row);
    CommandDeploy(Column(row, "token"), reset);
  });
}

void CommandRenewAll(const std::string& proxy) {
  ForEachRecord([&](log::Logger* logger, const storage::Row& row) {
    if (Column(row, "apply_provider_config").empty()) return Skip(logger, kApplySkipped, row);
    if (Column(row, "deploy_provider_config").empty()) return Skip(logger, kDeploySkipped, row);
    CommandRenew(Column(row, "token"), proxy);
  });
}

}  // namespace quillon::app
