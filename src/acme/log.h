// The ACME client's process-wide line logger. Lines are "[INFO] " or "[WARN] " followed by the
// message (fatal lines and a few notices carry no tag). By default they go to standard error
// with date and time in front; during issuance they go to the run log, bare.
#pragma once

#include <memory>
#include <string_view>

#include "log/logger.h"

namespace quillon::acme {

// Points the logger at `writer` (nullptr: back to standard error). The logger keeps its own
// reference, so a writer stays open for as long as it is the target.
void SetLogWriter(std::shared_ptr<log::LineWriter> writer);

void LogInfo(std::string_view message);   // "[INFO] " + message
void LogWarn(std::string_view message);   // "[WARN] " + message
void LogPlain(std::string_view message);  // the message without a tag
// Writes the untagged line and ends the process with exit status 1.
[[noreturn]] void LogFatal(std::string_view message);

}  // namespace quillon::acme
