/*
 * Reports the orders that failed in a run by posting one JSON object to a configured URL.
 * NotifyFailures stops early when nothing failed or no URL is set; otherwise it sends what
 * FailureNotice builds from the report. The result goes to the run log and a failure to the
 * console as well, but nothing is returned to the caller.
 */
#include "app/failure_notice.h"

#include <unistd.h>

#include <climits>

#include "app/record_fields.h"
#include "core/console.h"
#include "core/redact.h"
#include "core/time.h"
#include "log/logger.h"
#include "net/webhook.h"
#include "storage/settings.h"

namespace quillon::app {
namespace {

std::string HostName() {
  // The buffer starts zeroed and gethostname is given one byte less than its size, so the text is
  // terminated even if the name is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

core::Json FailureNotice(std::string_view command, const RunReport& report) {
  core::Json failures = core::Json::array();
  for (const auto& failure : report.failures) {
    failures.push_back({{"id", failure.id},
                        {"token", failure.token},
                        {"domains", DomainList(failure.domains)},
                        {"step", failure.step},
                        {"error", failure.error}});
  }
  return {{"host", HostName()},
          {"command", std::string(command)},
          {"time", core::NowLocalText()},
          {"failures", failures}};
}

void NotifyFailures(std::string_view command, const RunReport& report) {
  if (report.failures.empty()) return;
  const std::string url = storage::EnvOrSetting("QUILLON_NOTIFY_URL", "notify_url");
  if (url.empty()) return;
  const net::WebhookConfig hook{.url = url,
                                .data = core::ToJson(FailureNotice(command, report)),
                                .method = "POST",
                                .headers = storage::GetSettingIgnoreError("notify_headers")};
  auto logger = log::Logger::NewLogger(log::kRunLogFile);
  if (auto sent = hook.Send(); !sent) {
    // The error may quote the URL, which can carry a token, so URLs are redacted before the text
    // is shown or logged.
    const std::string text = "发送失败通知失败, " + core::RedactUrlsInText(sent.error().Message());
    core::PrintRed(text);
    if (logger) logger->Error(text);
    return;
  }
  if (logger) logger->Info("已发送失败通知: " + core::RedactUrl(url, core::kShownSecrets));
}

}  // namespace quillon::app
