// "quillon config ID apply|deploy [FILE]": sets a whole apply or deployment configuration from
// one JSON document, for every key the factory and the dispatcher serve, without the menus.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "storage/run_lock.h"

namespace quillon::app {

inline constexpr char kConfigUsage[] = "usage: quillon config ID apply|deploy [FILE]";

// `args` starts with "config". Reads the document from FILE, or standard input when FILE is
// absent or "-", takes the run lock into `lock`, checks the document and saves it as the set-up
// does, then prints the stored configuration masked. Returns 0 when saved, 1 when refused (every
// problem on its own line of standard error, nothing stored), 2 for a usage error.
int CommandConfig(std::span<const std::string> args, std::optional<storage::RunLock>& lock);

}  // namespace quillon::app
