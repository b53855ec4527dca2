// Where the program keeps its files, relative to its working directory (the executable's).
#pragma once

namespace quillon::storage {

inline constexpr char kDataDir[] = "data";
inline constexpr char kDatabaseFile[] = "data/data.db";
inline constexpr char kSettingsFile[] = "data/settings.db";

}  // namespace quillon::storage
