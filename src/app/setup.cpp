/*
 * Asks on the console how each domain is to be verified and where the certificate is to be
 * deployed, then stores the answers as JSON text in the order's record. An answer is read as a
 * line, expanded if it is a bare name typed at a terminal, and checked against the catalogue; a
 * refused one is asked for again. Nothing is saved until the questions are over. Apply and Deploy
 * go on with the same record object, so a save must update it as well as the database.
 */
#include "app/setup.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/field_prompt.h"
#include "app/provider_line.h"
#include "app/text_table.h"
#include "core/console.h"
#include "core/format.h"
#include "core/json.h"
#include "deploy/catalogue.h"
#include "issue/apply_catalogue.h"

namespace quillon::app {
namespace {

using core::PrintRed;

// One line without its "\n"; nullopt once the input holds no more characters. Prompts are
// flushed first, so a user sees them before typing.
std::optional<std::string> ReadInputLine(std::istream& in) {
  std::fflush(stdout);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

core::Status SaveColumn(const cert::Cert& record, const char* column, const std::string& text) {
  storage::Row row{{column, text}};
  if (auto saved = cert::SaveCert(record.token, row); !saved) return core::Fail(saved.error());
  return {};
}

// The line to check: at a terminal a bare catalogue key or display name is expanded into the
// JSON line of that entry's fields; nullopt when the input ended on the way.
std::optional<std::string> LineToCheck(std::string line, const core::ProviderList& catalogue,
                                       std::istream& in) {
  // Piped input is passed on unchanged, so a script has to supply the full JSON line.
  if (!IsTerminalInput(in)) return line;
  return ExpandProviderName(std::move(line), catalogue, in);
}

}  // namespace

// Empty items are kept, unlike in DomainList: "a,,b" gives three parts, and the empty text gives
// one empty part. The result therefore has at least one element.
std::vector<std::string> OrderDomains(const std::string& domains) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma; (comma = domains.find(',', start)) != std::string::npos;
       start = comma + 1) {
    parts.push_back(domains.substr(start, comma - start));
  }
  parts.push_back(domains.substr(start));
  return parts;
}

core::Status SaveApplyConfig(cert::Cert& record, const core::Json& configs) {
  const std::string text = core::ToJson(configs);
  // The database comes first: if the save fails, the record in memory still matches what was
  // stored before.
  if (auto saved = SaveColumn(record, "apply_provider_config", text); !saved) return saved;
  record.apply_provider_config = text;
  return {};
}

core::Status SaveDeployConfig(cert::Cert& record, const core::Json& targets) {
  const std::string text = core::ToJson(targets);
  if (auto saved = SaveColumn(record, "deploy_provider_config", text); !saved) return saved;
  record.deploy_provider_config = text;
  return {};
}

void PrintApplyProviders() {
  TextTable table;
  table.SetHeader({"名称", "示例", "说明"});
  for (const auto& [key, usage] : issue::ApplyProviderList()) {
    table.AppendRow({usage.name, usage.example, usage.extra});
  }
  // The catalogue is walked by key while the table shows display names, so the rows are sorted by
  // what the user sees.
  table.SortByColumn(0);
  core::PrintLine(table.Render());
}

void PrintDeployProviders() {
  TextTable table;
  table.SetHeader({"名称", "示例&说明"});
  table.SetColumnConfig(0, ColumnConfig{.max_width = 30});
  table.SetColumnConfig(1,
                        ColumnConfig{.max_width = 160, .align = Align::kLeft, .auto_merge = true});
  for (const auto& [key, usage] : deploy::DeployProviderList()) {
    table.AppendRow({usage.name, usage.example + "\n" + usage.extra + "\n"});
  }
  table.SortByColumn(0);
  core::PrintLine(table.Render());
}

core::Status SetApplyProvider(cert::Cert& record, std::istream& in) {
  const std::vector<std::string> domains = OrderDomains(record.domains);
  core::Json configs = core::Json::object();
  for (std::size_t i = 0; i < domains.size(); ++i) {
    const std::string& domain = domains[i];
    if (i == 0) {
      core::PrintLine("请为域名 " + domain + " 设置申请证书的验证方式, 支持以下方式:");
      PrintApplyProviders();
    } else {
      core::PrintLine("请继续为域名 " + domain + " 设置申请证书的验证方式.");
    }
    std::optional<ProviderConfig> accepted;
    // CheckProviderLine has already printed why a line was refused, so the loop simply asks again
    // for the same domain.
    while (!accepted) {
      core::PrintYellow("请输入配置(JSON格式), 按回车键提交:");
      auto line = ReadInputLine(in);
      // The expansion may ask for fields and meet the end of input itself; the test below covers
      // both ways of ending.
      if (line) line = LineToCheck(std::move(*line), issue::ApplyProviderList(), in);
      // Only an accepted line ends the question; ended input would never give one.
      if (!line) {
        PrintRed(kInputEnded);
        return core::Fail(kInputEnded);
      }
      accepted = CheckProviderLine(*line, issue::ApplyProviderList());
    }
    configs[domain] = *accepted;  // a repeated domain keeps the later configuration
  }

  // Reached only when every domain has an answer, so input that ends halfway leaves the stored
  // configuration as it was.
  if (auto saved = SaveApplyConfig(record, configs); !saved) {
    PrintRed("保存配置失败: " + saved.error().Message());
    return saved;
  }
  core::PrintGreen("申请证书验证方式设置已保存");
  return {};
}

core::Status SetDeployProvider(cert::Cert& record, std::istream& in) {
  core::Json targets = core::Json::array();
  // The number advances only on an accepted line; a refused one repeats the question under the
  // same number, and for the first target the provider table is printed again.
  for (int entry = 1; entry <= kMaxDeployTargets;) {
    if (entry == 1) {
      core::PrintLine("请添加证书部署设置(最多20个), 支持以下方式:");
      PrintDeployProviders();
    } else {
      core::PrintLine(core::Sprintf("请继续添加第%d个证书部署设置(最多20个).", entry));
    }
    core::PrintYellow("请输入配置(JSON格式), 按回车键提交, 提交空行结束:");
    auto line = ReadInputLine(in);
    // getline strips only "\n", so an empty line with a Windows line ending arrives as "\r". Ended
    // input finishes the list like an empty line does, where SetApplyProvider would fail.
    if (!line || line->empty() || *line == "\r") break;
    line = LineToCheck(std::move(*line), deploy::DeployProviderList(), in);
    // The half-entered target is dropped, but those accepted earlier are still saved.
    if (!line) break;
    if (auto accepted = CheckProviderLine(*line, deploy::DeployProviderList())) {
      // Each target is appended as a JSON object, giving the array of objects that
      // GetDeployProviders insists on.
      targets.push_back(*accepted);
      ++entry;
    }
  }
  // Tested before saving, so leaving at the first question does not replace a stored configuration
  // with an empty list.
  if (targets.empty()) {
    PrintRed(kNoDeployTarget);
    return core::Fail(kNoDeployTarget);
  }

  if (auto saved = SaveDeployConfig(record, targets); !saved) {
    PrintRed("保存部署证书失败: " + saved.error().Message());
    return saved;
  }
  core::PrintGreen("部署证书配置已保存");
  return {};
}

}  // namespace quillon::app
