/*
 * Hosts deployment plugins as child processes and puts certificates in place through them. Deploy
 * merges the credential record's config, the target's params and the certificate into one settings
 * object, which CallPlugin hands to TryCallPlugin as a JSON request. The registry, shared under a
 * mutex, maps plugin names to metadata; ScanPlugins fills it by running each file it finds through
 * GetMetadata. Lookup failures carry typed details, and those alone make CallPlugin rescan and try
 * again.
 */
#include "deploy/plugin.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/console.h"
#include "core/secret_values.h"
#include "deploy/child_process.h"
#include "deploy/plugin_decode.h"
#include "deploy/time_limits.h"
#include "storage/access.h"
#include "storage/settings.h"

namespace quillon::deploy::plugin {
namespace {

using core::Json;

// The registry: empty at start, replaced as a whole by every scan.
std::mutex registry_mutex;
// Built on first use. Callers hold registry_mutex for as long as they use the returned reference.
std::map<std::string, PluginMetadata>& Registry() {
  static std::map<std::string, PluginMetadata> registry;
  return registry;
}

// The typed detail, not the text, is what CallPlugin tests with Has; an error built from the text
// alone would not lead to a rescan.
core::Error NotFound() { return core::Error::Typed(kErrPluginNotFound, ErrPluginNotFound{}); }
core::Error ActionNotFound() { return core::Error::Typed(kErrActionNotFound, ErrActionNotFound{}); }

// One attempt against the registry as it stands. Both lookup failures are reported before any
// process starts, so repeating the call after them cannot run an action twice.
core::Result<Response> TryCallPlugin(const std::string& name, const std::string& action,
                                     const Json& params, log::Logger& logger) {
  // This is a copy, so the registry lock is not held while the child runs.
  const auto plugin = FindPlugin(name);
  if (!plugin) return core::Fail(NotFound());
  const bool offered = std::any_of(plugin->actions.begin(), plugin->actions.end(),
                                   [&](const ActionInfo& a) { return a.name == action; });
  if (!offered) {
    logger.Debug(kErrActionNotFound, "plugin", name, "action", action);
    return core::Fail(ActionNotFound());
  }

  Json request = {{"action", action}};
  // Empty or non-object params are left out: an action "deploy" with {} is sent as
  // {"action":"deploy"} and a line feed.
  if (params.is_object() && !params.empty()) request["params"] = params;
  const auto limit = PluginTimeout();
  if (!limit) return core::Fail(limit.error());
  auto run = RunChildProcess(plugin->path, core::ToJson(request) + "\n", *limit);
  if (!run) {
    using Stage = ChildProcessFailure::Stage;
    const auto* failure = run.error().Find<ChildProcessFailure>();
    // An error without the ChildProcessFailure detail is logged as a failed start; the returned
    // error is the same in every case.
    const Stage stage = failure != nullptr ? failure->stage : Stage::kStart;
    const char* what = stage == Stage::kStdinPipe    ? "开启标准输入管道失败"
                       : stage == Stage::kStdoutPipe ? "开启标准输出管道失败"
                       : stage == Stage::kStart      ? "启动插件失败"
                       : stage == Stage::kWrite      ? "发送插件请求失败"
                                                     : "读取插件响应失败";
    logger.Error(what, run.error());
    return core::Fail(run.error());
  }
  auto response = DecodeResponse(run->out);
  if (!response) {
    // What the plugin printed is quoted cut short: it may echo the request with the key.
    const std::string shown = core::AnswerExcerpt(run->out);
    logger.Error("解析插件响应失败", response.error(), "内容", shown);
    return core::Fail(core::Errorf("解析插件响应失败: %w\n内容: %s", response.error(), shown));
  }
  logger.Debug("插件响应", "plugin", name, "action", action, "response", *response);
  // Proof: status "success".
  if (response->status != "success") {
    // This error has no typed detail, so CallPlugin passes it on without repeating an action the
    // plugin has already handled.
    return core::Fail(core::Sprintf("插件响应错误: %s", core::AnswerExcerpt(response->message)));
  }
  return response;
}

}  // namespace

core::RecordFields ToRecordFields(const Response& response) {
  return {"plugin.Response",
          {{"Status", response.status},
           {"Message", response.message},
           {"Result", response.result.is_null() ? "<nil>" : core::ToJson(response.result)}}};
}

core::Result<std::chrono::milliseconds> PluginTimeout() {
  // The command limit is read first because it is the fallback value; if it cannot be read, the
  // call fails even where a plugin limit is set.
  const auto command_limit = CommandTimeLimit();
  if (!command_limit) return core::Fail(command_limit.error());
  auto limit = ReadSecondsLimit("QUILLON_PLUGIN_TIMEOUT", "plugin_timeout", *command_limit);
  if (!limit) return core::Fail(limit.error());
  return *limit;
}

void ResetPluginRegistry() {
  const std::lock_guard lock(registry_mutex);
  Registry().clear();
}

std::optional<PluginMetadata> FindPlugin(const std::string& name) {
  const std::lock_guard lock(registry_mutex);
  const auto it = Registry().find(name);
  if (it == Registry().end()) return std::nullopt;
  // The metadata is copied under the lock, so it stays usable after a later scan clears the map.
  return it->second;
}

core::Result<PluginMetadata> GetMetadata(const std::string& path) {
  const auto limit = PluginTimeout();
  if (!limit) return core::Fail(core::Errorf("运行失败: %w", limit.error()));
  auto run = RunChildProcess(path, core::ToJson(Json{{"action", "get_metadata"}}), *limit);
  if (!run) return core::Fail(core::Errorf("运行失败: %w", run.error()));
  // Unlike an action call, a metadata query also needs exit status 0. A death by signal is stored
  // as 128 plus the signal, so 137 is reported as "signal 9".
  if (!run->exited_normally || run->exit_status != 0) {
    const std::string why = run->exited_normally
                                ? core::Sprintf("exit status %d", run->exit_status)
                                : core::Sprintf("signal %d", run->exit_status - 128);
    return core::Fail(core::Errorf("运行失败: %w", core::Error(why)));
  }
  auto response = DecodeResponse(run->out);
  if (!response) return core::Fail(core::Errorf("输出无效: %w", response.error()));
  if (response->status != "success") {
    return core::Fail(core::Sprintf("插件响应错误: %s", core::AnswerExcerpt(response->message)));
  }
  auto strict = DecodeStrict(response->result);
  // The lenient form is tried only when a member has the wrong type, such as config given as an
  // object. A result that decodes strictly but lacks a name or actions, null included, is refused
  // here.
  if (strict) {
    if (strict->name.empty() || strict->actions.empty()) return core::Fail("元数据缺失");
    return strict;
  }
  return DecodeLenient(response->result);
}

std::vector<PluginMetadata> ScanPlugins(const std::string& dir) {
  namespace fs = std::filesystem;
  // Clearing comes before the check for an empty dir, so removing the setting also removes the
  // plugins registered earlier.
  ResetPluginRegistry();
  std::vector<PluginMetadata> found;
  if (dir.empty()) return found;

  // Depth first, the entries of each directory in lexical order; links are not followed.
  const auto walk = [&](const auto& self, const fs::path& at) -> void {
    std::error_code ec;
    // symlink_status reports a link as a link, not as a directory, so the walk does not descend
    // through it and cannot be led into a cycle.
    const fs::file_status status = fs::symlink_status(at, ec);
    if (ec) return;
    if (!fs::is_directory(status)) {
      auto metadata = GetMetadata(at.string());
      if (!metadata) return;
      metadata->path = at.string();
      {
        // The lock covers just the insertion; GetMetadata may wait for a child up to the time
        // limit, and lookups go on meanwhile.
        const std::lock_guard lock(registry_mutex);
        // With duplicate names the last in walk order wins: if a/x and b/x both call themselves
        // "cdn", the registry keeps b/x while the returned list has both.
        Registry()[metadata->name] = *metadata;
      }
      found.push_back(std::move(*metadata));
      return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the winner among duplicate names the
    // same on every scan.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) self(self, entry);
  };
  walk(walk, fs::path(dir));
  return found;
}

core::Result<std::vector<PluginMetadata>> GetPlugins() {
  // Every file would fail alike and the plugin would only look missing.
  if (auto limit = PluginTimeout(); !limit) return core::Fail(limit.error());
  return ScanPlugins(storage::GetSettingIgnoreError("plugin_dir"));
}

core::Result<Response> CallPlugin(const std::string& name, const std::string& action,
                                  const Json& params, log::Logger& logger) {
  auto response = TryCallPlugin(name, action, params, logger);
  if (response) return response;
  // Other failures may come after the plugin has started work, so they are returned without a
  // second run.
  if (!response.error().Has<ErrPluginNotFound>() && !response.error().Has<ErrActionNotFound>()) {
    return response;
  }
  logger.Debug("插件或插件内方法不存在，尝试刷新插件列表...");
  if (auto scanned = GetPlugins(); !scanned) {
    logger.Error("插件刷新失败", scanned.error());
    return core::Fail(core::Errorf("插件刷新失败: %w", scanned.error()));
  }
  return TryCallPlugin(name, action, params, logger);
}

// Everything is read and checked before the plugin is called, and the order of the checks decides
// which error is reported when several inputs are wrong.
core::Status Deploy(TargetConfig& target, log::Logger& logger) {
  const auto certificate = target.find("certificate");
  if (certificate == target.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  const auto action = TextMember(target, "action");
  if (!action) return core::Fail("操作类型错误：action");
  const auto id = ReadProviderId(target);
  if (!id) return core::Fail(id.error());
  auto access_text = ReadAccessText(*id);
  if (!access_text) return core::Fail(access_text.error());
  auto access = DecodeObject(*access_text);
  if (!access) return core::Fail(core::Sprintf("api配置解析错误：%v", access.error()));

  const auto name = TextMember(*access, "name");
  if (!name) return core::Fail("插件名称错误");
  Json settings = Json::object();
  const auto config = access->find("config");
  // The config may be a JSON text or an object already; a text of "null" gives no settings, while
  // an absent config is an error.
  if (config != access->end() && config->is_string()) {
    auto decoded = DecodeObject(config->get<std::string>());
    if (!decoded) return core::Fail(core::Sprintf("插件配置解析错误：%v", decoded.error()));
    settings = std::move(*decoded);
  } else if (config != access->end() && config->is_object()) {
    settings = *config;
  } else {
    // Only the kind of value: the plugin's settings may hold secrets.
    core::PrintLine(config == access->end() ? "<nil>" : config->type_name());
    return core::Fail("插件配置格式错误");
  }

  const auto params_text = TextMember(target, "params");
  if (!params_text) return core::Fail("插件参数错误：params");
  auto params = DecodeObject(*params_text);
  if (!params) return core::Fail(core::Sprintf("插件参数解析错误：%v", params.error()));
  // Later writes win: config {"region":"a","key":"x"} with params {"region":"b"} gives region "b",
  // and "key" is then overwritten by the certificate's key below.
  for (const auto& [key, value] : params->items()) settings[key] = value;

  const auto key = TextMember(*certificate, "key");
  if (!key) return core::Fail(kErrCertificateKey);
  const auto cert = TextMember(*certificate, "cert");
  if (!cert) return core::Fail(kErrCertificateCert);
  settings["key"] = *key;
  settings["cert"] = *cert;

  logger.Debug(core::Sprintf("调用插件%s:%s", *name, *action));
  if (auto response = CallPlugin(*name, *action, settings, logger); !response) {
    return core::Fail(core::Errorf("调用插件失败：%w", response.error()));
  }
  return {};
}

}  // namespace quillon::deploy::plugin
