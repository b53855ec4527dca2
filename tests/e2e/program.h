// The built program copied into a directory of its own and run from another directory, the way
// a user installs and starts it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillon::testing {

class InstalledProgram {
 public:
  InstalledProgram() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(elsewhere());
    std::filesystem::copy_file(QUILLON_BINARY, home() / "quillon");
  }

  std::filesystem::path home() const { return dir_.path() / "opt" / "quillon"; }
  std::filesystem::path elsewhere() const { return dir_.path() / "elsewhere"; }

  ProgramRun Run(const std::vector<std::string>& args, const std::string& input = "") const {
    auto env = env_;
    env.emplace("NO_COLOR", "1");
    return RunProgram(home() / "quillon", args, elsewhere(), input, env);
  }

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace quillon::testing
