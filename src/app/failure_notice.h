// The notification of a run in which orders failed: one JSON object POSTed to `notify_url`.
#pragma once

#include <string>
#include <string_view>

#include "app/run_report.h"
#include "core/json.h"

namespace quillon::app {

// {"command","failures":[{"domains","error","id","step","token"}],"host","time"}.
core::Json FailureNotice(std::string_view command, const RunReport& report);

// Sends the notice when orders failed and QUILLON_NOTIFY_URL or the setting notify_url is set,
// with the header lines of notify_headers. A failure to send is printed and logged only.
void NotifyFailures(std::string_view command, const RunReport& report);

}  // namespace quillon::app
