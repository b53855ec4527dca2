#include "app/cli.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "app/commands.h"
#include "app/config_command.h"
#include "app/exclusive_run.h"
#include "app/failure_notice.h"
#include "app/json_listing.h"
#include "app/listings.h"
#include "app/metrics_file.h"
#include "app/option_parser.h"
#include "core/console.h"
#include "log/logger.h"

namespace quillon::app {
namespace {

constexpr char kHelp[] = R"(用法: quillon COMMAND [选项]

自动化SSL证书管理工具

命令:
  add      使用令牌添加证书
  show     查看证书详情
  delete   删除证书配置
  list     列出所有管理的证书
  apply    申请证书
  deploy   部署证书
  renew    续签证书
  config   从JSON文档设置申请或部署配置 (quillon config ID apply|deploy [FILE])
  help     打印此帮助消息
  version  打印版本信息

运行 'quillon COMMAND -help' 查看命令的详细信息。)";

const OptionSpec kReset{"reset", OptionSpec::Kind::kBool, "是否重置验证配置"};
const OptionSpec kForce{"force", OptionSpec::Kind::kBool, "是否强制申请证书"};
const OptionSpec kProxy{"proxy", OptionSpec::Kind::kText, "代理地址"};
const OptionSpec kJson{"json", OptionSpec::Kind::kBool, "以JSON格式输出"};

constexpr int kOptionError = 2;

// Parses the options that follow the token (from args[first] on; list has no token). Returns the
// exit status when the program must end (option help or an option error), with the parser's text
// on standard error.
std::optional<int> ParseCommandOptions(std::string_view command,
                                       const std::vector<OptionSpec>& specs,
                                       std::span<const std::string> args, ParsedOptions& options,
                                       std::size_t first = 2) {
  if (args.size() <= first) return std::nullopt;  // options only when something follows the token
  options = ParseOptions(command, specs, args.subspan(first));
  if (options.outcome == ParsedOptions::Outcome::kOk) return std::nullopt;
  std::fflush(stdout);
  std::fputs(options.message.c_str(), stderr);
  return options.outcome == ParsedOptions::Outcome::kHelp ? 0 : kOptionError;
}

// -json anywhere among the arguments after the command word, up to "--".
bool AsksForJson(std::span<const std::string> args) {
  for (const auto& arg : args.subspan(1)) {
    if (arg == "--") break;
    std::string_view name = arg;
    if (name.starts_with("--")) {
      name.remove_prefix(2);
    } else if (name.starts_with("-")) {
      name.remove_prefix(1);
    } else {
      continue;
    }
    if (name == "json" || name.starts_with("json=")) return true;
  }
  return false;
}

bool IsRunCommand(std::string_view command) {
  return command == "apply" || command == "deploy" || command == "renew";
}

}  // namespace

int RunCommand(std::span<const std::string> args) {
  {
    // Only a check that the run log can be written; each operation opens its own.
    auto logger = log::Logger::NewLogger(log::kRunLogFile);
    if (!logger) {
      if (logger.error().Has<log::LogDirError>()) {
        std::fputs(("创建日志目录失败: " + logger.error().Message() + "\n").c_str(), stderr);
        return 2;
      }
      core::PrintRed("初始化日志文件失败, " + logger.error().Message());
      return 0;
    }
  }

  const std::string command = args.empty() ? "" : args[0];
  const bool missing = args.size() < 2;
  ParsedOptions options;
  ProgramEnd end;  // set when an operation ended the program early (a failed set-up)
  RunReport report;
  // Held by the commands that change the database, from the start of their work to the end of
  // the run; list, show, help and version read or print only.
  std::optional<storage::RunLock> lock;

  // -json is for list and show; on the other commands it is an option error wherever it stands.
  if ((IsRunCommand(command) || command == "add" || command == "delete" || command == "help" ||
       command == "version") &&
      AsksForJson(args)) {
    std::fflush(stdout);
    std::fputs(
        "flag provided but not defined: -json\nusage: quillon list -json | quillon show ID -json\n",
        stderr);
    return kOptionError;
  }

  if (command == "add") {
    if (auto refused = StartExclusiveRun(lock)) return *refused;
    CommandAdd();
  } else if (command == "help") {
    core::PrintLine(kHelp);
  } else if (command == "list") {
    if (auto exit = ParseCommandOptions(command, {kJson}, args, options, 1)) return *exit;
    if (options.Flag("json")) {
      PrintListJson();
    } else {
      PrintList();
    }
  } else if (command == "show") {
    if (missing) {
      core::PrintLine("usage: quillon show ID");
    } else {
      if (auto exit = ParseCommandOptions(command, {kJson}, args, options)) return *exit;
      CommandShow(args[1], options.Flag("json"));
    }
  } else if (command == "delete") {
    if (missing) {
      core::PrintLine("usage: quillon delete ID");
    } else {
      if (auto refused = StartExclusiveRun(lock)) return *refused;
      CommandDelete(args[1]);
    }
  } else if (command == "apply") {
    if (missing) {
      core::PrintLine("usage: quillon apply id [-reset]");
      return 0;
    }
    if (auto exit = ParseCommandOptions(command, {kReset, kForce, kProxy}, args, options)) {
      return *exit;
    }
    if (auto refused = StartExclusiveRun(lock)) return *refused;
    const ApplyOptions apply{options.Flag("reset"), options.Flag("force"), options.Text("proxy")};
    end = args[1] == "all" ? CommandApplyAll(apply, report) : CommandApply(args[1], apply, report);
  } else if (command == "renew") {
    if (missing) {
      core::PrintLine("usage: quillon renew token");
      return 0;
    }
    if (auto exit = ParseCommandOptions(command, {kProxy}, args, options)) return *exit;
    if (auto refused = StartExclusiveRun(lock)) return *refused;
    end = args[1] == "all" ? CommandRenewAll(options.Text("proxy"), report)
                           : CommandRenew(args[1], options.Text("proxy"), report);
  } else if (command == "deploy") {
    if (missing) {
      core::PrintLine("usage: quillon deploy id [-reset]");
      return 0;
    }
    if (auto exit = ParseCommandOptions(command, {kReset}, args, options)) return *exit;
    if (auto refused = StartExclusiveRun(lock)) return *refused;
    end = args[1] == "all" ? CommandDeployAll(options.Flag("reset"), report)
                           : CommandDeploy(args[1], options.Flag("reset"), report);
  } else if (command == "config") {
    return CommandConfig(args, lock);
  } else if (command == "version") {
    core::PrintLine(std::string("quillon version ") + kVersion);
  } else {
    core::PrintLine("Run 'quillon help' for more information " + command);
  }
  // Only a run that went to work gets here: usage and option errors and a refused lock return
  // above.
  const std::string run_name =
      IsRunCommand(command) && args[1] == "all" ? command + " all" : command;
  // A run ended by a failed set-up counts that order as failed.
  if (IsRunCommand(command)) FinishRunMetrics(run_name, report.failed + (end ? 1 : 0));
  if (end) return *end;
  if (report.failed == 0) return 0;
  // The token of a single-order run is already among the failures' own fields.
  NotifyFailures(run_name, report);
  return StrictExitEnabled() ? kStrictFailureStatus : 0;
}

}  // namespace quillon::app
