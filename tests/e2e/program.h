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
    std::filesystem::copy_file(BuiltProgram(), home() / "quillon");
  }

  std::filesystem::path home() const { return dir_.path() / "opt" / "quillon"; }
  std::filesystem::path elsewhere() const { return dir_.path() / "elsewhere"; }

  ProgramRun Run(const std::vector<std::string>& args, const std::string& input = "") const {
    auto env = env_;
    env.emplace("NO_COLOR", "1");
    return RunProgram(home() / "quillon", args, elsewhere(), input, env);
  }

  // The same run with at most `max_files` open file descriptors, set in the child before the
  // program starts.
  ProgramRun RunWithFileLimit(int max_files, const std::vector<std::string>& args,
                              const std::string& input = "") const {
    return RunThroughShell("ulimit -n " + std::to_string(max_files) + " && exec \"$0\" \"$@\"",
                           args, input);
  }

  // The same run with standard output written to `out_file` as it comes, for a test that watches
  // a run before it ends. The result's `out` stays empty.
  ProgramRun RunWithOutputFile(const std::filesystem::path& out_file,
                               const std::vector<std::string>& args) const {
    return RunThroughShell("exec \"$0\" \"$@\" > '" + out_file.string() + "'", args, "");
  }

  // The same run with standard error opened from `err_path` (a terminal, say). The result's `err`
  // stays empty.
  ProgramRun RunWithStderrTo(const std::filesystem::path& err_path,
                             const std::vector<std::string>& args) const {
    return RunThroughShell("exec \"$0\" \"$@\" 2> '" + err_path.string() + "'", args, "");
  }

  // The same run with standard input, output and error all on the terminal at `tty_path`, as a
  // person starts it. The result's `out` and `err` stay empty.
  ProgramRun RunOnTerminal(const std::filesystem::path& tty_path,
                           const std::vector<std::string>& args) const {
    const std::string tty = "'" + tty_path.string() + "'";
    return RunThroughShell("exec \"$0\" \"$@\" <" + tty + " >" + tty + " 2>&1", args, "");
  }

  // One statement (or script) run by sqlite3 on the program's database.
  ProgramRun Sql(const std::string& statement) const {
    return RunProgram("/usr/bin/sqlite3", {(home() / "data" / "data.db").string(), statement},
                      home());
  }

  // The run log as it stands (empty when there is none yet).
  std::string RunLog() const { return ReadFile(home() / "logs" / "run.log"); }

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

 private:
  // `script` run by /bin/sh with the program as $0 and `args` as $1...
  ProgramRun RunThroughShell(const std::string& script, const std::vector<std::string>& args,
                             const std::string& input) const {
    auto env = env_;
    env.emplace("NO_COLOR", "1");
    std::vector<std::string> shell_args = {"-c", script, (home() / "quillon").string()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", shell_args, elsewhere(), input, env);
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
};

}  // namespace quillon::testing
