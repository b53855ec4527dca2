// The plugin host: deployment plugins are separate programs in the plugin directory (setting
// plugin_dir). Each answers one JSON request on standard input with one JSON response on standard
// output; "get_metadata" tells its name and actions. A run may take at most PluginTimeout().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"
#include "log/logger.h"

namespace quillon::deploy::plugin {

inline constexpr char kErrPluginNotFound[] = "插件未找到";
inline constexpr char kErrActionNotFound[] = "插件不支持该 action";

// Payloads of the two errors that make CallPlugin rescan the directory.
struct ErrPluginNotFound : core::ErrorDetail {};
struct ErrActionNotFound : core::ErrorDetail {};

struct ConfigParam {
  std::string name;
  std::string type;
  std::string description;
  bool required = false;
  std::vector<core::Json> options;
};

struct ActionInfo {
  std::string name;
  std::string description;
  std::vector<ConfigParam> params;
};

struct PluginMetadata {
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::vector<ActionInfo> actions;
  std::vector<ConfigParam> config;
  std::string path;  // the executable, set by the scan
};

struct Response {
  std::string status;   // "success", or a failure
  std::string message;  // the failure's text
  core::Json result;    // metadata for "get_metadata"
};
core::RecordFields ToRecordFields(const Response& response);

// Target operation for "plugin": action and params (a JSON text) of the target, name and config
// of the credential record; the certificate travels as params "key" and "cert".
core::Status Deploy(TargetConfig& target, log::Logger& logger);

// Runs an action, rescanning the plugin directory once when the plugin or the action is unknown.
core::Result<Response> CallPlugin(const std::string& name, const std::string& action,
                                  const core::Json& params, log::Logger& logger);

// Scans the directory named by the setting plugin_dir (none: no plugins) into the registry.
core::Result<std::vector<PluginMetadata>> GetPlugins();

// Replaces the registry by the plugins found under `dir`; files that fail are skipped.
std::vector<PluginMetadata> ScanPlugins(const std::string& dir);

// Asks one program for its metadata, in the strict form or else the lenient one.
core::Result<PluginMetadata> GetMetadata(const std::string& path);

// Empties the registry. Start-up calls it; the first plugin call of a run then scans.
void ResetPluginRegistry();

// A registered plugin by name.
std::optional<PluginMetadata> FindPlugin(const std::string& name);

// How long one plugin run may take: QUILLON_PLUGIN_TIMEOUT, else the setting plugin_timeout, else
// the limit of every command (cmd_timeout, 10 minutes by default); whole seconds from 1 to 86400.
// A plugin still running then is killed with everything it started; of its output the first MiB
// is kept.
core::Result<std::chrono::milliseconds> PluginTimeout();

}  // namespace quillon::deploy::plugin
