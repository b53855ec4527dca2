/*
 * Looks up optional settings, with an environment variable taking precedence over the stored
 * value. Failures collapse into empty text, so callers cannot tell a missing setting from an empty
 * one.
 */
#include "storage/settings.h"

#include <cstdlib>

#include "storage/paths.h"
#include "storage/sqlite.h"

namespace quillon::storage {

std::string GetSettingIgnoreError(std::string_view key) {
  auto db = Sqlite::NewSqlite(kSettingsFile);
  if (!db) return "";
  db->table_name = "settings";
  auto rows = db->Where("key=?", {std::string(key)}).Select();
  if (!rows || rows->empty()) return "";
  const auto it = rows->front().find("value");
  if (it == rows->front().end()) return "";
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? *text : "";
}

std::string EnvOrSetting(const char* env_name, std::string_view key) {
  const char* value = std::getenv(env_name);
  // A variable set to empty text counts as unset and falls through to the store.
  if (value != nullptr && value[0] != '\0') return value;
  return GetSettingIgnoreError(key);
}

}  // namespace quillon::storage
