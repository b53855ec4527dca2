// Shared helpers of the tests: temporary directories and running the built program.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillon::testing {

// A fresh directory under the system's temporary directory, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program of this build (its path is set for this one file only, so that the other test files
// compile alike in every checkout and share the compiler cache).
std::filesystem::path BuiltProgram();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The permission bits of the file at `path` (0 when there is none), e.g. 0600.
unsigned FileMode(const std::filesystem::path& path);

struct ProgramRun {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd`, feeding `input` on standard input. `env` entries are set on
// top of the current environment (an empty value unsets the variable).
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const std::string& input = "",
                      const std::map<std::string, std::string>& env = {});

}  // namespace quillon::testing
