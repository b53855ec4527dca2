// What a file-writing deployment left in a directory: every path below it, relative and sorted,
// so a test sees that no temporary file stayed behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::deploy::testing {

inline std::vector<std::string> TreeNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillon::deploy::testing
