// Whether programs a test started (directly or through the program under test) are still alive,
// found by their command line in /proc.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quillon::testing {

// The ids of the live processes (zombies left out) whose arguments are exactly `argv`.
inline std::vector<int> LiveProcesses(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const auto& arg : argv) wanted += arg + '\0';
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadFile(entry.path() / "cmdline") != wanted) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto state = stat.rfind(") ");
    if (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

// True once no such process is alive; a process being killed may take a moment to go.
inline bool NoneLeft(const std::vector<std::string>& argv,
                     std::chrono::milliseconds wait = std::chrono::seconds(3)) {
  const auto give_up = std::chrono::steady_clock::now() + wait;
  while (!LiveProcesses(argv).empty()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace quillon::testing
