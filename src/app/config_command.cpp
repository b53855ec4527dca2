/*
 * Replaces one record's whole apply or deployment configuration with a checked JSON document.
 * CommandConfig reads the document first, then takes the run lock, loads the record, checks the
 * document, registers the secrets it holds and saves. A failing step returns at once, so nothing
 * is saved unless the whole document passed.
 */
#include "app/config_command.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/config_document.h"
#include "app/exclusive_run.h"
#include "app/listings.h"
#include "app/setup.h"
#include "cert/cert.h"
#include "core/console.h"
#include "core/posix_io.h"
#include "core/secret_values.h"

namespace quillon::app {
namespace {

// kRefused covers a failed record lookup, a faulty document and a failed save; kUsageError also
// covers a document that cannot be read.
constexpr int kSaved = 0;
constexpr int kRefused = 1;
constexpr int kUsageError = 2;
// A configuration is a few hundred bytes per target; a document this large is a mistake.
constexpr std::size_t kMaxDocumentBytes = 1 << 20;

void PrintErrorLine(const std::string& text) {
  std::fflush(stdout);
  std::fputs((text + "\n").c_str(), stderr);
}

// The whole document, or nullopt after saying why it could not be read.
std::optional<std::string> ReadDocument(const std::string& file) {
  std::ifstream opened;
  std::istream* in = &std::cin;
  if (file != "-") {
    opened.open(file, std::ios::binary);
    if (!opened) {
      PrintErrorLine("读取配置文件失败: " + file + ": " + core::ErrnoText(errno));
      return std::nullopt;
    }
    in = &opened;
  }
  std::string text;
  char buffer[8192];
  // The last short block makes read() fail while gcount() is still positive, so both are tested: a
  // 10000-byte document arrives as 8192, then 1808 bytes, and the next pass ends the loop.
  while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in->gcount()));
    // Checked per block, so endless input stops soon after the limit; exactly 1048576 bytes still
    // pass.
    if (text.size() > kMaxDocumentBytes) {
      PrintErrorLine("配置文档过大: 最多 1 MiB");
      return std::nullopt;
    }
  }
  if (in->bad()) {
    PrintErrorLine("读取配置文件失败: " + file);
    return std::nullopt;
  }
  return text;
}

}  // namespace

int CommandConfig(std::span<const std::string> args, std::optional<storage::RunLock>& lock) {
  if (args.size() < 3 || args.size() > 4 || (args[2] != "apply" && args[2] != "deploy")) {
    PrintErrorLine(kConfigUsage);
    return kUsageError;
  }
  const bool apply = args[2] == "apply";
  // Read before the lock is taken, so waiting for standard input does not hold up other runs.
  const auto document = ReadDocument(args.size() == 4 ? args[3] : "-");
  if (!document) return kUsageError;

  if (auto refused = StartExclusiveRun(lock)) return *refused;
  // Has to stay open until the last print, which relies on the values registered below.
  const core::SecretScope secrets;
  auto record = cert::GetCert(args[1]);
  if (!record) {
    PrintErrorLine(record.error().Message());
    return kRefused;
  }

  const CheckedDocument checked = apply
                                      ? CheckApplyDocument(*document, OrderDomains(record->domains))
                                      : CheckDeployDocument(*document);
  if (!checked.problems.empty()) {
    for (const std::string& problem : checked.problems) PrintErrorLine(problem);
    return kRefused;
  }

  // Echoes of the credentials under other names are masked in what is printed, too.
  if (apply) {
    for (const auto& [domain, entry] : checked.config.items()) core::RegisterConfigSecrets(entry);
  } else {
    for (const auto& entry : checked.config) core::RegisterConfigSecrets(entry);
  }
  const auto saved =
      apply ? SaveApplyConfig(*record, checked.config) : SaveDeployConfig(*record, checked.config);
  if (!saved) {
    PrintErrorLine((apply ? "保存配置失败: " : "保存部署证书失败: ") + saved.error().Message());
    return kRefused;
  }
  core::PrintLine(
      MaskConfig(apply ? record->apply_provider_config : record->deploy_provider_config));
  return kSaved;
}

}  // namespace quillon::app
