// The optional settings store data/settings.db (table settings: key, value). Never created here.
#pragma once

#include <string>
#include <string_view>

namespace quillon::storage {

// The value of `key`, or the empty text when the store, the table or the row is missing, the
// query fails or the value is not text.
std::string GetSettingIgnoreError(std::string_view key);

// The environment variable when it is set and not empty, else the setting.
std::string EnvOrSetting(const char* env_name, std::string_view key);

}  // namespace quillon::storage
